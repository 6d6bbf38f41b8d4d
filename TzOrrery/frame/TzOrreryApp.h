#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <memory>
#include <string>

#include "TzOrrery/session/TzOrreryAppBase.h"

class CMainFrame;
class QIcon;
namespace tz {
class WindowMarker;
}

// The manager's application: its start, which refuses a second copy, reads the command line
// and makes the main window, and its end. What the session, the pages and the dialogs work
// with is its base's.
class CTzOrreryApp : public CTzOrreryAppBase {
 public:
  // The switches of the command line, which is compared as a whole.
  struct Switches {
    bool ipMasks = false;
    bool master = false;
  };
  // The window class that marks the running manager; a second start asks its holder to
  // come forward with kForwardRequest.
  static constexpr char kWindowClass[] = "CorvantileOrrery";
  static constexpr char kForwardRequest[] = "forward";
  // The stop request of the stop tools.
  static constexpr char kStopMutex[] = "KillCorvantileOrrery";

  CTzOrreryApp();
  ~CTzOrreryApp() override;

  // The program's start: true to run the event loop, false to end at once (a second copy,
  // which has asked the first to come forward). Needs a QApplication.
  bool InitInstance(const std::string& commandLine);
  // Writes back what the program keeps until its end, closes the window and gives up the
  // window class.
  void ExitInstance();
  static Switches ParseSwitches(const std::string& commandLine);

  CMainFrame* GetMainFrame() const { return m_mainFrame.get(); }
  QIcon GetLargeIcon() const;
  QIcon GetSmallIcon() const;

 protected:
  void OnRecentListReplaced() override;

 private:
  std::unique_ptr<tz::WindowMarker> m_marker;
  // Last: the window goes before what it shows.
  std::unique_ptr<CMainFrame> m_mainFrame;
};
