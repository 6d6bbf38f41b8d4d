// Writes <count> DWORD values "<prefix><i>" = i into HKEY_LOCAL_MACHINE\<key>, each as its
// own write, and exits 0 when every write succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s KEY PREFIX COUNT\n", argv[0]);
    return 2;
  }
  const std::string key = argv[1];
  const std::string prefix = argv[2];
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    if (!tz::Registry::SetDword(tz::RegRoot::kLocalMachine, key, prefix + std::to_string(i),
                                static_cast<uint32_t>(i))) {
      std::fprintf(stderr, "write %d failed: %s\n", i, tz::Registry::LastError().c_str());
      return 1;
    }
  }
  return 0;
}
