// A manager or monitor source that reaches for the link engine's service host instead of
// speaking to the engine it runs. Built with the program's own flags, it must not compile.
#include "LNM/service/ServiceHost.h"

bool HasHost(const CServiceHost* host) {
  return host != nullptr;
}
