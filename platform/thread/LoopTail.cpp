#include "platform/thread/LoopTail.h"

#include <QAbstractEventDispatcher>
#include <QObject>

#include "platform/thread/EventPoll.h"

#include <utility>
#include <vector>

namespace tz {
namespace {

struct Deferred {
  const void* owner;
  std::function<void()> call;
};

// Per thread. The connections to the dispatcher are made the first time the thread defers,
// and go with the thread's state: a dispatcher that outlives it calls nothing.
struct TailState {
  QAbstractEventDispatcher* dispatcher = nullptr;
  bool usable = false;  // `dispatcher` reports a pass's start and its wait in that order
  QMetaObject::Connection onBlock;
  QMetaObject::Connection onAwake;
  std::vector<Deferred> queued;
  // The batches of the tails that run now: more than one when a call runs a nested loop.
  std::vector<std::vector<Deferred>*> running;

  ~TailState() {
    QObject::disconnect(onBlock);
    QObject::disconnect(onAwake);
  }
};

// The state goes with the thread's other thread-locals; what runs after that on the thread
// (the main thread's static destructors) finds none, and defers nothing.
thread_local TailState* t_state = nullptr;
thread_local bool t_stateGone = false;

struct TailStateOwner {
  ~TailStateOwner() {
    delete t_state;
    t_state = nullptr;
    t_stateGone = true;
  }
};

TailState* State(bool make) {
  if (t_state == nullptr && make && !t_stateGone) {
    thread_local TailStateOwner owner;
    t_state = new TailState;
  }
  return t_state;
}

// Before a wait, the calls that the calls of a tail defer run in the same tail, for a few
// rounds: a browser's steps (its answer's first send, its close, its deletion) each defer the
// next, and a wake-up for each would cost more than the steps.
constexpr int kRoundsBeforeWait = 4;

void RunBatch(TailState& state) {
  std::vector<Deferred> batch;
  batch.swap(state.queued);
  state.running.push_back(&batch);
  // By index: a call may cancel later entries of the batch (an owner it deleted).
  for (size_t i = 0; i < batch.size(); ++i) {
    std::function<void()> call = std::move(batch[i].call);
    batch[i].owner = nullptr;
    if (call) call();
  }
  state.running.pop_back();
}

void RunTail(bool aboutToBlock) {
  TailState* const current = State(false);
  if (current == nullptr || current->queued.empty()) return;
  TailState& state = *current;
  const int rounds = aboutToBlock ? kRoundsBeforeWait : 1;
  for (int round = 0; round < rounds && !state.queued.empty(); ++round) RunBatch(state);
  // What is left waits for the next pass, after the loop has looked at its descriptors and
  // timers: right before a wait, the loop is woken once for all of it.
  if (aboutToBlock && !state.queued.empty() && state.dispatcher != nullptr) state.dispatcher->wakeUp();
}

// The plain polling dispatcher, and the message threads' EventPoll after it, announce a pass
// (awake) before they deliver posted events, and the wait (aboutToBlock) after them, right
// before they wait; the other dispatchers announce the wait before they deliver the posted
// events, so a call deferred by one of those would wait for the next wake-up.
bool IsUsable(QAbstractEventDispatcher* dispatcher) {
  return dynamic_cast<EventPoll*>(dispatcher) != nullptr || dispatcher->inherits("QEventDispatcherUNIX");
}

}  // namespace

bool LoopTail::Defer(const void* owner, std::function<void()> call) {
  QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return false;
  TailState* const current = State(true);
  if (current == nullptr) return false;
  TailState& state = *current;
  if (state.dispatcher != dispatcher) {
    QObject::disconnect(state.onBlock);
    QObject::disconnect(state.onAwake);
    state.dispatcher = dispatcher;
    state.usable = IsUsable(dispatcher);
    if (state.usable) {
      state.onBlock =
          QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { RunTail(true); });
      state.onAwake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { RunTail(false); });
    }
  }
  if (!state.usable) return false;
  state.queued.push_back({owner, std::move(call)});
  return true;
}

bool LoopTail::IsAvailable() {
  QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher != nullptr && IsUsable(dispatcher);
}

void LoopTail::Cancel(const void* owner) {
  TailState* const current = State(false);
  if (current == nullptr) return;
  TailState& state = *current;
  auto drop = [owner](std::vector<Deferred>& list) {
    for (Deferred& entry : list) {
      if (entry.owner == owner) {
        entry.owner = nullptr;
        entry.call = nullptr;
      }
    }
  };
  drop(state.queued);
  for (std::vector<Deferred>* batch : state.running) drop(*batch);
}

}  // namespace tz
