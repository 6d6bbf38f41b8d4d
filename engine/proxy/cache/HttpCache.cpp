#include "engine/proxy/cache/HttpCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/proxy/records/HostPortKey.h"
#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

// What the cache knows of its hosts and documents: storing a response as it arrives,
// looking documents up, committing them and evicting the oldest. The files themselves are
// in HttpCacheFiles.cpp, the index file in HttpCacheIndex.cpp.

namespace {

constexpr size_t kHostBuckets = 2311;
// The chunks a copy is served in.
constexpr size_t kChunkBytes = CHttpCacheEntry::kChunkBytes;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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

}  // namespace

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

CHttpCache::~CHttpCache() {
  if (IsDirty()) Save();
  Clear();
}

std::string CHttpCache::GetIndexPath() const {
  return m_hooks.GetCacheFolder() + m_indexFileName;
}

std::string CHttpCache::HostKey(const CHttpHeader& request) {
  return HostPortKey(request.m_host, request.m_port);
}

CHttpCache::StoreResult CHttpCache::Store(const CHttpHeader& request, const CHttpHeader& response,
                                          const RequestContext& context) {
  // The answers that need no other component come first: most responses that are not kept
  // are refused here without a look at the site lists.
  // A document never replays a cookie that a server set, nor what a server answered to
  // one user's credentials or marked as not to be kept.
  // Nor a body whose end its length cannot tell.
  if (response.m_hasCookie || response.m_noStore || response.m_badContentLength || request.m_hasAuthorization)
    return kNoCache;
  if (response.m_currentChunkIndex == 0 && HasTransferEncoding(response)) return kNoCache;
  std::string cookie;
  if (response.IsText() && request.m_hasCookie) cookie = Lower(request.m_cookie);
  if (cookie.find("pass") != std::string::npos || m_hooks.IsNoCacheHost(request)) return kNoCache;
  if (Lower(request.m_method) != "get" || !request.m_hasPath) return kNotStored;
  const std::string folder = m_hooks.GetCacheFolder();
  const std::string hostKey = HostKey(request);
  const std::string path = CanonicalPath(request.m_path);
  if (DocumentFilePath(folder, hostKey, path).empty()) return kNotStored;

  // The first chunk's header block is what the document keeps of its response; one the
  // cache cannot keep, or a Vary of "*" (never to be reused), keeps nothing.
  std::shared_ptr<const CCachedResponseHeader> header;
  if (response.m_currentChunkIndex == 0) {
    const size_t headerLength = std::min(static_cast<size_t>(std::max<int32_t>(response.m_headerLength, 0)),
                                         response.m_currentChunk.size());
    auto taken = std::make_shared<CCachedResponseHeader>();
    const int64_t now = tz::WallTime();
    if (!taken->Take(response.m_currentChunk.substr(0, headerLength), context.block,
                     context.sentAt > 0 ? context.sentAt : now, now) ||
        taken->VariesOnEverything())
      return kNoCache;
    header = std::move(taken);
  }

  Write write;
  std::vector<DocumentPtr> dropped;
  StoreResult result = kStored;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    auto& slot = m_hosts[hostKey];
    if (!slot) {
      slot = std::make_unique<CHttpHostCacheEntry>();
      slot->m_hostName = hostKey;
      m_hostOrder.push_back(slot.get());
    }
    CHttpHostCacheEntry& host = *slot;
    const int64_t reservedBefore = host.m_reservedTotal;
    const int64_t sizeBefore = host.m_sizeTotal;
    result = StoreChunkLocked(host, path, request, response, folder, &write, &dropped, header, context.block);
    m_reservedTotal += host.m_reservedTotal - reservedBefore;
    m_sizeTotal += host.m_sizeTotal - sizeBefore;
    RemoveHostIfEmptyLocked(&host);
  }
  for (const auto& document : dropped) Discard(*document);
  if (write.document) WriteBody(write);
  return result;
}

CHttpCache::StoreResult CHttpCache::StoreChunkLocked(
    CHttpHostCacheEntry& host, const std::string& path, const CHttpHeader& request,
    const CHttpHeader& response, const std::string& folder, Write* write, std::vector<DocumentPtr>* dropped,
    const std::shared_ptr<const CCachedResponseHeader>& header, std::string_view requestBlock) {
  const int32_t index = response.m_currentChunkIndex;
  DocumentPtr document = host.Find(path);
  if (document && index == 0) {
    const bool newer = (response.m_hasLastModified && response.m_lastModified > document->m_lastModified) ||
                       (response.m_hasDate && response.m_date > document->m_lastModified);
    // A URL keeps one copy: the response to a request the held copy could not answer (an
    // older cache's copy, another variant, a stale copy or one that must always be asked
    // for) takes its place, whatever its dates.
    const CCachedResponseHeader* held = document->m_header.get();
    const bool unusable = held == nullptr || !held->Selects(requestBlock) || held->NoCache() ||
                          (held->HasOwnFreshness() && !held->IsFresh(tz::WallTime()));
    if (!newer && !unusable) return kRefused;
    const bool wasOnDisk = document->m_onDisk;
    RemoveDocumentLocked(document, false);
    // The caller carries the host's change of totals over to the cache.
    if (wasOnDisk) m_dirty = true;
    dropped->push_back(document);
    document.reset();
  }
  if (!document) {
    if (index != 0) return kRefused;
    document = std::make_shared<CHttpCacheEntry>();
    const int64_t now = tz::WallTime();
    document->m_path = path;
    document->m_host = &host;
    document->m_storedTime = document->m_usedTime = now;
    document->m_lastModified = ToGmtReading(now);
    document->m_fetch = request.m_connectionId;
    document->m_finalPath = DocumentFilePath(folder, host.m_hostName, path);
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
    document->m_header = header;
    skip = std::min(static_cast<size_t>(document->m_headerLength), chunk.size());
  }
  if (!document->IsMoved() && chunk.size() > skip) {
    write->document = document;
    write->chunk = chunk;
    write->skip = skip;
    write->offset = document->m_bodyBytes;
    document->m_bodyBytes += static_cast<int64_t>(chunk.size() - skip);
  }
  return kStored;
}

bool CHttpCache::Lookup(CHttpHeader& request, int32_t chunkIndex, std::string* buffer, bool* modified, int fd,
                        int64_t fileSize, LookupFacts* facts) {
  if (m_hooks.IsNoCacheHost(request) || Lower(request.m_method) != "get" || !request.m_hasPath) return false;
  const bool probe = request.m_probe;
  const std::string_view requestBlock = facts ? facts->requestBlock : std::string_view();
  const std::shared_ptr<const std::string> memory = facts ? facts->memoryBody : nullptr;
  DocumentPtr document;
  std::shared_ptr<const CCachedResponseHeader> header;
  bool mismatched = false;
  // A body in memory is served within this take of the lock, its use noted in it too.
  bool fromMemory = false;
  bool exists = false;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    if (facts && facts->document) {
      document = facts->document;
      if (document->m_removed) return false;
    } else {
      const auto hostIt = m_hosts.find(HostKey(request));
      if (hostIt == m_hosts.end()) return false;
      document = hostIt->second->Find(CanonicalPath(request.m_path));
    }
    if (!document || !document->m_onDisk || document->m_host == nullptr) return false;
    header = document->m_header;
    // A file that is not the one the document committed (a later copy put there before a
    // crash that kept the earlier index) is not this document's.
    mismatched = fd >= 0 && !document->IsMoved() &&
                 ((fileSize >= 0 && fileSize != document->m_size) ||
                  (facts && facts->fileMtime >= 0 && document->m_fileMtime >= 0 &&
                   facts->fileMtime != document->m_fileMtime));
    if (!probe && !mismatched) {
      if (document->m_noCache) return false;
      // Served only with the header of its own response, and only to a request it varies
      // for: a header rebuilt from the index would drop what the origin said of the body.
      if (!header || !header->Selects(requestBlock)) return false;
      const bool notModified =
          request.m_hasIfNoneMatch
              ? header->MatchesIfNoneMatch(request.m_ifNoneMatch)
              : request.m_hasIfModifiedSince && document->m_lastModified <= request.m_ifModifiedSince;
      if (notModified) {
        if (modified) *modified = false;
        if (facts) facts->header = header;
        request.m_cachedStoredTime = document->m_storedTime;
        request.m_cachedUsedTime = document->m_usedTime;
        return false;
      }
    }
    if (!mismatched) {
      if (modified) *modified = true;
      if (request.m_serverAddress.empty()) request.m_serverAddress = document->m_host->m_serverAddress;
    }
    if (memory && buffer && !document->IsMoved()) {
      fromMemory = true;
      exists = chunkIndex >= 0 && static_cast<size_t>(chunkIndex) * kChunkBytes < memory->size();
      if (exists) NoteServedLocked(request, *document);
    }
  }
  // The committed document's body no longer changes, so it is read without the lock; its
  // header is the copy taken under it.
  const int64_t now = tz::WallTime();
  const CHttpCacheEntry::HeadMaker head = [&](int64_t length) {
    return header ? header->Block(length, now) : document->BuildHeader(length, m_hooks.GetServerText());
  };
  // A body served from its open file: a small one is read whole (below) and kept in memory,
  // so that the next hits need no file at all; a larger one's first chunk may be its header
  // block alone, the body going on from the file.
  const bool fromFile =
      !fromMemory && !probe && buffer && chunkIndex == 0 && fd >= 0 && fileSize > 0 && !document->IsMoved();
  const bool keepable = fromFile && fileSize <= kMaxMemoryDocument && m_hooks.GetMemorySize() > 0;
  const bool headerOnly = fromFile && !keepable && !mismatched && facts && facts->headerOnly;
  if (facts) facts->headerOnly = headerOnly;
  if (headerOnly) {
    *buffer = head(fileSize);
    exists = true;
  } else if (fromMemory) {
    if (exists) {
      buffer->clear();
      if (chunkIndex == 0) *buffer = head(static_cast<int64_t>(memory->size()));
      buffer->append(*memory, static_cast<size_t>(chunkIndex) * kChunkBytes, kChunkBytes);
    }
  } else {
    exists =
        !mismatched && document->ReadChunk(chunkIndex, buffer, head, m_hooks.GetServerText(), fd, fileSize);
  }
  // Read once, whole.
  std::shared_ptr<const std::string> kept;
  if (exists && keepable) {
    std::string body;
    const size_t headLength = static_cast<size_t>(std::max<std::ptrdiff_t>(FindHeaderEnd(*buffer), 0));
    if (static_cast<int64_t>(buffer->size() - headLength) == fileSize) {
      body.assign(*buffer, headLength, std::string::npos);
    } else if (!CHttpCacheEntry::AppendFileRange(fd, 0, fileSize, &body)) {
      body.clear();
    }
    if (!body.empty()) kept = std::make_shared<const std::string>(std::move(body));
  }
  bool drop = false;
  if (!fromMemory) {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    if (kept && !KeepInMemoryLocked(*document, kept)) kept.reset();
    if (exists && !kept && !memory && !probe && buffer && chunkIndex == 0 && facts && facts->file &&
        facts->file->Get() == fd && !document->IsMoved()) {
      HoldFileLocked(*document, facts->file, fileSize, facts->fileMtime);
    }
    if (exists) {
      NoteServedLocked(request, *document);
    } else if ((!buffer || mismatched) && !document->m_removed) {
      // A document whose file has gone, or is another's, is forgotten.
      CHttpHostCacheEntry* host = document->m_host;
      RemoveDocumentLocked(document, true);
      RemoveHostIfEmptyLocked(host);
      drop = true;
    }
  }
  if (drop) Discard(*document);
  if (exists && facts) {
    facts->header = std::move(header);
    if (kept) facts->memoryBody = std::move(kept);
  }
  return exists;
}

void CHttpCache::Touch(CHttpHeader& request, std::string_view block304, int64_t sentAt) {
  if (Lower(request.m_method) != "get" || !request.m_hasPath) return;
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  const auto hostIt = m_hosts.find(HostKey(request));
  if (hostIt == m_hosts.end()) return;
  const DocumentPtr document = hostIt->second->Find(CanonicalPath(request.m_path));
  if (!document) return;
  const bool ordered = m_ageOrder.RemoveObject(document.get());
  document->m_storedTime = document->m_usedTime = tz::WallTime();
  if (ordered) m_ageOrder.InsertSorted(document.get());
  if (!block304.empty() && document->m_header) {
    const int64_t now = document->m_storedTime;
    document->m_header = std::make_shared<const CCachedResponseHeader>(
        document->m_header->Updated(block304, sentAt > 0 ? sentAt : now, now));
    if (document->m_onDisk) CountHeaderLocked(*document);
  }
  request.m_cachedStoredTime = document->m_storedTime;
  request.m_cachedUsedTime = document->m_usedTime;
  if (document->m_onDisk) m_dirty = true;
}

void CHttpCache::Invalidate(const CHttpHeader& request, std::string_view responseBlock) {
  if (!request.m_hasPath) return;
  const std::string hostKey = HostKey(request);
  std::vector<std::string> paths = {CanonicalPath(request.m_path)};
  // A URL the response names: an absolute one only on the request's own host and port, a
  // path as it stands, a relative reference beside the request's path.
  for (const std::string_view name : {"Location:", "Content-Location:"}) {
    std::string value;
    if (!GetFieldValue(name, responseBlock, &value)) continue;
    value = std::string(TrimBlanks(value));
    if (value.empty()) continue;
    if (const size_t scheme = value.find("://"); scheme != std::string::npos) {
      if (Lower(value.substr(0, scheme)) != "http") continue;
      const size_t slash = value.find('/', scheme + 3);
      std::string authority = Lower(
          value.substr(scheme + 3, slash == std::string::npos ? std::string::npos : slash - scheme - 3));
      if (authority.ends_with(":80")) authority.resize(authority.size() - 3);
      if (authority != hostKey) continue;
      paths.push_back(CanonicalPath(slash == std::string::npos ? "/" : value.substr(slash)));
    } else if (value.front() == '/') {
      paths.push_back(CanonicalPath(value));
    } else {
      const std::string& base = request.m_path;
      const size_t lastSlash = base.rfind('/');
      paths.push_back(
          CanonicalPath((lastSlash == std::string::npos ? "/" : base.substr(0, lastSlash + 1)) + value));
    }
  }
  std::vector<DocumentPtr> dropped;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    for (const std::string& path : paths) RemoveByUrlLocked(hostKey, path, &dropped);
  }
  for (const auto& document : dropped) Discard(*document);
}

void CHttpCache::RemoveByUrlLocked(const std::string& hostKey, const std::string& path,
                                   std::vector<DocumentPtr>* dropped) {
  const auto hostIt = m_hosts.find(hostKey);
  if (hostIt == m_hosts.end()) return;
  CHttpHostCacheEntry* host = hostIt->second.get();
  DocumentPtr document = host->Find(path);
  if (!document) return;
  // A copy still arriving is dropped too: it answered a request made before the change.
  RemoveDocumentLocked(document, true);
  RemoveHostIfEmptyLocked(host);
  dropped->push_back(std::move(document));
}

bool CHttpCache::Finish(const CHttpHeader& request, bool commit) {
  if (m_hooks.IsNoCacheHost(request)) commit = false;
  DocumentPtr toCommit;
  DocumentPtr dropped;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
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
      std::lock_guard<tz::BriefMutex> lock(m_lock);
      if (written && !toCommit->m_removed) {
        CHttpHostCacheEntry* host = toCommit->m_host;
        toCommit->m_onDisk = true;
        toCommit->m_committing = false;
        toCommit->m_size = size;
        m_ageOrder.RemoveObject(toCommit.get());
        toCommit->m_storedTime = toCommit->m_usedTime = tz::WallTime();
        m_ageOrder.InsertSorted(toCommit.get());
        host->m_reservedTotal += toCommit->m_reserved;
        host->m_sizeTotal += toCommit->m_size;
        CountHeaderLocked(*toCommit);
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
    if (!committed) Discard(*toCommit);
  }
  Evict();
  return committed;
}

void CHttpCache::CountHeaderLocked(CHttpCacheEntry& document) {
  m_headerTotal -= static_cast<int64_t>(document.m_headerCounted);
  document.m_headerCounted = document.m_header ? document.m_header->Footprint() : 0;
  m_headerTotal += static_cast<int64_t>(document.m_headerCounted);
}

bool CHttpCache::KeepInMemoryLocked(CHttpCacheEntry& document, std::shared_ptr<const std::string> body) {
  const int64_t limit = static_cast<int64_t>(m_hooks.GetMemorySize()) * kDiskSizeUnit;
  const int64_t size = static_cast<int64_t>(body->size());
  if (document.m_removed || document.m_memoryBody || size > kMaxMemoryDocument || size > limit) return false;
  while (m_memoryTotal + size > limit && !m_memoryOrder.empty()) ForgetMemoryLocked(*m_memoryOrder.back());
  document.m_memoryBody = std::move(body);
  m_memoryOrder.push_front(&document);
  document.m_memoryPos = m_memoryOrder.begin();
  m_memoryTotal += size;
  return true;
}

void CHttpCache::ForgetMemoryLocked(CHttpCacheEntry& document) {
  if (!document.m_memoryBody) return;
  m_memoryTotal -= static_cast<int64_t>(document.m_memoryBody->size());
  m_memoryOrder.erase(document.m_memoryPos);
  document.m_memoryBody.reset();
}

void CHttpCache::HoldFileLocked(CHttpCacheEntry& document, const std::shared_ptr<const tz::ScopedFd>& file,
                                int64_t size, int64_t mtime) {
  if (document.m_removed || document.m_heldFile || !document.m_onDisk) return;
  while (m_heldOrder.size() >= kMaxHeldFiles) ForgetHeldFileLocked(*m_heldOrder.back());
  document.m_heldFile = file;
  document.m_heldFileSize = size;
  document.m_heldFileMtime = mtime;
  m_heldOrder.push_front(&document);
  document.m_heldPos = m_heldOrder.begin();
}

void CHttpCache::ForgetHeldFileLocked(CHttpCacheEntry& document) {
  if (!document.m_heldFile) return;
  m_heldOrder.erase(document.m_heldPos);
  // An answer still sending from it keeps it open until it ends.
  document.m_heldFile.reset();
}

void CHttpCache::NoteServedLocked(CHttpHeader& request, CHttpCacheEntry& document) {
  request.m_cachedStoredTime = document.m_storedTime;
  request.m_cachedUsedTime = document.m_usedTime;
  document.m_usedTime = tz::WallTime();
  if (!document.m_removed) m_dirty = true;
}

bool CHttpCache::HeldFileLocked(CHttpCacheEntry& document, OpenFile* file) {
  if (!document.m_heldFile || document.m_removed) return false;
  m_heldOrder.splice(m_heldOrder.begin(), m_heldOrder, document.m_heldPos);
  file->fd = document.m_heldFile;
  file->size = document.m_heldFileSize;
  file->mtime = document.m_heldFileMtime;
  return true;
}

CHttpCache::OpenFile CHttpCache::OpenDocumentFile(CHttpCacheEntry& document) {
  OpenFile file;
  if (document.IsMoved()) return file;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    if (HeldFileLocked(document, &file)) return file;
  }
  const int fd = ::open(document.m_finalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return file;
  file.fd = std::make_shared<const tz::ScopedFd>(fd);
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    file.size = static_cast<int64_t>(info.st_size);
    file.mtime = static_cast<int64_t>(info.st_mtime);
  }
  return file;
}

size_t CHttpCache::GetHeldFileCount() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_heldOrder.size();
}

std::shared_ptr<const std::string> CHttpCache::MemoryBody(CHttpCacheEntry& document) {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return MemoryBodyLocked(document);
}

std::shared_ptr<const std::string> CHttpCache::MemoryBodyLocked(CHttpCacheEntry& document) {
  if (!document.m_memoryBody || document.m_removed) return nullptr;
  m_memoryOrder.splice(m_memoryOrder.begin(), m_memoryOrder, document.m_memoryPos);
  return document.m_memoryBody;
}

CHttpCache::Servable CHttpCache::FindServable(const CHttpHeader& request) {
  Servable servable;
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  servable.document = FindDocumentLocked(request);
  if (!servable.document || servable.document->IsMoved()) return servable;
  servable.memory = MemoryBodyLocked(*servable.document);
  if (!servable.memory) HeldFileLocked(*servable.document, &servable.file);
  return servable;
}

int64_t CHttpCache::GetMemoryTotal() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_memoryTotal;
}

void CHttpCache::RemoveDocumentLocked(const DocumentPtr& document, bool fromCache) {
  CHttpHostCacheEntry* host = document->m_host;
  if (host) host->Remove(document);
  document->m_removed = true;
  m_headerTotal -= static_cast<int64_t>(document->m_headerCounted);
  document->m_headerCounted = 0;
  ForgetMemoryLocked(*document);
  ForgetHeldFileLocked(*document);
  m_ageOrder.RemoveObject(document.get());
  if (fromCache) {
    m_reservedTotal -= document->m_reserved;
    m_sizeTotal -= document->m_size;
    if (document->m_onDisk) m_dirty = true;
  }
}

void CHttpCache::RemoveHostIfEmptyLocked(CHttpHostCacheEntry* host) {
  if (!host || !host->m_documents.empty()) return;
  m_hostOrder.erase(std::remove(m_hostOrder.begin(), m_hostOrder.end(), host), m_hostOrder.end());
  m_hosts.erase(host->m_hostName);
}

void CHttpCache::Evict() {
  const int64_t limit = static_cast<int64_t>(m_hooks.GetDiskSize()) * kDiskSizeUnit;
  // The headers live in memory (and beside the index): a quarter of the disk limit at most,
  // however small the bodies they come with.
  const int64_t headerLimit = std::max<int64_t>(limit / 4, 0);
  std::vector<DocumentPtr> victims;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    while ((m_sizeTotal > limit || m_headerTotal > headerLimit) && !m_ageOrder.IsEmpty()) {
      CHttpCacheEntry* oldest = m_ageOrder.GetAt(0);
      CHttpHostCacheEntry* host = oldest->m_host;
      DocumentPtr document = host ? host->Find(oldest->m_path) : nullptr;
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
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  m_ageOrder.InsertSorted(document);
}

void CHttpCache::RemoveFromAgeOrder(CHttpCacheEntry* document) {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  m_ageOrder.RemoveObject(document);
}

void CHttpCache::Clear() {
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
      std::lock_guard<tz::BriefMutex> lock(m_lock);
      hosts.swap(m_hosts);
      m_hosts.reserve(kHostBuckets);
      m_hostOrder.clear();
      m_ageOrder.RemoveAll();
      m_reservedTotal = m_sizeTotal = m_headerTotal = 0;
      m_memoryOrder.clear();
      m_memoryTotal = 0;
      m_heldOrder.clear();
      for (auto& [name, host] : hosts) {
        for (const auto& document : host->m_order) {
          // The memory order and the held files' were emptied above.
          document->m_memoryBody.reset();
          document->m_heldFile.reset();
          document->m_removed = true;
          document->m_host = nullptr;
          document->m_headerCounted = 0;
          if (!document->m_onDisk) unfinished.push_back(document);
        }
      }
    }
    m_fileOwners.clear();
    if (deleteFiles) DeleteOwnFiles();
  }
  // The temporary files of unfinished bodies go; without deleteFiles committed files stay.
  for (const auto& document : unfinished) {
    std::lock_guard<std::mutex> fileLock(document->m_fileLock);
    document->m_fileDone = true;
    if (document->m_fd >= 0) {
      ::close(document->m_fd);
      document->m_fd = -1;
      ::unlink(document->m_tempPath.c_str());
    }
  }
}

std::shared_ptr<CHttpCacheEntry> CHttpCache::FindDocument(const CHttpHeader& request) const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return FindDocumentLocked(request);
}

CHttpCache::DocumentPtr CHttpCache::FindDocumentLocked(const CHttpHeader& request) const {
  if (!request.m_hasPath) return nullptr;
  const auto hostIt = m_hosts.find(HostKey(request));
  if (hostIt == m_hosts.end()) return nullptr;
  DocumentPtr document = hostIt->second->Find(CanonicalPath(request.m_path));
  return document && document->m_onDisk ? document : nullptr;
}

int64_t CHttpCache::GetSizeTotal() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_sizeTotal;
}

int64_t CHttpCache::GetHeaderTotal() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_headerTotal;
}

int CHttpCache::GetHostCount() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return static_cast<int>(m_hosts.size());
}

int CHttpCache::GetDocumentCount() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_ageOrder.GetSize();
}

bool CHttpCache::IsDirty() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_dirty;
}

int32_t CHttpCache::GetLastError() const {
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  return m_lastError;
}
