// The timer service: window timers delivered through the event queue on the thread that pumps it,
// their ids, removal from inside and outside a callback, and the tick thread's slot tables.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/TZTimerService.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pumps the event queue on this thread, handing timer events to the service, until inDone or the
// time limit.
template <typename Done>
bool PumpUntil(Done inDone, std::chrono::milliseconds inLimit = std::chrono::milliseconds(3000)) {
  // The deadline is fixed before the loop, so inLimit bounds the whole pump; each wait lasts at
  // most 10 ms, so a passed deadline is noticed within about 10 ms.
  const auto end = Clock::now() + inLimit;
  while (!inDone()) {
    if (Clock::now() > end) return false;
    SDL_Event event;
    // The timer id travels in event.user.code; events of any other type are taken off the queue
    // and dropped.
    if (SDL_WaitEventTimeout(&event, 10) && event.type == TZTimerService::GetWindowTimerEventType())
      TZTimerService::GetTimerService()->DispatchWindowTimer(static_cast<uint32_t>(event.user.code));
  }
  return true;
}

// Each TEST_F gets a service created in SetUp and deleted in TearDown, so the id expectations
// start from a new service.
class TimerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { TZTimerService::CreateTimerService(); }
  void TearDown() override { TZTimerService::DeleteTimerService(); }
};

// m_removeSelf makes Count remove its own timer from inside the callback.
struct Counter {
  std::atomic<int> m_calls{0};
  std::thread::id m_thread;
  uint32_t m_lastId = 0;
  bool m_removeSelf = false;
};

void Count(uint32_t inId, void* inContext) {
  Counter* counter = static_cast<Counter*>(inContext);
  counter->m_thread = std::this_thread::get_id();
  counter->m_lastId = inId;
  ++counter->m_calls;
  if (counter->m_removeSelf) TZTimerService::GetTimerService()->RemoveWindowTimer(inId);
}

// Each row checks a - b: {2,100} - {1,200} borrows a second, giving 0 s and 999999900 ns; the last
// two rows show that a result below zero becomes {0,0}.
TEST(TimeSubtractionTest, BorrowsAndStopsAtZero) {
  const struct {
    TZTimeSpec m_a, m_b, m_expected;
  } rows[] = {
      {{2, 100}, {1, 50}, {1, 50}}, {{2, 100}, {1, 200}, {0, 999999900}},
      {{1, 0}, {1, 0}, {0, 0}},     {{1, 0}, {1, 1}, {0, 0}},
      {{0, 5}, {3, 0}, {0, 0}},
  };
  for (const auto& row : rows) {
    const TZTimeSpec result = TZSubtractTime(row.m_a, row.m_b);
    // The streamed seconds.nanoseconds of m_a names the failing row.
    EXPECT_EQ(result.m_seconds, row.m_expected.m_seconds)
        << row.m_a.m_seconds << "." << row.m_a.m_nanoseconds;
    EXPECT_EQ(result.m_nanoseconds, row.m_expected.m_nanoseconds);
  }
}

// With room for 3, Add returns the slot index or -1 when full; Free refuses indexes out of range
// and slots that are already free.
TEST(FixedSizedSlotsTest, FreeListUsedListAndRefusals) {
  TZFixedSizedSlots<int, 3> slots;
  EXPECT_EQ(slots.Add(10), 0);
  EXPECT_EQ(slots.Add(11), 1);
  EXPECT_EQ(slots.Add(12), 2);
  EXPECT_EQ(slots.Add(13), -1) << "full";
  EXPECT_FALSE(slots.Free(3));
  EXPECT_FALSE(slots.Free(-1));
  EXPECT_TRUE(slots.Free(1));
  EXPECT_FALSE(slots.Free(1)) << "already free";
  std::vector<int> seen;
  slots.Begin();
  for (int i = slots.Next(); i >= 0; i = slots.Next()) seen.push_back(slots.At(i));
  // Slot 1 was freed; the walk gives slot 2 before slot 0, so the slot added last comes first.
  EXPECT_EQ(seen, (std::vector<int>{12, 10}));
  EXPECT_EQ(slots.Add(14), 1) << "the freed slot is reused";
  EXPECT_EQ(slots.Count(), 3);
  // Freeing the slot under the cursor during an iteration goes on with its successor.
  seen.clear();
  slots.Begin();
  for (int i = slots.Next(); i >= 0; i = slots.Next()) {
    seen.push_back(slots.At(i));
    slots.Free(i);
  }
  // 14, added last into the reused slot 1, comes first, which fits the same newest-first order.
  EXPECT_EQ(seen, (std::vector<int>{14, 12, 10}));
  EXPECT_EQ(slots.Count(), 0);
}

TEST_F(TimerServiceTest, WindowTimersFireOnThePumpingThreadWithIdsFromOne) {
  TZTimerService::CreateTimerService();  // a second call keeps the first service
  TZTimerService* service = TZTimerService::GetTimerService();
  ASSERT_NE(service, nullptr);
  Counter a;
  Counter b;
  const uint32_t idA = service->AddWindowTimer(20, Count, &a);
  const uint32_t idB = service->AddWindowTimer(20, Count, &b);
  EXPECT_EQ(idA, 1u);
  EXPECT_EQ(idB, 2u);
  EXPECT_EQ(service->AddWindowTimer(0, Count, &b), 0u) << "a system timer that cannot start gives 0";
  EXPECT_EQ(service->AddWindowTimer(20, Count, &b), 4u) << "the failed call still took id 3";
  // Removed at once, so only a and b fire during the pump.
  service->RemoveWindowTimer(4);
  ASSERT_TRUE(PumpUntil([&] { return a.m_calls >= 3 && b.m_calls >= 3; }));
  // The callback ran on this thread, the one pumping the queue.
  EXPECT_EQ(a.m_thread, std::this_thread::get_id());
  EXPECT_EQ(a.m_lastId, idA);
  EXPECT_EQ(b.m_lastId, idB);
  service->RemoveWindowTimer(idA);
  service->RemoveWindowTimer(idB);
  service->RemoveWindowTimer(999);  // unknown: nothing
}

TEST_F(TimerServiceTest, CallbackRemovingItsOwnTimerReturnsAndLaterEventsAreIgnored) {
  TZTimerService* service = TZTimerService::GetTimerService();
  Counter self;
  self.m_removeSelf = true;
  const uint32_t id = service->AddWindowTimer(10, Count, &self);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PumpUntil([&] { return self.m_calls >= 1; }));
  // An event for the removed id (as one already queued would be) runs nothing.
  service->DispatchWindowTimer(id);
  // The predicate is never true, so this pumps for the full 100 ms to let any queued event for the
  // id arrive; the false result is ignored.
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(self.m_calls, 1);
  // The lock is free again: another thread can add a timer at once.
  std::thread other([&] { service->RemoveWindowTimer(id); });
  other.join();
}

// Atomics because the callback writes them on the pumping thread while the remover thread reads
// them.
struct Slow {
  std::atomic<bool> m_inside{false};
  std::atomic<bool> m_finished{false};
};

void SlowCallback(uint32_t, void* inContext) {
  Slow* slow = static_cast<Slow*>(inContext);
  slow->m_inside = true;
  // The 200 ms sleep keeps the callback running long enough for the remover to call
  // RemoveWindowTimer while it is inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  slow->m_finished = true;
}

TEST_F(TimerServiceTest, RemovalFromAnotherThreadWaitsForTheRunningCallback) {
  TZTimerService* service = TZTimerService::GetTimerService();
  Slow slow;
  const uint32_t id = service->AddWindowTimer(10, SlowCallback, &slow);
  std::atomic<bool> removedWhileRunning{false};
  // Waits until the callback has started, then removes the timer; if removal blocks until the
  // callback returns, m_finished is already true afterwards.
  std::thread remover([&] {
    while (!slow.m_inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service->RemoveWindowTimer(id);
    removedWhileRunning = !slow.m_finished;
  });
  // The callback runs here on the pumping thread while the remover is blocked.
  ASSERT_TRUE(PumpUntil([&] { return slow.m_finished.load(); }));
  remover.join();
  EXPECT_FALSE(removedWhileRunning) << "RemoveWindowTimer returned before the callback ended";
}

// Globals because tick targets receive only an int32_t argument and no context pointer.
std::atomic<int> g_periodicCalls{0};
std::atomic<int> g_oneShotCalls{0};
std::atomic<int> g_lastArgument{0};
void OnPeriodic(int32_t inArgument) {
  g_lastArgument = inArgument;
  ++g_periodicCalls;
}
void OnOneShot(int32_t) { ++g_oneShotCalls; }

TEST_F(TimerServiceTest, TickThreadRunsPeriodicAndOneShotSlots) {
  TZTimerService* service = TZTimerService::GetTimerService();
  g_periodicCalls = 0;
  g_oneShotCalls = 0;
  CTimerInfo periodic;
  periodic.m_target = OnPeriodic;
  // {seconds, nanoseconds}: 30000000 ns is 30 ms, so five calls need about 150 ms, well inside the
  // 3 s limit; the one-shot is due after 20 ms.
  periodic.m_period = {0, 30000000};
  periodic.m_argument = 42;
  CTimerInfo oneShot;
  oneShot.m_target = OnOneShot;
  oneShot.m_period = {0, 20000000};
  // A negative result fails the test at once.
  ASSERT_GE(service->AddPeriodicTimer(periodic), 0);
  ASSERT_GE(service->AddOneShotTimer(oneShot), 0);
  const auto start = Clock::now();
  while (g_periodicCalls < 5 && Clock::now() - start < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_periodicCalls, 5);
  EXPECT_EQ(g_lastArgument, 42);
  // By the time five 30 ms periods have run, the 20 ms one-shot has been due for a long time, yet
  // it has fired only once.
  EXPECT_EQ(g_oneShotCalls, 1) << "a one-shot fires once";
}

// Not the fixture, so the test creates and deletes the service itself; the 500 ms bound shows that
// deletion does not wait for a long tick sleep.
TEST(TimerServiceLifetimeTest, DestructionEndsTheTickThreadQuickly) {
  TZTimerService::CreateTimerService();
  ASSERT_NE(TZTimerService::GetTimerService(), nullptr);
  const auto start = Clock::now();
  TZTimerService::DeleteTimerService();
  EXPECT_EQ(TZTimerService::GetTimerService(), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
