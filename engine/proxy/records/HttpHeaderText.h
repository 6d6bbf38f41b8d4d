#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Functions on the raw text of HTTP header blocks, shared by the proxy path, the cache and
// the engine's internal clients. A header block is the bytes from the start of a message up
// to and including its first blank line; a buffer handed to these functions may carry body
// bytes after it.
//
// Field names are matched only at the start of a header line (after a carriage return or a
// line feed), with case ignored, and only inside the header block, so a name inside another
// field's name ("X-Forwarded-Host:" is not "Host:"), inside a value or in the body is never
// taken for the field. A buffer with no blank line yet is searched in its first
// kMaxHeaderBlockBytes.

// The longest request header block the proxy accepts; a longer one is refused (400).
constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;

// Content classes: each text found (case sensitive) in the "Content-type:" value sets its
// bit; a type that holds none of them is kContentOther; no such field gives 0.
constexpr uint32_t kContentHtml = 0x1;                // "html"
constexpr uint32_t kContentImage = 0x2;               // "image"
constexpr uint32_t kContentCss = 0x4;                 // "css"
constexpr uint32_t kContentBasic = 0x8;               // "basic"
constexpr uint32_t kContentPlain = 0x10;              // "plain"
constexpr uint32_t kContentQuicktime = 0x20;          // "quicktime"
constexpr uint32_t kContentJava = 0x1000000;          // "java/"
constexpr uint32_t kContentVideo = 0x2000000;         // "video/"
constexpr uint32_t kContentText = 0x10000000;         // "text/"
constexpr uint32_t kContentAudio = 0x20000000;        // "audio/"
constexpr uint32_t kContentApplication = 0x40000000;  // "application/"
constexpr uint32_t kContentOther = 0x80000000;
constexpr uint32_t kContentHtmlOrText = kContentText | kContentHtml;

// The private request fields by which the engine's own fetchers mark their requests. They
// are read only from the engine's internal connections, and removed from every request
// before it goes upstream.
constexpr std::string_view kPrecacheDepthField = "Tz-Precache-Depth:";
constexpr std::string_view kPrecacheClientField = "Tz-Precache-Client:";
constexpr std::string_view kPrecacheMaxDepthField = "Tz-Precache-MaxDepth:";
constexpr std::string_view kScheduleTimeField = "Tz-Schedule-Time:";
constexpr std::string_view kSchedulerItemField = "Tz-Scheduler-Item:";
constexpr std::string_view kDontStoreField = "Tz-Dont-Store-to-Cache:";

// The first position of `text` in `buffer`, case ignored (ASCII); -1 when absent. An empty
// text is found at 0.
std::ptrdiff_t FindNoCase(std::string_view buffer, std::string_view text);

// The offset just after the first blank line: the smallest end over the first occurrences
// of "\r\n\r\n", "\n\r\n\r", "\n\n" and "\r\r"; -1 when the buffer holds none. The
// separator's length goes to `separatorLength` when one is found and it is given.
std::ptrdiff_t FindHeaderEnd(std::string_view buffer, size_t* separatorLength = nullptr);

// The index of the first carriage return or line feed; -1 when none.
std::ptrdiff_t FindLineEnd(std::string_view text);
// The same from `from` on, npos when none. (A search for either of two bytes that asks the
// library's find_first_of costs a call per byte of the text.)
size_t FindLineBreak(std::string_view text, size_t from = 0);

// The part of `buffer` that fields are searched in: the header block, or the first
// kMaxHeaderBlockBytes when it has no blank line.
std::string_view HeaderFieldArea(std::string_view buffer);
// The same for a buffer whose FindHeaderEnd is known already.
std::string_view HeaderFieldArea(std::string_view buffer, std::ptrdiff_t headerEnd);

// The value of the header field `name` (given with its colon, e.g. "Host:"): the first line
// that begins with the name; the value starts after the colon and the blanks that follow it
// and ends before the line end. Returns false, leaving `value` empty, when no line has it.
bool GetFieldValue(std::string_view name, std::string_view block, std::string* value);
// The same on an area that HeaderFieldArea has cut already, for callers that read many
// fields of one block.
bool GetFieldValueInArea(std::string_view name, std::string_view area, std::string* value);

// The field lines of a header area (HeaderFieldArea's), split once for a reader of many
// fields of one block: each lookup walks the lines instead of the bytes, with the answers
// of GetFieldValueInArea.
class CHeaderFieldLines {
 public:
  explicit CHeaderFieldLines(std::string_view area);
  bool Get(std::string_view name, std::string* value) const;

 private:
  // A block with more lines is read as GetFieldValueInArea reads it.
  static constexpr size_t kMaxLines = 64;
  std::string_view m_area;
  std::array<std::string_view, kMaxLines> m_lines;
  // Where each line's first colon is (npos: none), so that a name that ends with its colon
  // is compared only with the lines whose name is as long.
  std::array<size_t, kMaxLines> m_colons;
  size_t m_count = 0;
  bool m_overflow = false;
};

// The content class of the block's "Content-type:" field (see kContent*); its value goes to
// `typeText` when given (empty without the field). Kept though the request path classifies
// the value it has read already (ClassifyContentTypeValue); this is the form for a block.
uint32_t ClassifyContentType(std::string_view block, std::string* typeText = nullptr);
// The content class of a "Content-type:" value.
uint32_t ClassifyContentTypeValue(std::string_view type);

// The status code of a block that begins with "HTTP/" or "http/": the number after the first
// blank of the first line. -1 for any other block, for a code of 100 or less and for a code
// that cannot be read.
int32_t GetStatus(std::string_view block);
inline bool IsStatus200(std::string_view block) {
  return GetStatus(block) == 200;
}
inline bool IsStatus404(std::string_view block) {
  return GetStatus(block) == 404;
}
inline bool IsStatus301(std::string_view block) {
  return GetStatus(block) == 301;
}

// Removes every header line that begins with `name` (case ignored) from the block's header
// part, each through its line end ("\r\n", "\n" or "\r"); a line with no line end after it
// cuts the block where the name began. Body bytes are never touched. Returns the number of
// bytes removed.
size_t RemoveHeaderLine(std::string_view name, std::string& block);

// The leading decimal number of a field value, after blanks and an optional sign; false
// when there are no digits or the number does not fit 62 bits.
bool ReadDecimal(std::string_view text, int64_t* value);

// ASCII case folding and blank trimming (blanks, tabs, carriage returns, line feeds).
std::string ToLowerAscii(std::string_view text);
std::string_view TrimBlanks(std::string_view text);
