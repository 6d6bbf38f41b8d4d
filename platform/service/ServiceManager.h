#pragma once

#include <string>
#include <vector>

namespace tz {

// The service manager on Linux: systemd. Units are files in one folder; the manager is
// driven through systemctl, run by absolute path with argv and never through a shell; a
// running service tells its state through the datagram socket systemd names in
// $NOTIFY_SOCKET; the event log is syslog.
class ServiceManager {
 public:
  // $TZ_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
  static std::string UnitDir();
  // $TZ_SYSTEMCTL, else /usr/bin/systemctl; only an absolute path is used.
  static std::string SystemctlPath();

  // Writes `contents` as the unit `name` (temporary file, fsync, rename). False with errno
  // set: EEXIST when the unit exists already (nothing is changed), else why it failed.
  static bool InstallUnit(const std::string& name, const std::string& contents);
  static bool UnitExists(const std::string& name);
  // False with errno set when the unit could not be deleted.
  static bool RemoveUnit(const std::string& name);

  // Runs systemctl with `args`; its exit status (-1 when it could not be run) and the first
  // 64 KiB of what it printed, trimmed of blanks and line ends.
  static int Systemctl(const std::vector<std::string>& args, std::string* output = nullptr);

  // Whether systemd started this process as a service that reports its state.
  static bool HasNotifySocket();
  // Sends one state datagram ("READY=1", "STOPPING=1"...); false without a notify socket.
  static bool Notify(const std::string& state);

  // One error line in the system log under `ident`. $TZ_SERVICE_LOG names a file that takes
  // the lines instead (tests read it).
  static void LogError(const std::string& ident, const std::string& text);
};

}  // namespace tz
