#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class CLnmEngineApp;

// A page of the engine's property sheet: the values it shows, a modified mark that the
// sheet's Apply button follows, and Apply, which validates before it stores anything.
class CLnmPropertyPage : public QWidget {
 public:
  CLnmPropertyPage(CLnmEngineApp& app, int dialogId, QWidget* parent = nullptr);

  // False when a value is refused (one message says why); nothing is stored then.
  virtual bool Apply() = 0;

  bool IsModified() const { return m_modified; }
  void SetModified(bool modified = true);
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
  // The range check of a number field: a box through the engine and false outside it.
  bool CheckRange(const QString& text, int low, int high, int* value);
  void ShowAbout();

  CLnmEngineApp& m_app;

 private:
  bool m_modified = false;
  std::function<void()> m_onModified;
};
