#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class CAdStringsEditor;
class CLinkLabel;
class CTzAdSitesItem;
class QLineEdit;
class QListWidget;
class QPushButton;

// The Ad Database page: the global ad strings, kept by the page once the engine's default
// ad site has come and sent again whole after every change; the import of an ad-database
// file or a text ad list; and, in master mode, the stamp of the database's date.
class CAdDatabaseView : public CTzFormView {
 public:
  static constexpr uint32_t kTemplateId = 186;
  static constexpr int32_t kRequestDefault = config_code::kGetDefaultAdSite;
  static constexpr int32_t kSetDefault = config_code::kSetDefaultAdSite;
  static constexpr int32_t kSetListTime = config_code::kSetAdListTime;
  static constexpr char kFileName[] = "Corvantile.AdSites";
  static constexpr char kImportFilter[] =
      "Corvantile Ad Database  (Corvantile.AdSites);;Text Ad Lists  (*.txt);;All Files  (*)";
  static constexpr char kImportFailed[] = "The ad database file could not be read.";
  static constexpr size_t kMaxLineBytes = 64 * 1024;
  static constexpr char kGlobalName[] = "*";

  // One entry of an import: a host (or "*" for the global strings) and its tokens.
  struct ImportEntry {
    std::string name;
    std::vector<std::string> tokens;
  };

  CAdDatabaseView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
  ~CAdDatabaseView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // The text ad-list grammar over a whole file's text; false when a line is longer than
  // kMaxLineBytes. An entry still open at the end is dropped.
  static bool ParseTextList(const std::string& text, std::vector<ImportEntry>* entries);
  // Entries of one host (case ignored) become one, at the place of the first, with the
  // tokens that the later ones add.
  static std::vector<ImportEntry> MergeByHost(const std::vector<ImportEntry>& entries);

  void OnAdd();
  void OnRemove();
  // Asks for the file and imports it.
  void OnImport();
  // Imports `path` whole or not at all: an ".AdSites" path (case ignored, anywhere in the
  // path) as an ad-database file, any other as a text list. False (and the box) when the
  // file could not be read; then nothing was sent.
  bool ImportPath(const std::string& path);
  void OnSetDate();
  void MergeGlobalStrings(const std::vector<std::string>& strings);
  void SendGlobalStrings();

  QListWidget* StringList() const { return m_list; }
  QLineEdit* NewStringEdit() const { return m_newString; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* ImportButton() const { return m_import; }
  QPushButton* SetDateButton() const { return m_setDate; }
  CLinkLabel* ReportLink() const { return m_report; }

 private:
  CTzAdSitesItem* AdSitesNode() const;
  bool ImportAdSitesFile(const std::string& path);
  bool ImportTextList(const std::string& path);
  // The merged entries of one import: the global strings first, then one message per host.
  void SendImport(const std::vector<ImportEntry>& entries);
  void ImportSite(const ImportEntry& entry);

  QListWidget* m_list = nullptr;
  QLineEdit* m_newString = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_import = nullptr;
  QPushButton* m_setDate = nullptr;
  CLinkLabel* m_report = nullptr;
  CLinkLabel* m_download = nullptr;
  std::unique_ptr<CAdStringsEditor> m_strings;
};
