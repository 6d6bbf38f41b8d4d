/*
 * Moves URL substrings between a line edit and a list widget that the owner passes in. The widgets
 * themselves hold the strings, so Strings and Contains read the list afresh on each call. Add and
 * Remove finish by refreshing both buttons, while Append leaves that to its caller.
 */
#include "TzOrrery/dialogs/AdStringsEditor.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

CAdStringsEditor::CAdStringsEditor(QListWidget* list, QLineEdit* newString, QPushButton* add,
                                   QPushButton* remove)
    : m_list(list), m_newString(newString), m_add(add), m_remove(remove) {}

void CAdStringsEditor::UpdateButtons() const {
  m_add->setEnabled(!m_newString->text().isEmpty());
  m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

bool CAdStringsEditor::Add() const {
  const QString text = m_newString->text();
  if (text.isEmpty()) return false;
  m_list->addItem(text);
  m_newString->clear();
  UpdateButtons();
  return true;
}

bool CAdStringsEditor::Remove() const {
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return false;
  const int index = m_list->row(selected.front());
  // takeItem hands the item to the caller, so it has to be deleted here.
  delete m_list->takeItem(index);
  const int count = m_list->count();
  if (count > 0) {
    // The following item slides into the freed row: of three rows, removing row 1 selects row 1
    // again, and removing row 2 selects row 1.
    m_list->setCurrentRow(index < count ? index : count - 1);
  } else {
    m_list->clearSelection();
  }
  UpdateButtons();
  return true;
}

std::vector<std::string> CAdStringsEditor::Strings() const {
  std::vector<std::string> strings;
  strings.reserve(static_cast<size_t>(m_list->count()));
  for (int i = 0; i < m_list->count(); ++i) strings.push_back(m_list->item(i)->text().toStdString());
  return strings;
}

bool CAdStringsEditor::Contains(const std::string& text) const {
  const QString wanted = QString::fromStdString(text);
  for (int i = 0; i < m_list->count(); ++i) {
    if (m_list->item(i)->text() == wanted) return true;
  }
  return false;
}

void CAdStringsEditor::Append(const std::string& text) const {
  m_list->addItem(QString::fromStdString(text));
}
