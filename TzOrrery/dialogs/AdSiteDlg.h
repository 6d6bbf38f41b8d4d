#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>

#include <memory>
#include <string>

class CAdSite;
class CAdStringsEditor;
class CLinkLabel;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// Edits one ad site: its host, description, the two flags and its URL substrings. The site
// is written only on OK; the only check is that the host names no port. Enter adds the new
// string while its field has the focus, and is OK everywhere else.
class CAdSiteDlg : public QDialog {
 public:
  CAdSiteDlg(CAdSite& site, const std::string& reportAddress, QWidget* parent = nullptr);
  ~CAdSiteDlg() override;

  // An address typed or dropped as host: the host loses its scheme up to the first "://";
  // from its first '/' on, the rest becomes the new string and the host ends before it.
  // True when either changed.
  static bool NormalizeHost(std::string* host, std::string* newString);
  // The same on the dialog's fields.
  void NormalizeHost();

  QLineEdit* HostEdit() const { return m_host; }
  QLineEdit* DescriptionEdit() const { return m_description; }
  QLineEdit* NewStringEdit() const { return m_newString; }
  QCheckBox* SubHttpBox() const { return m_subHttp; }
  QListWidget* StringList() const { return m_list; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* ImportButton() const { return m_import; }
  CLinkLabel* ReportLink() const { return m_report; }

  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnImport();

  CAdSite& m_site;
  QLineEdit* m_host = nullptr;
  QLineEdit* m_description = nullptr;
  QLineEdit* m_newString = nullptr;
  QCheckBox* m_subHttp = nullptr;
  QCheckBox* m_skipGlobals = nullptr;
  QListWidget* m_list = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_import = nullptr;
  CLinkLabel* m_report = nullptr;
  std::unique_ptr<CAdStringsEditor> m_strings;
};
