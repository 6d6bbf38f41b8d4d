/*
 * Asks whether to shut down and gives the answer as the dialog's result, accept for Yes and reject
 * for No. The check box takes no part in that result: a click on it goes straight to the callback
 * handed in at construction. Showing the dialog beeps and asks for the front.
 */
#include "engine/control/windows/BrowserWarningDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CBrowserWarningDlg::CBrowserWarningDlg(bool warnOnExit, std::function<void(bool)> storeWarnOnExit,
                                       QWidget* parent)
    : QDialog(parent), m_storeWarnOnExit(std::move(storeWarnOnExit)) {
  setWindowTitle(QStringLiteral("Browser Warning"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/128.bmp")));
  auto* text =
      new QLabel(QStringLiteral("Closing Corvantile will prevent your browser from being able to access the "
                                "Internet.  If you change your "
                                "browser settings to access the Internet directly, your browser will work "
                                "again.\n\nAre you sure you want "
                                "to Shutdown Corvantile?"));
  text->setWordWrap(true);
  m_dontWarn = new QCheckBox(QStringLiteral("&Don't warn me again"));
  // The box is the setting turned round: a stored true shows it clear, and ticking it passes false
  // to the callback.
  m_dontWarn->setChecked(!warnOnExit);
  auto* yes = new QPushButton(QStringLiteral("&Yes"));
  auto* no = new QPushButton(QStringLiteral("&No"));
  yes->setDefault(true);
  connect(yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(no, &QPushButton::clicked, this, &QDialog::reject);
  // QCheckBox sends clicked for the user's clicks but not for setChecked, so the starting state
  // above is not stored back.
  connect(m_dontWarn, &QCheckBox::clicked, this, [this](bool checked) {
    if (m_storeWarnOnExit) m_storeWarnOnExit(!checked);
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_dontWarn);
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addLayout(buttons);
}

void CBrowserWarningDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QApplication::beep();
  raise();
  activateWindow();
}
