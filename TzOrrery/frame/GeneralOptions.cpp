/*
 * Shows the manager's general settings as an options page and writes them back on apply. The
 * constructor copies the settings into the controls. SetDefaults changes the controls alone, so
 * its values reach the settings through OnApply. OnKillActive guards the list size, and OnApply
 * calls it first, so that a bad size stops the page before a setting is written.
 */
#include "TzOrrery/frame/GeneralOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "TzOrrery/frame/TzOrreryApp.h"
#include "common/client/TzMessageBoxes.h"
#include "platform/core/MessageBox.h"

CGeneralOptions::CGeneralOptions(CTzOrreryApp& app, QWidget* parent)
    : COptionsPage(kDialogId, tr("General"), parent), m_app(app) {
  const CManagerSettings& settings = app.Settings();
  m_whenStarting = new QComboBox(this);
  m_whenStarting->addItems({tr("Connect to the last Corvantile Engine"), tr("Ask for User ID, and Password"),
                            tr("Start disconnected")});
  // The combo index is the stored value, so the order of the entries must not change. A value
  // outside 0 to 2 is pulled to the nearer end: 7 selects "Start disconnected".
  m_whenStarting->setCurrentIndex(std::clamp(settings.GetWhenStarting(), 0, 2));
  auto* whenLabel = new QLabel(tr("&When Starting Corvantile Manager:"), this);
  whenLabel->setBuddy(m_whenStarting);

  m_mruSize = new QLineEdit(QString::number(settings.GetMruSize()), this);
  m_mruSize->setMaxLength(3);
  m_mruSize->setFixedWidth(48);
  auto* mruLabel = new QLabel(tr("&Recent Corvantile Engine List contains:"), this);
  mruLabel->setBuddy(m_mruSize);

  m_tooltips = new QCheckBox(tr("Show &Tooltips in Left Pane"), this);
  m_tooltips->setChecked(settings.GetTooltips() != 0);
  m_shadedTitle = new QCheckBox(tr("&Shaded Title"), this);
  m_shadedTitle->setChecked(settings.GetShadedTitle() != 0);
  // The window manager draws the caption here: the value is kept as it is stored, unused.
  m_shadedTitle->setEnabled(false);
  m_shadedTitle->setToolTip(QString::fromLatin1(kShadedTitleTip));
  m_nameFirst = new QCheckBox(tr("Sho&w Engine Name or IP Address on Title Bar First"), this);
  m_nameFirst->setChecked(settings.GetShowServerNameFirst() != 0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(whenLabel);
  layout->addWidget(m_whenStarting);
  layout->addSpacing(8);
  auto* mruRow = new QHBoxLayout;
  mruRow->addWidget(mruLabel);
  mruRow->addWidget(m_mruSize);
  mruRow->addWidget(new QLabel(tr("entries"), this));
  mruRow->addStretch(1);
  layout->addLayout(mruRow);
  layout->addSpacing(8);
  layout->addWidget(m_tooltips);
  layout->addWidget(m_shadedTitle);
  layout->addWidget(m_nameFirst);
  layout->addStretch(1);
}

bool CGeneralOptions::OnKillActive() {
  bool isNumber = false;
  // toInt reports failure for empty or non-numeric text, so "" and "abc" are refused along with 0
  // and 17.
  const int size = m_mruSize->text().trimmed().toInt(&isNumber);
  if (isNumber && size >= kMinMruSize && size <= kMaxMruSize) return true;
  OpenManagerMessageBox("Please enter an integer between " + std::to_string(kMinMruSize) + " and " +
                            std::to_string(kMaxMruSize) + ".",
                        tz::kMbIconExclamation);
  m_mruSize->setFocus();
  m_mruSize->selectAll();
  return false;
}

bool CGeneralOptions::OnApply() {
  if (!OnKillActive()) return false;
  CManagerSettings& settings = m_app.Settings();
  settings.SetWhenStarting(m_whenStarting->currentIndex());
  const int32_t size = m_mruSize->text().trimmed().toInt();
  // A new size goes through the application object; an equal one is merely stored again.
  if (size != settings.GetMruSize()) {
    m_app.SetMruSize(size);
  } else {
    settings.SetMruSize(size);
  }
  // The shaded title box is disabled for the user, but its mark is still stored. SetDefaults can
  // tick it, so a changed value can come from there.
  settings.SetShadedTitle(m_shadedTitle->isChecked() ? 1 : 0);
  settings.SetShowServerNameFirst(m_nameFirst->isChecked() ? 1 : 0);
  settings.SetTooltips(m_tooltips->isChecked() ? 1 : 0);
  return CPropertyPage::OnApply();
}

void CGeneralOptions::SetDefaults() {
  m_whenStarting->setCurrentIndex(0);
  m_mruSize->setText(QStringLiteral("4"));
  m_tooltips->setChecked(true);
  m_shadedTitle->setChecked(true);
  m_nameFirst->setChecked(false);
}
