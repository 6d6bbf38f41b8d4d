#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class CMainFrame;
class QListWidget;
class QPushButton;

// Customizes the visible toolbar: buttons of the full toolbar are inserted, removed and
// moved; About cannot be removed; Reset gives the toolbar as shipped. Each change shows on
// the toolbar at once.
class CToolBarCustomizeDlg : public QDialog {
 public:
  CToolBarCustomizeDlg(CMainFrame& frame, QWidget* parent = nullptr);

  QListWidget* AvailableList() const { return m_available; }
  QListWidget* CurrentList() const { return m_current; }
  void Insert();
  // False (nothing removed) for the About button.
  bool Remove();
  void MoveUp();
  void MoveDown();
  void Reset();

 private:
  void Fill();
  void FitLists();
  void Apply();

  CMainFrame& m_frame;
  std::vector<int32_t> m_buttons;
  QListWidget* m_available = nullptr;
  QListWidget* m_current = nullptr;
  QPushButton* m_remove = nullptr;
};
