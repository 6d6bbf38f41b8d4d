#pragma once

#include "LNM/monitor/status/MonitorStatusScope.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class CDialerState;
class CDibStatic;
class CDunPerf;
class CLnmMonitorApp;
class CTzMessage;
class QLabel;
class QPushButton;
class QWidget;

// The link's state and figures as the Connection page and the status dialog show them: the
// state text and picture (with the dialing animation), a second line for the connection or
// the error, bytes received and sent, speed and duration, Connect and Disconnect, the
// satellite logo and the publisher panel.
//
// The panel makes two areas inside its window: the status area and, below it, the
// publisher panel, so that a window can put its own controls between them. Every control is
// named by its id. The window drives the 100 ms tick (OnTick) and hands it the engine's
// dialer and statistics reports.
class CStatusPanel : public QObject {
 public:
  enum ControlId : int {
    kConnect = 1003,
    kDisconnect = 1004,
    kStatusText = 1005,
    kPicture = 1006,
    kSecondLine = 1007,
    kBytesReceived = 1008,
    kBytesSent = 1009,
    kSpeed = 1010,
    kDuration = 1012,
    kDirecPcLogo = 1027,
    kDirecPcText = 1028,
    kPublisherCaption = 1031,
    kPublisherText = 1035,
    kPublisherPicture = 1361,
  };
  static constexpr int kTickMs = 100;
  static constexpr int kPublisherBitmap = 135;
  static constexpr int kDirecPcIcon = 133;
  static constexpr int kOnlinePicture = 108;
  static constexpr int kOfflinePicture = 109;
  static constexpr int kUnavailablePicture = 110;
  static constexpr int kDialingFrames[] = {101, 102, 103, 111, 112, 113, 114, 115, 116, 117,
                                           116, 115, 114, 113, 112, 111, 103, 102, 101, 100};
  static constexpr char kPublisherAddress[] = "https://www.example.com/";

  // The panel shows the state of `app`'s link in `window`.
  CStatusPanel(CLnmMonitorApp& app, QWidget* window);

  QWidget* StatusArea() const { return m_statusArea; }
  QWidget* PublisherArea() const { return m_publisherArea; }

  // A dialer report (2004) and a statistics record (2005); OnMessage reads either from an
  // engine message and returns false for anything else or a record that cannot be read.
  void OnDialerState(const CDialerState& state);
  void OnLinkStatistics(const CDunPerf& perf);
  bool OnMessage(const CTzMessage& message);

  // The 100 ms tick. True when the picture changed, so the buttons (and a status dialog's
  // caption) were brought up to date.
  bool OnTick();

  // What a window hides when it is shown: Connect and Disconnect on a link the engine did
  // not make, Disconnect without the right, the satellite logo on a dial-up link and, when
  // `showAds` is false, the publisher panel.
  void ApplyShowRules(bool showAds);

  // Connect dials as the tray does, so that a failure is said in the tray too (the status
  // dialog, a window of the tray's that the user may close while it dials).
  void SetConnectFromTray(bool fromTray) { m_connectFromTray = fromTray; }

  // Fields.
  const std::string& StatusText() const { return m_statusText; }
  void SetSecondLine(const std::string& text);
  // Empties the second line unless it gives the reason a dial failed: a failed try is
  // reported while the word still says dialing, and the reason must outlast that word.
  void ClearUnlessReason();
  const std::string& LastDialerText() const { return m_lastDialerText; }
  int ShownPicture() const { return m_shownPicture; }
  bool FiguresReset() const { return m_figuresReset; }
  bool OverPublisher() const { return m_overPublisher; }

  // The figures as they are shown.
  static std::string FormatSpeed(uint32_t bitsPerSecond);
  static std::string FormatDuration(int64_t seconds);

  // The state pictures (108 to 110, the dialing frames 100 to 117, the logo 133).
  static QIcon StateIcon(int id);

  // Where the publisher's page opens; tests record instead.
  using UrlOpener = std::function<void(const QUrl&)>;
  static void SetUrlOpener(UrlOpener opener);
  void OpenPublisherPage();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HoldSize(const std::pair<const char*, QLabel*> (&figures)[4]);
  void UpdateControls();
  void SetStatusText(const std::string& text);
  void ShowPicture(int id);
  void SetButtons(bool connectEnabled, bool connectShown, bool disconnectEnabled, bool disconnectShown);

  CLnmMonitorApp& m_app;
  QWidget* m_statusArea = nullptr;
  QWidget* m_publisherArea = nullptr;
  QLabel* m_statusLabel = nullptr;
  QLabel* m_secondLabel = nullptr;
  QLabel* m_receivedLabel = nullptr;
  QLabel* m_sentLabel = nullptr;
  QLabel* m_speedLabel = nullptr;
  QLabel* m_durationLabel = nullptr;
  QLabel* m_pictureLabel = nullptr;
  QPushButton* m_connect = nullptr;
  QPushButton* m_disconnect = nullptr;
  QWidget* m_direcPcLogo = nullptr;
  QWidget* m_direcPcText = nullptr;
  QWidget* m_publisherCaption = nullptr;
  CDibStatic* m_publisherPicture = nullptr;
  QWidget* m_publisherText = nullptr;

  std::string m_statusText;
  std::string m_secondLine;
  std::string m_received;
  std::string m_sent;
  std::string m_speed;
  std::string m_duration;
  std::string m_lastDialerText;
  bool m_figuresReset = true;
  int m_shownPicture = 0;              // none yet
  int32_t m_shownWord = -1;            // the status word the buttons were last set for
  bool m_secondLineIsDialing = false;  // the second line names the entry being dialed
  bool m_secondLineIsReason = false;   // the second line says why a dial failed
  size_t m_frameIndex = 0;
  bool m_overPublisher = false;
  bool m_connectFromTray = false;
};
