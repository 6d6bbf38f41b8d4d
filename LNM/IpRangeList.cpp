/*
 * Keeps the address ranges that decide which peers are admitted, in memory and in a data file.
 * Each range is stored with its two addresses already parsed to numbers, so IsAdmitted only
 * compares integers. Add, Change and Remove work under one lock and write the whole file before
 * they return. The methods whose names end in Locked take no lock themselves and rely on the
 * caller to hold it.
 */
#include "LNM/IpRangeList.h"

#include <algorithm>
#include <utility>

#include "common/records/IPMask.h"

CIpRangeList::CIpRangeList(std::string path, CRecordHandles& handles, CErrorSink* sink, CFileOps* ops)
    : m_file(std::move(path), sink, ops), m_handles(handles) {
  Load();
}

CIpRangeList::~CIpRangeList() {
  tz::CriticalSection::Lock lock(m_lock);
  SaveLocked();
}

std::vector<CIpRange> CIpRangeList::DefaultRanges() {
  return {CIpRange("127.0.0.1", "127.0.0.1"), CIpRange("10.0.0.0", "10.255.255.255"),
          CIpRange("172.16.0.0", "172.31.255.255"), CIpRange("192.168.0.0", "192.168.255.255")};
}

// Must run again whenever the range's addresses change, because IsAdmitted reads only these
// numbers. If either address does not parse, valid is false and the numbers are not to be used.
void CIpRangeList::Compile(Entry& entry) {
  entry.valid = CIPMask::ParseAddress(entry.range->m_upperAddress, &entry.upper) &&
                CIPMask::ParseAddress(entry.range->m_lowerAddress, &entry.lower);
}

bool CIpRangeList::IsDotted(const CIpRange& range) {
  uint32_t address = 0;
  return CIPMask::ParseAddress(range.m_upperAddress, &address) &&
         CIPMask::ParseAddress(range.m_lowerAddress, &address);
}

CIpRangeList::Entry CIpRangeList::MakeEntry(std::unique_ptr<CIpRange> range) {
  // Replaces whatever id the range came with, so a handle read from the file or sent by a monitor
  // is not kept.
  range->SetObjectId(m_handles.Next());
  Entry entry;
  entry.range = std::move(range);
  Compile(entry);
  return entry;
}

void CIpRangeList::SetDefaultsLocked() {
  m_entries.clear();
  for (const CIpRange& range : DefaultRanges())
    m_entries.push_back(MakeEntry(std::make_unique<CIpRange>(range)));
}

void CIpRangeList::Load() {
  tz::CriticalSection::Lock lock(m_lock);
  std::vector<std::unique_ptr<CIpRange>> loaded;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    // A fresh list per attempt: what a damaged file held never mixes with its backup.
    loaded.clear();
    const uint32_t count = ReadListHeader(ar);
    // Checked before any range is read, so a damaged count cannot drive the loop: 4096 passes,
    // 4097 is refused.
    if (count > kMaxRanges) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "more address ranges than a list holds");
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto range = std::make_unique<CIpRange>();
      range->Serialize(ar);
      loaded.push_back(std::move(range));
    }
  });
  switch (result) {
    case CDataFile::LoadResult::kLoaded:
      // The old entries go only after the whole file has been read; a failed read leaves them in
      // place.
      m_entries.clear();
      for (auto& range : loaded) m_entries.push_back(MakeEntry(std::move(range)));
      break;
    case CDataFile::LoadResult::kMissing:
      // Defaults fill only an empty list, so a later Load that finds no file keeps the ranges
      // already in memory.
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

bool CIpRangeList::SaveLocked() {
  return m_file.Save([&](tz::Archive& ar) {
    WriteListHeader(ar, kFileVersion, m_entries.size());
    for (const Entry& entry : m_entries) entry.range->Serialize(ar);
  });
}

bool CIpRangeList::Save() {
  tz::CriticalSection::Lock lock(m_lock);
  return SaveLocked();
}

// The pointer leads into the vector: it holds only under the lock and until an entry is added or
// removed. Handle 0 names no range.
CIpRangeList::Entry* CIpRangeList::FindLocked(uint32_t handle) {
  if (handle == 0) return nullptr;
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const Entry& entry) { return entry.range->GetObjectId() == handle; });
  return it == m_entries.end() ? nullptr : &*it;
}

std::unique_ptr<CIpRange> CIpRangeList::Add(std::unique_ptr<CIpRange> received) {
  if (!received || !IsDotted(*received)) return nullptr;
  tz::CriticalSection::Lock lock(m_lock);
  if (m_entries.size() >= kMaxRanges) return nullptr;
  m_entries.push_back(MakeEntry(std::move(received)));
  // Callers get a copy because the stored range may be changed or removed once the lock is
  // released. The range stays in the list even if the save fails; GetLastFileError tells the
  // cause.
  auto stored = std::make_unique<CIpRange>(*m_entries.back().range);
  SaveLocked();
  return stored;
}

std::unique_ptr<CIpRange> CIpRangeList::Change(const CIpRange& received) {
  if (!IsDotted(received)) return nullptr;
  tz::CriticalSection::Lock lock(m_lock);
  Entry* entry = FindLocked(received.GetObjectId());
  if (!entry) return nullptr;
  entry->range->m_upperAddress = received.m_upperAddress;
  entry->range->m_lowerAddress = received.m_lowerAddress;
  Compile(*entry);
  auto stored = std::make_unique<CIpRange>(*entry->range);
  SaveLocked();
  return stored;
}

uint32_t CIpRangeList::Remove(uint32_t handle) {
  tz::CriticalSection::Lock lock(m_lock);
  Entry* entry = FindLocked(handle);
  if (!entry) return 0;
  // The entry's distance from the start of the vector is its index. Taking out the last range
  // leaves an empty list, with which IsAdmitted accepts every peer.
  m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
  SaveLocked();
  return handle;
}

// The visitor must not add or remove ranges, since that would invalidate the loop over the vector.
void CIpRangeList::ForEach(const std::function<void(const CIpRange& range)>& visit) const {
  tz::CriticalSection::Lock lock(m_lock);
  for (const Entry& entry : m_entries) visit(*entry.range);
}

std::vector<CIpRange> CIpRangeList::GetAll() const {
  std::vector<CIpRange> all;
  ForEach([&](const CIpRange& range) { all.push_back(range); });
  return all;
}

size_t CIpRangeList::GetCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_entries.size();
}

bool CIpRangeList::IsAdmitted(const std::string& dotted) const {
  tz::CriticalSection::Lock lock(m_lock);
  if (m_entries.empty()) return true;
  uint32_t address = 0;
  if (!CIPMask::ParseAddress(dotted, &address)) return false;
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.valid && entry.lower <= address && address <= entry.upper;
  });
}

int32_t CIpRangeList::GetLastFileError() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_file.GetFailed();
}
