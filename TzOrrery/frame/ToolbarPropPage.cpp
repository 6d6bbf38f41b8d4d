/*
 * Shows two toolbar settings as check boxes, filled from the settings when the page is made and
 * written back by OnApply. The Buttons command works apart from them, going straight to the frame.
 */
#include "TzOrrery/frame/ToolbarPropPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"

CToolbarPropPage::CToolbarPropPage(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent)
    : COptionsPage(kDialogId, tr("Toolbar"), parent), m_app(app), m_frame(frame) {
  const CManagerSettings& settings = app.Settings();
  auto* text =
      new QLabel(tr("Select \"Buttons\" to change which buttons you want to appear on the toolbar.  Using "
                    "this option you can remove buttons and even change their position."),
                 this);
  text->setWordWrap(true);
  auto* buttons = new QPushButton(tr("&Buttons..."), this);
  // The page keeps nothing of what is changed there, so OnApply does not write it and Cancel on
  // the sheet does not take it back.
  connect(buttons, &QPushButton::clicked, this, [this] { m_frame.CustomizeToolBar(); });
  m_flat = new QCheckBox(tr("&Flat Toolbar"), this);
  m_flat->setChecked(settings.GetFlatToolBar() != 0);
  // Where flat drawing is not possible the box is greyed but still shows the stored choice, and
  // OnApply writes that choice back unchanged.
  m_flat->setEnabled(frame.CanDrawFlatToolBar());
  m_buttonsInMenu = new QCheckBox(tr("&Show Toolbar Buttons in Menus"), this);
  m_buttonsInMenu->setChecked(settings.GetButtonsInMenu() != 0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addWidget(buttons);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addSpacing(8);
  layout->addWidget(m_flat);
  layout->addWidget(m_buttonsInMenu);
  layout->addStretch(1);
}

bool CToolbarPropPage::OnApply() {
  m_app.Settings().SetFlatToolBar(m_flat->isChecked() ? 1 : 0);
  m_app.Settings().SetButtonsInMenu(m_buttonsInMenu->isChecked() ? 1 : 0);
  return CPropertyPage::OnApply();
}

// Changes the boxes and leaves the settings alone until OK. Flat is ticked if the frame can draw
// it; elsewhere the box is cleared, although the user could not do so by hand.
void CToolbarPropPage::SetDefaults() {
  m_flat->setChecked(m_frame.CanDrawFlatToolBar());
  m_buttonsInMenu->setChecked(true);
}
