#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/proxy/dns/DnsCache.h"
#include "engine/proxy/dns/NameResolver.h"
#include "platform/core/Clock.h"
#include "tests/support/HeldLookups.h"
#include "tests/support/Wait.h"

// A resolver whose answers the test sets; every lookup is counted, and lookups may be held
// until the test lets them go.
class FakeNames {
 public:
  void Set(const std::string& name, const std::string& dotted) { m_lookups.Answer(name, dotted); }
  int Lookups() const { return m_lookups.Calls(); }
  void SetUpstreamProxy(bool used) { m_upstream->store(used); }

  // Lookups wait until Release; WaitEntered tells whether one is waiting.
  void Hold() { m_lookups.HoldAll(); }
  void Release() { m_lookups.ReleaseAll(); }
  bool WaitEntered(std::chrono::milliseconds bound) { return m_lookups.WaitEntered(bound); }

  std::shared_ptr<const CNameResolver> MakeResolver() {
    CNameResolver::Hooks hooks;
    hooks.isUpstreamProxyUsed = [upstream = m_upstream] { return upstream->load(); };
    hooks.lookup = m_lookups.Hook();
    return std::make_shared<const CNameResolver>(std::move(hooks));
  }

 private:
  testsupport::HeldLookups m_lookups;
  std::shared_ptr<std::atomic<bool>> m_upstream = std::make_shared<std::atomic<bool>>(false);
};

// The engine's tick and wall clock, wound by the test. The tick starts just before its wrap
// so that every interval the code takes crosses it.
class FakeClock {
 public:
  static constexpr uint32_t kStartTick = 0xFFFFFFFFu - 30000u;
  static constexpr int64_t kStartTime = 1000000000;  // 2001-09-09

  FakeClock() {
    tz::SetTickSource([this] { return m_tick.load(); });
    tz::SetWallTimeSource([this] { return m_time.load(); });
  }
  ~FakeClock() {
    tz::SetTickSource({});
    tz::SetWallTimeSource({});
  }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void AdvanceTick(uint32_t ms) { m_tick.fetch_add(ms); }
  void AdvanceMinutes(int64_t minutes) { m_time.fetch_add(minutes * 60); }
  void AdvanceSeconds(int64_t seconds) { m_time.fetch_add(seconds); }
  int64_t Now() const { return m_time.load(); }

 private:
  std::atomic<uint32_t> m_tick{kStartTick};
  std::atomic<int64_t> m_time{kStartTime};
};

// Polls `done` every 10 ms for at most its bound.
using testsupport::WaitFor;

// Field by field builder of ".DNS" bytes.
class DnsBytes {
 public:
  DnsBytes& U16(uint16_t value) {
    m_bytes.push_back(static_cast<char>(value & 0xFF));
    m_bytes.push_back(static_cast<char>(value >> 8));
    return *this;
  }
  DnsBytes& U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  DnsBytes& Text(std::string_view text) {
    m_bytes.push_back(static_cast<char>(text.size()));
    m_bytes.append(text);
    return *this;
  }
  DnsBytes& Raw(std::string_view bytes) {
    m_bytes.append(bytes);
    return *this;
  }
  // The first entry of the class: new-class tag, schema 1 and the class name.
  DnsBytes& FirstTag() { return U16(0xFFFF).U16(1).U16(14).Raw("CDnsCacheEntry"); }
  DnsBytes& LaterTag() { return U16(0x8001); }
  DnsBytes& Entry(std::string_view name, std::string_view address, uint32_t resolved, uint32_t used,
                  uint32_t keep) {
    return U32(1).Text(name).Text(address).U32(resolved).U32(used).U32(keep);
  }
  const std::string& Get() const { return m_bytes; }

 private:
  std::string m_bytes;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
