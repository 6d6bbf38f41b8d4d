/*
 * Decides whether a URL is allowed by the category lists in use, and swaps those lists for new
 * ones while requests go on. The two filters sit in one pair behind m_sievemarkLock; readers copy
 * the pair and work on the copy without the lock. A load thread builds its context here, hands a
 * new pair to OnSievemarkListsReady and learns from the result whether to load again. m_loaderLock
 * guards the loader, its two flags and the library paths, while m_sievemarkHandOver tells an
 * unload that the last hand-over is done.
 */
#include "engine/control/TzEngineApp.h"

#include <dlfcn.h>

#include "common/records/AutoGetSievemark.h"
#include "common/records/TextFormat.h"
#include "engine/control/LoadSievemarkThread.h"
#include "engine/control/SievemarkTrial.h"
#include "engine/control/SiteList.h"
#include "engine/control/TzEngineWnd.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

// The category lists: the check of a URL against the lists in use, the load thread that
// replaces them, their warnings and what managers and downloads read of them.

namespace es = engine_strings;

// For both messages wParam carries the string id, as packed by the callbacks in
// MakeSievemarkContext.
void CTzEngineApp::EngineThread::OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t /*lParam*/) {
  if (id == kMsgSievemarkWarning) m_app.ShowSievemarkWarning(static_cast<uint32_t>(wParam));
  if (id == kMsgSievemarkStatus) m_app.ShowStatus(static_cast<uint32_t>(wParam));
}

void CTzEngineApp::ShowSievemarkWarning(uint32_t stringId) {
  std::string text = tz::LoadString(stringId);
  // Only this text is formatted with an argument, the download page from the settings; other
  // warnings are shown as loaded.
  if (stringId == es::kSievemarkListsOld)
    text = FormatText(text, {m_settings.Get(EngineText::kListDownloadPage)});
  ShowMessageBox(text, tz::kMbIconExclamation);
}

// Both pointers are copied under one lock, so a caller gets two lists from the same hand-over, and
// its copies keep them alive after a swap.
CTzEngineApp::SievemarkPair CTzEngineApp::SievemarkLists() const {
  std::lock_guard<std::mutex> lock(m_sievemarkLock);
  return m_sievemark;
}

// A URL passes when the check is off, no category is banned or no list object exists. Otherwise
// each list consulted must allow it, and the first refusal decides.
bool CTzEngineApp::IsUrlAllowedBySievemark(const std::string& url) {
  if (m_settings.Get(EngineDword::kEnableSievemark) == 0) return true;
  const uint32_t banned = static_cast<uint32_t>(m_settings.Get(EngineDword::kBannedCategories));
  if (banned == 0) return true;
  const SievemarkPair lists = SievemarkLists();
  if (!lists.basic && !lists.resolved) return true;
  // Asked at most once for both lists; the site list takes its own lock before a filter's.
  int approvedAnswer = -1;
  // approvedAnswer is -1 until a filter asks, then 0 or 1. If the basic list asks and gets 1, the
  // resolved list is given that 1 without a second search of the sites. Without a site list the
  // answer is 0.
  const std::function<bool(const std::string&)> approved = [this, &approvedAnswer](const std::string& full) {
    if (approvedAnswer < 0) {
      CSiteList* sites = m_sites.get();
      approvedAnswer = sites != nullptr && sites->MatchApprovedUrl(full) ? 1 : 0;
    }
    return approvedAnswer == 1;
  };
  if (lists.basic && !lists.basic->IsAllowed(url, banned, approved)) return false;
  // The resolved list counts only while kCheckIp is set, even if it is present.
  if (m_settings.Get(EngineDword::kCheckIp) != 0 && lists.resolved &&
      !lists.resolved->IsAllowed(url, banned, approved))
    return false;
  return true;
}

// One loaded list is enough, and the resolved one counts here whatever kCheckIp says.
bool CTzEngineApp::AreSievemarkListsLoaded() const {
  const SievemarkPair lists = SievemarkLists();
  return (lists.basic && lists.basic->IsLoaded()) || (lists.resolved && lists.resolved->IsLoaded());
}

// Without a list object the state is 0, as for an expired list.
int32_t CTzEngineApp::GetBasicListState() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.basic ? lists.basic->RunningState() : 0;
}

int32_t CTzEngineApp::GetAddressListState() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.resolved ? lists.resolved->RunningState() : 0;
}

int32_t CTzEngineApp::IsProfessionalList() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.basic ? lists.basic->IsProfessionalList() : 0;
}

// An empty result means there is no list object; an existing one is asked for its time whether or
// not it is loaded.
std::optional<int64_t> CTzEngineApp::GetBasicListFileTime() const {
  const SievemarkPair lists = SievemarkLists();
  if (!lists.basic) return std::nullopt;
  return lists.basic->GetListTime();
}

std::optional<int64_t> CTzEngineApp::GetAddressListFileTime() const {
  const SievemarkPair lists = SievemarkLists();
  if (!lists.resolved) return std::nullopt;
  return lists.resolved->GetListTime();
}

// Called by the loader with its new lists. True tells it that another load was requested
// meanwhile; false ends its work.
bool CTzEngineApp::OnSievemarkListsReady(std::shared_ptr<CSievemarkFilter> basic,
                                         std::shared_ptr<CSievemarkFilter> resolved) {
  SievemarkPair previous;
  {
    std::lock_guard<std::mutex> lock(m_sievemarkLock);
    previous = std::exchange(m_sievemark, SievemarkPair{std::move(basic), std::move(resolved)});
  }
  // The pair replaced goes here, outside the lock, unless a request still holds it.
  previous = SievemarkPair{};
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_mainWindow) m_mainWindow->PostListsReady();
  }
  // Testing for a reload and clearing m_loading share one lock, so a concurrent restart either is
  // seen here or finds m_loading false and starts a new thread. No request falls between the two.
  std::lock_guard<std::mutex> lock(m_loaderLock);
  if (m_reloadPending) {
    m_reloadPending = false;
    return true;
  }
  m_loading = false;
  m_sievemarkHandOver.Set();
  return false;
}

// The loader goes first and the lists after it, since a late hand-over would otherwise put lists
// back into the emptied pair.
void CTzEngineApp::UnloadSievemarkLists() {
  std::unique_ptr<CLoadSievemarkThread> loader;
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    // With the request dropped, the next hand-over returns false instead of starting another
    // round.
    m_reloadPending = false;
    loader = std::move(m_loader);
  }
  if (loader) {
    // The wait must happen without m_loaderLock, because OnSievemarkListsReady needs that lock
    // before it can set the event.
    m_sievemarkHandOver.Wait();
    loader.reset();
  }
  SievemarkPair lists;
  {
    std::lock_guard<std::mutex> lock(m_sievemarkLock);
    lists = std::exchange(m_sievemark, SievemarkPair{});
  }
  lists.basic.reset();
  lists.resolved.reset();
}

// Requests during a load merge into one flag: three calls while a list is loading cause one
// further load, not three.
void CTzEngineApp::RestartSievemarkLoader() {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  if (m_loading) {
    m_reloadPending = true;
    return;
  }
  StartSievemarkLoaderLocked();
}

// The caller must hold m_loaderLock, and m_loading must be false.
void CTzEngineApp::StartSievemarkLoaderLocked() {
  // A thread that has handed over only has its return left.
  m_loader.reset();
  // Cleared before the new thread exists, so that an unload waits for this run and isn't let
  // through by the previous one's signal.
  m_sievemarkHandOver.Reset();
  m_loading = true;
  m_loader = std::make_unique<CLoadSievemarkThread>(
      [this] { return MakeSievemarkContext(); },
      [this](std::shared_ptr<CSievemarkFilter> basic, std::shared_ptr<CSievemarkFilter> resolved) {
        return OnSievemarkListsReady(std::move(basic), std::move(resolved));
      });
}

// Stays true across a requested reload, as m_loading is cleared only by a hand-over that finds
// none pending.
bool CTzEngineApp::IsSievemarkLoaderBusy() const {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  return m_loading;
}

// Marks both warnings as already shown in the flags that MakeSievemarkContext passes to the load.
void CTzEngineApp::SuppressSievemarkWarnings() {
  m_sievemarkWarnings.expiredShown.store(true);
  m_sievemarkWarnings.oldShown.store(true);
}

void CTzEngineApp::SetSievemarkLibraryCandidates(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  m_sievemarkLibraries = std::move(paths);
}

// Paths set by the host replace the defaults altogether; the result can be empty if neither folder
// is found.
std::vector<std::string> CTzEngineApp::SievemarkLibraryCandidates() const {
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    if (!m_sievemarkLibraries.empty()) return m_sievemarkLibraries;
  }
  // The categoriser ships beside the engine library; a host may keep it beside itself.
  std::vector<std::string> paths;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&CTzEngineApp::Instance), &info) != 0 &&
      info.dli_fname != nullptr) {
    const std::string library(info.dli_fname);
    // For "/opt/x/libe.so" the last slash is at 6, giving "/opt/x/liburlgrade.so". A relative name
    // is skipped.
    const size_t slash = library.rfind('/');
    if (slash != std::string::npos && library[0] == '/')
      paths.push_back(library.substr(0, slash) + "/liburlgrade.so");
  }
  const std::string host = HostProgramFolder();
  if (!host.empty() && (paths.empty() || paths[0] != host + "/liburlgrade.so"))
    paths.push_back(host + "/liburlgrade.so");
  return paths;
}

// Must not run with m_loaderLock held, since SievemarkLibraryCandidates takes it. The callbacks
// and the warnings pointer refer to this object, which must outlive the context.
SievemarkLoadContext CTzEngineApp::MakeSievemarkContext() {
  SievemarkLoadContext context;
  context.libraryCandidates = SievemarkLibraryCandidates();
  // The lists live with the engine's own data, never wherever the process happens to be.
  context.listFolders = {m_libraryFolder + "/", m_libraryFolder + "/Sievemark/"};
  const std::string host = HostProgramFolder();
  if (!host.empty()) context.listFolders.push_back(host + "/");
  context.proListTestUrl = m_settings.Get(EngineText::kProListTestUrl);
  context.postStatus = [this](uint32_t id) { PostStatus(id); };
  // Said by the engine thread once it runs its loop, so never among the start-up's own.
  context.reportStatus = [this](uint32_t id) {
    m_engineThread.Post(EngineThread::kMsgSievemarkStatus, static_cast<uintptr_t>(id));
  };
  // Boxes belong to the engine thread, which shows nothing while the engine is a service.
  context.postWarning = [this](uint32_t id) {
    m_engineThread.Post(EngineThread::kMsgSievemarkWarning, static_cast<uintptr_t>(id));
  };
  context.warnings = &m_sievemarkWarnings;
  return context;
}

bool CTzEngineApp::GetSievemarkListFile(int32_t kind, std::string* path, int64_t* fileTime,
                                        bool* professional) const {
  const SievemarkPair lists = SievemarkLists();
  // Kind 1 picks the basic list, any other value the resolved one. The reference points into the
  // local pair, which keeps the filter alive until return.
  const std::shared_ptr<CSievemarkFilter>& filter = kind == 1 ? lists.basic : lists.resolved;
  // On failure the three outputs are left untouched. On success the professional flag comes from
  // the basic list, even when the file is the resolved one.
  if (!filter || !filter->IsLoaded() || filter->GetListPath().empty()) return false;
  *path = filter->GetListPath();
  *fileTime = filter->GetListTime();
  *professional = lists.basic && lists.basic->IsLoaded() && lists.basic->IsProfessionalList() != 0;
  return true;
}

// Tries the file with the same library candidates as a real load, without touching m_sievemark.
int32_t CTzEngineApp::TrySievemarkListFile(const std::string& path) const {
  return SievemarkTrialLoad(SievemarkLibraryCandidates(), path);
}

std::string CTzEngineApp::SievemarkListLocation() const {
  return CAutoGetSievemark::ListLocation(m_settings.Get(EngineText::kListServer));
}
