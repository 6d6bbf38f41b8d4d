#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <functional>
#include <optional>

// The keyboard's lock indicators for the status bar, where the platform tells them: on X11
// through the display's keyboard extension (XKB), by the indicators' names. Other platforms
// (the offscreen one, Wayland) do not tell them, and the status bar leaves its lock panes out.
class CKeyboardLocks {
 public:
  struct State {
    bool caps = false;
    bool num = false;
    bool scroll = false;
  };
  using Reader = std::function<std::optional<State>()>;

  // The reader of the running platform, or an empty one when it cannot tell (a reader set
  // with SetReader stands in for it).
  static Reader ForPlatform();
  // The indicators of an X display (a Display*); none without the keyboard extension.
  static std::optional<State> ReadX11(void* display);
  // Tests put a reader of their own in place; an empty one restores the platform's.
  static void SetReader(Reader reader);
};
