#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"
#include "common/records/Site.h"
#include "common/records/Sites.h"
#include "engine/seams/SiteMarksSink.h"
#include "platform/thread/CriticalSection.h"

// The engine's site lists: the top list of banned, approved and don't-cache sites (with
// any child lists a file names), kept in the ".Sites" data file and edited by managers.
// URL patterns and texts are matched here; exact hosts are marked in the name cache
// through the marks sink, which gives the proxy its host verdicts.
//
// Every stored site and list carries a handle from the engine's counter (loaded ones get
// fresh handles). A site's owning-list id is 0 in the top list and the child list's handle
// in a child list. Edits return copies of what they stored, so that the caller can announce
// them without holding the list's lock.
//
// Thread safety: one lock guards every edit. The matches made on every request read a
// snapshot: an immutable copy of the tree that each edit and load swaps in, under a lock of
// its own that is held only to take or swap the pointer, so a match never waits for an
// edit's save. In the engine's lock order the list's lock
// comes after a configuration connection's receive lock and before the name cache's lock
// (taken inside, by the marks sink), the browser-socket list lock, the client-array lock
// and any connection's send lock, so ForEach may send.
class CSiteList {
 public:
  // Loads `path` at once (Load). `marks`, `sink` and `ops` may be null (no marks, no
  // reports, the real files). The marks sink must outlive every edit and load; the
  // destructor does not call it, since the name cache goes first at shut-down.
  CSiteList(std::string path, CRecordHandles& handles, CSiteMarksSink* marks, CErrorSink* sink,
            CFileOps* ops = nullptr);
  // Saves the file.
  ~CSiteList();
  CSiteList(const CSiteList&) = delete;
  CSiteList& operator=(const CSiteList&) = delete;

  // Reads the file by the data-file pattern (a bad file is set aside as ".Bad" and its
  // backup loaded in its place) and enters every site read into the top list. When nothing
  // can be read the list stays as it was.
  void Load();
  // Writes the file, the previous one kept as ".Backup". A failure is reported to the sink
  // and kept as GetLastFileError; false then.
  bool Save();

  // Stores the received site with a new handle in the list that its owning-list id names
  // (0: the top list), enters it and saves; returns a copy of the stored site. Null, and
  // nothing stored, when no list has that id.
  std::unique_ptr<CSite> Add(std::unique_ptr<CSite> received);
  // In the list that the received owning-list id names, finds the stored site whose handle
  // is the received object id and copies the received site into it; saves and returns a
  // copy of the stored site. Null when there is no such list or site.
  std::unique_ptr<CSite> Change(const CSite& received);
  // Removes the site with that handle from whichever list holds it and saves; returns the
  // handle, 0 when no site had it.
  uint32_t Delete(uint32_t handle);

  // Calls `visit` for every site, the top list's first, under the lock (the list request).
  void ForEach(const std::function<void(const CSite& site)>& visit) const;
  std::vector<CSite> GetAll() const;
  size_t GetCount() const;
  // The handle of the top list (sites may name it as their owning list).
  uint32_t GetTopListHandle() const;

  // True when a banned pattern or text finds the URL (the proxy refuses it).
  bool MatchBannedUrl(std::string_view url) const;
  // True when an approved URL pattern matches it (it passes the host verdicts and the
  // category check).
  bool MatchApprovedUrl(std::string_view url) const;
  // False when the host is a don't-cache site of the top list.
  bool MayCacheHost(std::string_view host) const;

  // The data-file pattern's failure cause of the last load or save, 0 after a success.
  int32_t GetLastFileError() const;
  const std::string& GetPath() const { return m_file.GetPath(); }

 private:
  using MarkKey = std::pair<SiteMark, std::string>;
  static bool MarkOf(const CSite& site, MarkKey* key);
  void Acquire(const CSite& site);
  void Release(const CSite& site);
  void Release(const MarkKey& key);
  void AcquireTree(CSites& list);
  void ReleaseTree(CSites& list);
  bool SaveLocked();
  // Under the lock, after every change of the tree.
  void PublishLocked();
  std::shared_ptr<const CSites> Current() const;

  CDataFile m_file;
  CRecordHandles& m_handles;
  CSiteMarksSink* m_marks;

  mutable tz::CriticalSection m_lock;
  std::unique_ptr<CSites> m_top;
  mutable std::mutex m_snapshotLock;  // taken last, around the pointer alone
  std::shared_ptr<const CSites> m_snapshot;
  // How many sites set each mark.
  std::map<MarkKey, int> m_markCounts;
};
