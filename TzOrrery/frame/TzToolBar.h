#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QToolBar>

class CMainFrame;

// The visible toolbar. A right click offers customizing it and switching its flat style.
class CTzToolBar : public QToolBar {
 public:
  static constexpr int kCmdCustomize = 1084;
  static constexpr int kCmdFlat = 1085;

  CTzToolBar(CMainFrame& frame, const QString& title);
  // The flat style on or off (buttons raised only under the pointer when flat).
  void SetFlat(bool flat);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CMainFrame& m_frame;
};
