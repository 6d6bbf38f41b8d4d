#pragma once

// A name lookup (CNameResolver::Hooks::lookup) whose answers the test sets, that counts its
// calls and holds the lookups of chosen names until the test releases them. A held lookup
// waits at most its bound, so that a test that fails never hangs; the state is shared with
// the hook, so a lookup that outlives its test's object still finds it.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace testsupport {

class HeldLookups {
 public:
  static constexpr std::chrono::seconds kHoldBound{30};

  // `dotted` "" : the name does not resolve.
  void Answer(const std::string& name, const std::string& dotted) {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->answers[name] = dotted;
  }
  // Lookups of `name` wait from now on until Release (or their bound).
  void Hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->held.insert(name);
  }
  void Release(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->held.erase(name);
    m_state->changed.notify_all();
  }
  // Lookups of every name wait from now on until ReleaseAll (or their bound).
  void HoldAll() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->holdAll = true;
  }
  void ReleaseAll() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->holdAll = false;
    m_state->changed.notify_all();
  }

  int Calls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    const auto it = m_state->calls.find(name);
    return it == m_state->calls.end() ? 0 : it->second;
  }
  // Lookups of any name.
  int Calls() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->allCalls;
  }
  // Lookups inside the hook now, of `name` or of any name; the most that ever were at once.
  int Waiting(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    const auto it = m_state->waiting.find(name);
    return it == m_state->waiting.end() ? 0 : it->second;
  }
  int Inside() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->inside;
  }
  int MostInside() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->mostInside;
  }
  // Waits (bounded) until `count` lookups are inside the hook at once, or none is.
  bool WaitInside(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(m_state->lock);
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->inside == count; });
  }
  // Waits (bounded) until at least one lookup is inside the hook.
  bool WaitEntered(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(m_state->lock);
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->inside > 0; });
  }

  std::function<bool(const std::string& name, uint32_t* networkOrder)> Hook() const {
    return [state = m_state](const std::string& name, uint32_t* networkOrder) {
      return Lookup(*state, name, networkOrder);
    };
  }

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> answers;
    std::set<std::string> held;
    bool holdAll = false;
    std::map<std::string, int> calls;
    int allCalls = 0;
    std::map<std::string, int> waiting;
    int inside = 0;
    int mostInside = 0;
  };

  static bool Lookup(State& state, const std::string& name, uint32_t* networkOrder) {
    std::unique_lock<std::mutex> lock(state.lock);
    ++state.calls[name];
    ++state.allCalls;
    ++state.waiting[name];
    if (++state.inside > state.mostInside) state.mostInside = state.inside;
    state.changed.notify_all();
    state.changed.wait_for(lock, kHoldBound, [&] { return !state.holdAll && state.held.count(name) == 0; });
    --state.waiting[name];
    --state.inside;
    state.changed.notify_all();
    const auto it = state.answers.find(name);
    if (it == state.answers.end() || it->second.empty()) return false;
    in_addr address{};
    if (::inet_pton(AF_INET, it->second.c_str(), &address) != 1) return false;
    *networkOrder = address.s_addr;
    return true;
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace testsupport
