#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;

// A host name looked up on a thread of its own, so that the user-interface thread never
// waits for a name server. The answer comes back on the thread that started the lookup, from
// its event loop; a lookup that is destroyed first never calls back. A lookup that hangs
// keeps only its own thread (there is no way to stop a name lookup): it is left to end alone.
class CHostLookup {
 public:
  // The name's first IPv4 address in network byte order; false when it does not resolve.
  using Resolver = std::function<bool(const std::string& name, uint32_t* networkOrder)>;
  // The dotted address, "" when the name does not resolve.
  using Done = std::function<void(const std::string& dotted)>;

  // Replaces the system's resolver (tests); null puts the system's back. Lookups that run
  // keep the resolver they started with.
  static void SetResolver(Resolver resolver);

  // A dotted address is its own answer: the lookup is done at once and never calls back.
  // Otherwise `done` runs later, on this thread.
  CHostLookup(const std::string& name, Done done);
  ~CHostLookup();
  CHostLookup(const CHostLookup&) = delete;
  CHostLookup& operator=(const CHostLookup&) = delete;

  bool IsDone() const { return m_done; }
  const std::string& GetAddress() const { return m_address; }

 private:
  struct Shared;
  void Finish(const std::string& dotted);

  Done m_onDone;
  bool m_done = false;
  std::string m_address;
  std::unique_ptr<QObject> m_context;  // the answer's calls are queued to it
  std::shared_ptr<Shared> m_shared;
};
