#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

// The URL-substring list of the ad pages and the ad-site dialog: a list box, the new-string
// edit and the "&Add" and "&Remove" buttons. The owner connects the controls and decides
// what a change sends.
class CAdStringsEditor {
 public:
  CAdStringsEditor(QListWidget* list, QLineEdit* newString, QPushButton* add, QPushButton* remove);

  // "&Add" while the new string is not empty, "&Remove" while a string is selected.
  void UpdateButtons() const;
  // Adds the new string (a sorted list sorts it in; duplicates are not looked for) and
  // clears the edit; false when the new string is empty.
  bool Add() const;
  // Deletes the selected string and selects the one now at its place, or the last one
  // when it was the last; false when none was selected.
  bool Remove() const;
  std::vector<std::string> Strings() const;
  bool Contains(const std::string& text) const;
  void Append(const std::string& text) const;

 private:
  QListWidget* m_list;
  QLineEdit* m_newString;
  QPushButton* m_add;
  QPushButton* m_remove;
};
