#pragma once

#include "common/desktop/DesktopScope.h"

#include <QObject>

#include <functional>
#include <vector>

class QEvent;
class QPoint;
class QWidget;

// The controls of a dialog that act as links (an address in a label, a picture): the hand
// over them, the arrow over the rest of the dialog, and a left click handed to the dialog,
// which knows where each one leads. The dialog keeps this as a member, so that it stops
// watching before the dialog's controls go.
class CLinkControls : public QObject {
 public:
  using ClickHandler = std::function<void(QWidget* link)>;

  CLinkControls(QWidget* dialog, ClickHandler onClick);

  // `link` is a control of the dialog's.
  void Watch(QWidget* link);

  bool IsOverLink() const { return m_overLink; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsLink(const QObject* object) const;
  // Whether the dialog's point is on one of the links.
  bool OnLink(const QPoint& dialogPoint) const;
  void SetOverLink(bool over);

  QWidget* m_dialog;
  ClickHandler m_onClick;
  std::vector<QWidget*> m_links;
  bool m_overLink = false;
};
