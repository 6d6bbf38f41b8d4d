/*
 * Builds the whole About box in its constructor: the version texts first, then the widgets, then
 * the layout, and last the three widgets that open an address. The engine's version is read
 * through the main frame's tree at that moment and kept as text, so a box left open does not
 * follow a later connect or disconnect. Clicks come back through the function given to m_links,
 * which tells the widgets apart by comparing them with the members.
 */
#include "TzOrrery/frame/ManagerAboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/desktop/DibStatic.h"
#include "common/records/TextFormat.h"
#include "platform/core/StringTable.h"

namespace {

constexpr char kProgramName[] = "Corvantile Manager";

// The frame, its tree and the session are each tested, as the box can be opened without a
// connection. A session that has closed but is still held by the tree counts as not connected, so
// its old version is not shown.
std::string EngineVersionOf(const CTzOrreryApp& app) {
  const CMainFrame* frame = app.GetMainFrame();
  const CTzOrreryTreeView* tree = frame != nullptr ? frame->GetTreeView() : nullptr;
  if (tree != nullptr && tree->IsConnected() && tree->GetSession() != nullptr) {
    return tree->GetSession()->GetEngineVersion();
  }
  return tz::LoadString(orrery_strings::kNotConnected);
}

}  // namespace

CManagerAboutDlg::CManagerAboutDlg(CTzOrreryApp& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_links(this, [this](QWidget* link) {
        // The members are read at the click, so this function can be made while they are still
        // null. A watched widget that is neither m_link nor m_first gets the second picture's
        // address.
        CTzShellSeams::OpenUrl(link == m_link    ? kMakersAddress
                               : link == m_first ? kFirstPictureAddress
                                                 : kSecondPictureAddress);
      }) {
  m_versionText = FormatText(tz::LoadString(orrery_strings::kVersionFormat), {app.GetVersionText()});
  m_engineVersionText = FormatText(tz::LoadString(orrery_strings::kEngineVersion), {EngineVersionOf(app)});
  setWindowTitle(QString::fromStdString(tz::LoadString(orrery_strings::kAboutCaption)));
  setWindowIcon(app.GetSmallIcon());

  auto* name = new QLabel(QString::fromLatin1(kProgramName), this);
  QFont bold = name->font();
  bold.setBold(true);
  // The heading scales with the dialog's font: 10 points become 14.
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  name->setFont(bold);
  auto* version = new QLabel(QString::fromStdString(m_versionText), this);
  version->setObjectName(QStringLiteral("version"));
  auto* engine = new QLabel(QString::fromStdString(m_engineVersionText), this);
  engine->setObjectName(QStringLiteral("engineVersion"));

  m_first = new CDibStatic(this);
  m_first->SetBitmap(kPictureFirst, true, qRgb(255, 0, 255));
  m_second = new CDibStatic(this);
  m_second->SetBitmap(kPictureSecond, true, qRgb(255, 0, 255));

  m_link = new QLabel(QString::fromLatin1(kMakersAddress), this);
  QFont underlined = m_link->font();
  underlined.setUnderline(true);
  m_link->setFont(underlined);
  QPalette palette = m_link->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  m_link->setPalette(palette);

  auto* makers = new QLabel(tr("Brambleworks\nMade for Corvantile users everywhere."), this);
  auto* warning =
      new QPlainTextEdit(QString::fromStdString(tz::LoadString(orrery_strings::kLegalWarning)), this);
  warning->setReadOnly(true);
  warning->setFixedHeight(84);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* grid = new QGridLayout;
  // The first picture spans rows 0 to 2, beside the name and the two versions. The second shares
  // row 3 with the makers' text and the link.
  grid->addWidget(m_first, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(version, 1, 1);
  grid->addWidget(engine, 2, 1);
  grid->addWidget(m_second, 3, 0, Qt::AlignTop);
  auto* right = new QVBoxLayout;
  right->addWidget(makers);
  right->addWidget(m_link);
  right->addStretch(1);
  grid->addLayout(right, 3, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(warning);
  layout->addWidget(buttons);

  // Watching begins once the three widgets exist. Another widget added here needs its own case in
  // the constructor's function, or it opens the second picture's address.
  for (QWidget* link :
       {static_cast<QWidget*>(m_link), static_cast<QWidget*>(m_first), static_cast<QWidget*>(m_second)}) {
    m_links.Watch(link);
  }
}
