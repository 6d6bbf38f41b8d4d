/*
 * Answers URL checks from a pair of category filters while a background thread builds the next
 * pair. RestartSievemarkLoader starts that thread or, if one is loading, leaves a flag; the thread
 * calls MakeContext, builds the filters and gives them to OnSievemarkListsReady, which swaps the
 * pair and says whether to go round again. Readers copy the shared pointers under m_pairLock and
 * work on the copy. m_loaderLock guards the loading flags and must not be held while waiting for a
 * thread that has yet to hand over.
 */
#include "engine/control/lists/SievemarkLists.h"

#include <dlfcn.h>

#include <utility>

#include "common/records/AutoGetSievemark.h"
#include "engine/control/lists/LoadSievemarkThread.h"
#include "engine/control/lists/SievemarkTrial.h"
#include "engine/control/settings/EngineSettings.h"

CSievemarkLists::CSievemarkLists(const CEngineSettings& settings, Hooks hooks)
    : m_settings(settings), m_hooks(std::move(hooks)) {}

CSievemarkLists::~CSievemarkLists() {
  UnloadSievemarkLists();
}

void CSievemarkLists::SetFolders(std::string libraryFolder, std::string hostFolder) {
  m_libraryFolder = std::move(libraryFolder);
  m_hostFolder = std::move(hostFolder);
}

void CSievemarkLists::SetLibraryCandidates(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  m_libraries = std::move(paths);
}

CSievemarkLists::Pair CSievemarkLists::InUse() const {
  std::lock_guard<std::mutex> lock(m_pairLock);
  return m_pair;
}

bool CSievemarkLists::IsUrlAllowedBySievemark(const std::string& url) const {
  if (m_settings.Get(EngineDword::kEnableSievemark) == 0) return true;
  const uint32_t banned = static_cast<uint32_t>(m_settings.Get(EngineDword::kBannedCategories));
  if (banned == 0) return true;
  const Pair lists = InUse();
  if (!lists.basic && !lists.resolved) return true;
  // Asked at most once for both lists; the site list takes its own lock before a filter's.
  int approvedAnswer = -1;
  const std::function<bool(const std::string&)> approved = [this, &approvedAnswer](const std::string& full) {
    // The value -1 means not asked yet. Both filters build the same full URL, so the answer given
    // to the basic one holds for the resolved one.
    if (approvedAnswer < 0) approvedAnswer = m_hooks.isApprovedUrl && m_hooks.isApprovedUrl(full) ? 1 : 0;
    return approvedAnswer == 1;
  };
  if (lists.basic && !lists.basic->IsAllowed(url, banned, approved)) return false;
  if (m_settings.Get(EngineDword::kCheckIp) != 0 && lists.resolved &&
      !lists.resolved->IsAllowed(url, banned, approved))
    return false;
  return true;
}

bool CSievemarkLists::AreSievemarkListsLoaded() const {
  const Pair lists = InUse();
  return (lists.basic && lists.basic->IsLoaded()) || (lists.resolved && lists.resolved->IsLoaded());
}

// Without a list object the state is 0, as for an expired list.
int32_t CSievemarkLists::GetBasicListState() const {
  const Pair lists = InUse();
  return lists.basic ? lists.basic->RunningState() : 0;
}

// Also 0 when the basic list failed to load, as the load thread then hands over no resolved
// filter.
int32_t CSievemarkLists::GetAddressListState() const {
  const Pair lists = InUse();
  return lists.resolved ? lists.resolved->RunningState() : 0;
}

int32_t CSievemarkLists::IsProfessionalList() const {
  const Pair lists = InUse();
  return lists.basic ? lists.basic->IsProfessionalList() : 0;
}

std::optional<int64_t> CSievemarkLists::GetBasicListFileTime() const {
  const Pair lists = InUse();
  if (!lists.basic) return std::nullopt;
  return lists.basic->GetListTime();
}

std::optional<int64_t> CSievemarkLists::GetAddressListFileTime() const {
  const Pair lists = InUse();
  if (!lists.resolved) return std::nullopt;
  return lists.resolved->GetListTime();
}

bool CSievemarkLists::OnSievemarkListsReady(std::shared_ptr<CSievemarkFilter> basic,
                                            std::shared_ptr<CSievemarkFilter> resolved) {
  Pair previous;
  {
    std::lock_guard<std::mutex> lock(m_pairLock);
    previous = std::exchange(m_pair, Pair{std::move(basic), std::move(resolved)});
  }
  // The pair replaced goes here, outside the lock, unless a check still holds it.
  previous = Pair{};
  // Called without a lock, so the hook may query the lists or ask for a reload. It must not unload
  // them: that would wait for m_handOver, which this same thread sets only further down.
  if (m_hooks.listsReady) m_hooks.listsReady();
  std::lock_guard<std::mutex> lock(m_loaderLock);
  // Testing this flag and clearing m_loading under one lock means a restart request is either seen
  // here or finds m_loading false and starts a new thread; none is lost.
  if (m_reloadPending) {
    m_reloadPending = false;
    return true;
  }
  m_loading = false;
  m_handOver.Set();
  return false;
}

void CSievemarkLists::UnloadSievemarkLists() {
  std::unique_ptr<CLoadSievemarkThread> loader;
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    m_reloadPending = false;
    // Taken out so that the wait below happens with the lock free: the thread needs m_loaderLock
    // to build its context and to finish its hand-over, and could not end otherwise.
    loader = std::move(m_loader);
  }
  if (loader) {
    m_handOver.Wait();
    loader.reset();
  }
  // The pair is emptied after the loader has gone, or a late hand-over could put a new one back.
  Pair lists;
  {
    std::lock_guard<std::mutex> lock(m_pairLock);
    lists = std::exchange(m_pair, Pair{});
  }
  lists.basic.reset();
  lists.resolved.reset();
}

void CSievemarkLists::RestartSievemarkLoader() {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  if (m_loading) {
    m_reloadPending = true;
    return;
  }
  StartLoaderLocked();
}

void CSievemarkLists::StartLoaderLocked() {
  // A thread that has handed over only has its return left.
  m_loader.reset();
  m_handOver.Reset();
  m_loading = true;
  // The new thread's first MakeContext waits for m_loaderLock, which the caller still holds, so
  // loading begins once m_loader and the flags are in place.
  m_loader = std::make_unique<CLoadSievemarkThread>(
      [this] { return MakeContext(); },
      [this](std::shared_ptr<CSievemarkFilter> basic, std::shared_ptr<CSievemarkFilter> resolved) {
        return OnSievemarkListsReady(std::move(basic), std::move(resolved));
      });
}

bool CSievemarkLists::IsLoaderBusy() const {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  return m_loading;
}

void CSievemarkLists::SuppressWarnings() {
  m_warnings.expiredShown.store(true);
  m_warnings.oldShown.store(true);
}

std::vector<std::string> CSievemarkLists::LibraryCandidates() const {
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    if (!m_libraries.empty()) return m_libraries;
  }
  // The categoriser ships beside the engine library; a host may keep it beside itself.
  std::vector<std::string> paths;
  Dl_info info{};
  // dladdr names the module that holds SievemarkTrialLoad. A path such as /opt/engine/libx.so
  // gives /opt/engine/liburlgrade.so; a relative name is passed over, because it would depend on
  // the working directory.
  if (dladdr(reinterpret_cast<const void*>(&SievemarkTrialLoad), &info) != 0 && info.dli_fname != nullptr) {
    const std::string library(info.dli_fname);
    const size_t slash = library.rfind('/');
    if (slash != std::string::npos && library[0] == '/')
      paths.push_back(library.substr(0, slash) + "/liburlgrade.so");
  }
  if (!m_hostFolder.empty() && (paths.empty() || paths[0] != m_hostFolder + "/liburlgrade.so"))
    paths.push_back(m_hostFolder + "/liburlgrade.so");
  return paths;
}

// Runs on the load thread before each round, so a queued reload picks up settings changed during
// the previous one. The callbacks capture this, which holds because the destructor waits for the
// thread.
SievemarkLoadContext CSievemarkLists::MakeContext() {
  SievemarkLoadContext context;
  context.libraryCandidates = LibraryCandidates();
  // The lists live with the engine's own data, never wherever the process happens to be.
  context.listFolders = {m_libraryFolder + "/", m_libraryFolder + "/Sievemark/"};
  if (!m_hostFolder.empty()) context.listFolders.push_back(m_hostFolder + "/");
  context.proListTestUrl = m_settings.Get(EngineText::kProListTestUrl);
  context.postStatus = [this](uint32_t id) {
    if (m_hooks.postStatus) m_hooks.postStatus(id);
  };
  context.reportStatus = [this](uint32_t id) {
    if (m_hooks.reportStatus) m_hooks.reportStatus(id);
  };
  context.postWarning = [this](uint32_t id) {
    if (m_hooks.postWarning) m_hooks.postWarning(id);
  };
  context.warnings = &m_warnings;
  return context;
}

bool CSievemarkLists::GetListFile(int32_t kind, std::string* path, int64_t* fileTime,
                                  bool* professional) const {
  const Pair lists = InUse();
  // These are download kinds: 1 is the basic list here, whereas CSievemarkFilter numbers it 0. Any
  // other value selects the resolved list.
  const std::shared_ptr<CSievemarkFilter>& filter = kind == 1 ? lists.basic : lists.resolved;
  // On false the outputs stay untouched. On success the professional flag comes from the basic
  // list, even when the resolved list was asked for.
  if (!filter || !filter->IsLoaded() || filter->GetListPath().empty()) return false;
  *path = filter->GetListPath();
  *fileTime = filter->GetListTime();
  *professional = lists.basic && lists.basic->IsLoaded() && lists.basic->IsProfessionalList() != 0;
  return true;
}

int32_t CSievemarkLists::TryListFile(const std::string& path) const {
  return SievemarkTrialLoad(LibraryCandidates(), path);
}

std::string CSievemarkLists::ListLocation() const {
  return CAutoGetSievemark::ListLocation(m_settings.Get(EngineText::kListServer));
}
