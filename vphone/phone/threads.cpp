// The daemon's threads: each one started through the seam, or declared with
// DaemonThread, is known to the clock for its lifetime, so that scenario time
// waits for it whenever it runs.
#include <pthread.h>

#include <cerrno>

#include "vphone/phone/backend.h"
#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

struct StartArgs {
  void* (*fn)(void*) = nullptr;
  void* arg = nullptr;
  ClockThread* thread = nullptr;
  uint64_t generation = 0;
};

void* thread_start(void* p) {
  StartArgs start = *static_cast<StartArgs*>(p);
  delete static_cast<StartArgs*>(p);
  {
    // The creator holds the lock until the record has its handle.
    Lock lock(vclock().mutex());
    if (start.generation == state().generation) set_current_thread(start.thread);
  }
  void* result = start.fn(start.arg);
  {
    Lock lock(vclock().mutex());
    if (start.generation == state().generation) {
      trace("thread-end %llu", static_cast<unsigned long long>(start.thread->serial));
      vclock().release(lock, start.thread);
    }
    set_current_thread(nullptr);
  }
  return result;
}

}  // namespace

int thread_create(Lock& lock, State& s, pthread_t* thread, void* (*fn)(void*), void* arg) {
  if (const auto& refused = s.scenario.faults.threadsRefused;
      refused && now() >= to_micros(refused->first) && now() < to_micros(refused->second)) {
    trace("thread-refused EAGAIN");
    return EAGAIN;
  }
  ClockThread* creator = current_thread();
  ClockThread* t = vclock().add_thread(/*temporary=*/false);
  // A thread starts with its creator's signal mask.
  t->signalMask = creator != nullptr ? creator->signalMask : 0;
  auto* start = new StartArgs{fn, arg, t, s.generation};
  const int rc = ::pthread_create(thread, nullptr, thread_start, start);
  if (rc != 0) {
    delete start;
    vclock().release(lock, t);
    return rc;
  }
  t->handle = *thread;
  t->handleKnown = true;
  trace("thread-start %llu", static_cast<unsigned long long>(t->serial));
  return 0;
}

void thread_wait_end(Lock& lock, pthread_t thread) {
  Caller caller(lock);
  ClockThread* target = vclock().find(thread);
  trace("join %llu", static_cast<unsigned long long>(target != nullptr ? target->serial : 0));
  // A signal's handler runs at once; the join then goes on.
  while (!vclock().wait_join(lock, caller.get(), target) && caller.get()->interrupted) {
    caller.get()->interrupted = false;
    lock.unlock();
    run_signal_handlers();
    lock.lock();
    target = vclock().find(thread);
  }
}

}  // namespace vphone::internal

namespace vphone {

using namespace internal;

DaemonThread::DaemonThread() {
  Lock lock(vclock().mutex());
  ready_state();
  ClockThread* t = vclock().add_thread(/*temporary=*/false);
  t->handle = pthread_self();
  t->handleKnown = true;
  set_current_thread(t);
  trace("daemon-thread %llu", static_cast<unsigned long long>(t->serial));
}

DaemonThread::~DaemonThread() {
  Lock lock(vclock().mutex());
  if (ClockThread* t = current_thread()) vclock().release(lock, t);
  set_current_thread(nullptr);
}

}  // namespace vphone
