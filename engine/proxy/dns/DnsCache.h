#pragma once

#include "engine/proxy/dns/ProxyDnsScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "engine/proxy/dns/DnsCacheEntry.h"
#include "engine/proxy/dns/NameResolver.h"
#include "engine/seams/SiteMarksSink.h"
#include "platform/thread/CriticalSection.h"

class CDnsCacheWorkerThread;

// The engine's cache of host names and their IPv4 addresses, kept in the ".DNS" data file
// across restarts. It also carries the site lists' host verdicts (banned, approved, don't
// cache) and answers them by host and by address: once any host is approved, an address
// that no approved host has is blocked.
//
// Entries are kept by name, by address (only those with an address) and in insertion
// order, which the housekeeping thread walks one entry per tick to expire entries nobody
// used for the expire minutes and to refresh addresses older than the refresh minutes.
// The constructor loads the file and starts that thread; the destructor stops it, then
// writes the file.
//
// Thread safety: one recursive lock guards the maps, the order and every entry. No name is
// ever resolved, and no other component's hook is called, with that lock held; so Lookup
// and IsDontCache (which may resolve, and resolving may dial) must never be called by a
// caller that holds it. The request road does not let them resolve: it asks NeedsLookup
// first, has the name looked up off its thread, and hands the answer in (Lookup without
// mayResolve; a name found is added, so IsDontCache finds it). In the engine's lock order
// the cache lock comes after a site-list lock: the site list may mark hosts while it holds
// its own lock.
class CDnsCache : public CSiteMarksSink {
 public:
  // What the cache asks of the rest of the engine; each may be empty (then: no refresh,
  // the link counts as ready, no index check, no proxy-setting check). They are called on
  // the housekeeping thread with no lock of the cache held.
  struct Hooks {
    // RefreshDnsCache is on and at least one client named by an address is known.
    std::function<bool()> shouldRefreshDns;
    // The dialer is ready and the link is up, as far as dialing on demand goes.
    std::function<bool()> isLinkReady;
    // Every five minutes: the HTTP cache's index-save check (when there is an HTTP cache).
    std::function<void()> checkCacheIndex;
    // Every five minutes: the browser proxy-setting check.
    std::function<void()> forceBrowserProxy;
  };

  // Lets the housekeeping thread give up its hold on the cache while it waits for a hook or
  // a name, and learn on its way back whether the cache is still there for it.
  class ResolveGate {
   public:
    virtual ~ResolveGate() = default;
    virtual void Leave() = 0;
    virtual bool Reenter() = 0;
  };

  static constexpr int32_t kDefaultRefreshMinutes = 60;
  static constexpr int32_t kDefaultExpireMinutes = 240;
  static constexpr uint32_t kFileVersion = 1;
  static constexpr size_t kBuckets = 2311;

  // `resolver` must not be null. `sink` may be null; `ops` null means the real files.
  CDnsCache(std::string path, std::shared_ptr<const CNameResolver> resolver, Hooks hooks, CErrorSink* sink,
            CFileOps* ops = nullptr);
  // Stops the housekeeping thread (within its bound), then writes the file.
  ~CDnsCache() override;
  CDnsCache(const CDnsCache&) = delete;
  CDnsCache& operator=(const CDnsCache&) = delete;

  // The cached address of `host` into `address`; true when the host is cached, and its used
  // time moves to now. A host the cache lacks, or has without an address (a site list marked
  // it before it was ever resolved), keeps what came in. With `blocked`: the host's verdict
  // (banned hosts 1, approved hosts 0, else by address); such a host is resolved first when
  // `address` came in empty and `mayResolve`, but not added. Without `mayResolve`, what came
  // in is the address a lookup made before found ("" when it found none).
  bool Lookup(const std::string& host, std::string& address, int32_t* blocked = nullptr,
              bool mayResolve = true);
  // Whether `host` is to be looked up before Lookup gives its verdict (Lookup with `blocked`
  // would resolve it): it is not dotted, the cache has no address for it and does not ban
  // it, and no upstream proxy resolves names for us.
  bool NeedsLookup(const std::string& host) const;
  // The same for a request whose route is known: `upstream`, it goes to an upstream proxy
  // (which resolves the name), else the engine connects to the host itself.
  bool NeedsLookup(const std::string& host, bool upstream) const;
  // The address of a host the engine itself connects to (the upstream proxy), which no
  // upstream rule leaves unresolved: the cached one, else a lookup (after the dial-on-demand
  // step) whose answer is cached; "" when the name does not resolve. NeedsOwnLookup: that
  // lookup would be made.
  std::string ResolveOwnAddress(const std::string& host);
  bool NeedsOwnLookup(const std::string& host) const;
  // A banned entry of the address gives its banned value; else, once any host is approved,
  // 1 unless an approved entry has the address; else 0. Touches the address's entries.
  int32_t IsAddressBlocked(const std::string& address);

  // New entries, for hosts the cache lacks (a host it has is left alone); dotted hosts are
  // their own address. `banned` null: no verdict.
  void AddEntry(const std::string& host, const std::string& address, const int32_t* banned = nullptr);
  void AddEntryApproved(const std::string& host, const std::string& address, int32_t value);
  void AddEntryDontCache(const std::string& host, const std::string& address, int32_t value);
  // A host found at `address` (a lookup's answer, a successful connection): caches the
  // host, or gives a cached host without an address this one.
  void AddResolvedHost(const std::string& host, const std::string& address);

  // The site lists' verdicts: value 1 sets, 0 withdraws; a host the cache lacks is added
  // (without an address unless one is given).
  void SetBanned(const std::string& host, const std::string& address, int32_t value);
  void SetApproved(const std::string& host, const std::string& address, int32_t value);
  void SetDontCache(const std::string& host, const std::string& address, int32_t value);
  void SetMark(const std::string& host, SiteMark mark, bool set) override;

  // The host's don't-cache verdict: its own, else that of an entry with its address. A host
  // the cache lacks is resolved and, when it resolves, added; without `mayResolve` (its
  // request went to an upstream proxy, which found the server) it has no verdict.
  int32_t IsDontCache(const std::string& host, bool mayResolve = true);

  // The housekeeping walk. GetEntryAt sets an index outside the order to 0 and returns the
  // entry there (null for an empty cache); the entry stays valid after the lock is left,
  // since only the housekeeping thread removes entries.
  CDnsCacheEntry* GetEntryAt(int32_t& index);
  void UpdateAddress(CDnsCacheEntry* entry, const std::string& address);
  void TouchResolved(CDnsCacheEntry* entry);
  void RemoveEntry(CDnsCacheEntry* entry);
  // One housekeeping step on the entry at `index`: expiry, else a refresh when one is due;
  // `index` moves on unless the entry was removed. `gate` (may be null) is left while the
  // hooks run and a name resolves; when it cannot be entered again the step ends without
  // touching the cache.
  void ExamineEntry(int32_t& index, ResolveGate* gate = nullptr);

  // The file. Load runs in the constructor, Save in the destructor; both report their
  // failures to the sink.
  void Load();
  bool Save();
  // The ".DNS" form: version, refresh and expire minutes, the entry count, then each entry
  // after its object tag. Loading adds the entries read to the cache.
  void Serialize(tz::Archive& ar);

  int32_t GetRefreshMinutes() const;
  int32_t GetExpireMinutes() const;
  int32_t GetApprovedCount() const;
  size_t GetEntryCount() const;
  // A copy of the cached entry of `host`; false when there is none.
  bool GetEntry(const std::string& host, CDnsCacheEntry* copy) const;
  // The names of the entries with `address`, in the order the address knows them.
  std::vector<std::string> GetNamesAt(const std::string& address) const;
  int32_t GetLastFileError() const;
  const std::string& GetPath() const { return m_file.GetPath(); }
  // The resolver for a lookup that may outlive the cache.
  std::shared_ptr<const CNameResolver> SharedResolver() const { return m_resolver; }

 private:
  struct Contents {
    int32_t refreshMinutes = kDefaultRefreshMinutes;
    int32_t expireMinutes = kDefaultExpireMinutes;
    std::vector<std::unique_ptr<CDnsCacheEntry>> entries;
  };
  static void ReadContents(tz::Archive& ar, Contents& contents);
  void WriteContents(tz::Archive& ar) const;
  void Adopt(Contents& contents);

  CDnsCacheEntry* Find(const std::string& host) const;
  CDnsCacheEntry* Insert(std::unique_ptr<CDnsCacheEntry> entry);
  void IndexAddress(CDnsCacheEntry* entry);
  void UnindexAddress(CDnsCacheEntry* entry);
  int32_t AddressDontCache(const std::string& address);
  void ChangeApproved(CDnsCacheEntry* entry, int32_t value);

  CDataFile m_file;
  std::shared_ptr<const CNameResolver> m_resolver;
  Hooks m_hooks;

  mutable tz::CriticalSection m_lock;
  std::unordered_map<std::string, std::unique_ptr<CDnsCacheEntry>> m_names;  // lower-cased name
  std::unordered_map<std::string, std::vector<CDnsCacheEntry*>> m_addresses;
  std::vector<CDnsCacheEntry*> m_order;
  int32_t m_refreshMinutes = kDefaultRefreshMinutes;
  int32_t m_expireMinutes = kDefaultExpireMinutes;
  int32_t m_approvedCount = 0;
  int32_t m_lastFileError = 0;

  std::unique_ptr<CDnsCacheWorkerThread> m_worker;
};
