/*
 * Turns the list style, one integer of bits, into check boxes and radio buttons and back. SetStyle
 * fills the controls from the stored value or the default, and GetStyle rebuilds the value for
 * OnApply to store. SetDefaults touches the controls alone, so nothing is saved until the page is
 * applied.
 */
#include "TzOrrery/frame/ListPropPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "TzOrrery/frame/TzOrreryApp.h"

CListPropPage::CListPropPage(CTzOrreryApp& app, QWidget* parent)
    : COptionsPage(kDialogId, tr("List"), parent), m_app(app) {
  auto* text = new QLabel(tr("Select the options you want applied to the right hand pane."), this);
  text->setWordWrap(true);
  auto* extended = new QGroupBox(tr("E&xtended List Options"), this);
  m_gridLines = new QCheckBox(tr("&Gridlines"), extended);
  m_trackSelect = new QCheckBox(tr("&Track Select"), extended);
  m_headerDragDrop = new QCheckBox(tr("&Header Drag and Drop"), extended);
  m_fullRowSelect = new QCheckBox(tr("&Full Row Select"), extended);
  auto* extendedLayout = new QVBoxLayout(extended);
  extendedLayout->addWidget(m_gridLines);
  extendedLayout->addWidget(m_trackSelect);
  extendedLayout->addWidget(m_headerDragDrop);
  extendedLayout->addWidget(m_fullRowSelect);

  auto* activate = new QGroupBox(tr("Activate Mode"), this);
  // Sharing the group box as parent makes the three buttons exclusive: checking one in SetStyle
  // clears the others.
  m_standard = new QRadioButton(tr("&Standard"), activate);
  m_oneClick = new QRadioButton(tr("&One Click"), activate);
  m_twoClick = new QRadioButton(tr("&Two Click"), activate);
  auto* activateLayout = new QVBoxLayout(activate);
  activateLayout->addWidget(m_standard);
  activateLayout->addWidget(m_oneClick);
  activateLayout->addWidget(m_twoClick);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(extended);
  layout->addWidget(activate);
  layout->addStretch(1);
  SetStyle(app.Settings().GetListStyle());
}

void CListPropPage::SetStyle(int32_t style) {
  m_gridLines->setChecked((style & kGridLines) != 0);
  m_trackSelect->setChecked((style & kTrackSelect) != 0);
  m_headerDragDrop->setChecked((style & kHeaderDragDrop) != 0);
  m_fullRowSelect->setChecked((style & kFullRowSelect) != 0);
  // Two Click is tested first and wins if both activation bits are set: 0xF0 checks Two Click, and
  // GetStyle then gives 0xB0.
  if (style & kTwoClickActivate) {
    m_twoClick->setChecked(true);
  } else if (style & kOneClickActivate) {
    m_oneClick->setChecked(true);
  } else {
    m_standard->setChecked(true);
  }
}

// Starts from zero, so the result holds just the bits that have a control. Header drag and drop,
// full row select and One Click give 0x10 | 0x20 | 0x40 = 0x70; Standard adds no bit.
int32_t CListPropPage::GetStyle() const {
  int32_t style = 0;
  if (m_gridLines->isChecked()) style |= kGridLines;
  if (m_trackSelect->isChecked()) style |= kTrackSelect;
  if (m_headerDragDrop->isChecked()) style |= kHeaderDragDrop;
  if (m_fullRowSelect->isChecked()) style |= kFullRowSelect;
  if (m_oneClick->isChecked()) style |= kOneClickActivate;
  if (m_twoClick->isChecked()) style |= kTwoClickActivate;
  return style;
}

bool CListPropPage::OnApply() {
  m_app.Settings().SetListStyle(GetStyle());
  return CPropertyPage::OnApply();
}

void CListPropPage::SetDefaults() {
  SetStyle(kDefaultStyle);
}
