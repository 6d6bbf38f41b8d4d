/*
 * Asks whether the engine may shut down and lets the user switch that question off. The
 * constructor builds and connects the controls, and the answer leaves through done() as kYesId or
 * kNoId. The check box works apart from the answer, writing straight to the settings.
 */
#include "LNM/windows/CloseWarningDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmSettings.h"

namespace {

constexpr char kText[] =
    "Closing the LNM Engine will prevent other computers from monitoring the connection. If you restart the "
    "LNM Engine other computers will again be able to monitor the connection.\n\nAre you sure you want to "
    "shutdown the LNM Engine?";

}  // namespace

CCloseWarningDlg::CCloseWarningDlg(CLnmSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QStringLiteral("Warning"));
  setWindowIcon(lnm_resources::SmallIcon(lnm_resources::kWarningIcon));
  auto* picture = new QLabel(this);
  picture->setPixmap(lnm_resources::Icon(lnm_resources::kWarningIcon).pixmap(32, 32));
  auto* text = new QLabel(QString::fromLatin1(kText), this);
  text->setWordWrap(true);
  text->setMinimumWidth(320);
  m_dontWarn = new QCheckBox(QStringLiteral("&Don't warn me again"), this);
  m_dontWarn->setObjectName(QString::number(kDontWarnId));
  // The box is the inverse of the setting: a stored 0 shows it checked.
  m_dontWarn->setChecked(m_settings.Get(LnmSetup::kWarnBeforeClosing) == 0);
  // Qt sends clicked for the user's clicks and not for setChecked, so filling the box above writes
  // nothing. The value follows the 1 without a separator: checking sends "WarnBeforeClosing 10",
  // clearing sends "WarnBeforeClosing 11".
  connect(m_dontWarn, &QCheckBox::clicked, this, [this](bool checked) {
    m_settings.SetSetupSetting(std::string("WarnBeforeClosing 1") + (checked ? "0" : "1"));
  });
  auto* yes = new QPushButton(QStringLiteral("&Yes"), this);
  yes->setObjectName(QString::number(kYesId));
  auto* no = new QPushButton(QStringLiteral("&No"), this);
  no->setObjectName(QString::number(kNoId));
  no->setDefault(true);
  connect(yes, &QPushButton::clicked, this, [this] { done(kYesId); });
  // Escape or closing the window ends with QDialog::Rejected, which is 0, so a caller must test
  // for kYesId rather than for "not kNoId".
  connect(no, &QPushButton::clicked, this, [this] { done(kNoId); });

  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_dontWarn);
  buttons->addStretch(1);
  buttons->addWidget(yes);
  buttons->addWidget(no);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

void CCloseWarningDlg::showEvent(QShowEvent* event) {
  QApplication::beep();
  QDialog::showEvent(event);
}
