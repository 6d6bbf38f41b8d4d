/*
 * Hands the engine's message texts to the process-wide string table under the ids that LoadString
 * is later asked for, so Register has to run before the first such lookup.
 */
#include "LNM/LnmStrings.h"

#include "platform/core/StringTable.h"

namespace lnm_strings {

void Register() {
  static const tz::StringEntry kEntries[] = {
      {kMonitorListenFailed,
       "Unable to open configuration listen socket on port %d.\n\nThe LNM Engine will continue to function, "
       "but "
       "will not be able\nto be configured using the LNM Client.\n\nAnother copy of the LNM Engine may be "
       "running or the\nport number may already be in use.\n\nPlease close any running copy of the LNM "
       "Engine "
       "or try\nusing a different port number."},
      {kAppTitle, "Linkwatch Engine\nLinkwatch Engine"},
  };
  // The array is static, so its entries outlive this call.
  tz::RegisterStrings(kEntries);
}

}  // namespace lnm_strings
