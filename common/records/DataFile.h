#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <functional>
#include <string>

#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "platform/archive/Archive.h"
#include "platform/core/StringTable.h"

// String ids of the recovery reports; every deliverable with list files registers
// kDataFileStrings (or texts of its own under these ids) in its string table.
inline constexpr uint32_t kIdsBadArchiveRenamed = 102;
inline constexpr uint32_t kIdsUsingBackupArchive = 118;
inline constexpr tz::StringEntry kDataFileStrings[] = {
    {kIdsBadArchiveRenamed, "Bad archive renamed from \"%s\" to \"%s\"."},
    {kIdsUsingBackupArchive, "Using backup archive for \"%s\" renamed from \"%s\""},
};

// Causes reported as the code of a file error (kErrorFile).
enum FileErrorCause : int32_t {
  kFileErrorNone = 0,
  kFileErrorGeneric = 1,
  kFileErrorNotFound = 2,
  kFileErrorBadPath = 3,
  kFileErrorTooManyOpenFiles = 4,
  kFileErrorAccessDenied = 5,
  kFileErrorHardIo = 10,
  kFileErrorDiskFull = 13,
};

// Causes reported as the code of an archive error (kErrorArchive).
enum ArchiveErrorCause : int32_t {
  kArchiveErrorGeneric = 1,    // bytes that make no sense, or a misuse
  kArchiveErrorEndOfFile = 3,  // the bytes ended inside the list
};

// One list file of an engine and the files beside it: "<file>.Backup" (the previous good
// file), "<file>.Bad" (the last file that failed to load) and "<file>.Tmp" (a save in
// progress).
//
// Saving writes the whole list to the temporary file and syncs it, then rotates by rename
// (the file becomes the backup, the temporary file becomes the file) and syncs the folder,
// so at every moment the file or its backup is a complete list. A failed save leaves the
// file and its backup as they were.
//
// Loading reads the file; a file that fails to load is set aside as ".Bad" and its backup
// takes its place and is loaded (reports 102 and 118). A missing file with a backup (a save
// that stopped between its two renames) loads the backup (report 118). The reader is called
// once per attempt and must read into a fresh list that its owner takes over only on
// kLoaded; on kMissing and kFailed the owner keeps the list it made itself (its built-in
// defaults).
class CDataFile {
 public:
  enum class LoadResult {
    kLoaded,   // the file (perhaps the former backup) was read
    kMissing,  // no file and no backup
    kFailed,   // the file could not be read, nor a backup in its place
  };
  using Reader = std::function<void(tz::Archive& ar)>;
  using Writer = std::function<void(tz::Archive& ar)>;

  // `sink` may be null (nothing is reported); `ops` null means the real file system.
  CDataFile(std::string path, CErrorSink* sink, CFileOps* ops = nullptr);

  const std::string& GetPath() const { return m_path; }
  std::string GetBackupPath() const { return m_path + ".Backup"; }
  std::string GetBadPath() const { return m_path + ".Bad"; }
  std::string GetTempPath() const { return m_path + ".Tmp"; }

  LoadResult Load(const Reader& read);
  // True when the list is on disk as the file.
  bool Save(const Writer& write);

  // The cause of the last failure of Load or Save (an archive cause, or 1 for a file
  // error), 0 when it succeeded.
  int32_t GetFailed() const { return m_failed; }

  // After a failed load (`failed` not 0): sets the file aside as ".Bad" and moves the backup
  // into its place. True when the backup is now the file and the load is to be repeated.
  bool RecoverBadArchive(int32_t failed);

  // Reports a file error as kErrorFile with its cause and, for a full disk, tells the sink
  // and reports it again as kErrorDiskFull. The message is cut to 1024 characters.
  static void ReportFileException(CErrorSink* sink, const std::string& message, int32_t cause);
  static int32_t FileErrorCause(int errnoValue);
  static int32_t ArchiveErrorCause(const tz::ArchiveError& error);

 private:
  enum class Attempt { kRead, kMissing, kFailed, kSetAside };
  Attempt ReadOnce(const Reader& read);
  bool TakeBackup();
  bool FailSave(const std::string& what, const std::string& path, int error);
  void Report(int32_t kind, int32_t code, const std::string& text) const;

  std::string m_path;
  CErrorSink* m_sink;
  CFileOps* m_ops;
  int32_t m_failed = 0;
};
