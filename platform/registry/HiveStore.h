#pragma once

#include "platform/registry/RegistryScope.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/registry/RegValue.h"

namespace tz {

// Which file a hive lives in and which roots it may hold.
struct HiveSpec {
  std::string path;
  std::vector<std::string> roots;
};

// What the store did to keep a hive usable, for the program to tell its user.
struct HiveIncident {
  enum class Kind {
    kSetAside,      // a damaged file (the hive or its backup) was moved to `other`
    kBackupUsed,    // the backup `other` took the place of the hive
    kStartedEmpty,  // neither the hive nor its backup could be used: every value is gone
  };
  Kind kind = Kind::kSetAside;
  std::string hive;
  std::string other;
  std::string text;  // one sentence that says it all (what was wrong, where it went)
};
using HiveIncidentHandler = std::function<void(const HiveIncident&)>;

// The hive files on disk, shared safely between threads and processes.
//
// Each hive is one file that is only ever replaced whole: a temporary file in the same
// folder, fsync, rename over the hive, fsync of the folder. Writers hold an exclusive
// flock on "<hive>.lock" for the whole read-modify-write, so writers in different
// processes never lose each other's values. Readers need no lock because a rename is
// atomic; they keep the parsed tree and the open file, and parse again only when the path
// names another file (device, inode, size or modification time differ). Holding the file
// open keeps its inode from being reused by a later hive, so an unchanged identity really
// means unchanged contents.
//
// Every save first keeps the file it replaces, the last one that parsed, as
// "<hive>.Backup" (a hard link, else a copy); a save may instead keep it with a note added
// (a copy of its own), so that a hive restored from that backup tells that it is older than
// what replaced it. A hive that is damaged (it does not parse,
// is of a newer format, or is larger than any hive can be) is renamed to "<hive>.Bad"
// (".Bad.1" ... when that exists) so that nothing overwrites it, and the backup is loaded
// in its place and written as the hive; a missing hive with a backup beside it is restored
// the same way. With no usable backup the hive starts empty. Each of these steps is an
// incident, told to the handler (or printed on stderr without one) and kept in LastError.
// A file that cannot be opened or read at all is left where it is and every operation on
// it fails.
//
// A save that never ended (its process killed between the temporary "<hive>.tmp.XXXXXX" and
// its rename) leaves its temporary behind. The first load or write of a hive in a process
// removes such temporaries while it holds the writers' lock, under which every save makes
// and renames its own, so no save that is still under way loses its file. A reader does not
// wait for the lock for this: when a writer holds it, a later load or write sweeps.
class HiveStore {
 public:
  // Calls `read` with the current contents. kError when the hive cannot be read.
  static RegStatus Read(const HiveSpec& spec, const std::function<RegStatus(const Hive&)>& read);

  // Re-reads the hive under the lock, lets `change` edit it and saves it when `change`
  // returns true. False when the hive could not be read or saved (LastError says why);
  // `changed` (optional) tells whether `change` made a change. With `noteInBackup`, the
  // backup this save keeps is the replaced file's tree as `noteInBackup` edits it; when that
  // backup cannot be written, nothing is saved.
  static bool Write(const HiveSpec& spec, const std::function<bool(Hive*)>& change, bool* changed = nullptr,
                    const std::function<void(Hive*)>& noteInBackup = {});

  // Where incidents go; empty: to stderr. Called on the thread that met the damage, after
  // the store has let go of its locks, so the handler may use the registry.
  static void SetIncidentHandler(HiveIncidentHandler handler);

  // The largest hive file that is read; anything larger is damage.
  static constexpr long long kMaxHiveBytes = 64ll * 1024 * 1024;

  // The calling thread's text of its last failure.
  static std::string LastError();
  static void SetLastError(std::string text);
};

}  // namespace tz
