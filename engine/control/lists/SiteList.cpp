/*
 * Keeps an editable tree of site lists under one lock and, after a successful load or edit,
 * publishes a deep copy of it that the URL and host matches read without that lock. An edit
 * changes the tree, adjusts the mark counts, publishes and then saves, all within one hold of the
 * lock. The counts let several sites share one host mark, so the sink is called only when the
 * first site sets a mark or the last one gives it up.
 */
#include "engine/control/lists/SiteList.h"

#include <utility>

namespace {

// A copy of `from` and the lists below it, every site entered in its copy's indexes.
std::unique_ptr<CSites> CopyTree(const CSites& from, bool child) {
  auto to = std::make_unique<CSites>(child);
  to->SetObjectId(from.GetObjectId());
  to->m_enabled = from.m_enabled;
  to->m_parent = from.m_parent;
  to->m_name = from.m_name;
  // The walk gives a list's own sites before those of its children.
  size_t own = from.GetSiteCount();
  from.ForEachSite([&](const CSite& site) {
    // The walk goes on into the child lists, whose sites the recursion below copies into their own
    // lists. With 2 own sites and 3 in a child, only the first 2 are added here.
    if (own == 0) return;
    --own;
    to->AddSite(std::make_unique<CSite>(site));
  });
  for (size_t i = 0; i < from.GetChildCount(); ++i) to->AddChild(CopyTree(*from.GetChild(i), true));
  return to;
}

}  // namespace

CSiteList::CSiteList(std::string path, CRecordHandles& handles, CSiteMarksSink* marks, CErrorSink* sink,
                     CFileOps* ops)
    : m_file(std::move(path), sink, ops),
      m_handles(handles),
      m_marks(marks),
      m_top(std::make_unique<CSites>()) {
  // The top list needs its handle before Load, which passes it on to the tree read from the file.
  m_top->SetObjectId(m_handles.Next());
  Load();
  tz::CriticalSection::Lock lock(m_lock);
  // Load publishes only when it succeeds. After a failed one the empty list is published here, so
  // that the matches never meet a null snapshot.
  if (!Current()) PublishLocked();
}

CSiteList::~CSiteList() {
  tz::CriticalSection::Lock lock(m_lock);
  SaveLocked();
}

// False, with `key` untouched, for the kinds that have no host mark. The address goes through
// LowerHost so that spellings it maps to one text share one count.
bool CSiteList::MarkOf(const CSite& site, MarkKey* key) {
  switch (site.GetKind()) {
    case CSite::Kind::kBannedHost:
      *key = {SiteMark::kBanned, CSites::LowerHost(site.m_address)};
      return true;
    case CSite::Kind::kApprovedHost:
      *key = {SiteMark::kApproved, CSites::LowerHost(site.m_address)};
      return true;
    case CSite::Kind::kDontCacheHost:
      *key = {SiteMark::kDontCache, CSites::LowerHost(site.m_address)};
      return true;
    case CSite::Kind::kBannedPattern:
    case CSite::Kind::kApprovedPattern:
    case CSite::Kind::kNone:
      return false;
  }
  return false;
}

void CSiteList::Acquire(const CSite& site) {
  MarkKey key;
  if (!MarkOf(site, &key)) return;
  // A new key starts at 0, so only the step from 0 to 1 reaches the sink; a second site for the
  // same host just makes the count 2. Counting goes on without a sink.
  if (++m_markCounts[key] == 1 && m_marks) m_marks->SetMark(key.second, key.first, true);
}

void CSiteList::Release(const MarkKey& key) {
  auto it = m_markCounts.find(key);
  if (it == m_markCounts.end()) return;
  // From 2 to 1 another site still needs the mark, so it stays set.
  if (--it->second > 0) return;
  m_markCounts.erase(it);
  if (m_marks) m_marks->SetMark(key.second, key.first, false);
}

void CSiteList::Release(const CSite& site) {
  MarkKey key;
  if (MarkOf(site, &key)) Release(key);
}

void CSiteList::AcquireTree(CSites& list) {
  list.ForEachSite([&](const CSite& site) { Acquire(site); });
}

void CSiteList::ReleaseTree(CSites& list) {
  list.ForEachSite([&](const CSite& site) { Release(site); });
}

void CSiteList::Load() {
  tz::CriticalSection::Lock lock(m_lock);
  std::unique_ptr<CSites> loaded;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    // Read into a fresh tree that is handed over only when Serialize has finished, so an attempt
    // that throws leaves both `loaded` and m_top alone.
    auto top = std::make_unique<CSites>();
    top->Serialize(ar);
    loaded = std::move(top);
  });
  if (result != CDataFile::LoadResult::kLoaded || !loaded) return;
  // Handles in a file are another run's.
  loaded->SetObjectId(m_top->GetObjectId());
  loaded->AssignHandles([&] { return m_handles.Next(); });
  // The new marks first, so that a host that stays marked is never cleared in between.
  AcquireTree(*loaded);
  ReleaseTree(*m_top);
  m_top = std::move(loaded);
  PublishLocked();
}

void CSiteList::PublishLocked() {
  // The copy is made before the snapshot lock is taken, so that a match waits for no more than the
  // pointer swap.
  std::shared_ptr<const CSites> next = CopyTree(*m_top, false);
  std::lock_guard<std::mutex> guard(m_snapshotLock);
  m_snapshot.swap(next);
  // The old tree is freed after the guard, by whoever lets it go last.
}

std::shared_ptr<const CSites> CSiteList::Current() const {
  std::lock_guard<std::mutex> guard(m_snapshotLock);
  return m_snapshot;
}

bool CSiteList::SaveLocked() {
  return m_file.Save([&](tz::Archive& ar) { m_top->Serialize(ar); });
}

bool CSiteList::Save() {
  tz::CriticalSection::Lock lock(m_lock);
  return SaveLocked();
}

std::unique_ptr<CSite> CSiteList::Add(std::unique_ptr<CSite> received) {
  tz::CriticalSection::Lock lock(m_lock);
  CSites* list = m_top->FindList(received->m_owningListId);
  if (!list) return nullptr;
  received->SetObjectId(m_handles.Next());
  // The top list may be named by 0 or by its handle, but 0 is stored, so that the record does not
  // depend on a handle of this run.
  received->m_owningListId = list == m_top.get() ? 0 : list->GetObjectId();
  CSite* stored = list->AddSite(std::move(received));
  Acquire(*stored);
  // Copied while the lock is held, since a later edit may change or remove the stored site.
  auto copy = std::make_unique<CSite>(*stored);
  PublishLocked();
  SaveLocked();
  return copy;
}

std::unique_ptr<CSite> CSiteList::Change(const CSite& received) {
  tz::CriticalSection::Lock lock(m_lock);
  CSites* list = m_top->FindList(received.m_owningListId);
  if (!list || received.GetObjectId() == 0) return nullptr;
  CSite* stored = list->FindSite(received.GetObjectId());
  if (!stored) return nullptr;
  MarkKey oldMark;
  // The old mark is worked out before ChangeSite, which overwrites the kind and address it comes
  // from.
  const bool hadMark = MarkOf(*stored, &oldMark);
  list->ChangeSite(stored, [&](CSite& site) {
    const uint32_t handle = site.GetObjectId();
    site.Assign(received);
    site.SetObjectId(handle);  // the stored site keeps its identity
    site.m_owningListId = list == m_top.get() ? 0 : list->GetObjectId();
  });
  // The new mark is taken before the old one is given up. When host and kind are unchanged, the
  // count goes 1, 2, 1 and the sink is not called.
  Acquire(*stored);
  if (hadMark) Release(oldMark);
  auto copy = std::make_unique<CSite>(*stored);
  PublishLocked();
  SaveLocked();
  return copy;
}

uint32_t CSiteList::Delete(uint32_t handle) {
  tz::CriticalSection::Lock lock(m_lock);
  if (handle == 0) return 0;
  CSites* owner = nullptr;
  if (!m_top->FindSiteInTree(handle, &owner)) return 0;
  // `removed` keeps the site alive after it has left the list, because Release still reads its
  // kind and address.
  std::unique_ptr<CSite> removed = owner->RemoveSite(handle);
  Release(*removed);
  PublishLocked();
  SaveLocked();
  return handle;
}

void CSiteList::ForEach(const std::function<void(const CSite& site)>& visit) const {
  tz::CriticalSection::Lock lock(m_lock);
  m_top->ForEachSite(visit);
}

std::vector<CSite> CSiteList::GetAll() const {
  std::vector<CSite> all;
  ForEach([&](const CSite& site) { all.push_back(site); });
  return all;
}

size_t CSiteList::GetCount() const {
  size_t count = 0;
  ForEach([&](const CSite&) { ++count; });
  return count;
}

uint32_t CSiteList::GetTopListHandle() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_top->GetObjectId();
}

bool CSiteList::MatchBannedUrl(std::string_view url) const {
  // The temporary shared pointer lives until the call returns, so the tree stays valid even when
  // an edit swaps the snapshot during the match.
  return Current()->MatchBannedUrl(url);
}

bool CSiteList::MatchApprovedUrl(std::string_view url) const {
  return Current()->MatchApprovedUrl(url);
}

bool CSiteList::MayCacheHost(std::string_view host) const {
  return Current()->MayCacheHost(host);
}

int32_t CSiteList::GetLastFileError() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_file.GetFailed();
}
