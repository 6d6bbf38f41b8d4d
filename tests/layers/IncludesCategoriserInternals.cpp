// A manager or monitor source that reaches into the categoriser's service record instead of
// leaving categories to the engine, which loads the categoriser through its C interface.
// Built with the program's own flags, it must not compile.
#include "urlgrade/Service.h"

bool IsService(const UgService* service) {
  return service != nullptr;
}
