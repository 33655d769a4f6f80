#include "vphone/model/clock.h"

#include <algorithm>
#include <chrono>

namespace vphone {

void Clock::reset(Micros limit, double speed) {
  threads_.clear();
  nextSerial_ = 1;
  now_ = 0;
  limit_ = limit;
  speed_ = speed;
  advancing_ = false;
  pacedTo_ = 0;
  pacingTarget_ = kNoWake;
  pacingInterrupted_ = false;
  ended_ = false;
  finishing_ = false;
  ++failEpoch_;
}

ClockThread* Clock::add_thread(bool temporary) {
  ClockThread& t = threads_.emplace_back();
  t.serial = nextSerial_++;
  t.temporary = temporary;
  return &t;
}

ClockThread* Clock::find(pthread_t handle) {
  for (ClockThread& t : threads_) {
    if (t.handleKnown && pthread_equal(t.handle, handle) != 0) return &t;
  }
  return nullptr;
}

void Clock::release(Lock& lock, ClockThread* t) {
  for (ClockThread* j : t->joiners) {
    j->woken = true;
    j->blocked = false;
    wake(j);
  }
  threads_.remove_if([t](const ClockThread& x) { return &x == t; });
  maybe_advance(lock);
}

bool Clock::wait_until(Lock& lock, ClockThread* t, Micros wake, WaitKind kind) {
  t->wake = wake < now_ ? now_ : wake;
  t->kind = kind;
  return block(lock, t);
}

bool Clock::wait_join(Lock& lock, ClockThread* t, ClockThread* target) {
  if (target == nullptr || target == t) return true;
  target->joiners.push_back(t);
  t->wake = kNoWake;
  t->kind = WaitKind::Join;
  const bool woken = block(lock, t);
  if (!woken) {
    // Not woken means the target has not ended: it still holds us.
    std::erase(target->joiners, t);
  }
  return woken;
}

void Clock::begin_external(Lock& lock, ClockThread* t) {
  t->blocked = true;
  t->external = true;
  t->woken = false;
  t->wake = kNoWake;
  t->kind = WaitKind::External;
  maybe_advance(lock);
}

void Clock::end_external(Lock& lock, ClockThread* t) {
  (void)lock;
  t->blocked = false;
  t->external = false;
}

bool Clock::block(Lock& lock, ClockThread* t) {
  t->blocked = true;
  t->woken = false;
  t->interrupted = false;
  const uint64_t epoch = failEpoch_;
  maybe_advance(lock);
  t->wakeUp.wait(lock, [&] { return t->woken || t->interrupted || failEpoch_ != epoch; });
  t->blocked = false;
  return t->woken;
}

void Clock::interrupt(ClockThread* t) {
  t->interrupted = true;
  if (t->blocked && !t->external) {
    t->blocked = false;
    wake(t);
    // A pause of the clock under way ends: the thread runs now.
    pacingInterrupted_ = true;
    pacing_.notify_all();
  }
}

void Clock::maybe_advance(Lock& lock) {
  for (;;) {
    if (advancing_ || finishing_ || threads_.empty()) return;
    ClockThread* next = nullptr;
    bool external = false;
    for (ClockThread& t : threads_) {
      if (!t.blocked) return;
      if (t.external) {
        external = true;
        continue;
      }
      if (t.wake == kNoWake) continue;
      if (next == nullptr || t.wake < next->wake ||
          (t.wake == next->wake && (t.kind < next->kind || (t.kind == next->kind && t.serial < next->serial)))) {
        next = &t;
      }
    }
    Micros target = next != nullptr ? next->wake : kNoWake;
    // A timed event goes first among those due at the same instant.
    const Micros event = eventNext_ ? eventNext_() : kNoWake;
    const bool fire = event != kNoWake && event <= target;
    if (fire) target = event;
    if (target == kNoWake) {
      if (!external) finish(lock);
      return;
    }
    if (target > limit_) {
      if (limit_ > now_) {
        const Micros old = now_;
        now_ = limit_;
        if (advanceHook_) advanceHook_(old, now_);
      }
      finish(lock);
      return;
    }
    if (speed_ > 0 && target > now_ && pacedTo_ < target) {
      // The pause in real time. A signal from outside may interrupt a thread
      // meanwhile: the pause then ends, and everything is looked at again (a
      // later pause to the same time goes on to the same end).
      if (pacingTarget_ != target) {
        pacingTarget_ = target;
        // At most a year of real time, so that the pause fits the clock's
        // type however slow the pace and however far the target.
        const double real_us = std::min(static_cast<double>(target - now_) / speed_, 3.2e13);
        pacingEnd_ = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::micro>(real_us));
      }
      advancing_ = true;
      pacingInterrupted_ = false;
      const bool cut = pacing_.wait_until(lock, pacingEnd_, [this] { return pacingInterrupted_; });
      advancing_ = false;
      if (!cut) pacedTo_ = target;
      continue;
    }
    const Micros old = now_;
    if (target > now_) now_ = target;
    if (advanceHook_ && old != now_) advanceHook_(old, now_);
    if (fire) {
      // What an event changes for a waiting thread (an interruption) wakes
      // that thread itself.
      eventFire_(lock);
      continue;
    }
    next->woken = true;
    next->blocked = false;
    wake(next);
    return;
  }
}

void Clock::finish(Lock& lock) {
  ended_ = true;
  finishing_ = true;
  if (endHandler_) {
    const std::function<void()> handler = endHandler_;
    lock.unlock();
    handler();
    lock.lock();
  }
  finishing_ = false;
  // Every blocked wait fails; the threads count as running again until they
  // next wait.
  for (ClockThread& t : threads_) {
    if (!t.external) t.blocked = false;
  }
  ++failEpoch_;
  for (ClockThread& t : threads_) wake(&t);
}

}  // namespace vphone
