/*
 * Turns a cached document's metadata and file into the bytes a client receives, and moves that
 * metadata to and from the index. ReadChunk answers a moved document from its stored location
 * alone, and others from the body file, with a header block put before chunk 0. ReadBodyChunk
 * gives file bytes only, for a header block sent separately. Both work out the chunk's offset and
 * leave the reading to AppendFileRange, which uses pread and so never moves the descriptor's
 * position.
 */
#include "engine/proxy/cache/HttpCacheEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/proxy/records/HttpDate.h"
#include "platform/core/Clock.h"

// The buffer grows to the full length first and is cut back to what arrived, so bytes already in
// it stay. A `want` of zero or less appends nothing and succeeds.
bool CHttpCacheEntry::AppendFileRange(int fd, int64_t start, int64_t want, std::string* buffer) {
  const size_t at = buffer->size();
  const size_t wanted = static_cast<size_t>(std::max<int64_t>(want, 0));
  buffer->resize(at + wanted);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t done =
        ::pread(fd, buffer->data() + at + got, wanted - got, start + static_cast<off_t>(got));
    if (done < 0 && errno == EINTR) continue;
    // Zero means the file ended early; without this stop the loop would never finish.
    if (done <= 0) break;
    got += static_cast<size_t>(done);
  }
  buffer->resize(at + got);
  return got == wanted;
}

const char* CHttpCacheEntry::ReasonOf(int32_t status) {
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Moved Temporarily";
    case 404:
      return "Not Found";
    default:
      return "OK";
  }
}

CHttpCacheEntry::CHttpCacheEntry() = default;

CHttpCacheEntry::~CHttpCacheEntry() {
  if (m_fd >= 0) ::close(m_fd);
}

// The order of the calls is the file format, and each version test must match what that version
// wrote: a version 5 record ends after the cookie, with no expiry or no-cache flag.
void CHttpCacheEntry::Serialize(tz::Archive& ar) {
  const int32_t version = ar.IoVersion(kVersion);
  ar.Io(m_path);
  ar.IoTime(m_lastModified);
  ar.IoTime(m_storedTime);
  if (version > 2) {
    ar.IoTime(m_usedTime);
  } else {
    m_usedTime = tz::WallTime();
  }
  // The file keeps 32-bit sizes; a size above that cannot be committed (see the cache).
  ar.IoAs<uint32_t>(m_reserved);
  ar.IoAs<uint32_t>(m_size);
  ar.Io(m_contentType);
  if (version > 1) ar.Io(m_status);
  if (version > 3) ar.Io(m_location);
  if (version > 4) ar.Io(m_cookie);
  if (version >= 6) {
    ar.Io(m_hasExpires);
    ar.IoTime(m_expires);
  }
  if (version >= 7) ar.Io(m_noCache);
  if (ar.IsLoading()) m_onDisk = true;
}

std::string CHttpCacheEntry::BuildHeader(int64_t contentLength, const std::string& serverText) const {
  std::string header = "HTTP/1.0 " + std::to_string(m_status) + " " + ReasonOf(m_status) + "\r\n";
  header += "Server: " + serverText + "\r\n";
  header += "Content-type: " + m_contentType + "\r\n";
  if (IsMoved()) header += "Location: " + m_location + "\r\n";
  header += "Date: " + FormatHttpDate(FromGmtReading(m_lastModified));
  if (m_hasExpires) header += "\r\nExpires: " + FormatHttpDate(FromGmtReading(m_expires));
  header += "\r\nContent-length: " + std::to_string(contentLength) + "\r\n\r\n";
  return header;
}

bool CHttpCacheEntry::ReadChunk(int32_t chunkIndex, std::string* buffer, const HeadMaker& head,
                                const std::string& serverText, int fd, int64_t fileSize) const {
  if (chunkIndex < 0) return false;
  if (IsMoved()) {
    // A probe comes before the index test, so it succeeds for any chunk that is not negative,
    // though only chunk 0 has bytes.
    if (!buffer) return true;
    if (chunkIndex != 0) return false;
    const std::string body =
        "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<HTML><HEAD>\r\n<TITLE>" +
        std::to_string(m_status) +
        " Moved Permanently</TITLE>\r\n</HEAD><BODY>\r\n<H1>Moved Permanently</H1>\r\nThe "
        "document has moved <A HREF=\"" +
        m_location + "\">here</A>\r\n<P>\r\n</BODY></HTML>";
    *buffer = BuildHeader(static_cast<int64_t>(body.size()), serverText) + body;
    return true;
  }
  if (!buffer) {
    struct stat info {};
    return ::stat(m_finalPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  int ownFd = -1;
  if (fd < 0) {
    ownFd = ::open(m_finalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (ownFd < 0) return false;
    fd = ownFd;
  }
  // A committed file never changes, so a size its reader took once holds for every chunk.
  struct stat info {};
  bool exists = true;
  // The given size describes the caller's descriptor only; a file opened here is measured afresh.
  if (fileSize >= 0 && ownFd < 0) {
    info.st_size = static_cast<off_t>(fileSize);
  } else {
    exists = ::fstat(fd, &info) == 0;
  }
  const int64_t start = static_cast<int64_t>(chunkIndex) * kChunkBytes;
  // With 10000 bytes, chunk 2 starts at 8192 and gives the last 1808; chunk 3 would start at 12288
  // and fails.
  exists = exists && start < static_cast<int64_t>(info.st_size);
  if (exists) {
    buffer->clear();
    // The header block states the whole body's length, not this chunk's.
    if (chunkIndex == 0) {
      *buffer = head ? head(static_cast<int64_t>(info.st_size))
                     : BuildHeader(static_cast<int64_t>(info.st_size), serverText);
    }
    exists = AppendFileRange(fd, start, std::min<int64_t>(kChunkBytes, info.st_size - start), buffer);
  }
  // The caller's descriptor stays open for its next chunks.
  if (ownFd >= 0) ::close(ownFd);
  return exists;
}

// Unlike ReadChunk, this never opens the file itself, so it needs a valid `fd`.
bool CHttpCacheEntry::ReadBodyChunk(int32_t chunkIndex, std::string* buffer, int fd, int64_t fileSize) const {
  if (chunkIndex < 0 || IsMoved() || fd < 0) return false;
  if (fileSize < 0) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    fileSize = static_cast<int64_t>(info.st_size);
  }
  const int64_t start = static_cast<int64_t>(chunkIndex) * kChunkBytes;
  if (start >= fileSize) return false;
  buffer->clear();
  return AppendFileRange(fd, start, std::min<int64_t>(kChunkBytes, fileSize - start), buffer);
}
