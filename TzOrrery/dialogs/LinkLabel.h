#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QLabel>

#include <string>

// A static text that is a link: blue and underlined, the hand cursor over it, and a left
// button press opens its target through the desktop.
class CLinkLabel : public QLabel {
 public:
  CLinkLabel(const std::string& text, std::string target, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::string m_target;
};
