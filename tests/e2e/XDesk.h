#pragma once

// A person at an XScreen: a pair of hands and eyes, and, where a test wants one, a
// notification area that takes the tray icons of the programs shown there. The hands find a
// window a program shows by its title, give it the focus as a window manager does when it
// comes up or is clicked, and click and type the way a desktop delivers it to the program
// that made the window; keys go with the modifiers they are pressed with, so no key stays
// held between two of them. The eyes see where a window stands, whose window it stands over
// and what it shows.

// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QImage>
#include <QString>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
    bool Holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  };

  explicit XDesk(const XScreen& screen)
      : m_screen(screen), m_display(screen.Ready() ? XOpenDisplay(screen.Name().c_str()) : nullptr) {
    if (m_display != nullptr) m_root = DefaultRootWindow(m_display);
  }
  ~XDesk() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XDesk(const XDesk&) = delete;
  XDesk& operator=(const XDesk&) = delete;

  bool Ready() const { return m_display != nullptr; }
  Window Root() const { return m_root; }

  // The notification area, in the screen's bottom right corner where no window that a test
  // looks at opens; whether it took the screen's tray selection.
  bool OpenTray() {
    if (m_display == nullptr) return false;
    const int number = DefaultScreen(m_display);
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
    if (XGetSelectionOwner(m_display, selection) != m_tray) return false;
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
    return true;
  }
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
  bool WaitUntilGone(Window window, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (IsShown(window)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // The focus, as a window manager gives it to a window that comes up or was clicked.
  void Focus(Window window) const {
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
  }

  // One key pressed and let go in `window`; `modifiers` are the X state bits (ShiftMask,
  // ControlMask, Mod1Mask for Alt).
  void Key(Window window, KeySym symbol, unsigned modifiers = 0) const {
    const KeyCode code = XKeysymToKeycode(m_display, symbol);
    if (code == 0) return;
    // A symbol on the key's second level is typed with Shift.
    if (XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol &&
        XkbKeycodeToKeysym(m_display, code, 0, 1) == symbol)
      modifiers |= ShiftMask;
    SendKey(window, KeyPress, code, modifiers);
    SendKey(window, KeyRelease, code, modifiers);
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
  // A box answered: `key` pressed in it once it has the focus; whether it went within `bound`.
  bool Answer(Window box, KeySym key = XK_Return,
              std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    Focus(box);
    Key(box, key);
    return WaitUntilGone(box, bound);
  }

  // A left click at `x`, `y` in the window.
  void Click(Window window, int x, int y) {
    Button(window, x, y, ButtonPress, 0);
    Button(window, x, y, ButtonRelease, Button1Mask);
    XSync(m_display, False);
  }
  void DoubleClick(Window window, int x, int y) {
    for (int i = 0; i < 2; ++i) {
      Button(window, x, y, ButtonPress, 0);
      Button(window, x, y, ButtonRelease, Button1Mask);
    }
    XSync(m_display, False);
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

  // What the window shows now; a null image when it cannot be read.
  QImage Look(Window window) const {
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
  // What the window shows once it has stopped changing: two looks in a row the same, `gap`
  // apart (longer than the program's own ticks), within `bound`; the last look when it did
  // not settle.
  QImage LookSettled(Window window, std::chrono::milliseconds gap, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    QImage last = Look(window);
    for (;;) {
      std::this_thread::sleep_for(gap);
      QImage next = Look(window);
      if (next == last || std::chrono::steady_clock::now() >= deadline) return next;
      last = std::move(next);
    }
  }
  // What the window shows once it has drawn itself: the first look that differs from what
  // the screen showed in its place before (`screenBefore`, a look of the root window), taken
  // again once the program had time to finish drawing. The last look when it never differs
  // within `bound`.
  QImage LookPainted(Window window, const QImage& screenBefore,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const QImage picture = Look(window);
      const Rect place = Place(window);
      const bool drawn = !picture.isNull() &&
                         picture != screenBefore.copy(place.x, place.y, picture.width(), picture.height());
      if (drawn || std::chrono::steady_clock::now() >= deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Look(window);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // A picture as `name`.png in `folder`; whether there was one and it was written.
  static bool Save(const QImage& picture, const std::string& folder, const std::string& name) {
    if (picture.isNull()) return false;
    std::filesystem::create_directories(folder);
    return picture.save(QString::fromStdString(folder + "/" + name + ".png"));
  }

 private:
  static constexpr int kTrayWidth = 120;
  static constexpr int kTrayHeight = 30;
  static constexpr int kIconSize = 24;
  static constexpr long kRequestDock = 0;

  // Takes the dock requests that came: each icon goes into the area, side by side.
  void Serve() {
    while (XPending(m_display) > 0) {
      XEvent event{};
      XNextEvent(m_display, &event);
      if (m_tray == 0 || event.type != ClientMessage || event.xclient.message_type != m_opcode ||
          event.xclient.data.l[1] != kRequestDock)
        continue;
      const auto icon = static_cast<Window>(event.xclient.data.l[2]);
      XReparentWindow(m_display, icon, m_tray, static_cast<int>(m_icons.size()) * kIconSize, 0);
      XMapRaised(m_display, icon);
      XSync(m_display, False);
      m_icons.push_back(icon);
    }
  }

  Window FindShown(const std::function<bool(const std::string&)>& wanted) const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(m_display, m_root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (IsShown(children[i]) && wanted(m_screen.TitleOf(children[i]))) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // What a key's and a button's event have alike: the window, the place in it (and on the
  // screen), the time and the modifiers and buttons held.
  template <class Input>
  void Address(Input& input, int type, Window window, int x, int y, Time time, unsigned state) const {
    input.type = type;
    input.display = m_display;
    input.window = window;
    input.root = m_root;
    input.subwindow = None;
    input.time = time;
    input.x = x;
    input.y = y;
    Window child = 0;
    XTranslateCoordinates(m_display, window, m_root, x, y, &input.x_root, &input.y_root, &child);
    input.state = state;
    input.same_screen = True;
  }
  // A key's event, to the window and on to its parents as the server sends it to the window
  // that has the focus.
  void SendKey(Window window, int type, KeyCode code, unsigned modifiers) const {
    XEvent event{};
    Address(event.xkey, type, window, 0, 0, CurrentTime, modifiers);
    event.xkey.keycode = code;
    XSendEvent(m_display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  // The left button's event, to the program that made the window.
  void Button(Window window, int x, int y, int type, unsigned state) {
    XEvent event{};
    Address(event.xbutton, type, window, x, y, NextTime(), state);
    event.xbutton.button = Button1;
    XSendEvent(m_display, window, False, NoEventMask, &event);
  }

  // The clicks' times: a double click's two presses lie within any program's double-click
  // time.
  Time NextTime() { return m_time += 20; }

  const XScreen& m_screen;
  Display* m_display = nullptr;
  Window m_root = 0;
  Window m_tray = 0;
  Atom m_opcode = 0;
  Time m_time = 100000;
  std::vector<Window> m_icons;
};
