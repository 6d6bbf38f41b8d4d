#include "engine/control/app/TzEngineApp.h"

#include <dlfcn.h>

#include "common/records/AutoGetSievemark.h"
#include "common/records/TextFormat.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/lists/LoadSievemarkThread.h"
#include "engine/control/lists/SievemarkTrial.h"
#include "engine/control/lists/SiteList.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

// The category lists' ties to the engine: what the lists ask of it (the approved sites,
// the statuses and the warnings, which the engine thread shows) and the news of a new
// pair. The lists themselves, their load thread and the hand-over are CSievemarkLists.

namespace es = engine_strings;

void CTzEngineApp::EngineThread::OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t /*lParam*/) {
  if (id == kMsgSievemarkWarning) m_app.OpenSievemarkWarning(static_cast<uint32_t>(wParam));
  if (id == kMsgSievemarkStatus) m_app.ShowStatus(static_cast<uint32_t>(wParam));
}

void CTzEngineApp::OpenSievemarkWarning(uint32_t stringId) {
  std::string text = tz::LoadString(stringId);
  if (stringId == es::kSievemarkListsOld)
    text = FormatText(text, {m_settings.Get(EngineText::kListDownloadPage)});
  OpenMessageBox(text, tz::kMbIconExclamation | tz::kMbSystemModal);
}

CSievemarkLists::Hooks CTzEngineApp::SievemarkHooks() {
  CSievemarkLists::Hooks hooks;
  hooks.isApprovedUrl = [this](const std::string& url) {
    CSiteList* sites = m_sites.get();
    return sites != nullptr && sites->MatchApprovedUrl(url);
  };
  hooks.postStatus = [this](uint32_t id) { PostStatus(id); };
  // Said by the engine thread once it runs its loop, so never among the start-up's own.
  hooks.reportStatus = [this](uint32_t id) {
    m_engineThread.Post(EngineThread::kMsgSievemarkStatus, static_cast<uintptr_t>(id));
  };
  // Boxes belong to the engine thread, which shows nothing while the engine is a service.
  hooks.postWarning = [this](uint32_t id) {
    m_engineThread.Post(EngineThread::kMsgSievemarkWarning, static_cast<uintptr_t>(id));
  };
  hooks.listsReady = [this] {
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_mainWindow) m_mainWindow->PostListsReady();
  };
  return hooks;
}
