// A manager source that reaches for the engine's own string ids. The manager has its own
// string table and meets the engine only over the configuration protocol: built with the
// manager's own flags, it must not compile.
#include "TzOrrery/frame/MainFrame.h"
#include "engine/seams/EngineStrings.h"

int FirstEngineText() {
  return engine_strings::kUnableToAccept;
}
