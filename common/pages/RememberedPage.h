#pragma once

#include "common/pages/PagesScope.h"

#include <atomic>

// The page a sheet opens on next time: the one that was active when a sheet of its kind last
// closed, kept for the program's run (the first page at start). One per kind of sheet.
class CRememberedPage {
 public:
  int Get() const { return m_index.load(); }
  void Set(int index) { m_index.store(index >= 0 ? index : 0); }
  // The page a sheet of `count` pages opens on: the remembered one when it has it, else the
  // first.
  int StartPage(int count) const {
    const int index = Get();
    return index < count ? index : 0;
  }

 private:
  // Atomic: the engine's sheet runs on the engine thread, which is not the program's first.
  std::atomic<int> m_index{0};
};
