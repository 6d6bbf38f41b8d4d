#include "TzOrrery/session/TzOrreryDoc.h"

#include <algorithm>

#include "TzOrrery/session/TzOrreryStrings.h"
#include "platform/core/StringTable.h"

CTzOrreryDoc::CTzOrreryDoc() {
  SetTitle(std::string());
}

void CTzOrreryDoc::AddView(CTzView* view) {
  if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) {
    m_views.push_back(view);
  }
}

void CTzOrreryDoc::RemoveView(CTzView* view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CTzOrreryDoc::UpdateAllViews(CTzView* sender, int32_t hint, const TzHintObject& object) {
  // A view's handler may add or remove views (a page replaced by another): the round goes
  // over the views of its start that are still registered.
  const std::vector<CTzView*> views = m_views;
  for (CTzView* view : views) {
    if (view == sender) continue;
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) continue;
    view->OnUpdate(sender, hint, object);
  }
}

bool CTzOrreryDoc::CanClose() {
  m_mayClose = true;
  UpdateAllViews(nullptr, kHintMayClose);
  return m_mayClose;
}

void CTzOrreryDoc::SetTitle(const std::string& title) {
  m_title = title.empty() ? tz::LoadString(orrery_strings::kNotConnected) : title;
  if (m_title.empty()) m_title = "Not Connected";
}
