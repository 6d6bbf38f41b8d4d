#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>

#include <string>

class CSite;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits one site in the form its list needs (banned, approved, don't-cache). The site is
// written only on OK; Cancel leaves it as it was. A host (the address that is neither an
// exception URL nor a contained text) naming a port is refused, as the filter-site dialog
// refuses it.
class CSiteDlg : public QDialog {
 public:
  static constexpr char kNameBlank[] = "Name cannot be blank.\nPlease enter a name";
  static constexpr char kAddressBlank[] = "The address cannot be blank.\nPlease enter an address.";
  static constexpr char kCannotBan[] = "You cannot ban this site.";

  // `protectedHost`: a host that must never be banned; empty protects nothing.
  CSiteDlg(CSite& site, std::string protectedHost, QWidget* parent = nullptr);

  // The host part of an address: without its scheme and "://", cut before its first '/'.
  static std::string NormaliseAddress(const std::string& address);
  // Whether a name may stand as the address: a '.' after its first character, no blank.
  static bool NameLooksLikeAddress(const std::string& name);

  QLineEdit* NameEdit() const { return m_name; }
  QLineEdit* AddressEdit() const { return m_address; }
  QLineEdit* DescriptionEdit() const { return m_description; }
  QCheckBox* ExceptionBox() const { return m_exception; }
  QCheckBox* ContainsBox() const { return m_contains; }
  QCheckBox* IgnoreCaseBox() const { return m_ignoreCase; }
  QPushButton* ImportButton() const { return m_import; }
  QLabel* AddressLabel() const { return m_addressLabel; }

  void accept() override;
  // The name field lost the focus.
  void OnNameLeft();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Normalises() const;
  void Normalise();
  void UpdateIgnoreCase();
  void OnImport();

  CSite& m_site;
  const std::string m_protectedHost;
  QLineEdit* m_name = nullptr;
  QLineEdit* m_address = nullptr;
  QLineEdit* m_description = nullptr;
  QCheckBox* m_exception = nullptr;
  QCheckBox* m_contains = nullptr;
  QCheckBox* m_ignoreCase = nullptr;
  QPushButton* m_import = nullptr;
  QLabel* m_addressLabel = nullptr;
};
