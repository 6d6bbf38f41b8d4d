/*
 * Builds and parses the payloads that carry records. Both builders share one header writer; on the
 * way in, ReadInto has Locate find the handle and body, then lets the record decode itself. The
 * views handed out point into the payload and must not outlive it.
 */
#include "common/records/ObjectMessage.h"

#include <charconv>

#include "platform/archive/Archive.h"

namespace {

std::string HeaderText(int code, uint32_t handle, char mark, std::string_view className) {
  std::string text = std::to_string(code);
  text += ' ';
  text += std::to_string(handle);
  text += ' ';
  text += mark;
  text += ' ';
  text += className;
  // Locate accepts a class name only when a blank follows it, so this last blank is required.
  text += ' ';
  return text;
}

}  // namespace

std::string CObjectMessage::Build(int code, const CTzObject& record, char mark) {
  std::string payload = HeaderText(code, record.GetObjectId(), mark, record.GetClassName());
  payload += '\0';
  payload += record.ToBytes();
  return payload;
}

std::string CObjectMessage::BuildDeletion(int code, uint32_t handle, std::string_view className) {
  std::string payload = HeaderText(code, handle, '-', className);
  payload += '\0';
  return payload;
}

std::string_view CObjectMessage::Header(std::string_view payload) {
  return payload.substr(0, payload.find('\0'));
}

bool CObjectMessage::Locate(std::string_view payload, std::string_view className, uint32_t* handle,
                            std::string_view* body) {
  if (className.empty()) return false;
  const std::string_view header = Header(payload);
  size_t at = std::string_view::npos;
  // A rejected hit moves the search on by one character, so a later whole word is still found.
  for (size_t from = 0; (from = header.find(className, from)) != std::string_view::npos; ++from) {
    const size_t end = from + className.size();
    // A whole word: "CSite" must not be found inside "CFilterSite".
    if ((from == 0 || header[from - 1] == ' ') && end < header.size() && header[end] == ' ') {
      at = from;
      break;
    }
  }
  if (at == std::string_view::npos) return false;

  uint32_t id = 0;
  const size_t firstBlank = header.find(' ');
  // In "16 42 + CSite " the first blank is at 2 and the name at 8, so 42 is read. In "CSite " the
  // blank follows the name and the handle stays 0.
  if (firstBlank < at) {
    const char* digits = header.data() + firstBlank + 1;
    uint32_t parsed = 0;
    const auto result = std::from_chars(digits, header.data() + header.size(), parsed);
    // Text without leading digits, or a number above 32 bits, also leaves 0.
    if (result.ec == std::errc()) id = parsed;
  }
  if (handle != nullptr) *handle = id;
  if (body != nullptr) {
    *body = header.size() < payload.size() ? payload.substr(header.size() + 1) : std::string_view();
  }
  return true;
}

bool CObjectMessage::ReadInto(CTzObject& record, std::string_view payload) {
  uint32_t handle = 0;
  std::string_view body;
  if (!Locate(payload, record.GetClassName(), &handle, &body)) return false;
  // A decoding error becomes false, and Receive then drops the record, however far it was filled.
  try {
    record.FromMessage(body, handle);
  } catch (const tz::ArchiveError&) {
    return false;
  }
  return true;
}
