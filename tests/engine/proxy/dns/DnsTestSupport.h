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

#include "engine/proxy/DnsCache.h"
#include "engine/proxy/NameResolver.h"
#include "platform/core/Clock.h"
#include "tests/support/Wait.h"

// A resolver whose answers the test sets; every lookup is counted, and lookups may be held
// until the test lets them go.
class FakeNames {
 public:
  void Set(const std::string& name, const std::string& dotted) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers[name] = dotted;
  }
  void Forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.erase(name);
  }
  int Lookups() const { return m_lookups.load(); }
  void SetUpstreamProxy(bool used) { m_upstream.store(used); }

  // Lookups wait until Release; Entered tells whether one is waiting.
  void Hold() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = false;
    m_cond.notify_all();
  }
  bool WaitEntered(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, bound, [&] { return m_waiting > 0; });
  }

  std::shared_ptr<const CNameResolver> MakeResolver() {
    CNameResolver::Hooks hooks;
    hooks.isUpstreamProxyUsed = [this] { return m_upstream.load(); };
    hooks.lookup = [this](const std::string& name, uint32_t* address) { return Lookup(name, address); };
    return std::make_shared<const CNameResolver>(std::move(hooks));
  }

 private:
  bool Lookup(const std::string& name, uint32_t* address) {
    ++m_lookups;
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return !m_hold; });
    --m_waiting;
    const auto it = m_answers.find(name);
    if (it == m_answers.end()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(it->second.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::memcpy(address, bytes, 4);
    return true;
  }

  std::mutex m_lock;
  std::condition_variable m_cond;
  std::map<std::string, std::string> m_answers;
  bool m_hold = false;
  int m_waiting = 0;
  std::atomic<int> m_lookups{0};
  std::atomic<bool> m_upstream{false};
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
