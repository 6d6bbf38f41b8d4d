#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <memory>

// A member that is made the first time it is used for writing: a browser connection that has
// sent nothing yet holds none of what a request needs, which keeps thousands of idle
// browsers cheap. Reading through a const path never makes it: until then it reads as a
// freshly made one (one shared, never written instance). Not for use from several threads.
template <typename T>
class CMadeOnUse {
 public:
  CMadeOnUse() = default;
  CMadeOnUse(const CMadeOnUse&) = delete;
  CMadeOnUse& operator=(const CMadeOnUse&) = delete;

  T& operator*() {
    if (!m_value) m_value = std::make_unique<T>();
    return *m_value;
  }
  T* operator->() { return &**this; }
  const T& operator*() const { return m_value ? *m_value : Fresh(); }
  const T* operator->() const { return &**this; }

  bool IsMade() const { return m_value != nullptr; }

 private:
  static const T& Fresh() {
    static const T fresh{};
    return fresh;
  }

  std::unique_ptr<T> m_value;
};
