#pragma once

// What a person has on an XScreen besides its windows: a notification area that takes the
// tray icons of the programs shown there, and a pair of hands. The hands click and type the
// way a desktop delivers it to the program that made the window, give a window the focus as
// a window manager does when it is clicked, and look at where a window stands, whose window
// it stands over and what it shows.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/XScreen.h"

class XDesk {
 public:
  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
  };
  // A window's pixels as 0xRRGGBB, row by row.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture&) const = default;
  };

  // The notification area stands in the screen's bottom right corner, where no window that
  // a test looks at opens.
  explicit XDesk(const XScreen& screen) {
    if (!screen.Ready()) return;
    m_display = XOpenDisplay(screen.Name().c_str());
    if (m_display == nullptr) return;
    const int number = DefaultScreen(m_display);
    m_root = RootWindow(m_display, number);
    const int width = DisplayWidth(m_display, number);
    const int height = DisplayHeight(m_display, number);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(m_display, number);
    m_tray = XCreateWindow(m_display, m_root, width - kTrayWidth, height - kTrayHeight, kTrayWidth,
                           kTrayHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(m_display, m_tray);
    m_opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom selection =
        XInternAtom(m_display, ("_NET_SYSTEM_TRAY_S" + std::to_string(number)).c_str(), False);
    XSetSelectionOwner(m_display, selection, m_tray, CurrentTime);
    if (XGetSelectionOwner(m_display, selection) != m_tray) return;
    // The announcement a program that is already running waits for.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = m_root;
    manager.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(m_tray);
    XSendEvent(m_display, m_root, False, StructureNotifyMask, &manager);
    XSync(m_display, False);
    m_ready = true;
  }
  ~XDesk() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XDesk(const XDesk&) = delete;
  XDesk& operator=(const XDesk&) = delete;

  bool Ready() const { return m_ready; }
  Window Root() const { return m_root; }

  // The first tray icon docked within `bound`, or 0.
  Window WaitForIcon(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      Serve();
      if (!m_icons.empty()) return m_icons.front();
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A left double click at `x`, `y` in the window.
  void DoubleClick(Window window, int x, int y) {
    for (int i = 0; i < 2; ++i) {
      Button(window, x, y, ButtonPress, 0);
      Button(window, x, y, ButtonRelease, Button1Mask);
    }
    XSync(m_display, False);
  }

  // The focus, as a window manager gives it to the window that was clicked.
  void Focus(Window window) {
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
  }

  // One key, with `modifiers` (ShiftMask, ControlMask, Mod1Mask for Alt) held, pressed and
  // released in the window that has the focus, `window`.
  void Key(Window window, KeySym key, unsigned modifiers = 0) {
    XEvent event{};
    event.xkey.display = m_display;
    event.xkey.window = window;
    event.xkey.root = m_root;
    event.xkey.subwindow = None;
    event.xkey.x = 1;
    event.xkey.y = 1;
    event.xkey.x_root = 1;
    event.xkey.y_root = 1;
    event.xkey.state = modifiers;
    event.xkey.keycode = XKeysymToKeycode(m_display, key);
    event.xkey.same_screen = True;
    event.xkey.time = NextTime();
    event.xkey.type = KeyPress;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    event.xkey.time = NextTime();
    event.xkey.type = KeyRelease;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
  }
  // Digits and small letters, one key each.
  void Type(Window window, const std::string& text) {
    for (char c : text) Key(window, static_cast<KeySym>(static_cast<unsigned char>(c)));
  }

  // Where the window stands on the screen, its frame left out.
  Rect Place(Window window) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  // The window that `window` stands over as a dialog of it.
  Window TransientFor(Window window) const {
    Window owner = 0;
    return XGetTransientForHint(m_display, window, &owner) != 0 ? owner : 0;
  }
  Picture Look(Window window) const {
    Picture picture;
    const Rect place = Place(window);
    if (place.width <= 0 || place.height <= 0) return picture;
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(place.width),
                              static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = place.width;
    picture.height = place.height;
    picture.pixels.reserve(static_cast<size_t>(place.width) * static_cast<size_t>(place.height));
    for (int y = 0; y < place.height; ++y) {
      for (int x = 0; x < place.width; ++x)
        picture.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
    XDestroyImage(image);
    return picture;
  }
  // What the window shows once it has stopped changing (two looks in a row the same, longer
  // apart than a program's ticks of a tenth of a second), within `bound`; the last look when
  // it did not settle.
  Picture LookSettled(Window window, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Picture last = Look(window);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      Picture next = Look(window);
      if (next == last || std::chrono::steady_clock::now() >= deadline) return next;
      last = std::move(next);
    }
  }

 private:
  static constexpr int kTrayWidth = 120;
  static constexpr int kTrayHeight = 30;
  static constexpr int kIconSize = 24;

  // Takes the dock requests that came: each icon goes into the area, side by side.
  void Serve() {
    while (XPending(m_display) > 0) {
      XEvent event{};
      XNextEvent(m_display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != m_opcode ||
          event.xclient.data.l[1] != kRequestDock)
        continue;
      const auto icon = static_cast<Window>(event.xclient.data.l[2]);
      XReparentWindow(m_display, icon, m_tray, static_cast<int>(m_icons.size()) * kIconSize, 0);
      XMapRaised(m_display, icon);
      XSync(m_display, False);
      m_icons.push_back(icon);
    }
  }

  void Button(Window window, int x, int y, int type, unsigned state) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = m_display;
    event.xbutton.window = window;
    event.xbutton.root = m_root;
    event.xbutton.subwindow = None;
    event.xbutton.time = NextTime();
    event.xbutton.x = x;
    event.xbutton.y = y;
    Window child = 0;
    XTranslateCoordinates(m_display, window, m_root, x, y, &event.xbutton.x_root, &event.xbutton.y_root,
                          &child);
    event.xbutton.state = state;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(m_display, window, False, NoEventMask, &event);
  }

  // The clicks' and keys' times: a double click's two presses lie within any program's
  // double-click time.
  Time NextTime() { return m_time += 20; }

  static constexpr long kRequestDock = 0;

  Display* m_display = nullptr;
  Window m_root = 0;
  Window m_tray = 0;
  Atom m_opcode = 0;
  bool m_ready = false;
  Time m_time = 100000;
  std::vector<Window> m_icons;
};
