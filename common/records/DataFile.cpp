/*
 * Loads and saves one list file through rename steps between the file and its ".Backup", ".Bad"
 * and ".Tmp" neighbours. Load repeats ReadOnce, and each outcome decides whether to stop or to
 * bring the backup into place and read again. Save builds all the bytes in memory, writes them to
 * the temporary file, and only then rotates the names. Both leave their result in m_failed, while
 * the detailed cause goes to the sink, so m_failed alone does not tell one file error from
 * another. There is no lock here; the owner serializes the calls.
 */
#include "common/records/DataFile.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/records/TextFormat.h"

namespace {

constexpr size_t kMaxFileMessage = 1024;
// Enough for a reader that falls back to the backup once, with room for a backup that
// fails in turn.
constexpr int kMaxLoadAttempts = 4;

// Failures that say nothing about the file's contents: the file is not set aside for them.
bool IsTransient(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN ||
         error == EBUSY;
}

// "/data/list" gives "/data", "/list" gives "/" and a bare "list" gives ".", so the result is
// never empty and can be synced as a folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

CDataFile::CDataFile(std::string path, CErrorSink* sink, CFileOps* ops)
    : m_path(std::move(path)), m_sink(sink), m_ops(ops ? ops : &CFileOps::System()) {}

void CDataFile::Report(int32_t kind, int32_t code, const std::string& text) const {
  if (m_sink) m_sink->ReportError(kind, code, text);
}

void CDataFile::ReportFileException(CErrorSink* sink, const std::string& message, int32_t cause) {
  if (!sink) return;
  const std::string text = message.substr(0, kMaxFileMessage);
  sink->ReportError(kErrorFile, cause, text);
  // A full disk thus reaches the sink as three calls: the file error, OnDiskFull and the disk-full
  // error.
  if (cause == kFileErrorDiskFull) {
    sink->OnDiskFull();
    sink->ReportError(kErrorDiskFull, kFileErrorDiskFull, text);
  }
}

int32_t CDataFile::FileErrorCause(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return kFileErrorNone;
    case ENOENT:
      return kFileErrorNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kFileErrorBadPath;
    case EMFILE:
    case ENFILE:
      return kFileErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return kFileErrorAccessDenied;
    case EIO:
      return kFileErrorHardIo;
    case ENOSPC:
    case EDQUOT:
      return kFileErrorDiskFull;
    default:
      return kFileErrorGeneric;
  }
}

int32_t CDataFile::ArchiveErrorCause(const tz::ArchiveError& error) {
  return error.GetKind() == tz::ArchiveError::Kind::kEndOfData ? kArchiveErrorEndOfFile
                                                               : kArchiveErrorGeneric;
}

CDataFile::Attempt CDataFile::ReadOnce(const Reader& read) {
  // Reset for each attempt, so a load that succeeds from the backup ends with 0 although the first
  // read failed and was reported.
  m_failed = 0;
  tz::Archive ar;
  try {
    ar = tz::Archive::OpenFile(m_path);
  } catch (const tz::ArchiveError& error) {
    // A missing file is no error: nothing is reported and m_failed stays 0, which Load relies on
    // when it picks its result.
    if (error.GetErrno() == ENOENT) return Attempt::kMissing;
    m_failed = 1;
    ReportFileException(m_sink, error.what(), FileErrorCause(error.GetErrno()));
    // A shortage such as EMFILE may pass, so the file keeps its name; other open errors send it
    // the way of a damaged one.
    return IsTransient(error.GetErrno()) ? Attempt::kFailed : Attempt::kSetAside;
  }
  try {
    read(ar);
    return Attempt::kRead;
  } catch (const tz::ArchiveError& error) {
    if (error.GetKind() == tz::ArchiveError::Kind::kFile) {
      m_failed = 1;
      ReportFileException(m_sink, error.what(), FileErrorCause(error.GetErrno()));
    } else {
      m_failed = ArchiveErrorCause(error);
      Report(kErrorArchive, m_failed, error.what());
    }
  } catch (const std::exception& error) {
    // Exceptions from the reader that are not archive errors, such as a failed allocation, also
    // count as a damaged file.
    m_failed = kArchiveErrorGeneric;
    Report(kErrorArchive, m_failed, error.what());
  }
  return Attempt::kSetAside;
}

bool CDataFile::TakeBackup() {
  const std::string backup = GetBackupPath();
  // The rename consumes the backup: once it is the file, a second failure finds none and the load
  // ends.
  const int error = m_ops->Rename(backup, m_path);
  if (error == 0) {
    Report(kErrorArchive, 0, FormatText(tz::LoadString(kIdsUsingBackupArchive), {m_path, backup}));
    return true;
  }
  // With no backup m_failed is left as it was; another error sets it, which lets Load tell a
  // missing list from one it could not recover.
  if (error != ENOENT) {
    m_failed = 1;
    ReportFileException(m_sink, "Cannot rename \"" + backup + "\": " + std::generic_category().message(error),
                        FileErrorCause(error));
  }
  return false;
}

bool CDataFile::RecoverBadArchive(int32_t failed) {
  if (failed == 0) return false;
  const std::string bad = GetBadPath();
  // Only one bad file is kept, the latest to fail.
  m_ops->Remove(bad);
  if (m_ops->Rename(m_path, bad) == 0) {
    Report(kErrorArchive, 0, FormatText(tz::LoadString(kIdsBadArchiveRenamed), {m_path, bad}));
  }
  m_ops->Remove(m_path);  // in case the rename left it
  return TakeBackup();
}

CDataFile::LoadResult CDataFile::Load(const Reader& read) {
  // A damaged file with a good backup takes two passes: the first sets the file aside, the second
  // reads the former backup. If that is damaged too, it becomes ".Bad" in turn, TakeBackup finds
  // nothing, and the result is kFailed.
  for (int attempt = 0; attempt < kMaxLoadAttempts; ++attempt) {
    switch (ReadOnce(read)) {
      case Attempt::kRead:
        return LoadResult::kLoaded;
      case Attempt::kMissing:
        if (TakeBackup()) continue;
        // ReadOnce left m_failed at 0 here, so a value other than 0 comes from TakeBackup.
        return m_failed ? LoadResult::kFailed : LoadResult::kMissing;
      case Attempt::kFailed:
        return LoadResult::kFailed;
      case Attempt::kSetAside:
        if (RecoverBadArchive(m_failed)) continue;
        if (m_failed == 0) m_failed = 1;
        return LoadResult::kFailed;
    }
  }
  return LoadResult::kFailed;
}

bool CDataFile::FailSave(const std::string& what, const std::string& path, int error) {
  m_failed = 1;
  ReportFileException(m_sink, what + " \"" + path + "\": " + std::generic_category().message(error),
                      FileErrorCause(error));
  return false;
}

bool CDataFile::Save(const Writer& write) {
  m_failed = 0;
  tz::Archive ar;
  try {
    // Runs before any file is touched, so a writer that throws leaves the disk unchanged.
    write(ar);
  } catch (const tz::ArchiveError& error) {
    m_failed = ArchiveErrorCause(error);
    Report(kErrorArchive, m_failed, error.what());
    return false;
  } catch (const std::exception& error) {
    m_failed = kArchiveErrorGeneric;
    Report(kErrorArchive, m_failed, error.what());
    return false;
  }
  const std::string& bytes = ar.GetBytes();

  const std::string temp = GetTempPath();
  m_ops->Remove(temp);  // a save that stopped early may have left one
  int fd = -1;
  if (const int error = m_ops->CreateNew(temp, &fd)) return FailSave("Cannot create", temp, error);
  int error = m_ops->Write(fd, bytes.data(), bytes.size());
  const char* step = "Cannot write";
  if (error == 0) {
    error = m_ops->Sync(fd);
    step = "Cannot sync";
  }
  // Closes the descriptor even after a failed write or sync; an earlier error takes precedence
  // over one from the close.
  const int closeError = m_ops->Close(fd);
  if (error == 0 && closeError != 0) {
    error = closeError;
    step = "Cannot close";
  }
  if (error != 0) {
    m_ops->Remove(temp);
    return FailSave(step, temp, error);
  }

  const std::string backup = GetBackupPath();
  error = m_ops->Rename(m_path, backup);
  const bool rotated = error == 0;
  // ENOENT is the first save, when there is no previous file to keep. Any other error stops here
  // with the old file still in place.
  if (error != 0 && error != ENOENT) {
    m_ops->Remove(temp);
    return FailSave("Cannot rename", m_path, error);
  }
  if ((error = m_ops->Rename(temp, m_path)) != 0) {
    // Put the previous file back, so the list does not rely on the backup to load.
    if (rotated) m_ops->Rename(backup, m_path);
    return FailSave("Cannot rename", temp, error);
  }
  // The renames are entries in the folder, so syncing the file's own data earlier does not cover
  // them.
  if ((error = m_ops->SyncFolder(FolderOf(m_path))) != 0)
    return FailSave("Cannot sync", FolderOf(m_path), error);
  return true;
}
