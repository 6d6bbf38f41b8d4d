/*
 * Resolves a host name on a detached thread and delivers the dotted result through the event loop
 * of the thread that made the lookup. Dotted input is answered in the constructor and starts no
 * thread. Otherwise the worker keeps the shared block alive by itself and, under its lock, either
 * queues Finish or finds the lookup gone and drops the answer.
 */
#include "TzOrrery/session/HostLookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "TzOrrery/session/HostAddress.h"

namespace {

std::mutex& ResolverLock() {
  static std::mutex lock;
  return lock;
}

CHostLookup::Resolver& InstalledResolver() {
  static CHostLookup::Resolver resolver;
  return resolver;
}

bool SystemResolve(const std::string& name, uint32_t* networkOrder) {
  int error = 0;
  const uint32_t address = ResolveHostAddress(name, &error);
  if (error != 0) return false;
  *networkOrder = address;
  return true;
}

std::string Dotted(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

// What the lookup's thread shares with the lookup: the thread posts its answer only while
// the lookup lives, under the lock its destructor takes first.
struct CHostLookup::Shared {
  std::mutex lock;
  QObject* context = nullptr;
  CHostLookup* lookup = nullptr;
};

void CHostLookup::SetResolver(Resolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverLock());
  InstalledResolver() = std::move(resolver);
}

CHostLookup::CHostLookup(const std::string& name, Done done) : m_onDone(std::move(done)) {
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
    m_done = true;
    m_address = name;
    return;
  }
  Resolver resolver;
  {
    // The resolver is copied under the lock and called outside it, so a slow lookup holds up
    // neither SetResolver nor other lookups.
    std::lock_guard<std::mutex> lock(ResolverLock());
    resolver = InstalledResolver();
  }
  if (!resolver) resolver = SystemResolve;
  m_context = std::make_unique<QObject>();
  m_shared = std::make_shared<Shared>();
  m_shared->context = m_context.get();
  m_shared->lookup = this;
  std::thread([shared = m_shared, resolver = std::move(resolver), name] {
    uint32_t found = 0;
    const std::string dotted =
        !name.empty() && name.size() < 256 && resolver(name, &found) ? Dotted(found) : "";
    // Taken only after the resolver has returned: the destructor may wait for the posting, but not
    // for the name server.
    std::lock_guard<std::mutex> lock(shared->lock);
    if (shared->lookup == nullptr) return;
    CHostLookup* lookup = shared->lookup;
    QMetaObject::invokeMethod(
        shared->context, [lookup, dotted] { lookup->Finish(dotted); }, Qt::QueuedConnection);
  }).detach();
}

CHostLookup::~CHostLookup() {
  if (m_shared) {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    // Cleared before the context is destroyed, so a worker that gets the lock later returns
    // without touching either pointer.
    m_shared->lookup = nullptr;
  }
  // Takes an answer that was posted already with it.
  m_context.reset();
}

void CHostLookup::Finish(const std::string& dotted) {
  if (m_done) return;
  m_done = true;
  m_address = dotted;
  // The callee may end the lookup's owner, and with it this object.
  const Done done = m_onDone;
  if (done) done(dotted);
}
