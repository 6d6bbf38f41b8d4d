/*
 * Carries one category list from the prefetch queue to its place on disk. PrepareRequest shapes
 * the request, OnOk opens a file in the download folder, OnBody fills it, and Complete judges the
 * result: retry, give up, or hand the file to a trial load. A good basic list queues the resolved
 * one, and a good resolved list leads to Install, which moves both. An open m_fd marks a body that
 * is being kept, while m_attempted, m_failed, m_writeFailed and m_done settle what Complete may
 * still report or queue.
 */
#include "engine/proxy/prefetch/ListDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/core/Clock.h"

namespace {

// Outcome texts of the string table.
constexpr uint32_t kStartedDownload = 213;
constexpr uint32_t kErrorCreating = 214;
constexpr uint32_t kDownloaded = 220;
constexpr uint32_t kRestarted = 221;
constexpr uint32_t kUnableToRestart = 222;
constexpr uint32_t kUnableToDownload = 223;
constexpr uint32_t kRestartingDownload = 224;

const char* DefaultName(int32_t kind) {
  return kind == 1 ? "ugcontrol" : "ugcntldr";
}

// The part before the last slash: "/lists/a" gives "/lists", "/a" gives "/", and a bare "a" gives
// an empty string, which Install reads as no folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : std::string();
  return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop moves past what was taken until nothing is
// left. An interrupted call is repeated; a return of 0 counts as failure, which keeps the loop
// from spinning.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Syncing the directory makes the renames in it durable, which syncing the files alone does not
// promise. This is best effort: a folder that cannot be opened is passed over silently.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `from` to `to` (a new file of this user), synced, with the source's times.
bool CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  const int out = ::fstat(in, &info) == 0
                      ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : -1;
  bool ok = out >= 0;
  std::vector<char> buffer(64 * 1024);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buffer.data(), static_cast<size_t>(n));
  }
  if (ok) {
    // Set after the last write, which would move the modification time again, and before fsync so
    // that the times reach the disk with the data.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out, times);
    ok = ::fsync(out) == 0;
  }
  // close can deliver a late write error, so its failure discards the copy too.
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

CListDownload::CListDownload(CPrefetchContext& context, int32_t packedKind)
    : m_context(context), m_kind(KindOf(packedKind)), m_retries(RetriesOf(packedKind)) {
  // The current time serves as the list's time unless the answer brings a Last-Modified.
  m_fileTime = tz::WallTime();
  CPrefetchContext::SievemarkListFile loaded;
  const bool hasFile = m_context.GetSievemarkListFile(m_kind, &loaded);
  m_fileName = ListName(hasFile ? &loaded : nullptr, m_kind);
  m_folder = m_context.DownloadFolder();
  // Without a download folder the path stays empty, which OnOk reports as a creation error.
  if (!m_folder.empty()) m_path = m_folder + "/" + m_fileName;
}

CListDownload::~CListDownload() {
  // Deletes a partial file when the fetch ends without Complete. After Complete or GiveUp m_fd is
  // -1, so a finished list stays.
  CloseFile(false);
}

std::string CListDownload::ListName(const CPrefetchContext::SievemarkListFile* file, int32_t kind) {
  if (file) {
    const size_t slash = file->path.rfind('/');
    const std::string name = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
    // Names become paths below the download and install folders: only plain names.
    if (!name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos) return name;
  }
  return DefaultName(kind);
}

void CListDownload::PrepareRequest(std::string& request) {
  request += "\r\nPragma: no-cache";
  request += "\r\nTz-Dont-Store-to-Cache: 1";
  CPrefetchContext::SievemarkListFile loaded;
  if (m_context.GetSievemarkListFile(m_kind, &loaded))
    request += "\r\nIf-Modified-Since: " + FormatHttpDate(ToGmtReading(loaded.fileTime));
  // The fields appended above guarantee a line break, so lineEnd is valid even for a request of a
  // single line.
  const size_t lineEnd = request.find("\r\n");
  const std::string line = request.substr(0, lineEnd);
  const size_t from = line.find("http://");
  const size_t to = line.find(" HTTP/");
  if (from == std::string::npos || to == std::string::npos || to <= from) return;
  std::string url = line.substr(from, to - from);
  // Only a folder URL is completed: one ending in "/ControlLists/" becomes
  // ".../ControlLists/Basic/ugcontrol" for kind 1 under the default name. A URL that already names
  // a file is left alone.
  if (url.empty() || url.back() != '/') return;
  CPrefetchContext::SievemarkListFile basic;
  // The basic list decides the folder for both kinds; when none was loaded from a file, "Basic/"
  // is used.
  const bool professional = m_context.GetSievemarkListFile(1, &basic) && basic.professional;
  url += (professional ? "Pro/" : "Basic/") + m_fileName;
  request = line.substr(0, from) + url + line.substr(to) + request.substr(lineEnd);
}

void CListDownload::OnOk(const CHttpHeader& response, const Reporter& report) {
  // Only the first 200 answer counts; a later one must not truncate the file or reset the expected
  // length.
  if (m_attempted) return;
  m_attempted = true;
  m_expected = response.m_contentLength;
  // Without a length, or with one past any list, the answer is not kept: it is tried again.
  if (m_expected <= 0 || m_expected > kMaxListBytes) return;
  if (m_path.empty()) {
    // Tells Complete that the error is already reported and no retry is due. The length check
    // above leaves m_failed unset, so that case does get retried.
    m_failed = true;
    report(kErrorCreating, m_fileName, 200);
    return;
  }
  ::mkdir(m_folder.c_str(), 0700);
  // A leftover of a cut download is overwritten; a link in its place is not followed.
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    m_failed = true;
    report(kErrorCreating, m_fileName, 200);
    return;
  }
  report(kStartedDownload, m_fileName, 200);
  if (response.m_hasLastModified) m_fileTime = FromGmtReading(response.m_lastModified);
}

void CListDownload::OnBody(std::string_view bytes) {
  if (m_fd < 0 || m_writeFailed) return;
  // Bytes past the announced length are dropped, so m_received never exceeds m_expected: with 100
  // expected and 90 received, a chunk of 25 gives 10.
  const int64_t room = m_expected - m_received;
  const size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(bytes.size())));
  if (take == 0) return;
  if (!WriteAll(m_fd, bytes.data(), take)) {
    m_writeFailed = true;
    return;
  }
  m_received += static_cast<int64_t>(take);
}

// Does nothing when no file is open, so repeated calls are harmless. With `keep` the file survives
// only if both the sync and the close succeed.
void CListDownload::CloseFile(bool keep) {
  if (m_fd < 0) return;
  bool ok = keep;
  if (keep) {
    const timespec times[2] = {{static_cast<time_t>(m_fileTime), 0}, {static_cast<time_t>(m_fileTime), 0}};
    ::futimens(m_fd, times);
    ok = ::fsync(m_fd) == 0;
  }
  if (::close(m_fd) != 0) ok = false;
  m_fd = -1;
  if (!ok) {
    ::unlink(m_path.c_str());
    // A list that could not be flushed counts as a write failure, which Complete checks after this
    // call.
    if (keep) m_writeFailed = true;
  }
}

void CListDownload::GiveUp(const Reporter& report) {
  // Set first so that a Complete that follows neither reports again nor queues a retry.
  m_done = true;
  CloseFile(false);
  report(kUnableToDownload, m_fileName, 500);
}

void CListDownload::Complete(const Reporter& report, const Queuer& queue) {
  if (m_done) return;
  m_done = true;
  // Without a 200 answer there is nothing to judge, and a creation error was reported by OnOk.
  if (!m_attempted || (m_failed && !m_writeFailed)) return;
  // Must be worked out before CloseFile, which resets m_fd.
  const bool complete = m_fd >= 0 && !m_writeFailed && m_expected > 0 && m_received == m_expected;
  CloseFile(complete);
  if (m_writeFailed) {
    report(kUnableToDownload, m_fileName, 500);
    return;
  }
  if (!complete) {
    // Retries count from 0, so attempts run with 0, 1, 2 and 3 before giving up. Pack(2, 1) is
    // 258, from which KindOf reads 2 and RetriesOf reads 1.
    if (m_retries >= kMaxRetries) {
      report(kUnableToDownload, m_fileName, 500);
      return;
    }
    report(kRestartingDownload, m_fileName, 200);
    queue(m_context.SievemarkListLocation(), Pack(m_kind, m_retries + 1));
    return;
  }
  // The categoriser must read the file before anything depends on it.
  const int32_t trial = m_context.TrySievemarkListFile(m_path);
  // Any other answer is a refusal, including the -1 given without a categoriser. It is not
  // retried, as the file had arrived whole.
  if (trial != 0 && trial != 1012) {
    ::unlink(m_path.c_str());
    report(kUnableToDownload, m_fileName, 500);
    return;
  }
  report(kDownloaded, m_fileName, 200);
  if (m_kind == 1) {
    // The basic list waits in the download folder until the resolved one passes; the new download
    // starts with its own count of 0.
    queue(m_context.SievemarkListLocation(), Pack(2, 0));
    return;
  }
  Install(report);
}

bool CListDownload::MoveInto(const std::string& from, const std::string& folder, const std::string& name) {
  const std::string target = folder + "/" + name;
  if (::rename(from.c_str(), target.c_str()) == 0) return true;
  // Only a move across file systems is worth a copy; other rename errors end the move.
  if (errno != EXDEV) return false;
  // Another file system: a copy beside the target, then one rename, so the target is
  // always a whole list.
  const std::string part = folder + "/." + name + ".part";
  // CopyFile removes its own partial output, so only a failed rename needs a cleanup here. The
  // source is deleted last, once the target is in place.
  if (!CopyFile(from, part)) return false;
  if (::rename(part.c_str(), target.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

void CListDownload::Install(const Reporter& report) {
  CPrefetchContext::SievemarkListFile basic;
  CPrefetchContext::SievemarkListFile resolved;
  const bool hasBasic = m_context.GetSievemarkListFile(1, &basic);
  const bool hasResolved = m_context.GetSievemarkListFile(2, &resolved);
  std::string folder;
  if (hasBasic) folder = FolderOf(basic.path);
  // The folders of the loaded lists come first, basic before resolved, so new files land beside
  // those in use.
  if (folder.empty() && hasResolved) folder = FolderOf(resolved.path);
  if (folder.empty()) folder = m_context.LibraryFolder();
  if (folder.empty()) {
    report(kUnableToRestart, std::string(), 200);
    return;
  }
  const std::string names[2] = {ListName(hasBasic ? &basic : nullptr, 1),
                                ListName(hasResolved ? &resolved : nullptr, 2)};
  struct stat info {};
  // Both files are checked before either is moved, so a missing half leaves the installed pair
  // untouched. lstat does not follow links, so a symbolic link fails the regular-file test.
  for (const std::string& name : names) {
    if (::lstat((m_folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      report(kUnableToRestart, std::string(), 200);
      return;
    }
  }
  ::mkdir(folder.c_str(), 0700);
  for (const std::string& name : names) {
    if (!MoveInto(m_folder + "/" + name, folder, name)) {
      report(kUnableToRestart, std::string(), 200);
      return;
    }
  }
  // The folder is synced before the engine is told to load the lists.
  SyncFolder(folder);
  m_context.OnSievemarkListsInstalled();
  report(kRestarted, std::string(), 200);
}
