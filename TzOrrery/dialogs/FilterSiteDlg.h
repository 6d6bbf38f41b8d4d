#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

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
  // Sites are matched by host alone, on every port; a site stored with its port would never
  // match. The ad-site dialog and the site dialog refuse such a host with the same box.
  static constexpr char kPortInSite[] =
      "A site is a host name or IP address without a port.\n"
      "Please remove the port: the site stands for that host on every port.";
  // The options the dialog edits, in the site's order.
  static constexpr std::array<int, 9> kEditedOptions = {0, 1, 2, 3, 4, 5, 8, 9, 10};

  CFilterSiteDlg(CFilterSite& site, QWidget* parent = nullptr);

  // The host part: without its scheme and "://", cut before its first '/'.
  static std::string NormaliseDomain(const std::string& domain);
  // True when a normalised host still names a port (a ':' after the host).
  static bool HoldsPort(const std::string& host);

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
