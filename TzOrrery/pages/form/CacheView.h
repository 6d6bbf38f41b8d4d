#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class CFilterPatternList;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The store node's page: the disk cache's size, folder and revalidation, and the patterns of
// files that are always compared with the network. The folder lies on the engine's machine.
class CCacheView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadCacheValue;
  static constexpr int32_t kSetValue = config_code::kWriteCacheValue;
  static constexpr int32_t kClearDiskCache = config_code::kClearAndDeleteCache;
  static constexpr int kValueCount = 5;
  static constexpr char kFolderEmpty[] = "The cache folder cannot be empty.\nPlease enter a valid path.";
  static constexpr char kFolderRoot[] =
      "Invalid cache folder.  The folder cannot\nbe a drive root directory.";
  static constexpr char kChosenRoot[] =
      "Invalid directory selection.  The selected directory\ncannot be a drive or a root "
      "directory.\n\nPlease "
      "try again.";
  static constexpr char kBrowseTitle[] = "Please Select a Directory";

  enum Value : int { kDiskSize, kFolder, kCompare, kCompMinutes, kAlwaysCheckIgnoreCase };

  // The folder browser: the folder chosen, or "" when the user cancelled. Tests replace it.
  using FolderHook = std::function<std::string(const std::string& title, const std::string& start)>;
  static void SetFolderHook(FolderHook hook);

  CCacheView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
  ~CCacheView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // "", or the folder with its trailing '/' when it is one the cache may use: absolute and
  // below the root's own folders.
  static std::string CheckFolder(const std::string& folder);

  QLineEdit* SizeEdit() const { return m_size; }
  QLineEdit* FolderEdit() const { return m_folder; }
  QLineEdit* DaysEdit() const { return m_days; }
  QLineEdit* HoursEdit() const { return m_hours; }
  QRadioButton* CompareButton(int mode) const { return m_compare.at(mode); }
  QCheckBox* IgnoreCaseBox() const { return m_ignoreCase; }
  QPushButton* ChooseButton() const { return m_choose; }
  QPushButton* ApplyButton() const { return m_apply; }
  CFilterPatternList* Patterns() const { return m_patterns; }

  // What the edits do when they lose the focus (tests call them as the focus change would).
  void OnFolderLeft();
  void OnChooseFolder();
  void Save();

 protected:
  bool CanReadFields() override;

 private:
  void ShowValue(int value);
  void ApplyIntervalRule();
  // `tell`: show the messages of fields that cannot be read.
  void SaveFields(bool tell);
  bool ReadFields(bool tell, int32_t* size, int32_t* minutes, std::string* folder);
  int CompareMode() const;

  std::array<int32_t, kValueCount> m_numbers{1024, 0, 1, 1440, 0};
  std::string m_folderText;
  std::weak_ptr<void> m_session;
  QLineEdit* m_size = nullptr;
  QLineEdit* m_folder = nullptr;
  QLineEdit* m_days = nullptr;
  QLineEdit* m_hours = nullptr;
  QLabel* m_daysLabel = nullptr;
  QLabel* m_hoursLabel = nullptr;
  std::array<QRadioButton*, 3> m_compare{};
  QCheckBox* m_ignoreCase = nullptr;
  QPushButton* m_choose = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_apply = nullptr;
  CFilterPatternList* m_patterns = nullptr;
};
