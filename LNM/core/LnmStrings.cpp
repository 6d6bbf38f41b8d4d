/*
 * Hands the engine's user-visible texts to the shared string table under their numeric ids.
 * Register has to run before a text is looked up by its id.
 */
#include "LNM/core/LnmStrings.h"

#include "platform/core/StringTable.h"

namespace lnm_strings {

void Register() {
  // Static storage keeps the entries in place after Register returns. The placeholders, %d for the
  // port and %s for the version, must keep matching the arguments that the texts are formatted
  // with.
  static const tz::StringEntry kEntries[] = {
      {kMonitorListenFailed,
       "Unable to open configuration listen socket on port %d.\n\nThe LNM Engine will continue to function, "
       "but "
       "will not be able\nto be configured using the LNM Client.\n\nAnother copy of the LNM Engine may be "
       "running or the\nport number may already be in use.\n\nPlease close any running copy of the LNM "
       "Engine "
       "or try\nusing a different port number."},
      {kAppTitle, "Linkwatch Engine\nLinkwatch Engine"},
      {kSheetCaption, "LNM Engine Properties"},
      {kLegalNotice,
       "Warning: this program is protected by copyright law and international treaties. Copying or "
       "passing on this program or any part of it without permission may be punished under civil and "
       "criminal law."},
      {kAboutItem, "&About..."},
      {kAnyAddress, "Any IP Address"},
      {kInvalidAddress, "Invalid IP address.  Please enter an\nIP address in the form of 198.168.0.1."},
      {kVersionFormat, "Version %s"},
  };
  tz::RegisterStrings(kEntries);
}

}  // namespace lnm_strings
