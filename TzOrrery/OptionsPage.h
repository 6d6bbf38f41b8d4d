#pragma once

#include "TzOrrery/OrreryScope.h"

#include <QWidget>

#include <cstdint>

// One page of the Options sheet: it reads its settings when made, sets its fields to their
// defaults on request, checks them and writes them when the sheet ends with OK.
class COptionsPage : public QWidget {
 public:
  using QWidget::QWidget;
  // False (after telling the user) when a field is out of range; the sheet stays open.
  virtual bool Validate() { return true; }
  virtual void Write() = 0;
  virtual void SetDefaults() = 0;
  virtual uint32_t GetHelpId() const = 0;
};
