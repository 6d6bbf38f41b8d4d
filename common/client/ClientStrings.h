#pragma once

#include "common/client/ClientScope.h"

#include <cstdint>

// The string ids that the client end shows: the program's name (the caption of its boxes)
// and the warnings of a connection that failed or was lost. Every program that links the
// client end registers its texts under these ids in its string table.
namespace client_strings {

enum : uint32_t {
  kAppName = 161,
  kUnableToConnect = 4001,
  kConnectionClosed = 4002,
};

}  // namespace client_strings
