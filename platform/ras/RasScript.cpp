/*
 * Turns the text of a dial-up script into a RasScript: error texts first, then named entries with
 * their stored values, their flags and the dials they play. ReadRasScriptText loads a file under a
 * size limit, ParseRasScriptFile parses such text and puts the path before an error, and
 * ParseRasScript walks the lines itself. Each "dial" line goes through ParseDial, which uses the
 * entry's step time as it stands at that line, so the order of lines matters. The first bad line
 * ends the parse and leaves the script empty.
 */
#include "platform/ras/RasScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tz {
namespace {

// The result is a view into the caller's text. Stripping '\r' lets files with CRLF line ends parse
// like the others.
std::string_view Trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseNumber(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be digits that fit 32 bits: "12x" fails, though *value has by then been
  // set to 12. Callers must not use the value after a false.
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// "word" or "word@delay".
bool SplitDelay(std::string_view word, std::string_view* head, uint32_t* delayMs, uint32_t defaultMs) {
  // Without an '@', npos makes the head the whole word. "1@250" gives head "1" and 250 ms, while
  // "1@" fails because the number is empty.
  const size_t at = word.find('@');
  *head = word.substr(0, at);
  *delayMs = defaultMs;
  if (at == std::string_view::npos) return true;
  return ParseNumber(word.substr(at + 1), delayMs) && *delayMs <= kRasScriptMaxDelayMs;
}

bool ParseDial(std::string_view text, uint32_t stepMs, RasScriptDial* dial, std::string* why) {
  std::vector<std::string_view> words = Words(text);
  // A shorthand only when it is the sole word; beside others, or as "busy@100", it ends up as an
  // unknown word.
  if (words.size() == 1 && words[0] == "busy") {
    for (const uint32_t state : {0u, 1u, 2u}) dial->steps.push_back({state, stepMs});
    dial->end = RasScriptDial::End::kError;
    dial->error = kRasErrorLineBusy;
    dial->endDelayMs = stepMs;
    return true;
  }
  bool ended = false;
  for (const std::string_view word : words) {
    // Tested before the word is looked at, so "connected 3" fails at the 3 whatever it means.
    if (ended) {
      *why = "nothing may follow the end of a dial";
      return false;
    }
    std::string_view head;
    uint32_t delayMs = 0;
    if (!SplitDelay(word, &head, &delayMs, stepMs)) {
      *why = "bad delay in '" + std::string(word) + "'";
      return false;
    }
    uint32_t number = 0;
    if (head == "connected") {
      dial->end = RasScriptDial::End::kConnected;
      dial->endDelayMs = delayMs;
      ended = true;
    } else if (head == "hold") {
      dial->end = RasScriptDial::End::kHold;
      ended = true;
    } else if (head.substr(0, 6) == "error:") {
      if (!ParseNumber(head.substr(6), &number) || number == 0) {
        *why = "bad error number in '" + std::string(word) + "'";
        return false;
      }
      dial->end = RasScriptDial::End::kError;
      dial->error = number;
      dial->endDelayMs = delayMs;
      ended = true;
    } else if (ParseNumber(head, &number) && (number & kRasStateDoneBit) == 0) {
      // Only numbers without the done bit get here; one that carries it is refused as an unknown
      // word, since the end has words of its own.
      if (dial->steps.size() >= kRasScriptMaxSteps) {
        *why = "too many states";
        return false;
      }
      dial->steps.push_back({number, delayMs});
    } else {
      *why = "unknown word '" + std::string(word) + "'";
      return false;
    }
  }
  // A line of states alone connects after one more step: with a step of 100, "0 1@50" gives state
  // 0 with 100 ms, state 1 with 50 ms, then connected with 100 ms.
  if (!ended) {
    dial->end = RasScriptDial::End::kConnected;
    dial->endDelayMs = stepMs;
  }
  return true;
}

bool ParseFlag(std::string_view text, bool* flag) {
  if (text == "1" || text == "yes" || text == "true") {
    *flag = true;
  } else if (text == "0" || text == "no" || text == "false") {
    *flag = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseRasScript(std::string_view text, RasScript* script, std::string* error) {
  *script = RasScript();
  if (text.size() > kRasScriptMaxBytes) {
    *error = "the script is larger than " + std::to_string(kRasScriptMaxBytes) + " bytes";
    return false;
  }
  RasScriptEntry* entry = nullptr;
  size_t lineNumber = 0;
  std::string why;
  size_t pos = 0;
  // With <= a text that ends in '\n' yields one last empty line, which is skipped; pos then
  // becomes size + 1 and the loop stops.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    // Clearing the script also destroys what `entry` points to, so each use must return at once.
    const auto fail = [&](const std::string& reason) {
      *error = "line " + std::to_string(lineNumber) + ": " + reason;
      *script = RasScript();
      return false;
    };
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line.front() == '[') {
      if (line.back() != ']' || line.substr(0, 7) != "[entry ") return fail("a section must be [entry NAME]");
      // The prefix and the ']' together take 8 characters, so the length cannot wrap: "[entry
      // home]" has 12, which leaves 4 for the name.
      const std::string name(Trim(line.substr(7, line.size() - 8)));
      if (name.empty()) return fail("an entry needs a name");
      for (const RasScriptEntry& other : script->entries) {
        if (other.name == name) return fail("entry '" + name + "' appears twice");
      }
      if (script->entries.size() >= kRasScriptMaxEntries) return fail("too many entries");
      script->entries.emplace_back();
      // Taken again after each append, because growth may move the entries.
      entry = &script->entries.back();
      entry->name = name;
      entry->stored.entryName = name;
      continue;
    }

    // Splits at the first '=', so a value may itself contain one.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected NAME = VALUE");
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));

    if (entry == nullptr) {
      uint32_t number = 0;
      if (key.substr(0, 6) != "error " || !ParseNumber(Trim(key.substr(6)), &number))
        return fail("before the first entry only 'error N = TEXT' lines may stand");
      // A repeated number replaces the earlier text, unlike a repeated entry name, which is an
      // error.
      script->errorTexts[number] = std::string(value);
      continue;
    }
    if (key == "user") {
      entry->stored.userName = value;
    } else if (key == "password") {
      entry->stored.password = value;
    } else if (key == "domain") {
      entry->stored.domain = value;
    } else if (key == "callback") {
      entry->stored.callbackNumber = value;
    } else if (key == "accepts") {
      // Set by the presence of the line, whatever value it gives.
      entry->checksPassword = true;
      entry->acceptedPassword = value;
    } else if (key == "phone") {
      entry->stored.phoneNumber = value;
    } else if (key == "up") {
      if (!ParseFlag(value, &entry->up)) return fail("'up' takes 0 or 1");
    } else if (key == "step") {
      // Affects only the dial lines below it; those already parsed keep their delays.
      if (!ParseNumber(value, &entry->stepMs) || entry->stepMs > kRasScriptMaxDelayMs)
        return fail("'step' takes milliseconds up to " + std::to_string(kRasScriptMaxDelayMs));
    } else if (key == "dial") {
      if (entry->dials.size() >= kRasScriptMaxDials) return fail("too many dial lines");
      RasScriptDial dial;
      if (!ParseDial(value, entry->stepMs, &dial, &why)) return fail(why);
      entry->dials.push_back(std::move(dial));
    } else {
      return fail("unknown name '" + std::string(key) + "'");
    }
  }
  return true;
}

// A failure midway leaves in `text` what was read before it, so the content counts only after
// true.
bool ReadRasScriptText(const std::string& path, std::string* text, std::string* error) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    // Checked before appending, so `text` stays within the limit; a file of exactly that size
    // passes.
    if (text->size() + static_cast<size_t>(got) > kRasScriptMaxBytes) {
      *error = path + ": larger than " + std::to_string(kRasScriptMaxBytes) + " bytes";
      ::close(fd);
      return false;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

bool ParseRasScriptFile(const std::string& path, std::string_view text, RasScript* script,
                        std::string* error) {
  if (!ParseRasScript(text, script, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace tz
