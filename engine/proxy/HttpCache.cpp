/*
 * Keeps answers to GET requests on disk, with an index in memory by host and path. Store takes a
 * fetch's chunks in order and writes the body to a temporary file; Finish renames that file into
 * place, counts it and evicts the oldest documents over the size limit; Lookup serves committed
 * documents only. The index changes under m_lock and slow file work runs outside it, so removal
 * marks a document with m_removed and leaves its files to a later step. Locks are taken in the
 * order m_saveLock, m_fileLock, m_diskLock, m_lock, and none of the first three while m_lock is
 * held.
 */
#include "engine/proxy/HttpCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/control/shared/DataFile.h"
#include "engine/control/shared/Folders.h"
#include "engine/proxy/HttpDate.h"
#include "platform/core/Clock.h"

namespace {

constexpr size_t kHostBuckets = 2311;
// Ends each folder name, so the file for /docs (docs) and the folder for /docs/x (docs%2f) can lie
// side by side. A literal % in a name is escaped as %25 and cannot imitate the mark.
constexpr const char* kFolderMark = "%2f";
// '%' then no hex digit: never an escaped name, so never a host folder or a document.
constexpr const char* kTempFolder = "%tmp";

bool IsSafeByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-_.~=,;+&()'@$", c) != nullptr && c != 0;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Lexical check that `path` is `folder` followed by names that are neither empty, "." nor
// "..", without NUL.
bool LiesBelow(const std::string& path, const std::string& folder) {
  if (folder.size() < 2 || folder.front() != '/' || folder.back() != '/') return false;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.find('\0') != std::string::npos || path.size() >= 4096) return false;
  size_t start = folder.size();
  // When the path ends in a slash, the loop runs once more and finds an empty name, which is
  // refused. Callers holding a folder path therefore strip its last slash first.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view name(path.data() + start, end - start);
    // A name or path the file system cannot hold is refused here rather than reported as a
    // file error on every fetch of a long URL.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    start = end + 1;
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The origin was asked for HTTP/1.0, so a body still framed by Transfer-Encoding is not the
// document itself and is not kept. Only a field at the start of a line of the header block
// counts.
bool HasTransferEncoding(const CHttpHeader& response) {
  const size_t headerLength = std::min(static_cast<size_t>(std::max<int32_t>(response.m_headerLength, 0)),
                                       response.m_currentChunk.size());
  const std::string block = Lower(std::string(response.m_currentChunk.substr(0, headerLength)));
  return block.find("\ntransfer-encoding:") != std::string::npos;
}

// The temporary folder is made when the first body needs it; it is never removed while the
// cache runs, so no lock orders this against anything.
int OpenTemporary(const std::string& tempPath) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tempPath.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ENOENT) {
    CreateFolderPath(ParentOf(tempPath));
    fd = ::open(tempPath.c_str(), kFlags, 0600);
  }
  return fd;
}

}  // namespace

// The age order sorts by m_storedTime, so a document must be taken out of it before that time
// changes and put back afterwards. Leftover temporary files go first: their names are generation
// numbers, which are handed out afresh in each run, and O_EXCL would fail on a name still present.
CHttpCache::CHttpCache(std::string indexFileName, CHttpCacheHooks& hooks, CErrorSink* sink)
    : m_indexFileName(std::move(indexFileName)),
      m_hooks(hooks),
      m_sink(sink),
      m_ageOrder(SortKeyKind::kTime,
                 [](const CHttpCacheEntry& document) { return SortKey::Time(document.m_storedTime); }) {
  m_hosts.reserve(kHostBuckets);
  RemoveLeftTemporaryFiles();
  Load();
}

std::string CHttpCache::TemporaryFolder() const {
  return m_hooks.GetCacheFolder() + kTempFolder + "/";
}

void CHttpCache::RemoveLeftTemporaryFiles() {
  const std::string folder = TemporaryFolder();
  if (!LiesBelow(folder.substr(0, folder.size() - 1), m_hooks.GetCacheFolder())) return;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return;
  // Anything else under that name is not the cache's; it is left alone and bodies are not
  // kept until it is gone (their files cannot be made).
  if (!S_ISDIR(info.st_mode)) return;
  DeleteFolderTree(folder, true);
}

CHttpCache::~CHttpCache() {
  if (IsDirty()) Save();
  Clear();
}

std::string CHttpCache::GetIndexPath() const {
  return m_hooks.GetCacheFolder() + m_indexFileName;
}

std::string CHttpCache::HostKey(const CHttpHeader& request) {
  if (request.m_port == 80) return request.m_host;
  return request.m_host + ":" + std::to_string(request.m_port);
}

// Resolves /../ against the name before it: in /a/b/../c the match is at 4 and the slash before it
// at 2, so the result is /a/ plus c. The search restarts at 0 after each cut, because the joined
// text can hold a new match. A /../ with no earlier slash stays and is turned into an ordinary
// name by EscapeName.
std::string CHttpCache::CanonicalPath(std::string path) {
  size_t from = 0;
  for (;;) {
    const size_t dots = path.find("/../", from);
    if (dots == std::string::npos) break;
    if (dots == 0) {
      from = dots + 1;
      continue;
    }
    const size_t before = path.rfind('/', dots - 1);
    if (before == std::string::npos) {
      from = dots + 1;
      continue;
    }
    path = path.substr(0, before + 1) + path.substr(dots + 4);
    from = 0;
  }
  for (size_t at = path.find("/./"); at != std::string::npos; at = path.find("/./", at)) {
    path.replace(at, 3, "/");
  }
  return path;
}

std::string CHttpCache::EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSafeByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // On disk these two names would mean the folder itself and its parent; names that merely contain
  // dots keep them.
  if (out == ".") return "%2e";
  if (out == "..") return "%2e%2e";
  return out;
}

std::string CHttpCache::DocumentFilePath(const std::string& folder, const std::string& hostKey,
                                         const std::string& canonicalPath) {
  if (hostKey.empty()) return {};
  // With folder /c/, host key h and path /a/b.gif, last is 2 and the loop adds the one level a,
  // giving /c/h%2f/a%2f/b.gif. An empty level, as in /a//b, becomes a folder named %2f. A path
  // ending in a slash has no file name and gets kRootFileName. An empty result means the document
  // cannot be kept.
  std::string path = folder + EscapeName(hostKey) + kFolderMark + "/";
  size_t last = canonicalPath.rfind('/');
  if (last == std::string::npos) last = canonicalPath.rfind('\\');
  // The directory part below the host: every "/" or "\" between names is a folder level.
  if (last != std::string::npos && last > 0) {
    size_t start = canonicalPath[0] == '/' || canonicalPath[0] == '\\' ? 1 : 0;
    while (start <= last) {
      size_t end = canonicalPath.find_first_of("/\\", start);
      if (end == std::string::npos || end > last) end = last;
      path += EscapeName(canonicalPath.substr(start, end - start));
      path += kFolderMark;
      path += '/';
      start = end + 1;
    }
  }
  const std::string file = last == std::string::npos ? std::string() : canonicalPath.substr(last + 1);
  path += file.empty() ? std::string(kRootFileName) : EscapeName(file);
  return LiesBelow(path, folder) ? path : std::string();
}

CHttpCache::StoreResult CHttpCache::Store(const CHttpHeader& request, const CHttpHeader& response) {
  // The answers that need no other component come first: most responses that are not kept
  // are refused here without a look at the site lists.
  // A document never replays a cookie that a server set, nor what a server answered to
  // one user's credentials or marked as not to be kept.
  // Nor a body whose end its length cannot tell.
  if (response.m_hasCookie || response.m_noStore || response.m_badContentLength || request.m_hasAuthorization)
    return kNoCache;
  if (response.m_currentChunkIndex == 0 && HasTransferEncoding(response)) return kNoCache;
  std::string cookie;
  // Cookies matter here only for text answers: one containing UserPass=1 is lowered to userpass=1,
  // contains pass, and the answer is not kept.
  if (response.IsText() && request.m_hasCookie) cookie = Lower(request.m_cookie);
  if (cookie.find("pass") != std::string::npos || m_hooks.IsNoCacheHost(request)) return kNoCache;
  if (Lower(request.m_method) != "get" || !request.m_hasPath) return kNotStored;
  const std::string folder = m_hooks.GetCacheFolder();
  const std::string hostKey = HostKey(request);
  const std::string path = CanonicalPath(request.m_path);
  if (DocumentFilePath(folder, hostKey, path).empty()) return kNotStored;

  Write write;
  std::vector<DocumentPtr> dropped;
  StoreResult result = kStored;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto& slot = m_hosts[hostKey];
    if (!slot) {
      slot = std::make_unique<CHttpHostCacheEntry>();
      slot->m_hostName = hostKey;
      m_hostOrder.push_back(slot.get());
    }
    CHttpHostCacheEntry& host = *slot;
    // StoreChunkLocked changes only the host's totals, and the difference is carried to the cache:
    // if replacing a document takes the host from 800 to 300, the cache total falls by 500 as
    // well. This must come before RemoveHostIfEmptyLocked, which may destroy the host.
    const int64_t reservedBefore = host.m_reservedTotal;
    const int64_t sizeBefore = host.m_sizeTotal;
    result = StoreChunkLocked(host, path, request, response, folder, &write, &dropped);
    m_reservedTotal += host.m_reservedTotal - reservedBefore;
    m_sizeTotal += host.m_sizeTotal - sizeBefore;
    RemoveHostIfEmptyLocked(&host);
  }
  for (const auto& document : dropped) Discard(*document);
  // A failed write does not change the result; it is remembered in m_writeError and makes Finish
  // drop the document.
  if (write.document) WriteBody(write);
  return result;
}

CHttpCache::StoreResult CHttpCache::StoreChunkLocked(CHttpHostCacheEntry& host, const std::string& path,
                                                     const CHttpHeader& request, const CHttpHeader& response,
                                                     const std::string& folder, Write* write,
                                                     std::vector<DocumentPtr>* dropped) {
  const int32_t index = response.m_currentChunkIndex;
  DocumentPtr document = host.Find(path);
  if (document && index == 0) {
    // A first chunk replaces the copy held only when its Last-Modified or Date is later than the
    // copy's m_lastModified. Without either header the old copy stays. The same test protects a
    // copy that another fetch is still filling.
    const bool newer = (response.m_hasLastModified && response.m_lastModified > document->m_lastModified) ||
                       (response.m_hasDate && response.m_date > document->m_lastModified);
    if (!newer) return kRefused;
    const bool wasOnDisk = document->m_onDisk;
    RemoveDocumentLocked(document, false);
    // The caller carries the host's change of totals over to the cache.
    if (wasOnDisk) m_dirty = true;
    dropped->push_back(document);
    document.reset();
  }
  if (!document) {
    // The document may have been evicted or cleared in mid-fetch; starting it here would leave a
    // hole where the earlier chunks belong.
    if (index != 0) return kRefused;
    document = std::make_shared<CHttpCacheEntry>();
    const int64_t now = tz::WallTime();
    document->m_path = path;
    document->m_host = &host;
    document->m_storedTime = document->m_usedTime = now;
    document->m_lastModified = ToGmtReading(now);
    document->m_fetch = request.m_connectionId;
    document->m_finalPath = DocumentFilePath(folder, host.m_hostName, path);
    // Later copies have higher numbers. The number names the temporary file, so two copies of one
    // path do not share one, and it settles which copy owns the final file.
    document->m_generation = ++m_nextGeneration;
    document->m_tempPath = folder + kTempFolder + "/" + std::to_string(document->m_generation);
    host.Add(document);
    m_ageOrder.InsertSorted(document.get());
  }
  // A document grows only from the fetch that created it, and only until it is committed.
  if (document->m_fetch != request.m_connectionId || document->m_onDisk || document->m_committing) {
    return kRefused;
  }
  if (index == 0) host.m_serverAddress = response.m_serverAddress;
  // Chunks must arrive without gaps or repeats: after chunks 0 and 1, only index 2 is accepted.
  if (index < 0 || index != document->m_chunkCount) return kRefused;
  // Written from the caller's chunk while Store runs; never copied.
  const std::string_view chunk = response.m_currentChunk;
  ++document->m_chunkCount;
  size_t skip = 0;
  if (index == 0) {
    if (response.m_hasLastModified) document->m_lastModified = response.m_lastModified;
    document->m_headerLength = std::max<int32_t>(response.m_headerLength, 0);
    document->m_contentType = response.m_contentType;
    document->m_cookie.clear();
    document->m_hasExpires = response.m_hasExpires;
    document->m_expires = response.m_hasExpires ? response.m_expires : 0;
    document->m_noCache = response.m_hasPragma && response.m_noCache;
    document->m_status = response.m_status;
    document->m_location = document->IsMoved() ? response.m_location : std::string();
    skip = std::min(static_cast<size_t>(document->m_headerLength), chunk.size());
  }
  // The header is not written to the file. With a header of 300 and a first chunk of 1000, skip is
  // 300, 700 bytes go to offset 0 and the next chunk starts at 700. A moved document gets no file,
  // only its m_location.
  if (!document->IsMoved() && chunk.size() > skip) {
    write->document = document;
    write->chunk = chunk;
    write->skip = skip;
    write->offset = document->m_bodyBytes;
    document->m_bodyBytes += static_cast<int64_t>(chunk.size() - skip);
  }
  return kStored;
}

void CHttpCache::WriteBody(const Write& write) {
  CHttpCacheEntry& document = *write.document;
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  // A late chunk must not touch a file that was committed or discarded. After the first failed
  // write the body has a gap, so later chunks are not written either.
  if (document.m_fileDone || document.m_writeError != 0 || document.m_removed) return;
  if (document.m_fd < 0) {
    document.m_fd = OpenTemporary(document.m_tempPath);
    if (document.m_fd < 0) {
      document.m_writeError = errno;
      return;
    }
  }
  const char* data = write.chunk.data() + write.skip;
  size_t left = write.chunk.size() - write.skip;
  off_t offset = write.offset;
  while (left > 0) {
    // Writes may be partial: if 500 of 700 bytes are taken, the remaining 200 go 500 further on. A
    // return of 0 is turned into EIO, as the loop could otherwise run for ever.
    const ssize_t done = m_hooks.WriteBody(document.m_fd, data, left, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      document.m_writeError = done < 0 ? errno : EIO;
      return;
    }
    data += done;
    left -= static_cast<size_t>(done);
    offset += done;
  }
}

// Returns true when ReadChunk delivered the chunk. If the request's If-Modified-Since is not
// earlier than the document's date, it returns false with modified set to false, which tells this
// case from a plain miss; misses before that point leave modified as it was. A probe skips the
// no-cache, date and expiry tests.
bool CHttpCache::Lookup(CHttpHeader& request, int32_t chunkIndex, std::string* buffer, bool* modified,
                        int fd) {
  if (m_hooks.IsNoCacheHost(request) || Lower(request.m_method) != "get" || !request.m_hasPath) return false;
  const bool probe = request.m_probe;
  DocumentPtr document;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto hostIt = m_hosts.find(HostKey(request));
    if (hostIt == m_hosts.end()) return false;
    document = hostIt->second->Find(CanonicalPath(request.m_path));
    if (!document || !document->m_onDisk) return false;
    if (!probe) {
      if (document->m_noCache) return false;
      if (request.m_hasIfModifiedSince && document->m_lastModified <= request.m_ifModifiedSince) {
        if (modified) *modified = false;
        request.m_cachedStoredTime = document->m_storedTime;
        request.m_cachedUsedTime = document->m_usedTime;
        return false;
      }
      // Tested for chunk 0 only, so a document that expires while it is being sent is still sent
      // to its end.
      if (chunkIndex == 0 && document->m_hasExpires && ToGmtReading(tz::WallTime()) >= document->m_expires)
        return false;
    }
    if (modified) *modified = true;
    if (request.m_serverAddress.empty()) request.m_serverAddress = hostIt->second->m_serverAddress;
  }
  // The committed document's fields no longer change, so it is read without the lock.
  const bool exists = document->ReadChunk(chunkIndex, buffer, m_hooks.GetServerText(), fd);
  bool drop = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (exists) {
      // The request gets the previous used time before it is overwritten. Eviction goes by stored
      // time, so a use does not move the document in the age order.
      request.m_cachedStoredTime = document->m_storedTime;
      request.m_cachedUsedTime = document->m_usedTime;
      document->m_usedTime = tz::WallTime();
      if (!document->m_removed) m_dirty = true;
    } else if (!buffer && !document->m_removed) {
      // A document whose file has gone is forgotten.
      CHttpHostCacheEntry* host = document->m_host;
      // The lock was released during the read, so the host found earlier may be gone; m_host is
      // good here because m_removed is false. Only a call without a buffer gets this far: a failed
      // read into a buffer leaves the document in place.
      RemoveDocumentLocked(document, true);
      RemoveHostIfEmptyLocked(host);
      drop = true;
    }
  }
  if (drop) Discard(*document);
  return exists;
}

void CHttpCache::Touch(CHttpHeader& request) {
  if (Lower(request.m_method) != "get" || !request.m_hasPath) return;
  std::lock_guard<std::mutex> lock(m_lock);
  const auto hostIt = m_hosts.find(HostKey(request));
  if (hostIt == m_hosts.end()) return;
  const DocumentPtr document = hostIt->second->Find(CanonicalPath(request.m_path));
  if (!document) return;
  // The stored time is the sort key, so the document leaves the order before it changes and
  // returns with the new time, to be evicted later.
  const bool ordered = m_ageOrder.RemoveObject(document.get());
  document->m_storedTime = document->m_usedTime = tz::WallTime();
  if (ordered) m_ageOrder.InsertSorted(document.get());
  request.m_cachedStoredTime = document->m_storedTime;
  request.m_cachedUsedTime = document->m_usedTime;
  if (document->m_onDisk) m_dirty = true;
}

// Commits in two steps because file work must not run under m_lock. m_committing first bars
// further chunks and a second Finish; CommitFile then places the file; afterwards the lock is
// taken again and m_removed checked, since the document may have been evicted, replaced or cleared
// meanwhile. With commit false, what was fetched is dropped.
bool CHttpCache::Finish(const CHttpHeader& request, bool commit) {
  if (m_hooks.IsNoCacheHost(request)) commit = false;
  DocumentPtr toCommit;
  DocumentPtr dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto hostIt = m_hosts.find(HostKey(request));
    if (hostIt != m_hosts.end() && request.m_hasPath) {
      CHttpHostCacheEntry* host = hostIt->second.get();
      DocumentPtr document = host->Find(CanonicalPath(request.m_path));
      // Only the fetch that created a document ends it.
      if (document && !document->m_onDisk && !document->m_committing &&
          document->m_fetch == request.m_connectionId) {
        if (commit) {
          document->m_committing = true;
          toCommit = document;
        } else {
          RemoveDocumentLocked(document, false);
          dropped = document;
          RemoveHostIfEmptyLocked(host);
        }
      }
    }
  }
  if (dropped) Discard(*dropped);
  bool committed = false;
  if (toCommit) {
    int64_t size = 0;
    const bool written = CommitFile(*toCommit, &size);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (written && !toCommit->m_removed) {
        CHttpHostCacheEntry* host = toCommit->m_host;
        toCommit->m_onDisk = true;
        toCommit->m_committing = false;
        toCommit->m_size = size;
        // The age counts from the commit, not from the first chunk. A fetched document enters the
        // totals only here, so unfinished bodies do not count towards the limit.
        m_ageOrder.RemoveObject(toCommit.get());
        toCommit->m_storedTime = toCommit->m_usedTime = tz::WallTime();
        m_ageOrder.InsertSorted(toCommit.get());
        host->m_reservedTotal += toCommit->m_reserved;
        host->m_sizeTotal += toCommit->m_size;
        m_reservedTotal += toCommit->m_reserved;
        m_sizeTotal += toCommit->m_size;
        m_dirty = true;
        committed = true;
      } else if (!toCommit->m_removed) {
        CHttpHostCacheEntry* host = toCommit->m_host;
        RemoveDocumentLocked(toCommit, false);
        RemoveHostIfEmptyLocked(host);
      }
    }
    // This also deletes a final file that was placed just before the document was removed.
    if (!committed) Discard(*toCommit);
  }
  // Runs without a commit as well, so a lowered disk limit takes effect at the next Finish.
  Evict();
  return committed;
}

// Sets m_fileDone early, so no chunk is written afterwards and a second call fails. A failure
// before the close leaves an open m_fd to Discard, which closes it and deletes the temporary file.
// Once the file is closed, Discard no longer deals with it, so the failing branches after that
// unlink it themselves.
bool CHttpCache::CommitFile(CHttpCacheEntry& document, int64_t* size) {
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  if (document.m_removed || document.m_fileDone) return false;
  document.m_fileDone = true;
  *size = 0;
  if (document.IsMoved()) return true;
  if (document.m_writeError != 0) {
    ReportFileError("Cannot write", document.m_tempPath, document.m_writeError);
    return false;
  }
  // The sizes in the index are 32-bit.
  if (document.m_bodyBytes > static_cast<int64_t>(UINT32_MAX)) return false;
  // No body bytes were written, so an empty file is made; the rename below needs one.
  if (document.m_fd < 0) {
    document.m_fd = OpenTemporary(document.m_tempPath);
    if (document.m_fd < 0) {
      ReportFileError("Cannot create", document.m_tempPath, errno);
      return false;
    }
  }
  const struct timespec times[2] = {{static_cast<time_t>(FromGmtReading(document.m_lastModified)), 0},
                                    {static_cast<time_t>(FromGmtReading(document.m_lastModified)), 0}};
  ::futimens(document.m_fd, times);
  // close can report the error of an earlier write, so its result decides whether the file is
  // kept.
  const int closeResult = ::close(document.m_fd);
  document.m_fd = -1;
  if (closeResult != 0) {
    ReportFileError("Cannot write", document.m_tempPath, errno);
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  std::lock_guard<std::mutex> diskLock(m_diskLock);
  // A document removed while it committed (evicted, replaced, cleared) must not put its file
  // over a later copy of its path: its own end would then delete that file and leave the
  // later copy counted without one. A later copy exists only once this one is removed, so
  // the mark suffices; the generation keeps it so for a file a later copy already placed.
  const auto owner = m_fileOwners.find(document.m_finalPath);
  if (document.m_removed || (owner != m_fileOwners.end() && owner->second > document.m_generation)) {
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  int renamed = ::rename(document.m_tempPath.c_str(), document.m_finalPath.c_str());
  // Folders are made on demand. This happens under m_diskLock because Discard removes empty
  // folders under the same lock and could otherwise take them away before the rename.
  if (renamed != 0 && errno == ENOENT) {
    CreateFolderPath(ParentOf(document.m_finalPath));
    renamed = ::rename(document.m_tempPath.c_str(), document.m_finalPath.c_str());
  }
  if (renamed != 0) {
    ReportFileError("Cannot rename", document.m_finalPath, errno);
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  m_fileOwners[document.m_finalPath] = document.m_generation;
  *size = document.m_bodyBytes;
  return true;
}

// Call it without m_lock and after the document has left the index. The final file is deleted only
// by its owner: when copy 7 was replaced by copy 9 at the same path, discarding 7 finds owner 9
// and leaves the file.
void CHttpCache::Discard(CHttpCacheEntry& document) {
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  document.m_fileDone = true;
  if (document.m_fd >= 0) {
    ::close(document.m_fd);
    document.m_fd = -1;
    ::unlink(document.m_tempPath.c_str());
  }
  std::lock_guard<std::mutex> diskLock(m_diskLock);
  const auto owner = m_fileOwners.find(document.m_finalPath);
  if (owner != m_fileOwners.end() && owner->second == document.m_generation) {
    ::unlink(document.m_finalPath.c_str());
    m_fileOwners.erase(owner);
  }
  RemoveEmptyFolders(ParentOf(document.m_finalPath), m_hooks.GetCacheFolder());
}

// Removes the folder and its parents while they are empty, up to (not including) the cache
// folder. rmdir fails on a folder that is not empty and never follows a link.
void CHttpCache::RemoveEmptyFolders(std::string folderPath, const std::string& cacheFolder) {
  // With cache folder /c/ and a start at /c/h%2f/a%2f/, it tries that folder, then /c/h%2f/, and
  // stops at /c/.
  while (folderPath.size() > cacheFolder.size() &&
         LiesBelow(folderPath.substr(0, folderPath.size() - 1), cacheFolder)) {
    folderPath.pop_back();
    if (::rmdir(folderPath.c_str()) != 0) return;
    folderPath = ParentOf(folderPath);
  }
}

// Takes m_lock for the error code, so callers must not hold it. The lock is released before the
// sink is called.
void CHttpCache::ReportFileError(const std::string& what, const std::string& path, int error) {
  const int32_t cause = CDataFile::FileErrorCause(error);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastError = cause;
  }
  std::string text = what + " \"" + path + "\": " + std::generic_category().message(error);
  if (text.size() > 1024) text.resize(1024);
  // Reports kind 9 and, for a full disk, lets the engine stop the fetches that would fill
  // it further before kind 10.
  CDataFile::ReportFileException(m_sink, text, cause);
}

// Needs m_lock and leaves the files alone; callers deal with them once the lock is released. With
// fromCache the cache totals are lowered here. Store passes false because it carries over the
// host's change itself, and Finish because its document was not yet counted. m_removed tells
// threads still holding the document that it is out of the index.
void CHttpCache::RemoveDocumentLocked(const DocumentPtr& document, bool fromCache) {
  CHttpHostCacheEntry* host = document->m_host;
  if (host) host->Remove(document);
  document->m_removed = true;
  m_ageOrder.RemoveObject(document.get());
  if (fromCache) {
    m_reservedTotal -= document->m_reserved;
    m_sizeTotal -= document->m_size;
    if (document->m_onDisk) m_dirty = true;
  }
}

// m_hosts owns the host, so its pointer leaves m_hostOrder first, and the caller's pointer is dead
// after the erase.
void CHttpCache::RemoveHostIfEmptyLocked(CHttpHostCacheEntry* host) {
  if (!host || !host->m_documents.empty()) return;
  m_hostOrder.erase(std::remove(m_hostOrder.begin(), m_hostOrder.end(), host), m_hostOrder.end());
  m_hosts.erase(host->m_hostName);
}

// Removes documents in order of stored time until the total is no more than the limit. Unfinished
// documents are in that order too: their later chunks are refused, or a running commit finds
// m_removed and keeps no file.
void CHttpCache::Evict() {
  const int64_t limit = static_cast<int64_t>(m_hooks.GetDiskSize()) * kDiskSizeUnit;
  std::vector<DocumentPtr> victims;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    while (m_sizeTotal > limit && !m_ageOrder.IsEmpty()) {
      CHttpCacheEntry* oldest = m_ageOrder.GetAt(0);
      CHttpHostCacheEntry* host = oldest->m_host;
      DocumentPtr document = host ? host->Find(oldest->m_path) : nullptr;
      // An entry that the index no longer knows is only dropped from the order; left at position
      // 0, it would keep the loop running for ever.
      if (!document || document.get() != oldest) {
        m_ageOrder.RemoveAt(0);
        continue;
      }
      RemoveDocumentLocked(document, true);
      victims.push_back(document);
      RemoveHostIfEmptyLocked(host);
    }
  }
  for (const auto& document : victims) Discard(*document);
}

void CHttpCache::AddToAgeOrder(CHttpCacheEntry* document) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_ageOrder.InsertSorted(document);
}

void CHttpCache::RemoveFromAgeOrder(CHttpCacheEntry* document) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_ageOrder.RemoveObject(document);
}

void CHttpCache::Load() {
  const std::string folder = m_hooks.GetCacheFolder();
  CDataFile file(folder + m_indexFileName, m_sink);
  std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>> hosts;
  std::vector<CHttpHostCacheEntry*> order;
  const auto read = [&](tz::Archive& ar) {
    hosts.clear();
    order.clear();
    ar.ReadInt32();
    // The two totals written by Save are read past; Load adds up its own from the hosts it keeps.
    ar.ReadUInt32();
    ar.ReadUInt32();
    const uint32_t count = ar.ReadCount(2 + 4 + 1 + 1 + 4 + 4 + 2);
    for (uint32_t i = 0; i < count; ++i) {
      const tz::ArchiveObjectTag tag = ar.ReadObjectTag();
      if (tag.className != CHttpHostCacheEntry::kClassName) {
        throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "unexpected class " + tag.className);
      }
      auto host = std::make_unique<CHttpHostCacheEntry>();
      host->Serialize(ar);
      // Tested after Serialize, so the archive stands at the next host even when this one is left
      // out. Of two hosts with one name the first is kept.
      if (host->m_documents.empty() || hosts.count(host->m_hostName) != 0) continue;
      order.push_back(host.get());
      hosts[host->m_hostName] = std::move(host);
    }
  };
  const CDataFile::LoadResult result = file.Load(read);
  // The documents' files are looked at before the lock is taken.
  // Still alone with the cache here: no other thread can take either lock yet.
  if (result == CDataFile::LoadResult::kLoaded) {
    for (CHttpHostCacheEntry* host : order) {
      std::vector<DocumentPtr> unsafe;
      for (const auto& document : host->m_order) {
        document->m_finalPath = DocumentFilePath(folder, host->m_hostName, document->m_path);
        document->m_generation = ++m_nextGeneration;
        if (document->m_finalPath.empty()) {
          unsafe.push_back(document);
          continue;
        }
        struct stat info {};
        if (!document->IsMoved() && ::lstat(document->m_finalPath.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
          // Only a regular file found on disk gets an owner. A document without its file stays in
          // the index until a Lookup without a buffer forgets it.
          m_fileOwners[document->m_finalPath] = document->m_generation;
        }
      }
      // An index entry whose path cannot be made safe is not trusted.
      for (const auto& document : unsafe) host->Remove(document);
    }
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_lastError = file.GetFailed();
  if (result == CDataFile::LoadResult::kMissing) m_lastSaved = tz::WallTime();
  if (result != CDataFile::LoadResult::kLoaded) return;
  m_reservedTotal = m_sizeTotal = 0;
  for (CHttpHostCacheEntry* host : order) {
    if (host->m_documents.empty()) {
      hosts.erase(host->m_hostName);
      continue;
    }
    m_hostOrder.push_back(host);
    for (const auto& document : host->m_order) m_ageOrder.InsertSorted(document.get());
    m_reservedTotal += host->m_reservedTotal;
    m_sizeTotal += host->m_sizeTotal;
  }
  m_hosts = std::move(hosts);
  m_lastSaved = tz::WallTime();
  m_dirty = false;
}

// The index is written to memory under m_lock and to disk without it. m_saveLock keeps an older
// snapshot from landing on top of a newer one.
bool CHttpCache::Save() {
  std::lock_guard<std::mutex> saveLock(m_saveLock);
  tz::Archive ar;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ar.WriteInt32(1);
    ar.WriteUInt32(static_cast<uint32_t>(m_reservedTotal));
    ar.WriteUInt32(static_cast<uint32_t>(m_sizeTotal));
    ar.WriteCount(static_cast<uint32_t>(m_hostOrder.size()));
    for (CHttpHostCacheEntry* host : m_hostOrder) {
      ar.WriteObjectTag(CHttpHostCacheEntry::kClassName, CHttpHostCacheEntry::kSchema);
      host->Serialize(ar);
    }
    // Cleared with the snapshot, so a change made during the disk write marks the index dirty
    // again. After a failed write the mark is set back but m_lastSaved stays, so SaveIfDue waits
    // the full time before the next try.
    m_dirty = false;
    m_lastSaved = tz::WallTime();
  }
  CDataFile file(GetIndexPath(), m_sink);
  const bool saved = file.Save([&](tz::Archive& out) { out.WriteBytes(ar.GetBytes()); });
  if (!saved) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dirty = true;
    m_lastError = file.GetFailed();
  }
  return saved;
}

void CHttpCache::SaveIfDue() {
  const int64_t after = m_hooks.GetStoreIndexAfter();
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // With a wait of 300 and the last save at 1000, the index is not due at 1300 but is at 1301.
    // Even then the save is put off while GetAddressClientCount is not 0.
    due = m_dirty && tz::WallTime() - m_lastSaved > after;
  }
  if (due && m_hooks.GetAddressClientCount() == 0) Save();
}

void CHttpCache::Clear() {
  // Committed files and the index file stay on disk; only the memory and unfinished bodies are
  // given up.
  Forget(false);
}

void CHttpCache::ClearAndDelete() {
  // An index saved from a list taken before the deletion would name files that are gone.
  std::lock_guard<std::mutex> saveLock(m_saveLock);
  Forget(true);
}

void CHttpCache::Forget(bool deleteFiles) {
  std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>> hosts;
  std::vector<DocumentPtr> unfinished;
  {
    // Held from the moment the documents are forgotten until their files are gone: a body
    // committed in between would be counted and lose its file to the deletion. Bodies still
    // committing find themselves removed when they get the lock and keep no file.
    std::lock_guard<std::mutex> diskLock(m_diskLock);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // The hosts live in this local map until the function ends, so m_host is cleared in
      // documents that other threads may still hold. With m_fileOwners emptied too, a later
      // Discard of such a document deletes no final file.
      hosts.swap(m_hosts);
      m_hosts.reserve(kHostBuckets);
      m_hostOrder.clear();
      m_ageOrder.RemoveAll();
      m_reservedTotal = m_sizeTotal = 0;
      for (auto& [name, host] : hosts) {
        for (const auto& document : host->m_order) {
          document->m_removed = true;
          document->m_host = nullptr;
          if (!document->m_onDisk) unfinished.push_back(document);
        }
      }
    }
    m_fileOwners.clear();
    if (deleteFiles) DeleteOwnFiles();
  }
  // The temporary files of unfinished bodies go; without deleteFiles committed files stay.
  for (const auto& document : unfinished) {
    // Done after m_diskLock is released, because CommitFile and Discard take m_fileLock first and
    // then m_diskLock; the opposite order could deadlock.
    std::lock_guard<std::mutex> fileLock(document->m_fileLock);
    document->m_fileDone = true;
    if (document->m_fd >= 0) {
      ::close(document->m_fd);
      document->m_fd = -1;
      ::unlink(document->m_tempPath.c_str());
    }
  }
}

void CHttpCache::DeleteOwnFiles() {
  const std::string folder = m_hooks.GetCacheFolder();
  if (folder.size() < 2 || folder.front() != '/' || folder.back() != '/') return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // The names are gathered before the deletions start, so the folder is not changed by them while
  // it is read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  const std::string mark = kFolderMark;
  for (const std::string& name : names) {
    const std::string path = folder + name;
    struct stat info {};
    if (name == "." || name == ".." || ::lstat(path.c_str(), &info) != 0) continue;
    // Only folders ending in the mark and the index file with its companions go; other things in
    // the cache folder stay. lstat does not follow links, so a link named like a host folder is
    // left too.
    const bool hostFolder = S_ISDIR(info.st_mode) && name.size() > mark.size() &&
                            name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
    const bool indexFile =
        S_ISREG(info.st_mode) && (name == m_indexFileName || name == m_indexFileName + ".Backup" ||
                                  name == m_indexFileName + ".Bad" || name == m_indexFileName + ".Tmp");
    if (hostFolder) {
      DeleteFolderTree(path, false);
    } else if (indexFile) {
      ::unlink(path.c_str());
    }
  }
}

// Gives out committed documents only, and the shared pointer keeps the object alive even if it is
// removed afterwards. Unlike Lookup, it tests neither the method, the no-cache hosts nor the
// expiry.
std::shared_ptr<CHttpCacheEntry> CHttpCache::FindDocument(const CHttpHeader& request) const {
  if (!request.m_hasPath) return nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
  const auto hostIt = m_hosts.find(HostKey(request));
  if (hostIt == m_hosts.end()) return nullptr;
  DocumentPtr document = hostIt->second->Find(CanonicalPath(request.m_path));
  return document && document->m_onDisk ? document : nullptr;
}

// Returns -1 for a document that is not committed, for a moved one, which has no file, and for a
// failed open. The caller must close the descriptor, which stays readable if the file is deleted
// later. The file holds the body without the header.
int CHttpCache::OpenDocument(const CHttpHeader& request) const {
  const DocumentPtr document = FindDocument(request);
  if (!document || document->IsMoved()) return -1;
  return ::open(document->m_finalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int64_t CHttpCache::GetSizeTotal() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_sizeTotal;
}

int CHttpCache::GetHostCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_hosts.size());
}

int CHttpCache::GetDocumentCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Counts unfinished documents too, as they enter the age order with their first chunk.
  return m_ageOrder.GetSize();
}

bool CHttpCache::IsDirty() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dirty;
}

int32_t CHttpCache::GetLastError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastError;
}
