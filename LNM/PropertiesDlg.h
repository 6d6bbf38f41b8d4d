#pragma once

#include <QDialog>
#include <QTimer>
#include <vector>

class CLnmEngineApp;
class CLnmPropertyPage;
class QPushButton;
class QTabWidget;

// The engine's own property sheet: the General, ICS, IP Ranges and Dial pages. It opens
// on the page it was closed on and where it last stood on the screen; its icon follows the
// link state.
class CPropertiesDlg : public QDialog {
 public:
  static constexpr int kOkId = 1;
  static constexpr int kCancelId = 2;
  static constexpr int kApplyId = 0x3021;
  static constexpr int kTickMs = 100;

  explicit CPropertiesDlg(CLnmEngineApp& app, QWidget* parent = nullptr);

  QTabWidget* Tabs() const { return m_tabs; }
  CLnmPropertyPage* Page(int index) const { return m_pages.at(static_cast<size_t>(index)); }
  // The page the next sheet opens on.
  static int RememberedPage();
  // Every modified page applies; false (on that page) when one refuses.
  bool ApplyPages();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RefreshIcon();
  void UpdateApply();

  CLnmEngineApp& m_app;
  QTabWidget* m_tabs = nullptr;
  QPushButton* m_apply = nullptr;
  std::vector<CLnmPropertyPage*> m_pages;
  QTimer m_timer;
  int m_iconId = 0;
  bool m_closed = false;
};
