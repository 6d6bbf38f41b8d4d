/*
 * Reads the Caps, Num and Scroll Lock indicators through XKB and hands callers a function that
 * does so on demand. ForPlatform first looks for a reader set with SetReader, then tries the X11
 * display; an empty result tells the caller that the locks cannot be read.
 */
#include "TzOrrery/frame/KeyboardLocks.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

#include <utility>

namespace {

CKeyboardLocks::Reader& StandIn() {
  static CKeyboardLocks::Reader reader;
  return reader;
}

// An indicator the keyboard map does not name is off.
bool IndicatorOn(Display* display, const char* name) {
  // True asks for an existing atom, so an unknown name gives None and is not created on the
  // server.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return false;
  Bool on = False;
  if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
  return on == True;
}

}  // namespace

std::optional<CKeyboardLocks::State> CKeyboardLocks::ReadX11(void* display) {
  auto* x = static_cast<Display*>(display);
  if (x == nullptr) return std::nullopt;
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(x, &opcode, &event, &error, &major, &minor)) return std::nullopt;
  State state;
  state.caps = IndicatorOn(x, "Caps Lock");
  state.num = IndicatorOn(x, "Num Lock");
  state.scroll = IndicatorOn(x, "Scroll Lock");
  return state;
}

CKeyboardLocks::Reader CKeyboardLocks::ForPlatform() {
  if (StandIn()) return StandIn();
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return {};
  Display* display = x11->display();
  // One trial read decides whether a reader is returned: without XKB the caller gets an empty
  // function.
  if (!ReadX11(display)) return {};
  return [display] { return ReadX11(display); };
}

void CKeyboardLocks::SetReader(Reader reader) {
  StandIn() = std::move(reader);
}
