#pragma once

#include "common/pages/PagesScope.h"

#include <QDialog>

#include <vector>

class CPropertyPage;
class CRememberedPage;
class QDialogButtonBox;
class QPushButton;
class QTabWidget;

// A property sheet: its pages on tabs, the buttons under them, and the page it opens on (the
// remembered page of its kind). The Apply button, where the sheet has one, is enabled while
// some page is modified. What OK, Apply and Cancel do and when the pages validate is each
// sheet's own; ApplyPages is the common way: every page that takes part applies in page order.
class CPropertySheet : public QDialog {
 public:
  static constexpr int kOkId = 1;
  static constexpr int kCancelId = 2;
  static constexpr int kHelpId = 9;
  static constexpr int kApplyId = 0x3021;

  explicit CPropertySheet(CRememberedPage& remembered, QWidget* parent = nullptr);

  QTabWidget* Tabs() const { return m_tabs; }
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* Page(int index) const { return m_pages.at(static_cast<size_t>(index)); }
  // The page on the current tab, or null.
  CPropertyPage* ActivePage() const;

  // Every page that takes part applies (OnApply), in page order. False when one refused: the
  // sheet then shows it and the pages after it have not applied. Also false when the sheet went
  // while a page's box was open.
  bool ApplyPages();

 protected:
  // Adds the page on a tab named by its caption; its modified mark drives the Apply button.
  void AddPage(CPropertyPage* page);
  // The standard buttons under the pages, each named by its id (OK 1, Cancel 2, Help 9,
  // Apply 0x3021). Apply, when asked for, applies the pages; the others are the sheet's to
  // connect. Apply is enabled while some page is modified.
  QDialogButtonBox* AddButtons(bool withApply, bool withHelp);
  // Shows the remembered page, or the first when the sheet has not that many.
  void OpenOnRememberedPage();
  // The active page becomes the remembered one.
  void RememberActivePage();
  // Whether the page applies when the sheet does: by default when it is modified.
  virtual bool TakesPart(const CPropertyPage& page) const;

 private:
  void UpdateApply();

  CRememberedPage& m_remembered;
  QTabWidget* m_tabs = nullptr;
  QPushButton* m_apply = nullptr;
  std::vector<CPropertyPage*> m_pages;
};
