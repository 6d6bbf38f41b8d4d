#include "engine/control/app/TzEngineWnd.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "common/desktop/DesktopMessageBox.h"
#include "common/desktop/DibStatic.h"
#include "common/desktop/OpenModal.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/control/windows/BrowserWarningDlg.h"
#include "engine/control/windows/PasswordPromptDlg.h"
#include "engine/control/windows/TrayIcon.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/named/NamedMutex.h"

namespace {

constexpr int kSplashBitmap = 149;
constexpr int kPeriodWhileSplash = 1000;
constexpr int kPeriodAfterSplash = 5000;
constexpr uint32_t kSplashMinimumMs = 5000;
constexpr int kStopPollMs = 1000;

// The about lines drawn over the picture: text, place, alignment, white or not.
struct AboutLine {
  const char* text;
  QRect rect;
  Qt::Alignment align;
  bool white;
};

const AboutLine kAboutLines[] = {
    {"Brambleworks", QRect(16, 16, 220, 18), Qt::AlignLeft, true},
    {"Caching proxy engine", QRect(16, 34, 220, 18), Qt::AlignLeft, true},
    {"for this computer and its network", QRect(16, 52, 260, 18), Qt::AlignLeft, true},
};

void BringForward(QWidget* window) {
  if (!IsOnAScreen()) return;
  window->raise();
  window->activateWindow();
}

}  // namespace

CTzEngineWnd::CTzEngineWnd(CTzEngineApp& app) : QDialog(nullptr), m_app(app) {
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  setWindowIcon(EngineIcon());
  m_picture = new CDibStatic(this);
  m_picture->move(0, 0);
  m_picture->SetBitmap(kSplashBitmap);
  const QSize size = m_picture->size();
  setFixedSize(size);
  m_versionLine = QString::fromStdString(VersionLineFor(GetVersionText()));
  m_statusArea = QRect(8, size.height() - 28, size.width() - 16, 20);
  m_createdAt = tz::Tick();
  PlaceWindow();
  setWindowTitle(QString::fromStdString(tz::LoadString(engine_strings::kAppTitle)));
  m_timer.setTimerType(Qt::CoarseTimer);
  connect(&m_timer, &QTimer::timeout, this, &CTzEngineWnd::OnTimer);
  m_periodMs = kPeriodWhileSplash;
  m_timer.start(m_periodMs);
  // The stop request is polled every second whatever the main timer's period, so stopall
  // ends the engine within a second or two on a desktop and on a headless server alike.
  connect(&m_stopPoll, &QTimer::timeout, this, &CTzEngineWnd::OnStopPoll);
  m_stopPoll.start(kStopPollMs);
  show();
  BringForward(this);
}

CTzEngineWnd::~CTzEngineWnd() {
  m_timer.stop();
}

std::string CTzEngineWnd::VersionLineFor(const std::string& versionText) {
  std::string cut = versionText;
  for (int i = 0; i < 2; ++i) {
    const size_t dot = cut.rfind('.');
    if (dot != std::string::npos) cut.resize(dot);
  }
  return FormatText(tz::LoadString(engine_strings::kVersionLine), {cut});
}

void CTzEngineWnd::PlaceWindow() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  const int w = width();
  const int h = height();
  if (m_app.Settings().IsDisplaySplash()) {
    move(desktop.width() / 2 - (w + 1) / 2, desktop.height() / 2 - (h + 1) / 2);
  } else {
    // Kept off the screen: the window still carries the timer and the tray icon.
    move(desktop.left() + 100, desktop.bottom() + 100);
  }
}

void CTzEngineWnd::ShowStatus(uint32_t stringId) {
  m_statusText = tz::LoadString(stringId);
  update(m_statusArea);
  BringForward(this);
}

void CTzEngineWnd::PostStatus(uint32_t stringId) {
  QMetaObject::invokeMethod(
      this, [this, stringId] { ShowStatus(stringId); }, Qt::QueuedConnection);
}

void CTzEngineWnd::PostListsReady() {
  QMetaObject::invokeMethod(
      this, [this] { m_listsReady = true; }, Qt::QueuedConnection);
}

void CTzEngineWnd::PostShutDownEngine() {
  QMetaObject::invokeMethod(
      this, [this] { ShutDownEngine(false); }, Qt::QueuedConnection);
}

void CTzEngineWnd::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setBackgroundMode(Qt::TransparentMode);
  for (const AboutLine& line : kAboutLines) {
    painter.setPen(line.white ? Qt::white : Qt::black);
    painter.drawText(line.rect, static_cast<int>(line.align | Qt::AlignVCenter),
                     QString::fromUtf8(line.text));
  }
  painter.setPen(Qt::white);
  painter.drawText(QRect(width() - 180, 16, 164, 18), Qt::AlignRight | Qt::AlignVCenter, m_versionLine);
  if (!m_statusText.empty()) {
    painter.setPen(Qt::white);
    painter.drawText(m_statusArea, Qt::AlignCenter, QString::fromStdString(m_statusText));
  }
}

void CTzEngineWnd::closeEvent(QCloseEvent* event) {
  event->accept();
  m_timer.stop();
  m_stopPoll.stop();
  // The application forgets the window first; the object is freed once its destruction
  // has completed, never from inside its own handler.
  m_app.OnMainWindowDestroyed();
  deleteLater();
}

void CTzEngineWnd::keyPressEvent(QKeyEvent* event) {
  event->ignore();
}

void CTzEngineWnd::AskWarning(std::function<void()> then) {
  if (m_askWarning) {
    if (m_askWarning()) then();
    return;
  }
  OpenPrompt(new CBrowserWarningDlg(
                 m_app.Settings().Get(EngineDword::kWarnOnExit) != 0,
                 [this](bool warn) { m_app.Settings().SetWarnOnExit(warn ? 1 : 0); }, this),
             std::move(then));
}

void CTzEngineWnd::AskPassword(std::function<void()> then) {
  if (m_askPassword) {
    if (m_askPassword()) then();
    return;
  }
  OpenPrompt(new CPasswordPromptDlg(
                 [this](const std::string& userId, const std::string& password) {
                   return m_app.CheckLogin(userId, password);
                 },
                 [this] {
                   m_app.OpenMessageBoxId(engine_strings::kInvalidLogin, tz::kMbOk | tz::kMbIconExclamation);
                 },
                 this),
             std::move(then));
}

void CTzEngineWnd::OpenPrompt(QDialog* dialog, std::function<void()> then) {
  std::erase_if(m_prompts, [](const QPointer<QDialog>& prompt) { return prompt.isNull(); });
  m_prompts.emplace_back(dialog);
  connect(dialog, &QDialog::finished, this, [then = std::move(then)](int result) {
    if (result == QDialog::Accepted && then) then();
  });
  OpenModal(*dialog);
}

bool CTzEngineWnd::IsPromptOpen() const {
  return std::any_of(m_prompts.begin(), m_prompts.end(),
                     [](const QPointer<QDialog>& prompt) { return prompt && prompt->isVisible(); });
}

void CTzEngineWnd::RejectPrompts() {
  // A copy: an answer may open or free prompts. A closed prompt is left alone, since a
  // second reject would report its end again.
  const std::vector<QPointer<QDialog>> prompts = m_prompts;
  for (const QPointer<QDialog>& prompt : prompts) {
    if (prompt && prompt->isVisible()) prompt->reject();
  }
}

void CTzEngineWnd::OnLoopEnded() {
  if (IsPromptOpen()) {
    // Nobody is left to answer them; the stop that ended the loop had posted the quit.
    RejectPrompts();
    m_quitPosted = true;
  }
  // Open or closing, they go now, outside every handler of theirs: the host's shut-down
  // comes next, with no loop between to free them.
  const std::vector<QPointer<QDialog>> prompts = std::exchange(m_prompts, {});
  for (const QPointer<QDialog>& prompt : prompts) delete prompt.data();
}

void CTzEngineWnd::ShutDownEngine(bool warn) {
  if (warn && m_app.Settings().Get(EngineDword::kWarnOnExit) != 0) {
    AskWarning([this] { EndEngine(); });
    return;
  }
  // A stop that asks nobody (the host, a signal, the stop tools) answers the tray's open
  // prompts with No instead of waiting for a user who may never come.
  if (!warn) RejectPrompts();
  EndEngine();
}

void CTzEngineWnd::EndEngine() {
  if (m_quitPosted) {
    // The loop has ended already, so nobody else will shut down; but never inside the
    // handler that asked for it (a prompt's answer, a menu row's choice), whose window or
    // menu the shut-down frees, nor while a prompt is still open on this window.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!IsPromptOpen()) m_app.ShutDown();
        },
        Qt::QueuedConnection);
    return;
  }
  m_quitPosted = true;
  if (!m_app.PostQuitToEngineThread()) std::_Exit(0);
}

void CTzEngineWnd::OnShutDownCommand() {
  if (m_app.Settings().Get(EngineDword::kAskPasswordAtShutDown) != 0 && m_app.HasLogin() &&
      m_app.Settings().Get(EngineDword::kEnableSievemark) != 0) {
    AskPassword([this] { ShutDownEngine(true); });
    return;
  }
  ShutDownEngine(true);
}

void CTzEngineWnd::OnToggleSievemark() {
  // Switching the category check off needs the login; switching it on asks nothing.
  if (m_app.HasLogin() && m_app.Settings().Get(EngineDword::kEnableSievemark) != 0) {
    AskPassword([this] { m_app.Settings().ToggleSievemark(); });
    return;
  }
  m_app.Settings().ToggleSievemark();
}

void CTzEngineWnd::OnTimer() {
  if (m_splashVisible) {
    if (m_listsReady && tz::TickDiff(tz::Tick(), m_createdAt) > kSplashMinimumMs) {
      hide();
      m_splashVisible = false;
      m_periodMs = kPeriodAfterSplash;
    }
    if (m_splashVisible) {
      m_app.ReconnectMonitorLink();
      return;
    }
  }
  // A tip that cannot be set starts the timer again, at the period of the moment.
  if (!m_app.UpdateTrayTip()) m_timer.start(m_periodMs);
  m_app.ReconnectMonitorLink();
}

void CTzEngineWnd::OnStopPoll() {
  if (tz::NamedMutex::Exists(kEngineStopMutex)) ShutDownEngine(false);
}

void CTzEngineWnd::OnTrayClick(ITrayIcon::Click click, QPoint at) {
  if (click == ITrayIcon::Click::kDoubleLeft) {
    m_app.StartManager();
  } else if (click == ITrayIcon::Click::kContext) {
    CMenuItemList items;
    BuildTrayMenu(items);
    TrackTrayMenu(at, items);
  }
}

void CTzEngineWnd::BuildTrayMenu(CMenuItemList& items) const {
  const CEngineSettings& settings = m_app.Settings();
  auto checked = [&settings](EngineDword which) { return settings.Get(which) != 0 ? kMenuChecked : 0u; };
  items.AddItem(CMenuItemDesc(kCmdProperties, engine_strings::kMenuProperties, kMenuDefaultItem));
  items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0, 0));
  bool toggles = false;
  if (settings.Get(EngineDword::kSysTrayEnablePrefetching) != 0) {
    items.AddItem(
        CMenuItemDesc(kCmdPrefetch, engine_strings::kMenuPrefetch, checked(EngineDword::kPrefetchEnabled)));
    toggles = true;
  }
  if (settings.Get(EngineDword::kSysTrayEnableFiltering) != 0) {
    items.AddItem(
        CMenuItemDesc(kCmdFiltering, engine_strings::kMenuFiltering, checked(EngineDword::kEnableFiltering)));
    toggles = true;
  }
  if (settings.Get(EngineDword::kSysTrayEnableSievemark) != 0 &&
      m_app.SievemarkLists().AreSievemarkListsLoaded()) {
    items.AddItem(
        CMenuItemDesc(kCmdSievemark, engine_strings::kMenuSievemark, checked(EngineDword::kEnableSievemark)));
    toggles = true;
  }
  if (toggles) items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0, 0));
  items.AddItem(CMenuItemDesc(kCmdCancelPrefetch, engine_strings::kMenuCancelPrefetch, 0));
  items.AddItem(CMenuItemDesc(kCmdCancelScheduled, engine_strings::kMenuCancelScheduled, 0));
  items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0, 0));
  items.AddItem(CMenuItemDesc(kCmdShutDown, engine_strings::kMenuShutDown, 0));
}

void CTzEngineWnd::TrackTrayMenu(QPoint at, const CMenuItemList& items) {
  if (m_menu) {
    // A row's prompt may be running its own loop inside this popup's key or mouse handler.
    m_menu->hide();
    m_menu->deleteLater();
  }
  m_menu = new QMenu(this);
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    if (item.GetCommandId() == CMenuItemDesc::kSeparator) {
      m_menu->addSeparator();
      continue;
    }
    QAction* action = m_menu->addAction(QString::fromStdString(item.GetText()));
    const int32_t command = item.GetCommandId();
    if (item.GetFlags() & kMenuChecked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (item.GetFlags() & kMenuDefaultItem) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      m_menu->setDefaultAction(action);
    }
    connect(action, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
  }
  BringForward(this);
  m_menu->popup(at);
}

void CTzEngineWnd::PostMenuCommand(int32_t commandId) {
  // The window is the call's context: a call still queued when it goes is dropped.
  QMetaObject::invokeMethod(
      this,
      [this, commandId] {
        CMenuItemList items;
        BuildTrayMenu(items);
        for (size_t i = 0; i < items.GetCount(); ++i) {
          const int32_t id = items.GetAt(i).GetCommandId();
          if (id != CMenuItemDesc::kSeparator && id == commandId) {
            ExecuteCommand(commandId);
            return;
          }
        }
      },
      Qt::QueuedConnection);
}

void CTzEngineWnd::ExecuteCommand(int32_t commandId) {
  switch (commandId) {
    case kCmdProperties:
      m_app.StartManager();
      break;
    case kCmdShutDown:
      OnShutDownCommand();
      break;
    case kCmdFiltering:
      m_app.Settings().ToggleFiltering();
      break;
    case kCmdPrefetch:
      m_app.Settings().TogglePrefetch();
      break;
    case kCmdSievemark:
      OnToggleSievemark();
      break;
    case kCmdCancelPrefetch:
      m_app.CancelPrefetchRequests();
      break;
    case kCmdCancelScheduled:
      m_app.CancelScheduledRequests();
      break;
    default:
      break;
  }
}
