#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/proxy/prefetch/PrefetchContext.h"

class CHttpHeader;

// The category-list half of a fetch socket: one download of the basic list (kind 1) or the
// resolved list (kind 2), its file below the download folder, the trial load, and, once the
// resolved list has arrived, the install of both lists.
//
// A download is complete only when the answer was 200 with a Content-Length above 0 and at
// most kMaxListBytes and that many bytes arrived. An incomplete one is tried again from the
// list location (three times at most); a complete one that the categoriser refuses is
// deleted and given up. Nothing replaces the lists in use until a pair has passed.
//
// The retry count travels with the kind through the prefetch queue (Pack).
class CListDownload {
 public:
  using Reporter = std::function<void(uint32_t stringId, const std::string& argument, int32_t code)>;
  using Queuer = std::function<void(const std::string& url, int32_t packedKind)>;

  static constexpr int64_t kMaxListBytes = 256ll * 1024 * 1024;
  static constexpr int32_t kMaxRetries = 3;

  static int32_t Pack(int32_t kind, int32_t retries) { return kind | (retries << 8); }
  static int32_t KindOf(int32_t packed) { return packed & 0xFF; }
  static int32_t RetriesOf(int32_t packed) { return (packed >> 8) & 0xFF; }
  static bool IsListKind(int32_t packed) { return KindOf(packed) == 1 || KindOf(packed) == 2; }

  CListDownload(CPrefetchContext& context, int32_t packedKind);
  ~CListDownload();
  CListDownload(const CListDownload&) = delete;
  CListDownload& operator=(const CListDownload&) = delete;

  // `request` is the request text without its closing empty line: the no-cache fields and
  // If-Modified-Since are added, and a URL that ends with "/" is completed with the list's
  // folder and file name.
  void PrepareRequest(std::string& request);
  const std::string& FileName() const { return m_fileName; }
  const std::string& Path() const { return m_path; }

  // A 200 answer's header; the body follows through OnBody.
  void OnOk(const CHttpHeader& response, const Reporter& report);
  void OnBody(std::string_view bytes);
  // The fetch has ended.
  void Complete(const Reporter& report, const Queuer& queue);
  // Redirected more often than a fetch follows.
  void GiveUp(const Reporter& report);

  // The install into `folder`: each file moved from the download folder, across file systems
  // by a copy that is synced and renamed into place. False when a move failed.
  static bool MoveInto(const std::string& from, const std::string& folder, const std::string& name);

 private:
  // The loaded list's own name when it is a plain file name, else the default.
  static std::string ListName(const CPrefetchContext::SievemarkListFile* file, int32_t kind);
  void CloseFile(bool keep);
  void Install(const Reporter& report);

  CPrefetchContext& m_context;
  const int32_t m_kind;
  const int32_t m_retries;
  std::string m_fileName;
  std::string m_folder;
  std::string m_path;
  int m_fd = -1;
  bool m_attempted = false;  // a 200 answer came
  bool m_failed = false;     // the file could not be made or written: not tried again
  bool m_writeFailed = false;
  bool m_done = false;
  int64_t m_expected = 0;
  int64_t m_received = 0;
  int64_t m_fileTime = 0;
};
