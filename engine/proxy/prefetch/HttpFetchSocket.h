#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/ManagedSocket.h"

class CInternalPeers;
class CListDownload;
class CPrefetchContext;

// One of the engine's own fetches: an HTTP/1.0 proxy request to the engine's proxy port on
// 127.0.0.1, marked with the private "Tz-" fields, whose answer is read to its end and
// dropped (the proxy path caches it on the way). A redirect on the same server is queued as
// a new fetch, at most kMaxHops in a row; outcomes go to the scheduler item, if any. A
// category-list download (kinds 1 and 2, with their retry count packed in, see
// CListDownload) keeps its answer in a file instead.
//
// The socket binds 127.0.0.1:0 and registers its port as an internal peer before it
// connects, until its destructor: only then does the proxy read its "Tz-" fields.
//
// Lives on its owner's thread, which frees it from its loop (never inside a notification).
class CHttpFetchSocket final : public CManagedSocket {
 public:
  static constexpr int32_t kMaxHops = 5;
  // A response whose header block has not ended after this much is not a response.
  static constexpr size_t kMaxPartialHeader = 64u * 1024;
  static constexpr size_t kReadBytes = 64u * 1024;

  // What the socket asks of the prefetch thread that owns it, on that thread.
  class Owner {
   public:
    // The socket is done; the owner frees it from its loop.
    virtual void FetchDone(CHttpFetchSocket& socket) = 0;
    // True when the page the fetch belongs to has gone stale: the fetch ends.
    virtual bool CheckStale() = 0;
    // The host of the page the fetch belongs to.
    virtual std::string PageHost() = 0;
    // Where outcomes are reported and list downloads kept.
    virtual CPrefetchContext& FetchContext() = 0;
    // A redirect or a list's next part, as a fetch of its own for the page's client.
    virtual void QueueFetch(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                            int32_t hops) = 0;

   protected:
    ~Owner() = default;
  };

  // `failed` becomes true when the socket could not be created or connected; the caller then
  // frees it at once. Its port is registered in `peers` while it lives.
  CHttpFetchSocket(Owner* owner, CInternalPeers& peers, std::string requestText, std::string url,
                   int32_t maxDepth, uint32_t schedulerItem, int32_t kind, int32_t hops, int32_t proxyPort,
                   bool* failed);
  ~CHttpFetchSocket() override;

  const std::string& Url() const { return m_url; }
  // Done: closed, to be freed by the owner's loop.
  bool IsDone() const { return m_done; }
  // Closes the handle and marks the socket done (the owner frees it later).
  void Finish();
  // The owner is going away before the socket: nothing is reported to it any more.
  void ForgetOwner() { m_owner = nullptr; }

  void OnConnect(int error) override;
  void OnSend(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;

 private:
  bool ShouldAbort();
  void Report(uint32_t stringId, const std::string& argument, int32_t code);
  void TakeHeader(const std::string& block);
  void TakeBody(std::string_view bytes);
  void Queue(const std::string& url, int32_t kind, int32_t hops);

  Owner* m_owner;
  CInternalPeers& m_peers;
  std::string m_request;
  std::string m_url;
  std::string m_host;
  int32_t m_maxDepth;
  uint32_t m_schedulerItem;
  int32_t m_kind;
  int32_t m_hops;
  unsigned m_localPort = 0;
  bool m_done = false;
  bool m_sent = false;
  bool m_headerDone = false;
  std::string m_partial;
  std::string m_location;
  int64_t m_expected = 0;
  int64_t m_received = 0;
  std::unique_ptr<CListDownload> m_list;
};
