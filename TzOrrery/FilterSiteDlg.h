#pragma once

#include "TzOrrery/OrreryScope.h"

#include <QDialog>

#include <array>
#include <string>

class CFilterSite;
class QCheckBox;
class QLineEdit;
class QPushButton;

// Edits one site's own filter options. A grey box means "as for all sites"; cookies and
// referrers are not shown and keep the site's values.
class CFilterSiteDlg : public QDialog {
 public:
  static constexpr char kAddressBlank[] = "Please enter an address.";
  // The options the dialog edits, in the site's order.
  static constexpr std::array<int, 9> kEditedOptions = {0, 1, 2, 3, 4, 5, 8, 9, 10};

  CFilterSiteDlg(CFilterSite& site, QWidget* parent = nullptr);

  // The host part: without its scheme and "://", cut before its first '/'.
  static std::string NormaliseDomain(const std::string& domain);

  QLineEdit* DomainEdit() const { return m_domain; }
  QLineEdit* DescriptionEdit() const { return m_description; }
  QCheckBox* OptionBox(int option) const;
  QPushButton* ImportButton() const { return m_import; }

  void accept() override;

 private:
  void OnImport();

  CFilterSite& m_site;
  QLineEdit* m_domain = nullptr;
  QLineEdit* m_description = nullptr;
  QPushButton* m_import = nullptr;
  std::array<QCheckBox*, 11> m_boxes{};
};
