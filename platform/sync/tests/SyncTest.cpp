/*
 * Tests the Win32-style events, waits, threads, critical sections and interlocked operations, and
 * the ACE wait helpers, through their return values and side effects. Many checks poll with a zero
 * time-out, which answers at once but also takes an auto-reset event's signal, so the order of
 * such checks matters. Where threads block, short sleeps only make the wanted interleaving likely,
 * while time-outs of ten seconds or more turn a lost wake-up into a failed check instead of a
 * hang. One test goes below the handles and drives a Waitable's waiter list directly under
 * WaitLock().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Mutex.h>

#include <pthread.h>
#include "platform/base/LastError.h"
#include "platform/base/PlatformThread.h"
#include "platform/base/Tick.h"
#include "platform/sync/AceWait.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "platform/sync/Interlocked.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "platform/sync/Waitable.h"

namespace {

// Owns one unnamed event and closes it at the end of the scope, so threads that use the handle
// have to be joined before then. With manual true the signal stays until ResetEvent; with false
// one wait takes it.
struct EventHandle {
  explicit EventHandle(bool manual, bool initial = false) : h(CreateEventA(nullptr, manual, initial, nullptr)) {}
  ~EventHandle() { CloseHandle(h); }
  HANDLE h;
};

// Threads that each wait once on an event and count how many got through.
struct Waiters {
  // Borrowed from the test's EventHandle. The tests fill this struct by position, so the order of
  // the fields matters.
  HANDLE event;
  std::atomic<int> woken{0};
  std::vector<HANDLE> threads;

  // Counts only a wait that ended by the signal; a time-out leaves the count short, and the test
  // sees that. The thread works on the shared Waiters object, which must therefore live until
  // JoinAll has returned.
  static DWORD Run(void* arg) {
    auto* self = static_cast<Waiters*>(arg);
    if (WaitForSingleObject(self->event, 60000) == WAIT_OBJECT_0) self->woken++;
    return 0;
  }
  void Start(int n) {
    for (int i = 0; i < n; ++i) threads.push_back(CreateThread(nullptr, 0, &Run, this, 0, nullptr));
  }
  // Call it only after enough signals were given for every thread to get through; otherwise each
  // wait here fails after 10 seconds. Clearing the list keeps a closed handle from being waited on
  // again.
  void JoinAll() {
    for (HANDLE t : threads) {
      EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
      CloseHandle(t);
    }
    threads.clear();
  }
};

// Waits (bounded) until the count reaches the value; never asserts on timing.
bool EventuallyEquals(std::atomic<int>& value, int expected) {
  // At most 6000 sleeps of 5 ms, about 30 seconds. The loop looks for the exact value, so a count
  // that has already gone past it uses up the whole bound and gives false.
  for (int i = 0; i < 6000 && value.load() != expected; ++i) Sleep(5);
  return value.load() == expected;
}

}  // namespace

TEST(Event, AutoResetWakesExactlyOneWaiterPerSignal) {
  EventHandle ev(false);
  Waiters w{ev.h, {}, {}};
  w.Start(4);
  Sleep(50);  // let them block; the counts below hold either way
  ASSERT_TRUE(SetEvent(ev.h));
  ASSERT_TRUE(EventuallyEquals(w.woken, 1));
  // Gives a wrongly released second waiter time to show itself; correct code passes however long
  // this takes.
  Sleep(50);
  EXPECT_EQ(w.woken.load(), 1) << "one signal released more than one waiter";
  // The others go through one per signal (a signal set while no one waits is
  // kept for the next waiter).
  for (int k = 2; k <= 4; ++k) {
    // Each signal must be seen to be taken before the next is set: setting an event that is
    // already signalled adds nothing, so two quick calls could release one waiter and leave
    // another asleep.
    SetEvent(ev.h);
    ASSERT_TRUE(EventuallyEquals(w.woken, k));
  }
  w.JoinAll();
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_TIMEOUT) << "the signal must have been taken";
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  EventHandle ev(true);
  Waiters w{ev.h, {}, {}};
  w.Start(4);
  // No sleep is needed first: a thread that starts late still finds the event set.
  SetEvent(ev.h);
  EXPECT_TRUE(EventuallyEquals(w.woken, 4));
  w.JoinAll();
  // Asked twice to show that a satisfied wait leaves a manual-reset event signalled.
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_OBJECT_0);
  ResetEvent(ev.h);
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_TIMEOUT);
}

TEST(Event, InitialStateAndTimeouts) {
  EventHandle autoSet(false, true);
  EXPECT_EQ(WaitForSingleObject(autoSet.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoSet.h, 0), WAIT_TIMEOUT);
  // Unlike the zero time-out above, this one lets the wait block before it gives up.
  EXPECT_EQ(WaitForSingleObject(autoSet.h, 20), WAIT_TIMEOUT);
}

TEST(Event, SignalledAtOnceWokenAtTheFlush) {
  EventHandle e(false);
  {
    halvo::sync::WakeBatch wakes;
    // Signals the event now but leaves the wakes of its waiters in the batch, for the caller to
    // issue later.
    EXPECT_TRUE(halvo::sync::SetEventWakingLater(e.h, wakes));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0) << "the signal is there before the flush";
  }
  // A thread asleep on the event is released when the batch is flushed.
  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(e.h, 10000), WAIT_OBJECT_0); });
  // Makes it likely that the waiter is asleep, so that the flush has a wake to issue. If it is
  // late, it finds the signal already set and the test still passes.
  Sleep(20);
  {
    halvo::sync::WakeBatch wakes;
    halvo::sync::SetEventWakingLater(e.h, wakes);
    wakes.Flush();
    wakes.Flush();  // a second flush has nothing left to do
  }
  waiter.join();
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  halvo::sync::WakeBatch wakes;
  EXPECT_FALSE(halvo::sync::SetEventWakingLater(closed, wakes));
}

TEST(Wait, MultipleObjectsReturnsLowestSignalledIndexAndTakesOnlyThatSignal) {
  EventHandle a(false), b(false), c(false);
  HANDLE set[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c.h);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  // With b and c both set, the first wait returns index 1 and must leave c's signal alone, so the
  // next returns index 2. After that both are taken and the last wait times out.
  SetEvent(b.h);
  SetEvent(c.h);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 10), WAIT_TIMEOUT);
}

TEST(Wait, MultipleObjectsWakesOnASignalFromAnotherThread) {
  EventHandle stop(true), work(false);
  HANDLE set[] = {stop.h, work.h};
  std::thread signaller([&] { Sleep(20); SetEvent(work.h); });
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 10000), WAIT_OBJECT_0 + 1);
  signaller.join();
  // With both set, index 0 wins: an object placed first in the array has priority over the later
  // ones.
  SetEvent(stop.h);
  SetEvent(work.h);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0);
}

TEST(Wait, WaitAllNeedsEveryObjectAndTakesThemTogether) {
  EventHandle a(false), b(true);
  HANDLE set[] = {a.h, b.h};
  SetEvent(a.h);
  // Only a is signalled, so the wait for all times out. The next check takes a's signal to prove
  // it was still there, which is why a is set again afterwards.
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0) << "a failed wait-all must not take a signal";
  SetEvent(a.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait took the signal of a, which is auto-reset, while b is manual-reset and
  // stays set.
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_OBJECT_0);
}

// One object's list of waiting threads, whatever order they come and go in:
// a signal marks exactly those still there, each once.
TEST(Wait, ASignalMarksExactlyTheWaitersStillThere) {
  // Never signalled by itself: the test uses only the waiter list, and no wait asks for the state.
  struct Plain : halvo::sync::Waitable {
    bool IsSignaledLocked() const override { return false; }
  };
  // Adds (true) or removes (false) the waiter with this index, 0 to 2.
  struct Step {
    bool add;
    int waiter;
  };
  struct Case {
    std::vector<Step> steps;
    std::set<int> marked;
  };
  // The cases mix the inline first waiter with those in the overflow list. In add 0, add 1, remove
  // 0, add 2, the inline place is emptied while waiter 1 is in the list, and the signal must still
  // mark 1 and 2. One removal drops every entry of a waiter that was added twice.
  const Case cases[] = {
      {{{true, 0}}, {0}},
      {{{true, 0}, {false, 0}}, {}},
      {{{true, 0}, {true, 1}, {true, 2}}, {0, 1, 2}},
      {{{true, 0}, {true, 1}, {false, 0}}, {1}},
      {{{true, 0}, {true, 1}, {false, 1}}, {0}},
      {{{true, 0}, {true, 1}, {false, 0}, {true, 2}}, {1, 2}},
      {{{true, 0}, {true, 1}, {true, 2}, {false, 1}, {false, 0}}, {2}},
      {{{true, 0}, {true, 1}, {false, 0}, {false, 1}, {true, 2}}, {2}},
      {{{true, 0}, {true, 0}, {false, 0}}, {}},  // a wait naming the object twice
      {{{true, 1}, {true, 0}, {true, 0}, {false, 0}}, {1}},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    Plain object;
    halvo::sync::Waiter waiters[3];
    // Declared after the waiters, so it is destroyed, and flushed, while their futex words still
    // exist; declared before the lock guard, so the wakes go out after the lock is released.
    halvo::sync::WakeBatch wakes;
    {
      std::lock_guard<std::mutex> lock(halvo::sync::WaitLock());
      for (const Step& step : cases[c].steps) {
        if (step.add) {
          object.AddWaiterLocked(&waiters[step.waiter]);
        } else {
          object.RemoveWaiterLocked(&waiters[step.waiter]);
        }
      }
      object.WakeWaitersLocked(wakes);
    }
    for (int w = 0; w < 3; ++w) {
      EXPECT_EQ(waiters[w].woken.load(), cases[c].marked.count(w) ? 1u : 0u) << "case " << c << ", waiter " << w;
    }
  }
}

TEST(Wait, BadHandlesAndCountsFail) {
  EventHandle a(false);
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(closed));
  // One bad entry, here a null handle, fails the whole wait, although the other handle is valid.
  HANDLE set[] = {a.h, nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, set, FALSE, 0), WAIT_FAILED);
  // 65 handles are claimed but the array has two, so the count has to be refused before the
  // handles are read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, set, FALSE, 0), WAIT_FAILED);
  // Only unnamed events are supported: a name makes the creation fail.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
}

TEST(Wait, SpinningWaitHasTheResultsOfAPlainWait) {
  EventHandle e(false);
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(e.h, 0, 100), WAIT_TIMEOUT);
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(e.h, 20, 100), WAIT_TIMEOUT);
  // A time-out shorter than the spin ends the wait at the time-out.
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(e.h, 1, 1000000), WAIT_TIMEOUT);
  SetEvent(e.h);
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(e.h, 0, 100), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT) << "the signal was taken once";
  // A signal long after the spin wakes the sleeping waiter.
  std::thread late([&] { Sleep(30); SetEvent(e.h); });
  // The spin lasts 50 microseconds and the signal comes after about 30 ms, so the wait normally
  // has to go on from spinning to sleeping.
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(e.h, 10000, 50), WAIT_OBJECT_0);
  late.join();
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_EQ(halvo::sync::WaitForSingleObjectSpinning(closed, 10, 100), WAIT_FAILED);
}

// Two threads hand a turn back and forth through two auto-reset events, with
// and without a spin: a wake-up lost anywhere stalls the exchange and a wait
// runs into its time-out.
TEST(Wait, PingPongLosesNoWakeUp) {
  for (unsigned spin : {0u, 20u, 200u}) {
    EventHandle ping(false), pong(false);
    constexpr int kRounds = 5000;
    std::atomic<int> failures{0};
    // Any result but a taken signal counts as a failure. Both loops stop once the count is not
    // zero, so a stall costs a time-out or two and not one for each remaining round.
    auto wait = [&](HANDLE h) {
      DWORD r = spin ? halvo::sync::WaitForSingleObjectSpinning(h, 10000, spin) : WaitForSingleObject(h, 10000);
      if (r != WAIT_OBJECT_0) ++failures;
    };
    std::thread other([&] {
      for (int i = 0; i < kRounds && failures == 0; ++i) {
        wait(ping.h);
        SetEvent(pong.h);
      }
    });
    for (int i = 0; i < kRounds && failures == 0; ++i) {
      // The turns alternate strictly, so each event has at most one signal pending and none is
      // merged with another.
      SetEvent(ping.h);
      wait(pong.h);
    }
    other.join();
    EXPECT_EQ(failures.load(), 0) << "spin " << spin;
  }
}

namespace {
// Hands the argument back as the exit code, so a test can tell which thread a handle belongs to.
DWORD ReturnsArgument(void* arg) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg)); }
// Ends only when the event is signalled; the wait's result becomes the exit code.
DWORD WaitsForEvent(void* arg) { return WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE); }
}  // namespace

TEST(Thread, HandleIsSignalledWhenTheFunctionReturns) {
  EventHandle go(true);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &WaitsForEvent, go.h, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // The thread cannot have ended yet, because its event is still unset.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(go.h);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // The thread has ended, but its priority can be set and read until the handle is closed.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_FALSE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
}

TEST(Thread, HandleClosedBeforeTheThreadEndsAndManyThreads) {
  // Closing early detaches; the thread finishes on its own.
  HANDLE early = CreateThread(nullptr, 64 * 1024, &ReturnsArgument, reinterpret_cast<void*>(7), 0, nullptr);
  ASSERT_NE(early, nullptr);
  CloseHandle(early);
  std::vector<HANDLE> threads;
  for (uintptr_t i = 0; i < 16; ++i)
    threads.push_back(CreateThread(nullptr, 0, &ReturnsArgument, reinterpret_cast<void*>(i), 0, nullptr));
  // A single wait takes at most 64 handles, so the threads are waited for in groups; the 16 here
  // make one group.
  for (size_t i = 0; i < threads.size(); i += MAXIMUM_WAIT_OBJECTS) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - i));
    EXPECT_EQ(WaitForMultipleObjects(n, &threads[i], TRUE, 10000), WAIT_OBJECT_0);
  }
  for (uintptr_t i = 0; i < threads.size(); ++i) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
    EXPECT_EQ(code, i);
    CloseHandle(threads[i]);
  }
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// Reports the stack size the C library really gave the calling thread. A failure gives 0, which
// the test's lower bound rejects.
DWORD StackBytesOfThisThread(void*) {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return DWORD(size);
}

TEST(Thread, StackSizeZeroTakesThePlatformDefaultAndAGivenSizeIsKept) {
  for (const size_t asked : {size_t(0), size_t(256 * 1024)}) {
    HANDLE t = CreateThread(nullptr, asked, &StackBytesOfThisThread, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD bytes = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &bytes));
    // The C library may hand out a kept stack of up to four times the size asked.
    const size_t wanted = asked == 0 ? halvo::kThreadStackBytes : asked;
    // For 256 KiB asked, anything from 262,144 to 1,048,576 bytes passes.
    EXPECT_GE(bytes, wanted);
    EXPECT_LE(bytes, 4 * wanted);
    CloseHandle(t);
  }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // same thread enters again
  // Starts as TRUE so that the check below fails unless the other thread really was refused. The
  // attempt needs a second thread, since the owner would simply enter again.
  BOOL otherGot = TRUE;
  std::thread other([&] {
    otherGot = TryEnterCriticalSection(&cs);
    if (otherGot) LeaveCriticalSection(&cs);
  });
  other.join();
  EXPECT_FALSE(otherGot);
  // Two entries need two leaves; with one missing, the workers below would block for ever.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);

  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        // A plain variable on purpose: without mutual exclusion, updates could be lost and the
        // total fall short of 4 x 10,000.
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, CountersAreAtomicAndWrap) {
  volatile LONG value = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Two increments and one decrement add 1 per pass, so four threads of 10,000 passes end at
        // 40,000.
        InterlockedIncrement(&value);
        InterlockedIncrement(&value);
        InterlockedDecrement(&value);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(value, 40000);

  // The exchange operations return the value from before the change, while increment returns the
  // new one. In the compare-exchange the last argument is the expected value: 4 does not match 5,
  // so 9 is not stored.
  EXPECT_EQ(InterlockedExchange(&value, 5), 40000);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(value, 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);

  volatile LONG top = 0x7FFFFFFF;
  // Goes past the largest LONG to the smallest instead of being undefined like ordinary signed
  // overflow.
  EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000));
  volatile DWORD sequence = 0xFFFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&sequence), 0u);
  EXPECT_EQ(InterlockedIncrement(&sequence), 1u);
}

TEST(AceWait, RelativeTimeoutsAndSignals) {
  ACE_Auto_Event event;  // auto-reset, not signalled
  // 2500 ms splits into 2 whole seconds and 500,000 microseconds.
  EXPECT_EQ(halvo::AceTimeFromMs(2500).sec(), 2);
  EXPECT_EQ(halvo::AceTimeFromMs(2500).usec(), 500000);
  EXPECT_EQ(halvo::AceWait(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(halvo::AceWait(event, 20), WAIT_TIMEOUT);
  std::thread signaller([&] { Sleep(20); event.signal(); });
  // A time-out of -1 waits without a limit, so only the signal ends it.
  EXPECT_EQ(halvo::AceWait(event, -1), WAIT_OBJECT_0);
  signaller.join();
  event.signal();
  EXPECT_EQ(halvo::AceWait(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(halvo::AceWait(event, 0), WAIT_TIMEOUT) << "auto-reset: the signal was taken";
}

namespace {
struct AceShared {
  ACE_Recursive_Thread_Mutex lock;
  ACE_Auto_Event started;
  long counter = 0;
};
ACE_THR_FUNC_RETURN AceWorker(void* arg) {
  auto* shared = static_cast<AceShared*>(arg);
  // Sent before the loop, so the spawning thread goes on while this worker is still counting and
  // the two workers can overlap.
  shared->started.signal();
  for (int i = 0; i < 1000; ++i) {
    // If the lock cannot be taken, the macro returns 0 from the function, and the missing
    // increments show in the final total.
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, outer, shared->lock, 0);
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, inner, shared->lock, 0);  // recursive
    ++shared->counter;
  }
  return 0;
}
}  // namespace

// The ACE calls the provider makes directly work in this build: spawning a
// joinable thread with its handle and id, recursive mutexes, events.
TEST(AceWait, AceThreadsAndRecursiveMutexes) {
  AceShared shared;
  ACE_thread_t ids[2];
  ACE_hthread_t handles[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ACE_Thread::spawn(&AceWorker, &shared, THR_NEW_LWP | THR_JOINABLE, &ids[i], &handles[i]), 0);
    // The event is auto-reset, so each worker's start signal is taken here before the next worker
    // is spawned; two signals in a row could merge into one.
    EXPECT_EQ(halvo::AceWait(shared.started, 10000), WAIT_OBJECT_0);
  }
  // Once both threads are joined, the counter can be read without the lock: 2 workers x 1000
  // passes.
  for (auto handle : handles) EXPECT_EQ(ACE_Thread::join(handle), 0);
  EXPECT_EQ(shared.counter, 2000);
  ACE_Thread_Mutex plain;
  EXPECT_EQ(plain.acquire(), 0);
  EXPECT_EQ(plain.tryacquire(), -1) << "a plain mutex is not recursive";
  EXPECT_EQ(plain.release(), 0);
}
