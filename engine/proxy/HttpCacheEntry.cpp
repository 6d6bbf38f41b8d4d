/*
 * Holds the record of one cached response, saves and loads that record through an archive, and
 * rebuilds from it the reply a browser receives. Serialize writes the newest layout and reads
 * older ones by their version number. ReadChunk serves the body file in pieces of kChunkSize bytes
 * and puts the text from BuildHeader in front of piece 0. A moved entry needs no body file: its
 * short page is made from m_status and m_location.
 */
#include "engine/proxy/HttpCacheEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/proxy/HttpDate.h"
#include "platform/core/Clock.h"

namespace {

constexpr int64_t kChunkSize = 4096;

const char* ReasonOf(int32_t status) {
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

}  // namespace

CHttpCacheEntry::CHttpCacheEntry() = default;

CHttpCacheEntry::~CHttpCacheEntry() {
  if (m_fd >= 0) ::close(m_fd);
}

// Reading must follow the order of writing exactly, as the fields carry no names. A field that an
// older record lacks is skipped, not read: a version 3 record has a used time and a status, but
// m_location, m_cookie, m_expires and m_noCache keep the values they had.
void CHttpCacheEntry::Serialize(tz::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteInt32(kVersion);
    ar.WriteString(m_path);
    ar.WriteTime(m_lastModified);
    ar.WriteTime(m_storedTime);
    ar.WriteTime(m_usedTime);
    // The file keeps 32-bit sizes; a size above that cannot be committed (see the cache).
    ar.WriteUInt32(static_cast<uint32_t>(m_reserved));
    ar.WriteUInt32(static_cast<uint32_t>(m_size));
    ar.WriteString(m_contentType);
    ar.WriteInt32(m_status);
    ar.WriteString(m_location);
    ar.WriteString(m_cookie);
    ar.WriteBool(m_hasExpires);
    ar.WriteTime(m_expires);
    ar.WriteBool(m_noCache);
    return;
  }
  const int32_t version = ar.ReadInt32();
  m_path = ar.ReadString();
  m_lastModified = ar.ReadTime();
  m_storedTime = ar.ReadTime();
  m_usedTime = version > 2 ? ar.ReadTime() : tz::WallTime();
  m_reserved = ar.ReadUInt32();
  m_size = ar.ReadUInt32();
  m_contentType = ar.ReadString();
  if (version > 1) m_status = ar.ReadInt32();
  if (version > 3) m_location = ar.ReadString();
  if (version > 4) m_cookie = ar.ReadString();
  if (version >= 6) {
    m_hasExpires = ar.ReadBool();
    m_expires = ar.ReadTime();
  }
  if (version >= 7) m_noCache = ar.ReadBool();
  m_onDisk = true;
}

std::string CHttpCacheEntry::BuildHeader(int64_t contentLength, const std::string& serverText) const {
  std::string header = "HTTP/1.0 " + std::to_string(m_status) + " " + ReasonOf(m_status) + "\r\n";
  header += "Server: " + serverText + "\r\n";
  header += "Content-type: " + m_contentType + "\r\n";
  if (IsMoved()) header += "Location: " + m_location + "\r\n";
  // The Date line is left open: the next line, Expires or Content-length, begins with the line
  // break that ends it.
  header += "Date: " + FormatHttpDate(FromGmtReading(m_lastModified));
  if (m_hasExpires) header += "\r\nExpires: " + FormatHttpDate(FromGmtReading(m_expires));
  header += "\r\nContent-length: " + std::to_string(contentLength) + "\r\n\r\n";
  return header;
}

// A null buffer asks only whether there is content to serve. With a negative fd the body file is
// opened here for this one call.
bool CHttpCacheEntry::ReadChunk(int32_t chunkIndex, std::string* buffer, const std::string& serverText,
                                int fd) const {
  if (chunkIndex < 0) return false;
  if (IsMoved()) {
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
  struct stat info {};
  bool exists = ::fstat(fd, &info) == 0;
  // For a 10000-byte file, chunk 2 starts at 8192 and wants 1808 bytes, while chunk 3 would start
  // at 12288 and gives false. An empty file gives false even for chunk 0.
  const int64_t start = static_cast<int64_t>(chunkIndex) * kChunkSize;
  exists = exists && start < static_cast<int64_t>(info.st_size);
  if (exists) {
    buffer->clear();
    if (chunkIndex == 0) *buffer = BuildHeader(static_cast<int64_t>(info.st_size), serverText);
    const size_t headerSize = buffer->size();
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunkSize, info.st_size - start));
    buffer->resize(headerSize + want);
    size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from where it stopped. It leaves
    // the descriptor's own file position alone, which matters when the caller passed fd in.
    while (got < want) {
      const ssize_t done =
          ::pread(fd, buffer->data() + headerSize + got, want - got, start + static_cast<off_t>(got));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) break;
      got += static_cast<size_t>(done);
    }
    buffer->resize(headerSize + got);
  }
  // A descriptor passed in stays open and remains the caller's.
  if (ownFd >= 0) ::close(ownFd);
  return exists;
}
