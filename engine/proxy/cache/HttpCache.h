#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/records/ErrorSink.h"
#include "common/records/SortedObArray.h"
#include "engine/proxy/cache/HttpCacheEntry.h"
#include "engine/proxy/cache/HttpCacheHooks.h"
#include "engine/proxy/cache/HttpHostCacheEntry.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/thread/BriefMutex.h"

// The engine's document cache: GET response bodies on disk, one folder per host (the key
// includes a port other than 80), one file per document, and the class-tagged index file
// "<application>.HTTP" in the cache folder.
//
// Every name on disk comes from an escaping that cannot produce ".", "..", a separator or
// NUL, and every folder name ends with "%2f", which no escaped file name can end with, so
// "/a/b" (file b in folder a%2f) and "/a/b/" (a file in folder a%2f/b%2f) never collide and
// everything the cache made is told from anything else in the folder.
//
// The cache lock guards metadata only. A body is written to a temporary file in the folder
// "%tmp" of the cache folder as its chunks arrive, outside the lock, and renamed to its name
// when the response is committed. A separate disk lock orders the renames and removals of
// final files and folders and keeps, per final path, the document whose file is there: a
// document removes only its own file, and never puts its file over a later document's. (An
// inode number does not tell whose file it is: a freed number comes back for the next file.)
// The temporary folder holds nothing but bodies in progress, so opening the cache empties
// it of what a crash left there.
class CHttpCache {
 public:
  // What became of a chunk handed to Store.
  enum class StoreResult : int32_t {
    kStored = 0,
    kNotStored = 7,  // not a GET, no path, or a path no file name can hold
    kRefused = 8,    // out of order, another fetch's document, or not newer than the held copy
    kNoCache = 12,   // a password cookie or a host that is never cached
  };
  using enum StoreResult;
  static constexpr int64_t kDiskSizeUnit = 1024000;
  // What the cache needs of a request beyond its record: its header block as it goes to the
  // origin (a response's Vary is matched against its fields) and when it was sent (the
  // response's age counts from then).
  struct RequestContext {
    std::string_view block;
    int64_t sentAt = 0;  // 0: when the response came
  };
  // A lookup's further facts, in and out.
  // A document of at most this many bytes may be kept in memory. A larger one goes from its
  // file, which the kernel sends without a copy: past this size that costs less than the
  // copy from memory into the socket, for all the file's opening and closing.
  static constexpr int64_t kMaxMemoryDocument = 32 * 1024;
  // Files of documents served from their files, kept open so that their next hits need no
  // open: the most recently served ones, at most this many descriptors.
  static constexpr size_t kMaxHeldFiles = 32;
  struct LookupFacts {
    std::string_view requestBlock;  // in: the request's header block, for Vary
    int64_t fileMtime = -1;         // in: the open file's modification time, when known
    // In: the document's body in memory (MemoryBody), read instead of its file. Out: the
    // body in memory when this lookup put it there.
    std::shared_ptr<const std::string> memoryBody;
    // Out: the header the document keeps (null for a moved page of an older cache).
    std::shared_ptr<const CCachedResponseHeader> header;
    // In: the open file `fd` belongs to (OpenDocumentFile), which the cache keeps open for
    // the next hits when this lookup serves the document from it.
    std::shared_ptr<const tz::ScopedFd> file;
    // In: the document the caller found for the request (FindServable), looked at in place
    // of the one the request names now: `fd` and `memoryBody` are this one's. A document
    // gone from the cache since is no hit.
    std::shared_ptr<CHttpCacheEntry> document;
    // In: chunk 0 may be its header block alone when the body goes from the file `fd`, whose
    // bytes the kernel can send itself (not read here only to be sent). Out: whether it is.
    bool headerOnly = false;
  };
  // A committed document's open file, with its size and modification time when opened.
  struct OpenFile {
    std::shared_ptr<const tz::ScopedFd> fd;  // null: none
    int64_t size = -1;
    int64_t mtime = -1;
  };
  static constexpr const char* kRootFileName = "!!!!!!!_root_file_!!!!!!!.html";

  // Loads "<folder><indexFileName>" (its backup when it is damaged). `sink` may be null.
  CHttpCache(std::string indexFileName, CHttpCacheHooks& hooks, CErrorSink* sink);
  // Saves the index when it changed, then forgets everything (the files stay).
  ~CHttpCache();
  CHttpCache(const CHttpCache&) = delete;
  CHttpCache& operator=(const CHttpCache&) = delete;

  // One chunk of `response` (its m_currentChunk and m_currentChunkIndex) to `request`. The
  // first chunk (which holds the header block) keeps the response's header; `context` is
  // read only then.
  StoreResult Store(const CHttpHeader& request, const CHttpHeader& response, const RequestContext& context);
  StoreResult Store(const CHttpHeader& request, const CHttpHeader& response) {
    return Store(request, response, RequestContext{});
  }
  // Serves chunk `chunkIndex` of the committed document for `request` into `buffer` (or,
  // without one, probes whether it would be served): true when served. `modified`
  // becomes false when the document has not changed since the request's If-Modified-Since
  // (the caller answers 304). Fills the request's cached stored and used times. `fd` is an
  // open file of the document to pread from, or -1.
  // `fileSize`, when known (>= 0), is the size of the open `fd`'s file.
  //
  // Unless the request is the engine's own probe, a document is served only with the header
  // of its own response (an older cache's document is fetched again) and only to a request
  // its Vary selects; a request's If-None-Match decides before its If-Modified-Since. A file
  // whose size or time is not the document's (a crash between an index save and a later
  // copy) is never served with the document's header: the document is forgotten.
  bool Lookup(CHttpHeader& request, int32_t chunkIndex, std::string* buffer, bool* modified, int fd = -1,
              int64_t fileSize = -1, LookupFacts* facts = nullptr);
  // Marks the request's document revalidated now: it becomes the newest in the age order.
  // With the block of the origin's 304 to the engine's own conditional request, the stored
  // header takes that 304's fields.
  void Touch(CHttpHeader& request, std::string_view block304 = {}, int64_t sentAt = 0);
  // Forgets what an unsafe request changed at the origin: the document of its URL and those
  // its response names by Location and Content-Location on the same host.
  void Invalidate(const CHttpHeader& request, std::string_view responseBlock);
  // Ends the response to `request`: commits its document or drops it, then evicts down to
  // the disk limit. True when the document was committed.
  bool Finish(const CHttpHeader& request, bool commit);
  // Saves the index when it changed, StoreIndexAfter seconds have passed and no client
  // known by an address is there.
  void SaveIfDue();
  bool Save();
  // Forgets every host and document; committed files stay.
  void Clear();
  // Clear, then removes the cache's own files and folders below the cache folder.
  void ClearAndDelete();

  // A document into and out of the age order that eviction follows. The cache keeps that
  // order itself as it stores and forgets; nothing outside calls these today, they stay for
  // a caller that must move a document by hand.
  void AddToAgeOrder(CHttpCacheEntry* document);
  void RemoveFromAgeOrder(CHttpCacheEntry* document);

  // The key of the request's host: the host, with ":port" for a port other than 80.
  static std::string HostKey(const CHttpHeader& request);
  static std::string CanonicalPath(std::string path);
  // One escaped name: bytes outside a safe set as "%xx" (lower-case hex), never "", "." or
  // "..".
  static std::string EscapeName(std::string_view name);
  // The file of a document below `folder` (ending with '/'): host folder, path folders and
  // file name; empty when the result would not lie below `folder`.
  static std::string DocumentFilePath(const std::string& folder, const std::string& hostKey,
                                      const std::string& canonicalPath);

  // The file of a committed document for one answer, so that every chunk of it comes from
  // one file even when a newer copy replaces it meanwhile: the one the cache keeps open for
  // it (made the most recently used), or else opened now; none for a moved page, or when it
  // cannot be opened.
  OpenFile OpenDocumentFile(CHttpCacheEntry& document);
  // The files kept open for the next hits.
  size_t GetHeldFileCount() const;
  // The committed document for the request, kept alive for the caller; null when none.
  std::shared_ptr<CHttpCacheEntry> FindDocument(const CHttpHeader& request) const;
  // The document's body in memory, made the most recently used one; null when it has none.
  std::shared_ptr<const std::string> MemoryBody(CHttpCacheEntry& document);
  // What a hit of the request would be served from, found in one take of the lock, which
  // every hit on every connection thread contends for: the committed document (null:
  // none), its body in memory, or else the file the cache keeps open for it (each made the
  // most recently used). A moved page has neither; a document with neither needs
  // OpenDocumentFile.
  struct Servable {
    std::shared_ptr<CHttpCacheEntry> document;
    std::shared_ptr<const std::string> memory;
    OpenFile file;
  };
  Servable FindServable(const CHttpHeader& request);
  // The memory the bodies in memory hold.
  int64_t GetMemoryTotal() const;

  int64_t GetSizeTotal() const;
  // The memory the committed documents' headers hold; kept under a quarter of the disk limit
  // (older documents go first, as for the disk).
  int64_t GetHeaderTotal() const;
  int GetHostCount() const;
  int GetDocumentCount() const;
  bool IsDirty() const;
  int32_t GetLastError() const;
  std::string GetIndexPath() const;

 private:
  using DocumentPtr = std::shared_ptr<CHttpCacheEntry>;
  // '%' then no hex digit: never an escaped name, so never a host folder or a document.
  static constexpr const char* kTempFolder = "%tmp";
  struct Write {
    DocumentPtr document;
    std::string_view chunk;  // the caller's bytes, valid while Store runs
    size_t skip = 0;
    int64_t offset = 0;
  };

  void Load();
  // The stored headers, beside the index: read after it, written with it.
  std::string GetHeaderStorePath() const;
  void LoadHeaders(const std::string& folder,
                   const std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>>& hosts);
  bool SaveHeaders(const tz::Archive& headers);
  void RemoveByUrlLocked(const std::string& hostKey, const std::string& path,
                         std::vector<DocumentPtr>* dropped);
  // Removes the bodies a crashed engine was still writing.
  void RemoveLeftTemporaryFiles();
  std::string TemporaryFolder() const;
  StoreResult StoreChunkLocked(CHttpHostCacheEntry& host, const std::string& path, const CHttpHeader& request,
                               const CHttpHeader& response, const std::string& folder, Write* write,
                               std::vector<DocumentPtr>* dropped,
                               const std::shared_ptr<const CCachedResponseHeader>& header,
                               std::string_view requestBlock);
  // Takes the document out of its host and the age order and subtracts its totals from
  // the host (and, when `fromCache`, from the cache).
  void RemoveDocumentLocked(const DocumentPtr& document, bool fromCache);
  void RemoveHostIfEmptyLocked(CHttpHostCacheEntry* host);
  // Counts a committed document's header in the header total, in place of what it counted.
  void CountHeaderLocked(CHttpCacheEntry& document);
  // Keeps `body` as the document's copy in memory when the memory limit allows, the least
  // recently served copies giving way.
  bool KeepInMemoryLocked(CHttpCacheEntry& document, std::shared_ptr<const std::string> body);
  void ForgetMemoryLocked(CHttpCacheEntry& document);
  DocumentPtr FindDocumentLocked(const CHttpHeader& request) const;
  std::shared_ptr<const std::string> MemoryBodyLocked(CHttpCacheEntry& document);
  // The file kept open for the document, made the most recently served; false when none.
  bool HeldFileLocked(CHttpCacheEntry& document, OpenFile* file);
  // A hit of the document was served: the request learns its times, the index its use.
  void NoteServedLocked(CHttpHeader& request, CHttpCacheEntry& document);
  // Keeps `file` open for the document's next hits, the least recently served giving way.
  void HoldFileLocked(CHttpCacheEntry& document, const std::shared_ptr<const tz::ScopedFd>& file,
                      int64_t size, int64_t mtime);
  void ForgetHeldFileLocked(CHttpCacheEntry& document);
  void Evict();
  void WriteBody(const Write& write);
  bool CommitFile(CHttpCacheEntry& document, int64_t* size);
  void Discard(CHttpCacheEntry& document);
  // Forgets every host and document; with deleteFiles also removes the cache's own files.
  void Forget(bool deleteFiles);
  void DeleteOwnFiles();
  void RemoveEmptyFolders(std::string folderPath, const std::string& cacheFolder);
  void ReportFileError(const std::string& what, const std::string& path, int error);

  std::string m_indexFileName;
  CHttpCacheHooks& m_hooks;
  CErrorSink* m_sink;

  mutable tz::BriefMutex m_lock;
  std::mutex m_diskLock;
  std::mutex m_saveLock;
  int64_t m_lastSaved = 0;
  int32_t m_lastError = 0;
  int64_t m_reservedTotal = 0;
  int64_t m_sizeTotal = 0;
  int64_t m_headerTotal = 0;
  int64_t m_memoryTotal = 0;
  // Documents with a body in memory, the most recently served first.
  std::list<CHttpCacheEntry*> m_memoryOrder;
  // Documents whose file is kept open, the most recently served first.
  std::list<CHttpCacheEntry*> m_heldOrder;
  std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>> m_hosts;
  std::vector<CHttpHostCacheEntry*> m_hostOrder;
  CSortedObArray<CHttpCacheEntry> m_ageOrder;
  bool m_dirty = false;
  uint64_t m_nextGeneration = 0;
  // Disk lock: the generation of the document whose file each final path holds.
  std::unordered_map<std::string, uint64_t> m_fileOwners;
};
