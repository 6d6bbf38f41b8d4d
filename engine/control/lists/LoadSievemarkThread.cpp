#include "engine/control/lists/LoadSievemarkThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// Reading a large list must not slow the browsers' requests down.
constexpr int kNiceIncrement = 5;

void LowerOwnPriority() {
  // On Linux a thread id names the thread alone; the process keeps its priority.
  const id_t self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, current + kNiceIncrement);
}

}  // namespace

CLoadSievemarkThread::CLoadSievemarkThread(ContextSource context, HandOver handOver)
    : m_context(std::move(context)), m_handOver(std::move(handOver)), m_thread([this] { Main(); }) {}

CLoadSievemarkThread::~CLoadSievemarkThread() {
  if (m_thread.joinable()) m_thread.join();
}

void CLoadSievemarkThread::Main() {
  LowerOwnPriority();
  bool again = true;
  while (again) {
    const SievemarkLoadContext context = m_context();
    auto basic = std::make_shared<CSievemarkFilter>(CSievemarkFilter::kBasicList, context);
    std::shared_ptr<CSievemarkFilter> resolved;
    // Without a usable basic list the resolved one is not even tried.
    if (basic->IsLoaded())
      resolved = std::make_shared<CSievemarkFilter>(CSievemarkFilter::kResolvedList, context);
    again = m_handOver(std::move(basic), std::move(resolved));
  }
}
