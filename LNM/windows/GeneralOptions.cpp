/*
 * Edits the engine's listening address, port and on/off settings, and shows the live link state
 * with buttons to dial or hang up. Settings move only when asked: the constructor reads them into
 * the controls and OnApply writes them back. The state is polled instead: a timer started in
 * showEvent runs OnTick, which compares the app's status with what was last shown and redraws only
 * the differences. Both status texts go through ShowFitted, which the event filter repeats when a
 * label is resized.
 */
#include "LNM/windows/GeneralOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/shared/MonitorCodes.h"
#include "LNM/shared/TzInformation.h"
#include "platform/core/StringTable.h"

namespace {

// Ties a check box to its setting. The constructor and OnApply both walk the same table, so a new
// row is shown, loaded and stored without further code.
struct Check {
  int id;
  LnmSetup value;
  const char* text;
};

// The order here is the order on the page, filled left to right in two columns, and also the order
// in which OnApply stores the settings.
const Check kChecks[] = {
    {CGeneralOptions::kWarnBeforeClosing, LnmSetup::kWarnBeforeClosing, "&Warn before closing"},
    {CGeneralOptions::kHangUpOnExit, LnmSetup::kHangUpOnExit, "Disconnect on e&xit if engine dialed"},
    {CGeneralOptions::kAllowConfigDialer, LnmSetup::kAllowConfigDialer, "Allow remote &dialer configuration"},
    {CGeneralOptions::kAllowConfigIcs, LnmSetup::kAllowConfigIcs, "Allow remote &ICS configuration"},
    {CGeneralOptions::kAllowRemoteConfig, LnmSetup::kAllowRemoteConfig, "Allow remote &configuration"},
    {CGeneralOptions::kAllowLanTest, LnmSetup::kAllowLanTest, "Allow remote &LAN test"},
    {CGeneralOptions::kAllowAdvanced, LnmSetup::kAllowAdvanced, "Allow ad&vanced monitoring"},
    {CGeneralOptions::kAllowRemoteDisconnect, LnmSetup::kAllowRemoteDisconnect, "Allow rem&ote disconnect"},
};

}  // namespace

CGeneralOptions::CGeneralOptions(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "General", parent) {
  const QString any = QString::fromStdString(tz::LoadString(lnm_strings::kAnyAddress));
  m_address = Named(new QComboBox(this), kAddress);
  m_address->setEditable(true);
  m_address->addItem(any);
  // This machine's own addresses; no name is looked up.
  for (const std::string& address : CTzInformation::ReadMachineAddresses())
    m_address->addItem(QString::fromStdString(address));
  m_port = Named(new QLineEdit(QString::number(m_app.Settings().Get(LnmSetup::kPort)), this), kPort);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&IP Address:"), m_address);
  form->addRow(QStringLiteral("&Port Number:"), m_port);
  auto* checks = new QGridLayout;
  int row = 0;
  for (const Check& check : kChecks) {
    auto* box = Named(new QCheckBox(QString::fromLatin1(check.text), this), check.id);
    // Set before the signal is connected, because toggled also fires for changes made by code.
    box->setChecked(m_app.Settings().Get(check.value) != 0);
    connect(box, &QCheckBox::toggled, this, [this] { SetModified(); });
    // Two boxes to a row: the fifth entry has row == 4 and lands in grid row 2, column 0.
    checks->addWidget(box, row / 2, row % 2);
    ++row;
  }

  m_icon = Named(new QLabel(this), kStateIcon);
  m_icon->setFixedSize(32, 32);
  // The state and the dialer's error each have lines of their own, whatever they say: the
  // page keeps its size and nothing on it moves as the link changes. A text that does not
  // fit is cut, and its whole shows as the label's tip.
  m_status = Named(new QLabel(this), kStatusText);
  m_error = Named(new QLabel(this), kErrorText);
  for (const auto& [label, lines] : {std::pair{m_status, kStatusLines}, std::pair{m_error, kErrorLines}}) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored makes the layout disregard the text's own width, so a long message cannot widen the
    // page.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setFixedHeight(lines * label->fontMetrics().lineSpacing());
    label->installEventFilter(this);
  }
  m_connect = Named(new QPushButton(QStringLiteral("&Connect"), this), kConnect);
  m_disconnect = Named(new QPushButton(QStringLiteral("&Disconnect"), this), kDisconnect);
  // Hidden, each keeps its room, so that the status does not grow or shrink with them.
  for (QPushButton* button : {m_connect, m_disconnect}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  auto* link = new QGroupBox(QStringLiteral("Status"), this);
  auto* linkLayout = new QGridLayout(link);
  linkLayout->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
  linkLayout->addWidget(m_status, 0, 1);
  linkLayout->addWidget(m_error, 1, 1);
  // One place for the two: the link shows one of them at a time.
  auto* buttons = new QGridLayout;
  buttons->addWidget(m_connect, 0, 0, Qt::AlignLeft);
  buttons->addWidget(m_disconnect, 0, 0, Qt::AlignLeft);
  buttons->setColumnStretch(1, 1);
  linkLayout->addLayout(buttons, 2, 0, 1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(checks);
  layout->addWidget(link);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  layout->addLayout(bottom);

  connect(m_address, &QComboBox::currentTextChanged, this, [this] { SetModified(); });
  connect(m_port, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(m_connect, &QPushButton::clicked, this, [this] {
    // The old error is cleared before dialing, so a message shown afterwards does not stem from an
    // earlier attempt. The sink window can be absent.
    if (CEngineSinkWnd* window = m_app.SinkWindow()) window->SetLastErrorText(std::string());
    m_app.Dial();
  });
  connect(m_disconnect, &QPushButton::clicked, this, [this] {
    if (CEngineSinkWnd* window = m_app.SinkWindow()) window->SetLastErrorText(std::string());
    m_app.HangUp();
  });
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(); });

  // The stored address is selected when listed and shown as text either way.
  const std::string stored = m_app.Settings().GetIpAddr();
  // An empty stored address stands for any address and is shown as that text; OnApply turns it
  // back into an empty one.
  const QString shown = stored.empty() ? any : QString::fromStdString(stored);
  const int index = m_address->findText(shown);
  if (index >= 0) m_address->setCurrentIndex(index);
  m_address->setEditText(shown);
  const int32_t status = m_app.GetStatusFlags();
  // Online over a connection that is not the engine's own, there is nothing to connect or hang up
  // here.
  if ((status & link_status::kOnline) && !(status & link_status::kOwnConnection)) {
    m_connect->hide();
    m_disconnect->hide();
  }
  // Setting the address text above can fire currentTextChanged and so mark the page; the mark is
  // taken back once everything is loaded.
  SetModified(false);
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CGeneralOptions::OnTick);
  // Fills the state at once. The timer is only set up here and starts when the page is shown.
  OnTick();
}

// Shows the whole text if it fits, otherwise the longest beginning that fits together with an
// ellipsis, found by binary search over the length. Callers must pass the full text, not what the
// label holds, since that may already be cut.
void CGeneralOptions::ShowFitted(QLabel* label, const std::string& text, int lines) {
  const QString whole = QString::fromStdString(text);
  const QFontMetrics metrics = label->fontMetrics();
  const int width = label->contentsRect().width();
  const int height = lines * metrics.lineSpacing();
  // A word longer than the line is not broken: it must fit the width as well.
  const auto fits = [&](const QString& shown) {
    // The rectangle is far taller than any label, so the text wraps at the real width and the
    // height it needs can be measured.
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, shown);
    return needed.height() <= height && needed.width() <= width;
  };
  QString shown = whole;
  // Before the page is laid out there is no width to fit yet; the resize that lays it out
  // comes back here.
  if (width > 0 && !fits(whole)) {
    const QString ellipsis(QChar(0x2026));
    qsizetype low = 0;
    qsizetype high = whole.size();
    while (low < high) {
      // Rounded up so that the search ends: with low 4 and high 5 it tries 5, while rounding down
      // would try 4 again and leave low unchanged forever. low is 0 or a length that was found to
      // fit, so if nothing fits the ellipsis stands alone.
      const qsizetype middle = (low + high + 1) / 2;
      if (fits(whole.left(middle).trimmed() + ellipsis)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    shown = whole.left(low).trimmed() + ellipsis;
  }
  label->setText(shown);
  label->setToolTip(shown == whole ? QString() : whole);
}

// Refits from the stored full texts, so a label that grows gets back words cut earlier. The event
// is passed on to the base and not consumed here.
bool CGeneralOptions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == m_status) ShowFitted(m_status, m_statusText, kStatusLines);
    if (watched == m_error) ShowFitted(m_error, m_errorText, kErrorLines);
  }
  return CLnmPropertyPage::eventFilter(watched, event);
}

void CGeneralOptions::showEvent(QShowEvent* event) {
  m_timer.start();
  CLnmPropertyPage::showEvent(event);
}

void CGeneralOptions::OnTick() {
  const std::string text = m_app.GetStatusText();
  // Ticks come every 100 ms, so the fitting is done only for a text that changed.
  if (text != m_statusText) {
    m_statusText = text;
    ShowFitted(m_status, m_statusText, kStatusLines);
  }
  const int32_t status = m_app.GetStatusFlags();
  // The flags are tested in order of precedence: offline beats unavailable, which beats dialing.
  // With none of them set the link is shown as online.
  int icon = lnm_resources::kOnlineIcon;
  if (status & link_status::kOffline) {
    icon = lnm_resources::kOfflineIcon;
  } else if (status & link_status::kUnavailable) {
    icon = lnm_resources::kUnavailableIcon;
  } else if (status & link_status::kDialing) {
    icon = kDialingFrames[m_frame];
    // Twenty frames at one per tick make a two-second cycle, and after frame 19 the index returns
    // to 0. Between dialing phases it keeps its place.
    m_frame = (m_frame + 1) % static_cast<int>(std::size(kDialingFrames));
  }
  // The dialer's last error tells why the link is down; once it is up or dialing again, it
  // is a thing of the past.
  std::string error;
  // In other states error stays empty, which clears the label below.
  if (status & (link_status::kOffline | link_status::kUnavailable)) {
    const CEngineSinkWnd* window = m_app.SinkWindow();
    if (window) error = window->GetLastErrorText();
  }
  if (error != m_errorText) {
    m_errorText = error;
    ShowFitted(m_error, m_errorText, kErrorLines);
  }
  // The texts are already up to date here; the pixmap and the buttons are touched only when the
  // icon changes.
  if (icon == m_shownIcon) return;
  m_shownIcon = icon;
  m_icon->setPixmap(lnm_resources::Icon(icon).pixmap(32, 32));
  if ((status & link_status::kOnline) && !(status & link_status::kOwnConnection)) {
    m_connect->hide();
    m_disconnect->hide();
    return;
  }
  switch (icon) {
    case lnm_resources::kOfflineIcon:
      m_connect->show();
      m_connect->setEnabled(true);
      m_disconnect->hide();
      break;
    case lnm_resources::kUnavailableIcon:
      m_connect->show();
      // Connect stays visible but disabled, as there is nothing to dial with.
      m_connect->setEnabled(false);
      m_disconnect->setEnabled(false);
      // Both stand in one place.
      m_disconnect->hide();
      break;
    case lnm_resources::kOnlineIcon:
      m_disconnect->show();
      m_disconnect->setEnabled(true);
      m_connect->hide();
      break;
    // An icon without a case leaves the buttons as the previous state set them.
    default:
      break;
  }
}

bool CGeneralOptions::OnKillActive() {
  // CheckRange needs somewhere to put the number, but only its verdict is used; OnApply reads the
  // field again.
  int port = 0;
  return CheckRange(m_port, 1, 65535, &port);
}

bool CGeneralOptions::OnApply() {
  // Comes before the first setter, so a refused port leaves all settings as they were.
  if (!OnKillActive()) return false;
  const int port = m_port->text().trimmed().toInt();
  CLnmSettings& settings = m_app.Settings();
  // The value follows the 1 directly: port 8080 is sent as "Port 18080".
  settings.SetSetupSetting("Port 1" + std::to_string(port));
  for (const Check& check : kChecks) {
    // Finds the box by the id the constructor gave it through Named. The result is used without a
    // null test, so each id in the table must belong to a check box on this page.
    const bool on = Control<QCheckBox>(check.id)->isChecked();
    settings.SetSetupSetting(std::string(CLnmSettings::NameOf(check.value)) + " 1" + (on ? "1" : "0"));
  }
  std::string address = m_address->currentText().trimmed().toStdString();
  // Compared after trimming, against the same string resource that filled the list, so the
  // any-address choice is stored as an empty address.
  if (address == tz::LoadString(lnm_strings::kAnyAddress)) address.clear();
  settings.SetSetupSetting("IpAddr 0" + address);
  SetModified(false);
  return true;
}
