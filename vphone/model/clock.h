// The virtual phone's clock: scenario time that moves only when the daemon waits.
//
// The clock knows every thread of the daemon. A known thread is either running
// or blocked in one of the seam's waits (a sleep, a driver wait, a join, console
// input). Time advances only while every known thread is blocked, and then
// straight to the earliest wake time: a worker that measures for 20 ms and
// sleeps 80 ms delivers exactly ten reports per scenario second however busy the
// machine is. One thread is woken per advance; threads due at the same instant
// are woken one after the other, in a fixed order (driver waits first, then by
// the order in which the threads became known), so a run is the same every time.
//
// When no blocked thread has a wake time and none waits for outside input, the
// scenario has ended: the end handler runs on the thread that found out (the
// runner's handler ends the process there). If the handler returns, the waits
// that can never be satisfied fail instead (so a test acting as the daemon gets
// its call back) and the clock goes on. With a time limit, the scenario ends
// when the next wake time lies beyond it.
//
// Pacing: with a speed X > 0 every advance by dt sleeps dt / X of real time,
// outside the lock; speed 0 does not pace.
//
// Timed events (the scenario's signals, a hang-up, a closed output) come from
// an event source: the clock advances to each one's time as it does to a wake
// time (an event first among those due at the same instant) and fires it. A
// scenario with an event still to come has not ended.
//
// Interruption: a signal handled by a thread that is blocked in a wait
// interrupts the wait (interrupt()): the thread leaves it with its
// `interrupted` mark set, and the caller decides what the interrupted call
// answers.
//
// One mutex guards the clock and is lent to the backend for its own state, so
// that a driver request and the waits it causes are one atomic step.
//
// Hand-overs: each known thread waits on a condition variable of its own, and
// an advance notifies only the thread it wakes. A thread that wakes itself (a
// worker whose sleep is the earliest wake, the common case) goes on without
// entering the kernel; the other threads' waits are left alone.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

namespace vphone {

using Micros = int64_t;  // scenario time in microseconds
inline constexpr Micros kNoWake = INT64_MAX;

// Tie-break for threads due at the same instant: lower first.
enum class WaitKind : int { Driver = 0, Console = 1, Sleep = 2, Join = 3, External = 4 };

struct ClockThread {
  uint64_t serial = 0;        // order in which the thread became known (from 1)
  pthread_t handle{};
  bool handleKnown = false;
  bool temporary = false;     // known only for the duration of one wait
  bool blocked = false;
  bool external = false;      // blocked on outside input (the real standard input)
  bool woken = false;
  Micros wake = kNoWake;
  WaitKind kind = WaitKind::Sleep;
  std::vector<ClockThread*> joiners;
  std::condition_variable wakeUp;  // what its wait sleeps on: notified only when it may go on
  // Signals (bit n: signal n): those the thread blocks, those delivered to it
  // whose handlers have not run yet, and whether a signal interrupted the
  // wait it is in or has just left.
  // Deferred ones came as if the thread were running: they become pending as
  // it next enters a seam call.
  uint64_t signalMask = 0;
  uint64_t pendingSignals = 0;
  uint64_t deferredSignals = 0;
  bool interrupted = false;
};

class Clock {
 public:
  using Lock = std::unique_lock<std::mutex>;

  std::mutex& mutex() { return mutex_; }

  // Back to time 0 with no threads (none may be known). limit: end of the
  // scenario (kNoWake for none); speed: pacing factor, 0 for none.
  void reset(Micros limit, double speed);

  Micros now() const { return now_; }  // with the lock held
  bool ended() const { return ended_; }  // the scenario has ended at least once
  bool has_threads() const { return !threads_.empty(); }

  // Called on the thread that found the end, with the lock released; when it
  // returns, the waits that were blocked return false.
  void set_end_handler(std::function<void()> handler) { endHandler_ = std::move(handler); }
  // Called with the lock held after every advance (old time, new time).
  void set_advance_hook(std::function<void(Micros, Micros)> hook) { advanceHook_ = std::move(hook); }
  // The time of the next timed event (kNoWake: none), and what fires the
  // events due now (with the lock held; it may release it for a while).
  void set_event_source(std::function<Micros()> next, std::function<void(Lock&)> fire) {
    eventNext_ = std::move(next);
    eventFire_ = std::move(fire);
  }

  // A new known thread, running. The caller keeps the pointer until release().
  ClockThread* add_thread(bool temporary);
  // The thread has ended (or a temporary wait is over): wakes its joiners and
  // forgets it; may advance the clock.
  void release(Lock& lock, ClockThread* t);
  // The record of a live thread by its handle, or null.
  ClockThread* find(pthread_t handle);

  // Blocks t until scenario time reaches wake (kNoWake: until woken by another
  // thread's end, for joins). Returns false when the scenario ended instead
  // (or the time limit lies before wake).
  bool wait_until(Lock& lock, ClockThread* t, Micros wake, WaitKind kind);
  // Blocks t until target has ended (returns at once if it already has).
  bool wait_join(Lock& lock, ClockThread* t, ClockThread* target);

  // A signal for t while it is blocked (in a wait or on outside input): marks
  // it interrupted and, from a wait, lets it run. A thread on outside input
  // finds the mark when it next looks.
  void interrupt(ClockThread* t);
  // The first known thread (in the order they became known, temporary ones
  // left out) for which pred holds, or null.
  template <typename Pred>
  ClockThread* first_thread(Pred pred) {
    for (ClockThread& t : threads_) {
      if (!t.temporary && pred(t)) return &t;
    }
    return nullptr;
  }

  // Around a wait on outside input, done with the lock released: the thread
  // counts as blocked without a wake time, and its absence from the running
  // threads neither ends the scenario nor stops the clock from advancing.
  void begin_external(Lock& lock, ClockThread* t);
  void end_external(Lock& lock, ClockThread* t);

 private:
  bool block(Lock& lock, ClockThread* t);
  static void wake(ClockThread* t) { t->wakeUp.notify_one(); }
  void maybe_advance(Lock& lock);
  void finish(Lock& lock);

  std::mutex mutex_;
  std::condition_variable pacing_;  // the pause of an advance in a paced run
  std::list<ClockThread> threads_;
  uint64_t nextSerial_ = 1;
  Micros now_ = 0;
  Micros limit_ = kNoWake;
  double speed_ = 0;
  bool advancing_ = false;
  Micros pacedTo_ = 0;       // the advance to this time has had its real-time pause
  // The pause under way: the time it leads to and when it ends in real time
  // (an interrupted pause goes on to the same end), and whether a signal has
  // cut it short.
  Micros pacingTarget_ = kNoWake;
  std::chrono::steady_clock::time_point pacingEnd_{};
  bool pacingInterrupted_ = false;
  bool ended_ = false;
  bool finishing_ = false;   // the end handler is running
  uint64_t failEpoch_ = 0;   // counts ends: the waits blocked at an end fail
  std::function<void()> endHandler_;
  std::function<void(Micros, Micros)> advanceHook_;
  std::function<Micros()> eventNext_;
  std::function<void(Lock&)> eventFire_;
};

}  // namespace vphone
