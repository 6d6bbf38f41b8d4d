/*
 * Shows the state of one link as texts, a picture, figures and two buttons, fed from two sides:
 * engine reports pushed in through OnMessage, and the app's status word polled by OnTick. A report
 * fills the string members, and UpdateControls copies them to the labels. The tick then replaces
 * what has gone stale, runs the dialing animation and sets picture and buttons, which no report
 * does by itself, so the owning window must keep ticking. Two flags tell what kind of text the
 * second line holds, and so when it may be cleared.
 */
#include "LNM/monitor/status/StatusPanel.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/NumberFormat.h"
#include "common/client/TzMessage.h"
#include "common/desktop/DibStatic.h"
#include "common/records/TextFormat.h"
#include "platform/core/StringTable.h"

namespace {

constexpr int kPictureSize = 32;
constexpr char kPublisherLine[] = "Brambleworks - www.example.com";

// One opener serves all panels of the process. It is empty until SetUrlOpener fills it, and
// OpenPublisherPage takes empty to mean the desktop's own handler.
CStatusPanel::UrlOpener& TheUrlOpener() {
  static CStatusPanel::UrlOpener opener;
  return opener;
}

std::string Text(uint32_t id) {
  return tz::LoadString(id);
}

template <class T>
T* Named(T* widget, int id) {
  // The decimal id becomes the object name, so Connect can be found as "1003".
  widget->setObjectName(QString::number(id));
  return widget;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// The two areas are children of the window but are put in no layout of it: the window has to place
// them. The widgets belong to their Qt parents, so the panel deletes none of them.
CStatusPanel::CStatusPanel(CLnmMonitorApp& app, QWidget* window) : QObject(window), m_app(app) {
  const std::string na = Text(monitor_strings::kNotAvailable);
  // This agrees with m_figuresReset starting out true: a first tick on a link that is down has
  // nothing to reset.
  m_received = m_sent = m_speed = m_duration = na;
  m_statusText = m_app.GetStateText();

  m_statusArea = new QWidget(window);
  m_pictureLabel = Named(new QLabel(m_statusArea), kPicture);
  m_pictureLabel->setFixedSize(kPictureSize, kPictureSize);
  m_statusLabel = Named(new QLabel(m_statusArea), kStatusText);
  m_statusLabel->setWordWrap(true);
  m_secondLabel = Named(new QLabel(m_statusArea), kSecondLine);
  m_secondLabel->setWordWrap(true);
  m_receivedLabel = Named(new QLabel(m_statusArea), kBytesReceived);
  m_sentLabel = Named(new QLabel(m_statusArea), kBytesSent);
  m_speedLabel = Named(new QLabel(m_statusArea), kSpeed);
  m_durationLabel = Named(new QLabel(m_statusArea), kDuration);
  auto* logo = Named(new QLabel(m_statusArea), kDirecPcLogo);
  logo->setPixmap(StateIcon(kDirecPcIcon).pixmap(kPictureSize, kPictureSize));
  m_direcPcLogo = logo;
  m_direcPcText = Named(new QLabel(QStringLiteral("Connection by DirecPC"), m_statusArea), kDirecPcText);
  m_connect = Named(new QPushButton(QStringLiteral("&Connect"), m_statusArea), kConnect);
  m_disconnect = Named(new QPushButton(QStringLiteral("&Disconnect"), m_statusArea), kDisconnect);

  auto* grid = new QGridLayout(m_statusArea);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(m_pictureLabel, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(m_statusLabel, 0, 1, 1, 2);
  grid->addWidget(m_secondLabel, 1, 1, 1, 2);
  const std::pair<const char*, QLabel*> figures[] = {{"Bytes received:", m_receivedLabel},
                                                     {"Bytes sent:", m_sentLabel},
                                                     {"Speed:", m_speedLabel},
                                                     {"Duration:", m_durationLabel}};
  // Rows 0 and 1 hold the two text lines beside the picture. The figures take rows 2 to 5, which
  // leaves row 6 for the logo and row 7 for the buttons.
  int row = 2;
  for (const auto& [caption, label] : figures) {
    grid->addWidget(new QLabel(QString::fromLatin1(caption), m_statusArea), row, 1);
    grid->addWidget(label, row, 2);
    ++row;
  }
  grid->addWidget(m_direcPcLogo, row, 0);
  grid->addWidget(m_direcPcText, row, 1, 1, 2);
  ++row;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_connect);
  buttons->addWidget(m_disconnect);
  buttons->addStretch(1);
  grid->addLayout(buttons, row, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  // HoldSize reads the grid back from the status area, so it has to run after the layout exists.
  HoldSize(figures);

  m_publisherArea = new QWidget(window);
  m_publisherCaption = Named(new QLabel(QStringLiteral("A product of:"), m_publisherArea), kPublisherCaption);
  m_publisherPicture = Named(new CDibStatic(m_publisherArea), kPublisherPicture);
  m_publisherPicture->SetBitmap(monitor_resources::BitmapPath(kPublisherBitmap));
  m_publisherPicture->setCursor(Qt::PointingHandCursor);
  // A CDibStatic gives no click signal here, so its mouse events are caught in eventFilter.
  m_publisherPicture->installEventFilter(this);
  m_publisherText = Named(new QLabel(QString::fromLatin1(kPublisherLine), m_publisherArea), kPublisherText);
  auto* publisher = new QGridLayout(m_publisherArea);
  publisher->setContentsMargins(0, 0, 0, 0);
  publisher->addWidget(m_publisherCaption, 0, 0);
  publisher->addWidget(m_publisherPicture, 1, 0, Qt::AlignLeft);
  publisher->addWidget(m_publisherText, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
  publisher->setColumnStretch(1, 1);

  // The flag is read at each click, so SetConnectFromTray works at any time after construction.
  QObject::connect(m_connect, &QPushButton::clicked, this, [this] {
    if (m_connectFromTray) {
      m_app.ConnectFromTray();
    } else {
      m_app.Connect();
    }
  });
  QObject::connect(m_disconnect, &QPushButton::clicked, this, [this] { m_app.Disconnect(); });
  UpdateControls();
}

void CStatusPanel::HoldSize(const std::pair<const char*, QLabel*> (&figures)[4]) {
  // The windows around the panel size themselves from it: it keeps one size whatever the
  // state, so that nothing moves under the pointer. The two text lines are as wide as the
  // longest state text and wrap inside that width; the figures' column is as wide as the
  // largest figures; Connect and Disconnect keep their places while hidden.
  const QFontMetrics metrics = m_statusLabel->fontMetrics();
  int textWidth = 0;
  for (uint32_t id :
       {monitor_strings::kStatusUnknown, monitor_strings::kStateOnline, monitor_strings::kStateOffline,
        monitor_strings::kStateUnavailable, monitor_strings::kConnecting})
    textWidth = std::max(textWidth, metrics.horizontalAdvance(Q(Text(id))));
  int captionWidth = 0;
  for (const auto& [caption, label] : figures)
    captionWidth = std::max(captionWidth, metrics.horizontalAdvance(QString::fromLatin1(caption)));
  // The samples are the widest values expected: the top 32-bit count, the top speed with its "or
  // more", and 9999999 seconds, which reads 2777:46:39.
  int figureWidth = 0;
  for (const std::string& figure :
       {FormatGroupedCount(UINT32_MAX), FormatSpeed(UINT32_MAX), FormatDuration(9999999)})
    figureWidth = std::max(figureWidth, metrics.horizontalAdvance(Q(figure)));
  for (const auto& [caption, label] : figures) label->setMinimumWidth(figureWidth);
  // The cast relies on the constructor having given the status area a QGridLayout.
  auto* grid = static_cast<QGridLayout*>(m_statusArea->layout());
  // The text lines span the caption and figure columns, so they must be at least as wide as both
  // plus the gap between them. Two average characters are added as slack.
  textWidth = std::max(textWidth, captionWidth + grid->horizontalSpacing() + figureWidth) +
              2 * metrics.averageCharWidth();
  for (QLabel* line : {m_statusLabel, m_secondLabel}) {
    line->setFixedWidth(textWidth);
    // Two lines of height are reserved, so a text that wraps once does not push the figures down.
    line->setMinimumHeight(2 * metrics.lineSpacing());
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  for (QPushButton* button : {m_connect, m_disconnect}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
}

// The report gives the texts, but the app's status word decides which of them the second line
// shows. Online wins over dialing. A report with an error text counts as a failure even while the
// word still says dialing.
void CStatusPanel::OnDialerState(const CDialerState& state) {
  const int32_t word = m_app.Status();
  m_statusText = state.m_stateText;
  m_secondLineIsDialing = false;
  m_secondLineIsReason = false;
  if ((word & link_status::kOnline) != 0) {
    m_secondLine = FormatText(Text(monitor_strings::kConnectedTo), {m_app.GetConnectionName()});
  } else if ((word & link_status::kDialing) != 0 && state.m_errorText.empty()) {
    m_secondLine = FormatText(Text(monitor_strings::kConnectingTo), {state.m_connectionName});
    m_secondLineIsDialing = true;
    m_app.SetConnectionName(state.m_connectionName);
  } else {
    m_secondLine = state.m_errorText;
    // An empty error text is no reason, so ClearUnlessReason may still clear the line.
    m_secondLineIsReason = !m_secondLine.empty();
  }
  // OnTick shows this text again for as long as the word says dialing.
  m_lastDialerText = m_statusText;
  UpdateControls();
}

// Replaces all four figures from one record. The duration is the difference of two times in that
// record, so this machine's clock plays no part in it.
void CStatusPanel::OnLinkStatistics(const CDunPerf& perf) {
  m_received = FormatGroupedCount(perf.m_bytesReceived);
  m_sent = FormatGroupedCount(perf.m_bytesSent);
  m_speed = FormatSpeed(perf.m_speed);
  m_duration = FormatDuration(perf.m_timeStamp - perf.m_connectTime);
  // Only an empty line is filled, so an error text that is already there stays.
  if (m_secondLine.empty() && (m_app.Status() & link_status::kOnline) != 0) {
    m_secondLine = FormatText(Text(monitor_strings::kConnectedTo), {m_app.GetConnectionName()});
  }
  // Arms the reset in OnTick: the first tick that finds the link not online puts the figures back
  // to "N/A".
  m_figuresReset = false;
  UpdateControls();
}

bool CStatusPanel::OnMessage(const CTzMessage& message) {
  switch (message.GetCode()) {
    case monitor_codes::kDialerState:
      if (std::unique_ptr<CDialerState> state = ParseObjectMessage<CDialerState>(message)) {
        OnDialerState(*state);
        return true;
      }
      return false;
    case monitor_codes::kLinkStatistics:
      if (std::unique_ptr<CDunPerf> perf = ParseObjectMessage<CDunPerf>(message)) {
        OnLinkStatistics(*perf);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The texts are brought up to date on each call, before the early return. The buttons are touched
// only after it, when the picture or the word has changed.
bool CStatusPanel::OnTick() {
  const int32_t word = m_app.Status();
  const bool online = (word & link_status::kOnline) != 0;
  const bool dialing = (word & link_status::kDialing) != 0;

  // Figures shown while online go back to "N/A" once the link is down.
  if (!m_figuresReset && !online) {
    m_received = m_sent = m_speed = m_duration = Text(monitor_strings::kNotAvailable);
    m_secondLine.clear();
    m_secondLineIsDialing = false;
    m_secondLineIsReason = false;
    UpdateControls();
    // The reset runs once for each loss of the link. Without the flag, each later tick would also
    // wipe the reason of a dial that failed in the meantime.
    m_figuresReset = true;
  }
  if (!dialing) {
    const std::string state = m_app.GetStateText();
    if (m_statusText != state) SetStatusText(state);
    // A dial that was cancelled or given up says nothing more: what it was dialing is no
    // longer true once the word has left dialing.
    if (m_secondLineIsDialing) SetSecondLine(std::string());
  }

  int picture = kOnlinePicture;
  bool connectUsable = false;
  bool disconnectUsable = false;
  // Offline is tested before unavailable, and both before dialing, so a word with several of these
  // bits shows the first that matches.
  if ((word & link_status::kOffline) != 0) {
    picture = kOfflinePicture;
    connectUsable = true;
  } else if ((word & link_status::kUnavailable) != 0) {
    picture = kUnavailablePicture;
  } else {
    disconnectUsable = true;
    if (dialing) {
      // The cycle runs on from where the last dialing left it.
      picture = kDialingFrames[m_frameIndex];
      // The cycle has 20 frames, so it takes two seconds at 100 ms a tick. Neighbouring frames
      // differ, also from the last to the first, so each dialing tick gets past the early return
      // below and yields true.
      m_frameIndex = (m_frameIndex + 1) % std::size(kDialingFrames);
      const std::string text =
          m_lastDialerText.empty() ? Text(monitor_strings::kConnecting) : m_lastDialerText;
      if (m_statusText != text) SetStatusText(text);
    }
  }
  // The same picture stands for several words (17 and 1 both show online), and the buttons
  // differ between them: the word decides, not only the picture.
  if (picture == m_shownPicture && word == m_shownWord) return false;
  m_shownWord = word;
  if (picture != m_shownPicture) ShowPicture(picture);

  if (online) {
    m_secondLine = FormatText(Text(monitor_strings::kConnectedTo), {m_app.GetConnectionName()});
    m_secondLineIsDialing = false;
    m_secondLineIsReason = false;
    UpdateControls();
  }
  // Offline gives a usable Connect and no Disconnect. Unavailable still shows Connect, but greyed,
  // since neither button is usable. Dialing or an own connection swaps Connect for Disconnect.
  if (!online || (word & link_status::kOwnConnection) != 0) {
    const bool remoteDisconnect = m_app.Permissions().AllowRemoteDisconnect() != 0;
    // Without the right to disconnect, Disconnect is passed its present state and so stays as it
    // is. isHidden is asked because isVisible would also be false while the window itself is not
    // showing.
    SetButtons(connectUsable, connectUsable || !disconnectUsable,
               remoteDisconnect ? disconnectUsable : m_disconnect->isEnabled(),
               remoteDisconnect ? disconnectUsable : !m_disconnect->isHidden());
  } else {
    // The engine did not make this connection, so both buttons go. Their enabled states are left
    // alone.
    SetButtons(m_connect->isEnabled(), false, m_disconnect->isEnabled(), false);
  }
  return true;
}

void CStatusPanel::SetButtons(bool connectEnabled, bool connectShown, bool disconnectEnabled,
                              bool disconnectShown) {
  // The button that takes the other's place takes its focus too: left to itself, the focus
  // of a button that goes would fall to the window's next control (on the sheet "Status
  // Only...", which would then be the default button that Enter presses).
  QWidget* focused = m_connect->window()->focusWidget();
  const struct {
    QPushButton* button;
    bool enabled;
    bool shown;
  } states[] = {{m_connect, connectEnabled, connectShown},
                {m_disconnect, disconnectEnabled, disconnectShown}};
  // What appears comes first, because a hidden or disabled button cannot take the focus.
  for (const auto& state : states) {
    if (state.enabled) state.button->setEnabled(true);
    if (state.shown) state.button->show();
  }
  // The focus moves while the old button is still there, before Qt would pass it on by itself.
  for (const auto& state : states) {
    const auto& other = state.button == m_connect ? states[1] : states[0];
    if (focused != state.button || (state.enabled && state.shown)) continue;
    // Neither: the panel keeps the focus, and the window's own default button stays so.
    QWidget* next = other.enabled && other.shown ? static_cast<QWidget*>(other.button) : m_statusArea;
    next->setFocus(Qt::OtherFocusReason);
  }
  for (const auto& state : states) {
    if (!state.enabled) state.button->setEnabled(false);
    if (!state.shown) state.button->hide();
  }
}

// This only hides. SetButtons may show the buttons again on a later change of the word, while
// nothing here brings back the logo or the publisher panel.
void CStatusPanel::ApplyShowRules(bool showAds) {
  const int32_t word = m_app.Status();
  if ((word & link_status::kOnline) != 0 && (word & link_status::kOwnConnection) == 0) {
    m_connect->hide();
    m_disconnect->hide();
  }
  if (m_app.Permissions().AllowRemoteDisconnect() == 0) m_disconnect->hide();
  if (m_app.Permissions().DirecPc() == 0) {
    m_direcPcLogo->hide();
    m_direcPcText->hide();
  }
  if (!showAds) {
    m_publisherCaption->hide();
    m_publisherPicture->hide();
    m_publisherText->hide();
  }
}

// Text set from outside counts as neither dialing nor reason, so the tick does not clear it when
// dialing ends, but ClearUnlessReason does.
void CStatusPanel::SetSecondLine(const std::string& text) {
  m_secondLine = text;
  m_secondLineIsDialing = false;
  m_secondLineIsReason = false;
  UpdateControls();
}

void CStatusPanel::ClearUnlessReason() {
  if (!m_secondLineIsReason) SetSecondLine(std::string());
}

void CStatusPanel::SetStatusText(const std::string& text) {
  m_statusText = text;
  m_statusLabel->setText(Q(text));
}

// Changing a string member alone shows nothing: the change reaches its label here, or for the
// status text also in SetStatusText.
void CStatusPanel::UpdateControls() {
  m_statusLabel->setText(Q(m_statusText));
  m_secondLabel->setText(Q(m_secondLine));
  m_receivedLabel->setText(Q(m_received));
  m_sentLabel->setText(Q(m_sent));
  m_speedLabel->setText(Q(m_speed));
  m_durationLabel->setText(Q(m_duration));
}

void CStatusPanel::ShowPicture(int id) {
  m_pictureLabel->setPixmap(StateIcon(id).pixmap(kPictureSize, kPictureSize));
  // A pixmap does not tell which icon it came from, so the id is kept beside it as a property.
  m_pictureLabel->setProperty("tzIconId", id);
  m_shownPicture = id;
}

// The top value gives 42949 tenths after the floor, so 4294.9: rounding up to 4295.0 would claim
// more than "or more" allows.
std::string CStatusPanel::FormatSpeed(uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) return Text(monitor_strings::kNotAvailable);
  // The interface tables give a faster interface their top value: it says "this fast or
  // faster", not a speed.
  if (bitsPerSecond == UINT32_MAX)
    return FormatText("%s %s or more", {FormatGroupedReal(std::floor(bitsPerSecond * 0.00001) / 10, 1),
                                        Text(monitor_strings::kMegabitsPerSecond)});
  std::string number;
  uint32_t unit = monitor_strings::kBitsPerSecond;
  // 1500000 becomes 1.5 in megabits and 56000 becomes 56.0 in kilobits, while 9600 stays a whole
  // number of bits.
  if (bitsPerSecond >= 1000000) {
    number = FormatGroupedReal(bitsPerSecond * 0.000001, 1);
    unit = monitor_strings::kMegabitsPerSecond;
  } else if (bitsPerSecond >= 10000) {
    number = FormatGroupedReal(bitsPerSecond * 0.001, 1);
    unit = monitor_strings::kKilobitsPerSecond;
  } else {
    number = FormatGroupedInteger(static_cast<int32_t>(bitsPerSecond));
  }
  return FormatText("%s %s", {number, Text(unit)});
}

// Hours have at least two digits and no upper limit, with no days split off: 3661 gives 01:01:01
// and 360000 gives 100:00:00.
std::string CStatusPanel::FormatDuration(int64_t seconds) {
  // The engine's clock may stand behind the connection's start.
  if (seconds < 0) seconds = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
  return buffer;
}

QIcon CStatusPanel::StateIcon(int id) {
  return QIcon(QStringLiteral(":/monitor/icons/%1.png").arg(id));
}

void CStatusPanel::SetUrlOpener(UrlOpener opener) {
  // An empty opener brings back the desktop's handler.
  TheUrlOpener() = std::move(opener);
}

void CStatusPanel::OpenPublisherPage() {
  const QUrl url(QString::fromLatin1(kPublisherAddress));
  // The call goes to a copy, so an opener may replace itself while it runs.
  const UrlOpener opener = TheUrlOpener();
  if (opener) {
    opener(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

// Enter and Leave are only noted and then passed on. A left press is used up here, and other
// buttons go on to the picture.
bool CStatusPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_publisherPicture) {
    switch (event->type()) {
      case QEvent::Enter:
        m_overPublisher = true;
        break;
      case QEvent::Leave:
        m_overPublisher = false;
        break;
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          OpenPublisherPage();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}
