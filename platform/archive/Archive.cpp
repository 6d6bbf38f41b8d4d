/*
 * Turns numbers, texts, lists and object tags into little-endian bytes and back, over one byte
 * string that serves as write buffer or as loaded data. Writes run through Append, which checks
 * the direction and, for a file, flushes once the buffer holds 64 KiB; reads run through Need,
 * which checks the direction and the bytes left before the position moves. A file to load is read
 * whole and closed at once, so only a storing file keeps a descriptor, and its last bytes are
 * written by Close or the destructor.
 */
#include "platform/archive/Archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace tz {
namespace {

// The 16-bit tags: 0xFFFF opens a new class, a set top bit carries a class index up to 0x7FFE, and
// 0x7FFF announces a 32-bit tag.
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
// File stores are written out in pieces of this size.
constexpr size_t kFileBufferSize = 64 * 1024;

// One field of a symmetric pass: written by `write` while storing, read by `read` while
// loading.
template <class Field, class Write, class Read>
void IoBy(Archive& ar, Field& field, Write write, Read read) {
  if (ar.IsStoring()) {
    (ar.*write)(field);
  } else {
    // Assigned only after the read returns, so a read that throws leaves the field as it was.
    field = (ar.*read)();
  }
}

// Takes the error number as an argument because building the text could change errno.
std::string FileMessage(const char* action, const std::string& path, int errorNumber) {
  return std::string(action) + " " + path + ": " + std::strerror(errorNumber);
}

}  // namespace

ArchiveError::ArchiveError(Kind kind, const std::string& what, int errorNumber)
    : std::runtime_error(what), m_kind(kind), m_errno(errorNumber) {}

Archive::Archive() = default;

Archive::Archive(std::string_view bytes) : m_storing(false), m_bytes(bytes) {}

// RequireStoring recognises a closed file by its path without a descriptor, so a storing file
// archive needs a non-empty path.
Archive::Archive(bool storing, int fd, std::string path)
    : m_storing(storing), m_fd(fd), m_path(std::move(path)) {}

Archive Archive::CreateFile(const std::string& path) {
  // O_TRUNC drops the old content right here, before anything new is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot create", path, err), err);
  }
  return Archive(true, fd, path);
}

Archive Archive::OpenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot open", path, err), err);
  }
  // No descriptor is handed over, since the file is closed below; Close then has nothing to do.
  Archive ar(false, -1, path);
  struct stat st {};
  // The size only saves reallocations. The loop reads until end of file, so a pipe or a file that
  // grows meanwhile is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    ar.m_bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char chunk[kFileBufferSize];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot read", path, err), err);
    }
    if (got == 0) break;
    ar.m_bytes.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return ar;
}

// Leaves -1 behind in the source, so that only one of the two archives closes the descriptor.
Archive::Archive(Archive&& other) noexcept
    : m_storing(other.m_storing),
      m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_bytes(std::move(other.m_bytes)),
      m_pos(std::exchange(other.m_pos, 0)),
      m_nextIndex(std::exchange(other.m_nextIndex, 1)),
      m_storedClasses(std::move(other.m_storedClasses)),
      m_loadedClasses(std::move(other.m_loadedClasses)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    // The file held so far is flushed and closed before its descriptor is overwritten; an error in
    // doing so is lost.
    CloseQuietly();
    m_storing = other.m_storing;
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    m_bytes = std::move(other.m_bytes);
    m_pos = std::exchange(other.m_pos, 0);
    m_nextIndex = std::exchange(other.m_nextIndex, 1);
    m_storedClasses = std::move(other.m_storedClasses);
    m_loadedClasses = std::move(other.m_loadedClasses);
  }
  return *this;
}

Archive::~Archive() {
  CloseQuietly();
}

// The destructor and the noexcept move assignment come through here, where an escaping exception
// would end the process.
void Archive::CloseQuietly() noexcept {
  if (m_fd < 0) return;
  try {
    Close();
  } catch (const ArchiveError&) {
    // Nobody asked; the caller that cares calls Close() itself.
  }
}

void Archive::FlushBuffer() {
  size_t done = 0;
  while (done < m_bytes.size()) {
    // A write may take fewer bytes than offered: if 40000 of 65536 go out, the next round offers
    // the remaining 25536.
    const ssize_t wrote = ::write(m_fd, m_bytes.data() + done, m_bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot write", m_path, err), err);
    }
    done += static_cast<size_t>(wrote);
  }
  m_bytes.clear();
}

void Archive::Close() {
  if (m_fd < 0) return;
  const int fd = m_fd;
  try {
    FlushBuffer();
  } catch (const ArchiveError&) {
    // Marked closed and emptied before the rethrow, so the destructor neither repeats the failed
    // flush nor closes the descriptor a second time.
    m_fd = -1;
    m_bytes.clear();
    ::close(fd);
    throw;
  }
  // Given up before fsync and close can fail: the number may be reused by another open, and a
  // later Close must not hit that file.
  m_fd = -1;
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot sync", m_path, err), err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    throw ArchiveError(ArchiveError::Kind::kFile, FileMessage("cannot close", m_path, err), err);
  }
}

void Archive::RequireStoring() const {
  if (!m_storing) throw ArchiveError(ArchiveError::Kind::kMisuse, "write to an archive that loads");
  // A memory archive has an empty path and so never counts as closed.
  if (!m_path.empty() && m_fd < 0) {
    throw ArchiveError(ArchiveError::Kind::kMisuse, "write to a closed archive " + m_path);
  }
}

void Archive::RequireLoading() const {
  if (m_storing) throw ArchiveError(ArchiveError::Kind::kMisuse, "read from an archive that stores");
}

void Archive::Need(size_t size) const {
  RequireLoading();
  // Compared with the bytes left, not added to the position, so a huge size cannot wrap around and
  // pass.
  if (size > GetBytesLeft()) {
    throw ArchiveError(ArchiveError::Kind::kEndOfData,
                       "archive ends early: " + std::to_string(size) + " bytes wanted at offset " +
                           std::to_string(m_pos) + ", " + std::to_string(GetBytesLeft()) + " left");
  }
}

void Archive::Append(const void* data, size_t size) {
  RequireStoring();
  m_bytes.append(static_cast<const char*>(data), size);
  // The buffer is flushed whole once it reaches the limit, and one large piece can take it well
  // past that. A memory archive has no descriptor and keeps everything.
  if (m_fd >= 0 && m_bytes.size() >= kFileBufferSize) FlushBuffer();
}

template <class T>
void Archive::WriteLittle(T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting is done on the unsigned form, so negative numbers go out as two's complement: -2 as
  // int16_t becomes FE FF.
  U bits = static_cast<U>(value);
  unsigned char out[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<unsigned char>(bits & 0xFFu);
    bits = static_cast<U>(bits >> 8);
  }
  Append(out, sizeof out);
}

template <class T>
T Archive::ReadLittle() {
  using U = std::make_unsigned_t<T>;
  // Checked before the pointer is formed; on a throw the position has not moved.
  Need(sizeof(T));
  const auto* in = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_pos);
  uint32_t bits = 0;
  // The first byte is the lowest: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. The 32-bit accumulator
  // limits this to types of at most four bytes.
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
  m_pos += sizeof(T);
  // Narrowed to the unsigned type of the same width first, so that a single byte FF reads as -1
  // for int8_t and not as 255.
  return static_cast<T>(static_cast<U>(bits));
}

void Archive::WriteInt8(int8_t value) {
  WriteLittle(value);
}
void Archive::WriteUInt8(uint8_t value) {
  WriteLittle(value);
}
void Archive::WriteInt16(int16_t value) {
  WriteLittle(value);
}
void Archive::WriteUInt16(uint16_t value) {
  WriteLittle(value);
}
void Archive::WriteInt32(int32_t value) {
  WriteLittle(value);
}
void Archive::WriteUInt32(uint32_t value) {
  WriteLittle(value);
}
int8_t Archive::ReadInt8() {
  return ReadLittle<int8_t>();
}
uint8_t Archive::ReadUInt8() {
  return ReadLittle<uint8_t>();
}
int16_t Archive::ReadInt16() {
  return ReadLittle<int16_t>();
}
uint16_t Archive::ReadUInt16() {
  return ReadLittle<uint16_t>();
}
int32_t Archive::ReadInt32() {
  return ReadLittle<int32_t>();
}
uint32_t Archive::ReadUInt32() {
  return ReadLittle<uint32_t>();
}

void Archive::WriteBool(bool value) {
  WriteUInt32(value ? 1u : 0u);
}
bool Archive::ReadBool() {
  return ReadUInt32() != 0;
}

void Archive::WriteString(std::string_view text) {
  const size_t size = text.size();
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw ArchiveError(ArchiveError::Kind::kMisuse, "text too long for an archive");
  }
  // Checked here as well, so that no prefix is started on an archive that cannot take the text.
  RequireStoring();
  // 0xFF is the escape to the longer forms, so one byte holds at most 254. A text of 300 bytes
  // starts FF 2C 01.
  if (size < 0xFF) {
    WriteUInt8(static_cast<uint8_t>(size));
  } else if (size < 0xFFFE) {
    WriteUInt8(0xFF);
    WriteUInt16(static_cast<uint16_t>(size));
  } else {
    // Lengths from 0xFFFE up take this form, although only 0xFFFF is the escape that ReadString
    // looks for.
    WriteUInt8(0xFF);
    WriteUInt16(0xFFFF);
    WriteUInt32(static_cast<uint32_t>(size));
  }
  WriteBytes(text);
}

std::string Archive::ReadString() {
  uint32_t size = ReadUInt8();
  if (size == 0xFF) {
    size = ReadUInt16();
    if (size == 0xFFFF) size = ReadUInt32();
  }
  // Tested ahead of ReadBytes so that an impossible length is reported as kBadData, not as
  // kEndOfData. A prefix that is itself cut short still gives kEndOfData.
  if (size > GetBytesLeft()) {
    throw ArchiveError(ArchiveError::Kind::kBadData, "text length " + std::to_string(size) + " at offset " +
                                                         std::to_string(m_pos) + " runs past the end");
  }
  return ReadBytes(size);
}

void Archive::WriteTime(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    seconds = std::numeric_limits<uint32_t>::max();
  }
  WriteUInt32(static_cast<uint32_t>(seconds));
}

// Never negative, and a clamped time does not come back as it was: -5 is stored as 0 and reads as
// 0.
int64_t Archive::ReadTime() {
  return static_cast<int64_t>(ReadUInt32());
}

void Archive::WriteStringList(const std::vector<std::string>& texts) {
  if (texts.size() > std::numeric_limits<uint32_t>::max()) {
    throw ArchiveError(ArchiveError::Kind::kMisuse, "text list too long for an archive");
  }
  WriteUInt32(static_cast<uint32_t>(texts.size()));
  for (const std::string& text : texts) WriteString(text);
}

std::vector<std::string> Archive::ReadStringList() {
  const uint32_t count = ReadUInt32();
  // Every text takes at least its one-byte prefix.
  if (count > GetBytesLeft()) {
    throw ArchiveError(ArchiveError::Kind::kBadData,
                       "text list count " + std::to_string(count) + " exceeds the bytes left");
  }
  std::vector<std::string> texts;
  // The check above bounds this to one entry per byte left. A count that passes can still fail in
  // ReadString, and then the whole list is dropped.
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) texts.push_back(ReadString());
  return texts;
}

void Archive::Io(int32_t& value) {
  IoBy(*this, value, &Archive::WriteInt32, &Archive::ReadInt32);
}
void Archive::Io(uint32_t& value) {
  IoBy(*this, value, &Archive::WriteUInt32, &Archive::ReadUInt32);
}
void Archive::Io(bool& value) {
  IoBy(*this, value, &Archive::WriteBool, &Archive::ReadBool);
}
void Archive::Io(std::string& text) {
  IoBy(*this, text, &Archive::WriteString, &Archive::ReadString);
}
void Archive::Io(std::vector<std::string>& texts) {
  IoBy(*this, texts, &Archive::WriteStringList, &Archive::ReadStringList);
}
void Archive::IoTime(int64_t& seconds) {
  IoBy(*this, seconds, &Archive::WriteTime, &Archive::ReadTime);
}

// The parameter is a local copy: storing leaves it alone, loading overwrites it with the version
// from the bytes, and the caller's constant stays untouched.
uint32_t Archive::IoVersion(uint32_t current) {
  Io(current);
  return current;
}

int32_t Archive::IoVersion(int32_t current) {
  Io(current);
  return current;
}

void Archive::WriteCount(uint32_t count) {
  // 0xFFFF itself must take the long form because it is the escape: 65534 is written as FE FF,
  // 65535 as FF FF FF FF 00 00.
  if (count < 0xFFFF) {
    WriteUInt16(static_cast<uint16_t>(count));
  } else {
    WriteUInt16(0xFFFF);
    WriteUInt32(count);
  }
}

uint32_t Archive::ReadCount(size_t minBytesEach) {
  uint32_t count = ReadUInt16();
  if (count == 0xFFFF) count = ReadUInt32();
  // Dividing avoids a product that could overflow. With 39 bytes left and 4 bytes each, 39 / 4 =
  // 9, so a count of 10 throws. Passing 0 turns the check off, and the caller must then bound the
  // count.
  if (minBytesEach > 0 && count > GetBytesLeft() / minBytesEach) {
    throw ArchiveError(ArchiveError::Kind::kBadData,
                       "count " + std::to_string(count) + " exceeds the bytes left");
  }
  return count;
}

void Archive::WriteBytes(const void* data, size_t size) {
  // Checked here because an empty write never reaches Append, yet must still fail on a loading or
  // closed archive.
  RequireStoring();
  if (size > 0) Append(data, size);
}

void Archive::ReadBytes(void* data, size_t size) {
  Need(size);
  // With size 0 the caller may pass a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(data, m_bytes.data() + m_pos, size);
  m_pos += size;
}

std::string Archive::ReadBytes(size_t size) {
  Need(size);
  std::string out = m_bytes.substr(m_pos, size);
  m_pos += size;
  return out;
}

// The counter must advance exactly as in ReadObjectTag, or later indexes name the wrong class. In
// a fresh archive the first object of class A makes A index 1 and itself 2; a second A writes
// 0x8001 and takes 3; a new class B then gets 4.
void Archive::WriteObjectTag(std::string_view className, uint16_t schema) {
  RequireStoring();
  auto it = m_storedClasses.find(std::string(className));
  if (it == m_storedClasses.end()) {
    // The length field has 16 bits. The test precedes the first write, so a refused name leaves no
    // partial tag behind.
    if (className.size() > 0xFFFF) {
      throw ArchiveError(ArchiveError::Kind::kMisuse, "class name too long for an archive");
    }
    WriteUInt16(kNewClassTag);
    WriteUInt16(schema);
    WriteUInt16(static_cast<uint16_t>(className.size()));
    WriteBytes(className);
    m_storedClasses.emplace(std::string(className), m_nextIndex++);
  } else if (it->second < kBigObjectTag) {
    WriteUInt16(static_cast<uint16_t>(kClassTag | it->second));
  } else {
    WriteUInt16(kBigObjectTag);
    WriteUInt32(kBigClassTag | it->second);
  }
  // The object itself takes the next index.
  ++m_nextIndex;
}

ArchiveObjectTag Archive::ReadObjectTag() {
  // Kept for the error texts, as the position moves on with each part of the tag.
  const size_t tagOffset = m_pos;
  const uint16_t tag = ReadUInt16();
  ArchiveObjectTag result;
  // Must come before the kClassTag test, because 0xFFFF has that top bit set too.
  if (tag == kNewClassTag) {
    result.schema = ReadUInt16();
    const uint16_t nameSize = ReadUInt16();
    if (nameSize > GetBytesLeft()) {
      throw ArchiveError(ArchiveError::Kind::kBadData,
                         "class name at offset " + std::to_string(tagOffset) + " runs past the end");
    }
    result.className = ReadBytes(nameSize);
    // The class takes its index before the object does, in the same order as when storing. Name
    // and schema are kept, since later tags carry only the index.
    m_loadedClasses.emplace(m_nextIndex++, result);
  } else {
    uint32_t index = 0;
    if (tag & kClassTag) {
      index = tag & ~kClassTag;
    } else if (tag == kBigObjectTag) {
      const uint32_t big = ReadUInt32();
      if (!(big & kBigClassTag)) {
        throw ArchiveError(ArchiveError::Kind::kBadData,
                           "object reference at offset " + std::to_string(tagOffset) + " is not supported");
      }
      index = big & ~kBigClassTag;
    } else {
      // Reached by tags from 0 to 0x7FFE, which have no top bit and are not the escape.
      throw ArchiveError(ArchiveError::Kind::kBadData, "null or back-reference object tag " +
                                                           std::to_string(tag) + " at offset " +
                                                           std::to_string(tagOffset));
    }
    auto it = m_loadedClasses.find(index);
    // Object indexes share the counter but are not in the map, so a tag that names an object's
    // index fails here, as does index 0.
    if (it == m_loadedClasses.end()) {
      throw ArchiveError(ArchiveError::Kind::kBadData, "unknown class index " + std::to_string(index) +
                                                           " at offset " + std::to_string(tagOffset));
    }
    result = it->second;
  }
  // Counts the object whose bytes the caller reads next.
  ++m_nextIndex;
  return result;
}

Archive& operator<<(Archive& ar, int8_t value) {
  ar.WriteInt8(value);
  return ar;
}
Archive& operator<<(Archive& ar, uint8_t value) {
  ar.WriteUInt8(value);
  return ar;
}
Archive& operator<<(Archive& ar, int16_t value) {
  ar.WriteInt16(value);
  return ar;
}
Archive& operator<<(Archive& ar, uint16_t value) {
  ar.WriteUInt16(value);
  return ar;
}
Archive& operator<<(Archive& ar, int32_t value) {
  ar.WriteInt32(value);
  return ar;
}
Archive& operator<<(Archive& ar, uint32_t value) {
  ar.WriteUInt32(value);
  return ar;
}
Archive& operator<<(Archive& ar, bool value) {
  ar.WriteBool(value);
  return ar;
}
Archive& operator<<(Archive& ar, std::string_view text) {
  ar.WriteString(text);
  return ar;
}
Archive& operator<<(Archive& ar, const std::string& text) {
  ar.WriteString(text);
  return ar;
}
Archive& operator<<(Archive& ar, const char* text) {
  // Null is stored as an empty text, a single zero byte, and reads back as one. Without this
  // overload a char pointer would convert to bool and be stored as a flag.
  ar.WriteString(text ? std::string_view(text) : std::string_view());
  return ar;
}
Archive& operator>>(Archive& ar, int8_t& value) {
  value = ar.ReadInt8();
  return ar;
}
Archive& operator>>(Archive& ar, uint8_t& value) {
  value = ar.ReadUInt8();
  return ar;
}
Archive& operator>>(Archive& ar, int16_t& value) {
  value = ar.ReadInt16();
  return ar;
}
Archive& operator>>(Archive& ar, uint16_t& value) {
  value = ar.ReadUInt16();
  return ar;
}
Archive& operator>>(Archive& ar, int32_t& value) {
  value = ar.ReadInt32();
  return ar;
}
Archive& operator>>(Archive& ar, uint32_t& value) {
  value = ar.ReadUInt32();
  return ar;
}
Archive& operator>>(Archive& ar, bool& value) {
  value = ar.ReadBool();
  return ar;
}
Archive& operator>>(Archive& ar, std::string& text) {
  text = ar.ReadString();
  return ar;
}

}  // namespace tz
