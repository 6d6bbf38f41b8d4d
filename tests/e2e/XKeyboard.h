#pragma once

// A person at an XScreen: the window a program shows found by its title, the input focus
// given to a window as a window manager gives it to a window that comes up or is clicked,
// keys typed into it, and the picture it shows. Keys are sent to the window itself with
// the modifiers they are pressed with, so no key stays held between two of them.

// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QImage>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/XScreen.h"

class XKeyboard {
 public:
  explicit XKeyboard(const XScreen& screen)
      : m_screen(screen), m_display(screen.Ready() ? XOpenDisplay(screen.Name().c_str()) : nullptr) {}
  ~XKeyboard() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  bool Ready() const { return m_display != nullptr; }

  // The first shown top-level window whose title `wanted` takes within `bound`, or 0.
  Window WaitUntilShown(const std::function<bool(const std::string&)>& wanted,
                        std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (const Window found = FindShown(wanted)) return found;
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Whether `window` is still shown.
  bool IsShown(Window window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }
  // Waits until `window` is no longer shown, at most `bound`.
  bool WaitUntilGone(Window window, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (IsShown(window)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  void Focus(Window window) const {
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
  }

  // One key pressed and let go; `modifiers` are the X state bits (ShiftMask, Mod1Mask for Alt).
  void Key(Window window, KeySym symbol, unsigned modifiers = 0) const {
    const KeyCode code = XKeysymToKeycode(m_display, symbol);
    if (code == 0) return;
    // A symbol on the key's second level is typed with Shift.
    if (XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol &&
        XkbKeycodeToKeysym(m_display, code, 0, 1) == symbol)
      modifiers |= ShiftMask;
    Send(window, KeyPress, code, modifiers);
    Send(window, KeyRelease, code, modifiers);
    XSync(m_display, False);
    // The program reads its keys in order; a short pause keeps each press from reading as
    // the last one's repeat.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void Alt(Window window, char letter) const { Key(window, static_cast<KeySym>(letter), Mod1Mask); }
  // Printable ASCII text, one key a character (their symbols are the characters' codes).
  void Type(Window window, const std::string& text) const {
    for (const char c : text) Key(window, static_cast<KeySym>(static_cast<unsigned char>(c)));
  }

  // What the window shows once it has drawn itself: the first picture that differs from
  // what the screen showed in its place before (`screenBefore`, Picture of the root window),
  // read again once the program had time to finish drawing. What the window shows last when
  // it never differs within `bound`.
  QImage PaintedPicture(Window window, const QImage& screenBefore,
                        std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const QImage picture = Picture(window);
      int x = 0;
      int y = 0;
      Window child = 0;
      XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
      const bool drawn =
          !picture.isNull() && picture != screenBefore.copy(x, y, picture.width(), picture.height());
      if (drawn || std::chrono::steady_clock::now() >= deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Picture(window);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Window Root() const { return DefaultRootWindow(m_display); }

  // What the window shows now; a null image when it cannot be read.
  QImage Picture(Window window) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) return {};
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage picture;
    if (image->bits_per_pixel == 32) {
      picture = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                       image->bytes_per_line, QImage::Format_RGB32)
                    .copy();
    }
    XDestroyImage(image);
    return picture;
  }

 private:
  Window FindShown(const std::function<bool(const std::string&)>& wanted) const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (IsShown(children[i]) && wanted(m_screen.TitleOf(children[i]))) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  void Send(Window window, int type, KeyCode code, unsigned modifiers) const {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = m_display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(m_display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = code;
    event.xkey.state = modifiers;
    XSendEvent(m_display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }

  const XScreen& m_screen;
  Display* m_display = nullptr;
};
