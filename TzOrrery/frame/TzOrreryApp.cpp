/*
 * Starts and ends the manager around one main window. InitInstance first claims the window marker,
 * then prepares identity, settings and switches, and makes the window last, because the window
 * reads what was prepared. The hooks it installs reach the window through m_mainFrame, and
 * ExitInstance removes them before that window goes.
 */
#include "TzOrrery/frame/TzOrreryApp.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "TzOrrery/dialogs/RecordDialogs.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/session/ServerMruList.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/records/TzObject.h"
#include "platform/core/Clock.h"
#include "platform/core/StringTable.h"
#include "platform/named/WindowMarker.h"

namespace {

// A picture that cannot be read gives an empty icon. The mask is built from the image, because the
// colour must be compared exactly before it becomes a pixmap.
QIcon LoadIcon(const QString& path) {
  QImage image(path);
  if (image.isNull()) return QIcon();
  // The icons' magenta is their transparent colour.
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(qRgb(255, 0, 255), Qt::MaskInColor)));
  return QIcon(pixmap);
}

}  // namespace

CTzOrreryApp::CTzOrreryApp() {
  // Every Help button and command of the program answers the same way.
  CTzShellSeams::SetHelpAnswer(this, [this] {
    if (m_mainFrame) m_mainFrame->ShowPassingMessage(tz::LoadString(orrery_strings::kNoHelp));
  });
}

// The help answer holds this object, so it is withdrawn before anything it uses goes. The window
// is released here too, for an end that did not pass through ExitInstance.
CTzOrreryApp::~CTzOrreryApp() {
  CTzShellSeams::ClearHelpAnswer(this);
  m_mainFrame.reset();
}

// Case and outer blanks do not matter: " -MASTER " sets master. "-ipmasks -master" equals neither
// switch and sets nothing.
CTzOrreryApp::Switches CTzOrreryApp::ParseSwitches(const std::string& commandLine) {
  const QString text = QString::fromStdString(commandLine).toLower().trimmed();
  Switches switches;
  if (text == QLatin1String("-ipmasks")) switches.ipMasks = true;
  if (text == QLatin1String("-master")) switches.master = true;
  return switches;
}

bool CTzOrreryApp::InitInstance(const std::string& commandLine) {
  std::srand(tz::Tick());
  orrery_strings::RegisterManagerStrings();

  // One manager per user session: a second start asks the first to come forward.
  int error = 0;
  m_marker = tz::WindowMarker::Create(kWindowClass, &error);
  // A name already in use ends this start. After another failure the program goes on without a
  // marker, hence the test of m_marker below.
  if (!m_marker && error == EADDRINUSE) {
    tz::WindowMarker::SendRequest(kWindowClass, kForwardRequest);
    return false;
  }
  if (m_marker) {
    // The handler is in place before watching starts, so an early request finds an answer.
    m_marker->SetRequestHandler([this](const std::string& request) {
      if (request == kForwardRequest) BringForward();
    });
    m_marker->WatchOnThisThread();
  }

  FindLocalIdentity();
  SetMruSize(Settings().GetMruSize());

  const Switches switches = ParseSwitches(commandLine);
  if (switches.ipMasks) {
    // Stored as the last selected node type, which the tree looks up once a connection has filled
    // it.
    Settings().SetLastSelected(37, 0);
    m_addressRangeStart = true;
  }
  if (switches.master) m_master = true;

  Document().SetTitle(std::string());
  m_mainFrame = std::make_unique<CMainFrame>(*this);
  SetBringForwardHook([this] {
    if (m_mainFrame) m_mainFrame->ComeForward();
  });
  SetRecordDialog([this](CTzMachineItem& node, std::unique_ptr<CTzObject> record, RecordAccepted accepted) {
    OpenNodeRecordDialog(*this, node, std::move(record), std::move(accepted), m_mainFrame.get());
  });
  m_mainFrame->ShowInitially();

  // The setting can turn this on but not off: the switch, if given, stands whatever the setting
  // says.
  if (!m_master) m_master = Settings().GetMaster() != 0;
  m_tooltips = Settings().GetTooltips() != 0;
  return true;
}

// The hooks go before the window they point to. The marker is given up last, so a second start
// still finds this one until its window has gone.
void CTzOrreryApp::ExitInstance() {
  if (GetMruList() != nullptr) GetMruList()->WriteList();
  SetBringForwardHook(nullptr);
  SetRecordDialog(nullptr);
  m_mainFrame.reset();
  m_marker.reset();
}

// Loaded on the first call and shared from then on, an empty icon included. Making a pixmap needs
// the QApplication, so this must not be called before there is one.
QIcon CTzOrreryApp::GetLargeIcon() const {
  static const QIcon icon = LoadIcon(QStringLiteral(":/icons/%1.bmp").arg(orrery_resources::kIconProgram));
  return icon;
}

QIcon CTzOrreryApp::GetSmallIcon() const {
  static const QIcon icon = LoadIcon(QStringLiteral(":/icons/%1s.bmp").arg(orrery_resources::kIconProgram));
  return icon;
}

void CTzOrreryApp::OnRecentListReplaced() {
  if (m_mainFrame) m_mainFrame->RebuildRecentMenu();
}
