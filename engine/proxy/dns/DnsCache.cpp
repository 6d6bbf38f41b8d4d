#include "engine/proxy/dns/DnsCache.h"

#include <algorithm>
#include <utility>

#include "engine/proxy/dns/DnsCacheWorkerThread.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

namespace {

// Whole minutes from `then` to `now`, truncated.
int64_t MinutesSince(int64_t then, int64_t now) {
  return (now - then) / 60;
}

// The smallest entry in the file: a later entry's 2-byte tag, version, two empty texts,
// two times and keep.
constexpr size_t kMinEntryBytes = 2 + 4 + 1 + 1 + 4 + 4 + 4;

}  // namespace

CDnsCache::CDnsCache(std::string path, std::shared_ptr<const CNameResolver> resolver, Hooks hooks,
                     CErrorSink* sink, CFileOps* ops)
    : m_file(std::move(path), sink, ops), m_resolver(std::move(resolver)), m_hooks(std::move(hooks)) {
  m_names.reserve(kBuckets);
  m_addresses.reserve(kBuckets);
  Load();
  m_worker =
      std::make_unique<CDnsCacheWorkerThread>(*this, m_hooks.checkCacheIndex, m_hooks.forceBrowserProxy);
}

CDnsCache::~CDnsCache() {
  m_worker->StopAndWait();
  tz::CriticalSection::Lock lock(m_lock);
  Save();
  m_order.clear();
  m_addresses.clear();
  m_names.clear();
}

// --- lookups ---

CDnsCacheEntry* CDnsCache::Find(const std::string& host) const {
  const auto it = m_names.find(ToLowerAscii(host));
  return it == m_names.end() ? nullptr : it->second.get();
}

bool CDnsCache::Lookup(const std::string& host, std::string& address, int32_t* blocked, bool mayResolve) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = Find(host);
  if (entry != nullptr) {
    entry->m_used = tz::WallTime();
    // A site list marks a host before anything resolved it, and the entry stays once the
    // mark is withdrawn: without an address of its own, the host is found as one the cache
    // lacks, by what came in, while its marks still give the verdict.
    if (!entry->m_address.empty()) address = entry->m_address;
    if (blocked == nullptr) return true;
    if (entry->m_banned != 0 || entry->m_approved != 0) {
      *blocked = entry->m_banned != 0 ? 1 : 0;
      return true;
    }
  }
  if (blocked != nullptr) {
    if (address.empty() && mayResolve) {
      lock.Unlock();
      address = m_resolver->ResolveToDotted(host, false);
      lock.Relock();
    }
    // A host that does not resolve is blocked too while only approved hosts may pass.
    *blocked = IsAddressBlocked(address);
  }
  return entry != nullptr;
}

bool CDnsCache::NeedsLookup(const std::string& host) const {
  // The resolver's hook reads the settings: not under the cache lock.
  return NeedsLookup(host, m_resolver->IsUpstreamProxyUsed());
}

bool CDnsCache::NeedsLookup(const std::string& host, bool upstream) const {
  if (upstream || CNameResolver::IsDottedAddress(host)) return false;
  tz::CriticalSection::Lock lock(m_lock);
  const CDnsCacheEntry* entry = Find(host);
  // A banned host is refused whatever its address, and its lookup could dial for nothing.
  return entry == nullptr || (entry->m_address.empty() && entry->m_banned == 0);
}

bool CDnsCache::NeedsOwnLookup(const std::string& host) const {
  if (CNameResolver::IsDottedAddress(host)) return false;
  tz::CriticalSection::Lock lock(m_lock);
  const CDnsCacheEntry* entry = Find(host);
  return entry == nullptr || entry->m_address.empty();
}

std::string CDnsCache::ResolveOwnAddress(const std::string& host) {
  if (CNameResolver::IsDottedAddress(host)) return host;
  {
    tz::CriticalSection::Lock lock(m_lock);
    if (CDnsCacheEntry* entry = Find(host)) {
      entry->m_used = tz::WallTime();
      if (!entry->m_address.empty()) return entry->m_address;
    }
  }
  const uint32_t address = m_resolver->ResolveName(host, false);
  if (address == CNameResolver::kNoAddress) return std::string();
  const std::string dotted = CNameResolver::FormatDotted(address);
  AddResolvedHost(host, dotted);
  return dotted;
}

int32_t CDnsCache::IsAddressBlocked(const std::string& address) {
  tz::CriticalSection::Lock lock(m_lock);
  int32_t banned = 0;
  int32_t approved = 0;
  const auto it = m_addresses.find(address);
  if (it != m_addresses.end()) {
    const int64_t now = tz::WallTime();
    for (CDnsCacheEntry* entry : it->second) {
      entry->m_used = now;
      if (banned == 0) banned = entry->m_banned;
      if (approved == 0) approved = entry->m_approved;
    }
  }
  if (banned != 0) return banned;
  if (m_approvedCount > 0) return approved != 0 ? 0 : 1;
  return 0;
}

int32_t CDnsCache::AddressDontCache(const std::string& address) {
  const auto it = m_addresses.find(address);
  if (it == m_addresses.end()) return 0;
  const int64_t now = tz::WallTime();
  for (CDnsCacheEntry* entry : it->second) {
    entry->m_used = now;
    if (entry->m_dontCache != 0) return entry->m_dontCache;
  }
  return 0;
}

int32_t CDnsCache::IsDontCache(const std::string& host, bool mayResolve) {
  tz::CriticalSection::Lock lock(m_lock);
  if (CDnsCacheEntry* entry = Find(host)) {
    entry->m_used = tz::WallTime();
    if (entry->m_dontCache != 0) return entry->m_dontCache;
    return entry->m_address.empty() ? 0 : AddressDontCache(entry->m_address);
  }
  if (!mayResolve) return 0;
  lock.Unlock();
  const std::string address = m_resolver->ResolveToDotted(host, false);
  lock.Relock();
  // Behind an upstream proxy the "address" is the name itself: nothing to cache then.
  if (!CNameResolver::IsDottedAddress(address)) return 0;
  if (Find(host) == nullptr) AddEntry(host, address);
  return AddressDontCache(address);
}

// --- adding and marking ---

CDnsCacheEntry* CDnsCache::Insert(std::unique_ptr<CDnsCacheEntry> entry) {
  const std::string key = ToLowerAscii(entry->m_name);
  auto [it, inserted] = m_names.try_emplace(key, nullptr);
  if (!inserted) return it->second.get();
  it->second = std::move(entry);
  CDnsCacheEntry* stored = it->second.get();
  IndexAddress(stored);
  m_order.push_back(stored);
  return stored;
}

void CDnsCache::AddEntry(const std::string& host, const std::string& address, const int32_t* banned) {
  tz::CriticalSection::Lock lock(m_lock);
  if (Find(host) != nullptr) return;
  CDnsCacheEntry* entry = Insert(std::make_unique<CDnsCacheEntry>(host, address));
  if (banned != nullptr) {
    entry->m_banned = *banned;
    entry->m_used = tz::WallTime();
  }
}

void CDnsCache::AddEntryApproved(const std::string& host, const std::string& address, int32_t value) {
  tz::CriticalSection::Lock lock(m_lock);
  if (Find(host) != nullptr) return;
  CDnsCacheEntry* entry = Insert(std::make_unique<CDnsCacheEntry>(host, address));
  ChangeApproved(entry, value);
}

void CDnsCache::AddEntryDontCache(const std::string& host, const std::string& address, int32_t value) {
  tz::CriticalSection::Lock lock(m_lock);
  if (Find(host) != nullptr) return;
  Insert(std::make_unique<CDnsCacheEntry>(host, address))->m_dontCache = value;
}

void CDnsCache::AddResolvedHost(const std::string& host, const std::string& address) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = Find(host);
  if (entry == nullptr) {
    AddEntry(host, address);
  } else if (entry->m_address.empty() && !address.empty()) {
    UpdateAddress(entry, address);
  }
}

void CDnsCache::ChangeApproved(CDnsCacheEntry* entry, int32_t value) {
  if (entry->m_approved == 0 && value != 0) ++m_approvedCount;
  if (entry->m_approved != 0 && value == 0) --m_approvedCount;
  entry->m_approved = value;
}

void CDnsCache::SetBanned(const std::string& host, const std::string& address, int32_t value) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = Find(host);
  if (entry == nullptr) {
    AddEntry(host, address, &value);
    return;
  }
  entry->m_banned = value;
  entry->m_used = tz::WallTime();
  if (!address.empty()) UpdateAddress(entry, address);
}

void CDnsCache::SetApproved(const std::string& host, const std::string& address, int32_t value) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = Find(host);
  if (entry == nullptr) {
    AddEntryApproved(host, address, value);
    return;
  }
  ChangeApproved(entry, value);
  entry->m_used = tz::WallTime();
  if (!address.empty()) UpdateAddress(entry, address);
}

void CDnsCache::SetDontCache(const std::string& host, const std::string& address, int32_t value) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = Find(host);
  if (entry == nullptr) {
    AddEntryDontCache(host, address, value);
    return;
  }
  entry->m_dontCache = value;
  entry->m_used = tz::WallTime();
  if (!address.empty()) UpdateAddress(entry, address);
}

void CDnsCache::SetMark(const std::string& host, SiteMark mark, bool set) {
  const int32_t value = set ? 1 : 0;
  switch (mark) {
    case SiteMark::kBanned:
      SetBanned(host, std::string(), value);
      break;
    case SiteMark::kApproved:
      SetApproved(host, std::string(), value);
      break;
    case SiteMark::kDontCache:
      SetDontCache(host, std::string(), value);
      break;
  }
}

// --- the address map and the walk ---

void CDnsCache::IndexAddress(CDnsCacheEntry* entry) {
  if (!entry->m_address.empty()) m_addresses[entry->m_address].push_back(entry);
}

void CDnsCache::UnindexAddress(CDnsCacheEntry* entry) {
  if (entry->m_address.empty()) return;
  const auto it = m_addresses.find(entry->m_address);
  if (it == m_addresses.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  if (list.empty()) m_addresses.erase(it);
}

CDnsCacheEntry* CDnsCache::GetEntryAt(int32_t& index) {
  tz::CriticalSection::Lock lock(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_order.size()) index = 0;
  return m_order.empty() ? nullptr : m_order[static_cast<size_t>(index)];
}

void CDnsCache::UpdateAddress(CDnsCacheEntry* entry, const std::string& address) {
  tz::CriticalSection::Lock lock(m_lock);
  UnindexAddress(entry);
  entry->m_address = address;
  IndexAddress(entry);
  entry->m_resolved = tz::WallTime();
}

void CDnsCache::TouchResolved(CDnsCacheEntry* entry) {
  tz::CriticalSection::Lock lock(m_lock);
  entry->m_resolved = tz::WallTime();
}

void CDnsCache::RemoveEntry(CDnsCacheEntry* entry) {
  tz::CriticalSection::Lock lock(m_lock);
  const auto it = m_names.find(ToLowerAscii(entry->m_name));
  if (it == m_names.end() || it->second.get() != entry) return;
  UnindexAddress(entry);
  m_order.erase(std::remove(m_order.begin(), m_order.end(), entry), m_order.end());
  if (entry->m_approved != 0) --m_approvedCount;
  m_names.erase(it);
}

void CDnsCache::ExamineEntry(int32_t& index, ResolveGate* gate) {
  tz::CriticalSection::Lock lock(m_lock);
  CDnsCacheEntry* entry = GetEntryAt(index);
  if (entry == nullptr) return;
  const int64_t now = tz::WallTime();
  if (entry->IsUnflagged() && MinutesSince(entry->m_used, now) > m_expireMinutes) {
    RemoveEntry(entry);  // the same index now names the next entry
    return;
  }
  if (!entry->m_address.empty() && MinutesSince(entry->m_resolved, now) <= m_refreshMinutes) {
    ++index;
    return;
  }
  const std::string name = entry->m_name;
  // Copies, since a step that outlives its stop bound comes back to a cache that is gone.
  const std::shared_ptr<const CNameResolver> resolver = m_resolver;
  const std::function<bool()> shouldRefresh = m_hooks.shouldRefreshDns;
  const std::function<bool()> isLinkReady = m_hooks.isLinkReady;
  lock.Unlock();

  // The hooks reach other components' locks and the resolver may dial: none of it under
  // the cache lock.
  if (gate != nullptr) gate->Leave();
  std::string text;
  const bool refresh =
      shouldRefresh && shouldRefresh() && !resolver->IsUpstreamProxyUsed() && (!isLinkReady || isLinkReady());
  if (refresh) text = resolver->ResolveToDotted(name, false);
  if (gate != nullptr && !gate->Reenter()) return;

  lock.Relock();
  if (!refresh) {
    ++index;
    return;
  }
  if (text.empty()) {
    if (entry->IsUnflagged()) {
      RemoveEntry(entry);
      return;
    }
  } else if (CNameResolver::IsDottedAddress(text)) {
    if (text != entry->m_address) {
      UpdateAddress(entry, text);
    } else {
      TouchResolved(entry);
    }
  }
  ++index;
}

// --- the file ---

void CDnsCache::ReadContents(tz::Archive& ar, Contents& contents) {
  ar.ReadUInt32();  // the version: every version has this form
  contents.refreshMinutes = ar.ReadInt32();
  contents.expireMinutes = ar.ReadInt32();
  const uint32_t count = ar.ReadCount(kMinEntryBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const tz::ArchiveObjectTag tag = ar.ReadObjectTag();
    if (tag.className != CDnsCacheEntry::kClassName) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "unexpected class " + tag.className);
    }
    auto entry = std::make_unique<CDnsCacheEntry>();
    entry->Serialize(ar);
    contents.entries.push_back(std::move(entry));
  }
}

void CDnsCache::WriteContents(tz::Archive& ar) const {
  ar.WriteUInt32(kFileVersion);
  ar.WriteInt32(m_refreshMinutes);
  ar.WriteInt32(m_expireMinutes);
  ar.WriteCount(static_cast<uint32_t>(m_order.size()));
  for (CDnsCacheEntry* entry : m_order) {
    ar.WriteObjectTag(CDnsCacheEntry::kClassName, CDnsCacheEntry::kSchema);
    entry->Serialize(ar);
  }
}

void CDnsCache::Adopt(Contents& contents) {
  tz::CriticalSection::Lock lock(m_lock);
  m_refreshMinutes = contents.refreshMinutes;
  m_expireMinutes = contents.expireMinutes;
  for (auto& entry : contents.entries) {
    // A name the file holds twice keeps its first entry.
    CDnsCacheEntry* stored = Insert(std::move(entry));
    if (stored->m_approved != 0) ++m_approvedCount;
  }
  contents.entries.clear();
}

void CDnsCache::Serialize(tz::Archive& ar) {
  if (ar.IsStoring()) {
    tz::CriticalSection::Lock lock(m_lock);
    WriteContents(ar);
    return;
  }
  Contents contents;
  ReadContents(ar, contents);
  Adopt(contents);
}

void CDnsCache::Load() {
  Contents contents;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    contents = Contents();
    ReadContents(ar, contents);
  });
  tz::CriticalSection::Lock lock(m_lock);
  m_lastFileError = m_file.GetFailed();
  if (result == CDataFile::LoadResult::kLoaded) Adopt(contents);
}

bool CDnsCache::Save() {
  tz::CriticalSection::Lock lock(m_lock);
  const bool saved = m_file.Save([&](tz::Archive& ar) { WriteContents(ar); });
  m_lastFileError = m_file.GetFailed();
  return saved;
}

// --- inspection ---

int32_t CDnsCache::GetRefreshMinutes() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_refreshMinutes;
}

int32_t CDnsCache::GetExpireMinutes() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_expireMinutes;
}

int32_t CDnsCache::GetApprovedCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_approvedCount;
}

size_t CDnsCache::GetEntryCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_order.size();
}

bool CDnsCache::GetEntry(const std::string& host, CDnsCacheEntry* copy) const {
  tz::CriticalSection::Lock lock(m_lock);
  const CDnsCacheEntry* entry = Find(host);
  if (entry == nullptr) return false;
  *copy = *entry;
  return true;
}

std::vector<std::string> CDnsCache::GetNamesAt(const std::string& address) const {
  tz::CriticalSection::Lock lock(m_lock);
  std::vector<std::string> names;
  const auto it = m_addresses.find(address);
  if (it != m_addresses.end()) {
    for (const CDnsCacheEntry* entry : it->second) names.push_back(entry->m_name);
  }
  return names;
}

int32_t CDnsCache::GetLastFileError() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_lastFileError;
}
