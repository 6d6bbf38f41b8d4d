#pragma once

// An X server of the test's own (Xvfb, which the scripts install) and what a person would see
// on it: the shown top-level windows by title, and closing one as a window manager does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

class XScreen {
 public:
  static constexpr char kServer[] = "/usr/bin/Xvfb";
  static bool Available() { return ::access(kServer, X_OK) == 0; }

  XScreen() : m_server({kServer, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}) {
    // A window that goes while it is being looked at is no fault of the program's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    m_suppressions = m_folder / "leaks.supp";
    std::ofstream(m_suppressions) << "leak:libdbus-1.so\n";
    // The server writes its display number once it takes connections.
    const std::string number = m_server.ReadLine(std::chrono::seconds(20));
    if (number.empty()) return;
    m_name = ":" + number;
    m_display = XOpenDisplay(m_name.c_str());
  }
  ~XScreen() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool Ready() const { return m_display != nullptr; }
  // What DISPLAY names for the programs shown on it.
  const std::string& Name() const { return m_name; }
  // The test's environment for a program shown on this screen. Under the sanitizers two
  // faults of the libraries that Qt's X platform loads are let pass: the X keyboard library
  // copies a counted name with strndup, which the strict string checks take for a read past
  // its end, and the D-Bus library keeps a read buffer of its connection to the end.
  std::vector<std::string> ProgramEnvironment() const {
    std::vector<std::string> entries;
    std::string sanitizer = "ASAN_OPTIONS=";
    std::string leaks = "LSAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      // Shown on this screen, not on another or none.
      if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          text.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
        sanitizer = text + ":";
      } else if (text.rfind("LSAN_OPTIONS=", 0) == 0) {
        leaks = text + ":";
      } else {
        entries.push_back(text);
      }
    }
    entries.push_back("DISPLAY=" + m_name);
    entries.push_back(sanitizer + "strict_string_checks=0");
    entries.push_back(leaks + "suppressions=" + m_suppressions);
    return entries;
  }

  // The shown top-level windows titled `title`.
  std::vector<Window> Shown(const std::string& title) const {
    std::vector<Window> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) == 0)
      return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(m_display, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable)
        continue;
      if (Title(children[i]) == title) found.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // The first window titled `title` shown within `bound`, or 0.
  Window WaitUntilShown(const std::string& title, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const std::vector<Window> shown = Shown(title);
      if (!shown.empty()) return shown.front();
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The title a window shows (its _NET_WM_NAME).
  std::string TitleOf(Window window) const { return Title(window); }
  // The window manager's close request, as the title bar's close button sends it.
  void Close(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

 private:
  std::string Title(Window window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(m_display, "UTF8_STRING", False), &type, &format, &items, &left,
                           &data) == Success &&
        data != nullptr && format == 8) {
      title.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return title;
  }

  testsupport::TempFolder m_folder{"tz-screen"};
  std::string m_suppressions;
  ChildProcess m_server;
  std::string m_name;
  Display* m_display = nullptr;
};
