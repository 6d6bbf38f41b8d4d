/*
 * Holds an ordered list of address ranges in memory, mirrors it to a data file and decides from it
 * whether a peer may connect. Add and Change work alike under the lock: store the range, compute
 * its numeric bounds, copy the result for the caller, then rewrite the whole file. Admission
 * compares those numeric bounds, not the texts, so code that alters a range's addresses must run
 * Compile again. Methods ending in Locked rely on the caller to hold m_lock.
 */
#include "engine/control/IPMaskList.h"

#include <algorithm>
#include <utility>

CIPMaskList::CIPMaskList(std::string path, CRecordHandles& handles, LocalAddressTest isLocal,
                         CErrorSink* sink, CFileOps* ops)
    : m_file(std::move(path), sink, ops), m_handles(handles), m_isLocal(std::move(isLocal)) {
  Load();
}

CIPMaskList::~CIPMaskList() {
  tz::CriticalSection::Lock lock(m_lock);
  SaveLocked();
}

std::vector<CIPMask> CIPMaskList::DefaultRanges() {
  return {CIPMask("10.0.0.0", "10.255.255.255"), CIPMask("172.16.0.0", "172.31.255.255"),
          CIPMask("192.168.0.0", "192.168.255.255")};
}

void CIPMaskList::Compile(Entry& entry) {
  // When an address does not parse, from or to may still hold an older number; valid is false
  // then, and IsAllowed skips the entry.
  entry.valid = CIPMask::ParseAddress(entry.mask->m_fromAddress, &entry.from) &&
                CIPMask::ParseAddress(entry.mask->m_toAddress, &entry.to);
}

CIPMaskList::Entry CIPMaskList::MakeEntry(std::unique_ptr<CIPMask> mask) {
  mask->SetObjectId(m_handles.Next());
  Entry entry;
  entry.mask = std::move(mask);
  Compile(entry);
  return entry;
}

void CIPMaskList::SetDefaultsLocked() {
  m_entries.clear();
  for (const CIPMask& mask : DefaultRanges()) m_entries.push_back(MakeEntry(std::make_unique<CIPMask>(mask)));
}

void CIPMaskList::Load() {
  tz::CriticalSection::Lock lock(m_lock);
  // Records are read into a local list first, so a load that fails leaves the ranges already in
  // memory as they were.
  std::vector<std::unique_ptr<CIPMask>> loaded;
  const CDataFile::LoadResult result =
      m_file.Load([&](tz::Archive& ar) { loaded = ReadRecordList<CIPMask>(ar); });
  switch (result) {
    case CDataFile::LoadResult::kLoaded:
      m_entries.clear();
      for (auto& mask : loaded) m_entries.push_back(MakeEntry(std::move(mask)));
      break;
    case CDataFile::LoadResult::kMissing:
      if (m_entries.empty()) {
        SetDefaultsLocked();
        SaveLocked();
      }
      break;
    case CDataFile::LoadResult::kFailed:
      if (m_entries.empty()) SetDefaultsLocked();
      break;
  }
}

bool CIPMaskList::SaveLocked() {
  return m_file.Save([&](tz::Archive& ar) {
    // The header carries the record count, so the list must not change between it and the loop;
    // the caller's lock ensures that.
    WriteListHeader(ar, kFileVersion, m_entries.size());
    for (const Entry& entry : m_entries) entry.mask->Serialize(ar);
  });
}

bool CIPMaskList::Save() {
  tz::CriticalSection::Lock lock(m_lock);
  return SaveLocked();
}

CIPMaskList::Entry* CIPMaskList::FindLocked(uint32_t handle) {
  // Zero is never a range's handle here, which lets Delete return it for "not found".
  if (handle == 0) return nullptr;
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const Entry& entry) { return entry.mask->GetObjectId() == handle; });
  return it == m_entries.end() ? nullptr : &*it;
}

std::unique_ptr<CIPMask> CIPMaskList::Add(std::unique_ptr<CIPMask> received) {
  tz::CriticalSection::Lock lock(m_lock);
  m_entries.push_back(MakeEntry(std::move(received)));
  auto stored = std::make_unique<CIPMask>(*m_entries.back().mask);
  // A failed save does not undo the edit: the range stays in force in memory and the caller still
  // gets its copy.
  SaveLocked();
  return stored;
}

std::unique_ptr<CIPMask> CIPMaskList::Change(const CIPMask& received) {
  tz::CriticalSection::Lock lock(m_lock);
  Entry* entry = FindLocked(received.GetObjectId());
  if (!entry) return nullptr;
  const uint32_t handle = entry->mask->GetObjectId();
  entry->mask->Assign(received);
  entry->mask->SetObjectId(handle);  // the stored range keeps its identity
  Compile(*entry);
  auto stored = std::make_unique<CIPMask>(*entry->mask);
  SaveLocked();
  return stored;
}

uint32_t CIPMaskList::Delete(uint32_t handle) {
  tz::CriticalSection::Lock lock(m_lock);
  Entry* entry = FindLocked(handle);
  if (!entry) return 0;
  // The entry points into the vector's own storage, so the subtraction gives its index: 2 for the
  // third range.
  m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
  SaveLocked();
  return handle;
}

void CIPMaskList::ForEach(const std::function<void(const CIPMask& mask)>& visit) const {
  tz::CriticalSection::Lock lock(m_lock);
  for (const Entry& entry : m_entries) visit(*entry.mask);
}

std::vector<CIPMask> CIPMaskList::GetAll() const {
  std::vector<CIPMask> all;
  ForEach([&](const CIPMask& mask) { all.push_back(mask); });
  return all;
}

size_t CIPMaskList::GetCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_entries.size();
}

bool CIPMaskList::IsInRange(uint32_t from, uint32_t to, uint32_t address) {
  return from <= address && address <= to;
}

bool CIPMaskList::IsAllowed(const std::string& dotted, bool* isLocal) const {
  // Asked outside the list's lock: the local-address test has a lock of its own.
  const bool local = m_isLocal && m_isLocal(dotted);
  if (isLocal) *isLocal = local;
  if (local) return true;
  tz::CriticalSection::Lock lock(m_lock);
  if (m_entries.empty()) return true;
  uint32_t address = 0;
  if (!CIPMask::ParseAddress(dotted, &address)) return false;
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.valid && IsInRange(entry.from, entry.to, address);
  });
}

int32_t CIPMaskList::GetLastFileError() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_file.GetFailed();
}
