// Writes the link engine service's unit as the package installs it: the text that
// "LNMNT -install" writes, for the installed program and the machine folder it would find.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "LNM/service/ServiceHost.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tz_lnmnt_unit PROGRAM MACHINE_DIR OUTPUT\n");
    return 2;
  }
  // The unit carries these over from the environment of whoever installs it; the builder's
  // own have no place in a package.
  for (const char* name : {"TZ_MACHINE_DIR", "TZ_USER_DIR", "TZ_NAMESPACE"}) unsetenv(name);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << CServiceHost::UnitText(argv[1], argv[2], std::string());
  out.close();
  if (!out) {
    std::fprintf(stderr, "tz_lnmnt_unit: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
