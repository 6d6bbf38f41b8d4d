#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tz {

// Every failure of an archive: data that ends early or does not make sense while loading, a
// misuse (writing to a loading archive), or a file that cannot be opened, written or closed.
// File failures carry the errno value so that callers can tell a full disk (ENOSPC) or a
// missing file (ENOENT) from other causes.
class ArchiveError : public std::runtime_error {
 public:
  enum class Kind {
    kEndOfData,  // a read wanted more bytes than are left
    kBadData,    // a length, count or tag that the bytes cannot hold or that is unknown
    kMisuse,     // a store operation on a loading archive or the reverse
    kFile,       // open, read, write, sync or close of the file failed; see GetErrno()
  };

  ArchiveError(Kind kind, const std::string& what, int errorNumber = 0);

  Kind GetKind() const { return m_kind; }
  int GetErrno() const { return m_errno; }

 private:
  Kind m_kind;
  int m_errno;
};

// The class name and schema that precede an object written with WriteObjectTag.
struct ArchiveObjectTag {
  std::string className;
  uint16_t schema = 0;
};

// A byte archive for records and data files: exact-width little-endian numbers, texts with
// a 1/3/7-byte length prefix, 32-bit times, text lists, the 16/32-bit count form and the
// object tags of class-tagged object arrays.
//
// An archive either stores (writes) or loads (reads), over memory or over a file:
//   Archive out;                                   // stores into memory; GetBytes()
//   Archive in(bytes);                             // loads from a copy of bytes
//   auto f = Archive::CreateFile(path);            // stores into a new file; Close()
//   auto g = Archive::OpenFile(path);              // loads a whole file
//
// Reads are bounded: every read checks the bytes left first and throws ArchiveError rather
// than reading past the end; a length or count read from the data is checked against the
// bytes left before anything is allocated for it.
//
// Serialize functions may use the named methods or the stream operators below:
//   ar << m_version << m_name;    ar >> m_version >> m_name;
class Archive {
 public:
  // Stores into a growing memory buffer.
  Archive();
  // Loads from a copy of `bytes`.
  explicit Archive(std::string_view bytes);

  // Creates (or truncates) the file at `path`, mode 0600, and stores into it. Throws
  // ArchiveError (kFile, with errno) when the file cannot be created.
  static Archive CreateFile(const std::string& path);
  // Reads the whole file at `path` and loads from it. Throws ArchiveError (kFile, with errno;
  // ENOENT for a missing file) when it cannot be read.
  static Archive OpenFile(const std::string& path);

  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  // A file archive that was not closed is closed here; errors are lost then, so callers
  // that need to know whether the file reached the disk call Close() themselves.
  ~Archive();

  bool IsStoring() const { return m_storing; }
  bool IsLoading() const { return !m_storing; }

  // Storing memory archive: every byte written so far. Loading archive: all of its bytes.
  const std::string& GetBytes() const { return m_bytes; }
  // Loading: the read position and the bytes after it.
  size_t GetPosition() const { return m_pos; }
  size_t GetBytesLeft() const { return m_bytes.size() - m_pos; }
  bool AtEnd() const { return m_pos == m_bytes.size(); }

  // File archive that stores: writes what is buffered, syncs the file to disk and closes
  // it. Throws ArchiveError (kFile, with errno) on any failure; the file is closed either
  // way. Does nothing for memory archives or when already closed.
  void Close();

  // Exact-width numbers, little-endian.
  void WriteInt8(int8_t value);
  void WriteUInt8(uint8_t value);
  void WriteInt16(int16_t value);
  void WriteUInt16(uint16_t value);
  void WriteInt32(int32_t value);
  void WriteUInt32(uint32_t value);
  int8_t ReadInt8();
  uint8_t ReadUInt8();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();

  // A flag as 32 bits, 0 or 1; any non-zero value reads as true.
  void WriteBool(bool value);
  bool ReadBool();

  // A text: length below 255 in one byte; 255 to 65533 as 0xFF and 16 bits; longer as
  // 0xFF, 0xFFFF and 32 bits; then the bytes, no terminator. A text longer than 32 bits
  // can count throws kMisuse.
  void WriteString(std::string_view text);
  std::string ReadString();

  // A point in time as 32-bit unsigned seconds since 1970. Times before 1970 are written
  // as 0 and times past 2106-02-07 as 0xFFFFFFFF, since the form cannot hold them.
  void WriteTime(int64_t seconds);
  int64_t ReadTime();

  // A 32-bit count, then each text.
  void WriteStringList(const std::vector<std::string>& texts);
  std::vector<std::string> ReadStringList();

  // The count form: 16 bits below 0xFFFF, else 0xFFFF and 32 bits. ReadCount throws
  // kBadData when `count * minBytesEach` exceeds the bytes left, so a caller that passes
  // the smallest size of one element never allocates for elements that are not there.
  void WriteCount(uint32_t count);
  uint32_t ReadCount(size_t minBytesEach = 1);

  // Raw bytes, no length.
  void WriteBytes(const void* data, size_t size);
  void WriteBytes(std::string_view data) { WriteBytes(data.data(), data.size()); }
  void ReadBytes(void* data, size_t size);
  std::string ReadBytes(size_t size);

  // The symmetric form of a record's Serialize: each field is stated once, in the order of
  // the bytes; a storing archive writes it and a loading archive reads into it, so the two
  // directions cannot drift apart. The forms are those of the named methods above.
  //   const uint32_t version = ar.IoVersion(kVersion);
  //   ar.Io(m_name);
  //   if (version >= 2) ar.Io(m_flag);  // a field that older records lack
  void Io(int32_t& value);
  void Io(uint32_t& value);
  void Io(bool& value);  // 32 bits
  void Io(std::string& text);
  void Io(std::vector<std::string>& texts);  // as WriteStringList
  void IoTime(int64_t& seconds);
  // A field the bytes hold as `Wire` (a 32-bit size kept in 64 bits): written cast to
  // `Wire`, read back cast to the field's type.
  template <class Wire, class T>
  void IoAs(T& field) {
    Wire wire = IsStoring() ? static_cast<Wire>(field) : Wire{};
    Io(wire);
    if (IsLoading()) field = static_cast<T>(wire);
  }
  // Storing writes `current` and returns it; loading returns the version read. Tests on
  // the result then hold in both directions.
  uint32_t IoVersion(uint32_t current);
  int32_t IoVersion(int32_t current);

  // The tag that precedes each object of a class-tagged object array. The first object of
  // a class writes 0xFFFF, the 16-bit schema, the 16-bit name length and the name; later
  // objects of that class write 0x8000 | the class's index (above 0x7FFE: 0x7FFF, then
  // 0x80000000 | index in 32 bits). Indexes come from one counter per archive, from 1,
  // that each new class and each object takes in turn. The object's own bytes follow the
  // tag and are the caller's.
  void WriteObjectTag(std::string_view className, uint16_t schema);
  // Reads such a tag and returns the object's class and schema. An index that names no
  // class read before, a null or back-reference tag, and a name past the end throw
  // kBadData.
  ArchiveObjectTag ReadObjectTag();

 private:
  Archive(bool storing, int fd, std::string path);

  void RequireStoring() const;
  void RequireLoading() const;
  void Need(size_t size) const;
  void Append(const void* data, size_t size);
  void FlushBuffer();
  void CloseQuietly() noexcept;
  template <class T>
  void WriteLittle(T value);
  template <class T>
  T ReadLittle();

  bool m_storing = true;
  int m_fd = -1;
  std::string m_path;
  std::string m_bytes;
  size_t m_pos = 0;

  // Object tags: one counter for classes and objects; storing maps class names to their
  // index, loading maps indexes to the classes read.
  uint32_t m_nextIndex = 1;
  std::unordered_map<std::string, uint32_t> m_storedClasses;
  std::unordered_map<uint32_t, ArchiveObjectTag> m_loadedClasses;
};

// Stream forms of the exact-width numbers, flags (32 bits) and texts.
Archive& operator<<(Archive& ar, int8_t value);
Archive& operator<<(Archive& ar, uint8_t value);
Archive& operator<<(Archive& ar, int16_t value);
Archive& operator<<(Archive& ar, uint16_t value);
Archive& operator<<(Archive& ar, int32_t value);
Archive& operator<<(Archive& ar, uint32_t value);
Archive& operator<<(Archive& ar, bool value);
Archive& operator<<(Archive& ar, std::string_view text);
Archive& operator<<(Archive& ar, const std::string& text);
Archive& operator<<(Archive& ar, const char* text);
Archive& operator>>(Archive& ar, int8_t& value);
Archive& operator>>(Archive& ar, uint8_t& value);
Archive& operator>>(Archive& ar, int16_t& value);
Archive& operator>>(Archive& ar, uint16_t& value);
Archive& operator>>(Archive& ar, int32_t& value);
Archive& operator>>(Archive& ar, uint32_t& value);
Archive& operator>>(Archive& ar, bool& value);
Archive& operator>>(Archive& ar, std::string& text);

}  // namespace tz
