#pragma once

// A modal loop (a dialog's exec, a menu's exec, a message box) that a test opens runs its
// own events: the bounds of the test's waits are asked only once it returns. A step that a
// test drives inside such a loop and that never comes would hold the test until ctest kills
// it, with nothing said of where. The watchdog closes a modal that has stayed up longer
// than its bound and fails the test, naming the modal; the wait outside then returns and
// says what it waited for.
//
// Every suite built on the widgets main has one per test (see TestMain.cpp); a test whose
// steps are short makes its own with a tighter bound.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class ModalWatchdog {
 public:
  explicit ModalWatchdog(std::chrono::milliseconds bound) : m_bound(bound) {
    m_timer.setInterval(50);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Check(); });
    m_timer.start();
  }
  ModalWatchdog(const ModalWatchdog&) = delete;
  ModalWatchdog& operator=(const ModalWatchdog&) = delete;

  // How many modals it had to close.
  int Closed() const { return m_closed; }

  static std::string Describe(const QWidget* widget) {
    std::string text = widget->metaObject()->className();
    const QString title = widget->windowTitle();
    if (!title.isEmpty()) text += " \"" + title.toStdString() + "\"";
    return text;
  }

 private:
  static QWidget* UpNow() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    return QApplication::activeModalWidget();
  }

  void Check() {
    QWidget* up = UpNow();
    if (up != m_seen) {
      m_seen = up;
      m_since.start();
      return;
    }
    if (up == nullptr || m_since.elapsed() < m_bound.count()) return;
    ADD_FAILURE() << "a modal loop was still up after " << m_bound.count()
                  << " ms and was closed: " << Describe(up);
    ++m_closed;
    if (auto* dialog = qobject_cast<QDialog*>(up)) {
      dialog->reject();
    } else {
      up->close();
    }
    m_seen = nullptr;
  }

  std::chrono::milliseconds m_bound;
  QTimer m_timer;
  QPointer<QWidget> m_seen;
  QElapsedTimer m_since;
  int m_closed = 0;
};

}  // namespace testsupport
