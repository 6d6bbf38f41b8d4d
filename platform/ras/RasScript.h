#pragma once

#include "platform/ras/RasScope.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ras/RasService.h"

namespace tz {

// The description of a scripted dial-up service: its phone book with the credentials it
// stores, and for each entry what its dials do. The text form, line by line ('#' or ';'
// starts a comment line; blanks around names and values do not count):
//
//   error 700 = The modem made a strange noise.   (a text for an error number)
//   [entry Office ISP]                            (a phone-book entry; the name as written)
//   user = jo                                     (the stored credentials)
//   password = secret
//   domain = WORK
//   callback = 5551234
//   phone = 5550000
//   accepts = secret       (the remote end takes only this password: a dial with another one
//                           plays its states and then ends with error 691)
//   up = 1                 (the entry is connected before anything dials: another program did)
//   step = 20              (milliseconds between two reports, for the dial lines below; 10)
//   dial = 0 1 2 3 connected          (the first dial: states in turn, then up)
//   dial = 0 1 2@500 error:678        (the second: a state after 500 ms, then error 678)
//   dial = busy                       (the same as 0 1 2 error:676)
//   dial = 0 1 17 hold                (reports state 17, then nothing until hung up)
//
// Dials use the dial lines in order; after the last one, the last one repeats; an entry
// without dial lines connects at once. A line whose last word is a state ends connected.
// The service reads the file again at each dial and each listing of the phone book, so an
// edit takes effect at the next dial, without a restart (see ScriptedRas.h).
struct RasScriptStep {
  uint32_t state = 0;
  uint32_t delayMs = 0;  // before this report
};

struct RasScriptDial {
  enum class End { kConnected, kError, kHold };
  std::vector<RasScriptStep> steps;
  End end = End::kConnected;
  uint32_t error = 0;  // kError
  uint32_t endDelayMs = 0;
};

struct RasScriptEntry {
  std::string name;
  RasDialParams stored;  // entry name, phone, call-back number and credentials
  bool checksPassword = false;
  std::string acceptedPassword;  // when checksPassword
  bool up = false;
  uint32_t stepMs = 10;
  std::vector<RasScriptDial> dials;
};

struct RasScript {
  std::vector<RasScriptEntry> entries;
  std::map<uint32_t, std::string> errorTexts;
};

// Bounds that keep a damaged file from costing much.
inline constexpr size_t kRasScriptMaxBytes = 256 * 1024;
inline constexpr size_t kRasScriptMaxEntries = 256;
inline constexpr size_t kRasScriptMaxDials = 64;
inline constexpr size_t kRasScriptMaxSteps = 64;
inline constexpr uint32_t kRasScriptMaxDelayMs = 600000;

// False, with the line and reason in *error, when the text is not a valid script.
bool ParseRasScript(std::string_view text, RasScript* script, std::string* error);
// The file's text (at most kRasScriptMaxBytes), and its parse with the file named in the
// error ("PATH: line N: REASON").
bool ReadRasScriptText(const std::string& path, std::string* text, std::string* error);
bool ParseRasScriptFile(const std::string& path, std::string_view text, RasScript* script,
                        std::string* error);

}  // namespace tz
