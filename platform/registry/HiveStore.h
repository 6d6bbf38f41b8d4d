#pragma once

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
// A file that does not parse is renamed to "<hive>.Bad" (".Bad.1" ... when that exists),
// reported on stderr and in LastError, and the hive starts empty; a file of a newer format
// is left alone and every operation on it fails.
class HiveStore {
 public:
  // Calls `read` with the current contents. kError when the hive cannot be read.
  static RegStatus Read(const HiveSpec& spec, const std::function<RegStatus(const Hive&)>& read);

  // Re-reads the hive under the lock, lets `change` edit it and saves it when `change`
  // returns true. False when the hive could not be read or saved (LastError says why);
  // `changed` (optional) tells whether `change` made a change.
  static bool Write(const HiveSpec& spec, const std::function<bool(Hive*)>& change, bool* changed = nullptr);

  // The calling thread's text of its last failure.
  static std::string LastError();
  static void SetLastError(std::string text);
};

}  // namespace tz
