#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/proxy/cache/CachedResponseHeader.h"
#include "platform/archive/Archive.h"
#include "platform/core/ScopedFd.h"

class CHttpHostCacheEntry;

// One cached document. Its metadata is guarded by the cache lock; its file descriptor by
// its own file lock, so that the body is written as it arrives without the cache lock.
class CHttpCacheEntry {
 public:
  static constexpr const char* kClassName = "CHttpCacheEntry";
  static constexpr uint16_t kSchema = 1;
  static constexpr int32_t kVersion = 7;
  // A stored copy is read, and handed on, in chunks of this many bytes; chunk 0 also holds
  // the header block.
  static constexpr int64_t kChunkBytes = 4096;

  CHttpCacheEntry();
  ~CHttpCacheEntry();
  CHttpCacheEntry(const CHttpCacheEntry&) = delete;
  CHttpCacheEntry& operator=(const CHttpCacheEntry&) = delete;

  // Reads older versions too; missing fields keep their defaults (used time = now).
  void Serialize(tz::Archive& ar);

  // The reason text of a status the cache keeps ("OK" for any it has no text of its own for).
  static const char* ReasonOf(int32_t status);

  // The response header block a served copy begins with. `serverText` is "<name>/<version>".
  // A cached document never replays a cookie.
  std::string BuildHeader(int64_t contentLength, const std::string& serverText) const;
  // Makes the header block of chunk 0 from the length of the body that follows it.
  using HeadMaker = std::function<std::string(int64_t contentLength)>;
  // Without `buffer`: whether the chunk can be served (moved documents: always; others:
  // whether the file exists). With it: the chunk's bytes, 4096 file bytes from chunkIndex *
  // 4096, chunk 0 preceded by the header block `head` makes (a moved document's always by
  // BuildHeader); false for a chunk at or past the end. `fd` is the caller's open file (read
  // with pread, so one open serves every chunk), or -1 to open it here. Only for committed
  // documents, whose body no longer changes.
  bool ReadChunk(int32_t chunkIndex, std::string* buffer, const HeadMaker& head,
                 const std::string& serverText, int fd = -1, int64_t fileSize = -1) const;
  // The same with chunk 0's header block as BuildHeader makes it.
  bool ReadChunk(int32_t chunkIndex, std::string* buffer, const std::string& serverText, int fd = -1,
                 int64_t fileSize = -1) const {
    return ReadChunk(chunkIndex, buffer, nullptr, serverText, fd, fileSize);
  }
  // Chunk `chunkIndex`'s file bytes alone, chunk 0's too, from the caller's open file `fd`
  // of size `fileSize` (-1: unknown): what follows a header block sent on its own. False at
  // or past the end, or when the file gives fewer bytes.
  bool ReadBodyChunk(int32_t chunkIndex, std::string* buffer, int fd, int64_t fileSize) const;
  // Appends `want` bytes of `fd` from `start`: false when the file gives fewer, as one shorter
  // than the size it had when it was opened does, and then the buffer holds what it gave.
  static bool AppendFileRange(int fd, int64_t start, int64_t want, std::string* buffer);
  bool IsMoved() const { return m_status == 301 || m_status == 302; }

  // Metadata (cache lock).
  int64_t m_storedTime = 0;
  int64_t m_usedTime = 0;
  // Chunks received so far. Their bytes go to the file as they arrive and are not held:
  // memory per arriving document stays at one chunk however long the body is.
  int32_t m_chunkCount = 0;
  std::string m_path;
  bool m_onDisk = false;
  bool m_committing = false;           // Finish has begun to commit it; no more chunks
  std::atomic<bool> m_removed{false};  // no longer in its host
  int64_t m_lastModified = 0;
  CHttpHostCacheEntry* m_host = nullptr;
  int32_t m_headerLength = 0;
  std::string m_contentType = "text/html";
  std::string m_cookie;
  std::string m_location;
  int64_t m_reserved = 0;
  int64_t m_size = 0;
  int32_t m_status = 200;
  int64_t m_expires = 0;
  bool m_hasExpires = false;
  bool m_noCache = false;
  // The response's own header (null for a document of an older cache, which is fetched again
  // before it is served). Replaced whole, never changed in place, under the cache lock.
  std::shared_ptr<const CCachedResponseHeader> m_header;
  size_t m_headerCounted = 0;  // its header's bytes in the cache's total, while committed
  // The body in memory, for a document small and often served enough (cache lock); null
  // while its file is the only copy. Never changed once set: a new response is a new
  // document.
  std::shared_ptr<const std::string> m_memoryBody;
  std::list<CHttpCacheEntry*>::iterator m_memoryPos;  // its place in the cache's memory order
  // Its file kept open for the next hits of a document served from its file (cache lock),
  // with its size and modification time as they were read when it was opened; null while it
  // is not. Like the body in memory, it goes with the document.
  std::shared_ptr<const tz::ScopedFd> m_heldFile;
  int64_t m_heldFileSize = -1;
  int64_t m_heldFileMtime = -1;
  std::list<CHttpCacheEntry*>::iterator m_heldPos;  // its place in the cache's held files
  // Its file's modification time as the file system keeps it (which may round what the
  // engine set); -1 when not known.
  int64_t m_fileMtime = -1;
  uint32_t m_fetch = 0;     // the connection whose response created it
  int64_t m_bodyBytes = 0;  // body bytes handed out for writing so far
  std::string m_finalPath;  // its file, fixed when it is created or loaded
  std::string m_tempPath;   // where the body grows until commit

  // The file (file lock).
  std::mutex m_fileLock;
  int m_fd = -1;
  int m_writeError = 0;     // errno of the first failed write
  bool m_fileDone = false;  // discarded or committed: no more writes
  // Creation order. A later document of the same path outranks this one on disk: see the
  // cache's file owners.
  uint64_t m_generation = 0;
};
