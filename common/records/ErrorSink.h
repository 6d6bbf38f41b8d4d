#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

// The kinds of error that a deliverable reports to its host (the code and text go with them).
enum ErrorKind : int32_t {
  kErrorListenSocket = 0,  // a listening socket was created, or listens
  kErrorArchive = 1,       // a list file's bytes, or the .Bad/.Backup recovery
  kErrorCannotListen = 2,  // a listening socket could not listen
  kErrorCannotCreateListen = 3,
  kErrorCannotAccept = 4,
  kErrorCannotCreateServer = 5,
  kErrorCannotConnectServer = 6,
  kErrorFile = 9,      // a file could not be read or written; the code is its cause
  kErrorDiskFull = 10  // reported right after kErrorFile when the cause was a full disk
};

// Where the shared helpers send their error reports. The application object implements it
// and forwards to the host's error callback under its callback lock.
class CErrorSink {
 public:
  virtual ~CErrorSink() = default;

  virtual void ReportError(int32_t kind, int32_t code, const std::string& text) = 0;

  // A save ran out of disk space: called between the kErrorFile and the kErrorDiskFull
  // report, so that the engine can stop the fetches that would fill the disk further.
  virtual void OnDiskFull() {}
};
