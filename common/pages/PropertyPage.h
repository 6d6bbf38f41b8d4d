#pragma once

#include "common/pages/PagesScope.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// One page of a property sheet. A page checks the values it shows in OnKillActive and takes
// them in OnApply; the sheet decides when each runs (on leaving the page, on OK, on Apply). Its
// modified mark tells the sheet whether there is anything to apply. Its dialog id names the page
// (and, unless the page says otherwise, its help); its controls are named by their ids.
class CPropertyPage : public QWidget {
 public:
  explicit CPropertyPage(int dialogId = 0, const QString& caption = QString(), QWidget* parent = nullptr);

  int DialogId() const { return m_dialogId; }
  const QString& Caption() const { return m_caption; }
  virtual uint32_t GetHelpId() const { return static_cast<uint32_t>(m_dialogId); }

  // Validates: checks (and takes into the page's own fields) the values the controls show.
  // False, after one box that says why, keeps the user on the page.
  virtual bool OnKillActive() { return true; }
  // Applies: takes the page's values where they belong. A page checks them with OnKillActive
  // first and takes nothing when they are refused (false then keeps the sheet on the page).
  // The base takes nothing of its own and clears the modified mark.
  virtual bool OnApply();

  bool IsModified() const { return m_modified; }
  void SetModified(bool modified = true);
  // Called when the modified mark changes.
  void SetModifiedHandler(std::function<void()> handler) { m_onModified = std::move(handler); }

  // The control of this page with the id (its object name), or null.
  template <class T = QWidget>
  T* Control(int id) const {
    return findChild<T*>(QString::number(id));
  }

 protected:
  // Names a control by its id.
  template <class T>
  T* Named(T* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
  }

 private:
  const int m_dialogId;
  const QString m_caption;
  bool m_modified = false;
  std::function<void()> m_onModified;
};
