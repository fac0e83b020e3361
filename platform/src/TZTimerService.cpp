/*
 * Runs one process-wide timer service. Its worker thread, started with priority code
 * kHighestPriority, ticks about every kTickNs and drives two slot tables: periodic timers reload
 * their period after firing, and one-shot timers are freed on the tick after they fire. Window
 * timers are separate: each id maps to a callback and is backed by a system timer from the
 * platform half. DispatchWindowTimer runs that callback with the window-timer lock held, and
 * RemoveWindowTimer can release that hold when called from inside the callback. Slot timers are
 * added under m_slotLock, which the tick thread holds except while it waits between ticks.
 */
#include "platform/TZTimerService.h"

#include <chrono>
#include <exception>

#include "XTZTimerService.h"
#include "platform/TZException.h"
#include "platform/TZExceptionUtils.h"
#include "platform/TZMutex.h"

namespace {

constexpr uint32_t kHighestPriority = 4;
constexpr int32_t kNanosPerSecond = 1000000000;

// A function-local static is built on first use, so Create, Get and Delete always find it
// constructed, whatever the order of static initialisation.
TZMutex& ServiceMutex() {
  static TZMutex mutex;
  return mutex;
}
TZTimerService* g_service = nullptr;
// Window-timer ids of the process; changed only under a service's window-timer lock.
uint32_t g_lastWindowTimerId = 0;

// Splits steady-clock microseconds into seconds and nanoseconds, so m_nanoseconds is always a
// multiple of 1000: 5,250,000 µs gives 5 s and 250,000,000 ns.
TZTimeSpec Now() {
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  TZTimeSpec now;
  now.m_seconds = micros / 1000000;
  now.m_nanoseconds = static_cast<int32_t>((micros % 1000000) * 1000);
  return now;
}

// Carries whole seconds out of the nanosecond sum: {2 s, 900,000,000 ns} + 200,000,000 ns gives
// 1,100,000,000 ns, so the result is {3 s, 100,000,000 ns}. It is only called here with kTickNs.
TZTimeSpec Add(const TZTimeSpec& inA, int64_t inNanoseconds) {
  TZTimeSpec sum = inA;
  const int64_t nanos = sum.m_nanoseconds + inNanoseconds;
  sum.m_seconds += nanos / kNanosPerSecond;
  sum.m_nanoseconds = static_cast<int32_t>(nanos % kNanosPerSecond);
  return sum;
}

// Uses the same steady-clock epoch as Now, so deadlines built from Now line up with wait_until.
std::chrono::steady_clock::time_point ToTimePoint(const TZTimeSpec& inTime) {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(inTime.m_seconds) +
                                               std::chrono::nanoseconds(inTime.m_nanoseconds));
}

}  // namespace

// Borrows a second when the nanoseconds go negative: {3 s, 100 ns} − {1 s, 200 ns} gives nanos
// −100, which becomes 999,999,900 with 1 s. A negative difference returns a default TZTimeSpec
// instead.
TZTimeSpec TZSubtractTime(const TZTimeSpec& inA, const TZTimeSpec& inB) {
  TZTimeSpec result;
  result.m_seconds = inA.m_seconds - inB.m_seconds;
  int64_t nanos = static_cast<int64_t>(inA.m_nanoseconds) - inB.m_nanoseconds;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    result.m_seconds -= 1;
  }
  if (result.m_seconds < 0) return TZTimeSpec();
  result.m_nanoseconds = static_cast<int32_t>(nanos);
  return result;
}

// A second call while a service exists does nothing. The tick thread starts only after the pointer
// is published.
void TZTimerService::CreateTimerService() {
  TZLock lock(ServiceMutex());
  if (g_service) return;
  g_service = new TZTimerService();
  g_service->Start();
}

TZTimerService* TZTimerService::GetTimerService() {
  TZLock lock(ServiceMutex());
  return g_service;
}

// Clears the pointer under the mutex but deletes outside it, so the destructor's wait for the tick
// thread does not hold ServiceMutex.
void TZTimerService::DeleteTimerService() {
  TZTimerService* service = nullptr;
  {
    TZLock lock(ServiceMutex());
    service = g_service;
    g_service = nullptr;
  }
  delete service;
}

uint32_t TZTimerService::GetWindowTimerEventType() { return XTZTimerEventType(); }

TZTimerService::TZTimerService() : TZWorkerThread(kHighestPriority), m_timerSource(XTZCreateTimerSource()) {}

TZTimerService::~TZTimerService() {
  // The tick thread sees the flag within one tick; no notification is needed.
  m_running.store(false);
  // Joining first guarantees that no Tick runs while the window timers and the source are torn
  // down.
  Join();
  std::lock_guard<std::recursive_mutex> lock(m_windowTimerLock);
  for (const auto& entry : m_windowTimers) XTZStopSystemTimer(m_timerSource, entry.first);
  m_windowTimers.clear();
  XTZDestroyTimerSource(m_timerSource);
}

uint32_t TZTimerService::AddWindowTimer(uint32_t inIntervalMs, TZWindowTimerCallback inCallback,
                                        void* inContext) {
  std::lock_guard<std::recursive_mutex> lock(m_windowTimerLock);
  // The shared counter advances even when the system timer fails to start, so failures leave gaps
  // in the ids. The return value 0 means failure.
  const uint32_t id = ++g_lastWindowTimerId;
  if (!XTZStartSystemTimer(m_timerSource, id, inIntervalMs)) return 0;
  m_windowTimers[id] = WindowTimer{inCallback, inContext};
  return id;
}

void TZTimerService::RemoveWindowTimer(uint32_t inId) {
  m_windowTimerLock.lock();
  // Erasing first means a queued event for this id later finds no entry and is dropped by
  // DispatchWindowTimer.
  m_windowTimers.erase(inId);
  if (inId != 0 && inId == m_dispatchingId) {
    // Called from the timer's own callback: give up the dispatch's hold on the lock as well, so
    // that the rest of the callback runs unlocked; the dispatch will not release it again.
    m_dispatchingId = 0;
    m_windowTimerLock.unlock();
  }
  XTZStopSystemTimer(m_timerSource, inId);
  m_windowTimerLock.unlock();
}

void TZTimerService::DispatchWindowTimer(uint32_t inId) {
  // Marked delivered before the callback runs, so the next firing can queue another event even
  // while a slow callback is still running.
  XTZSystemTimerDelivered(m_timerSource, inId);
  m_windowTimerLock.lock();
  auto found = m_windowTimers.find(inId);
  if (found == m_windowTimers.end()) {
    m_windowTimerLock.unlock();
    return;
  }
  // The callback gets a copy, so it may erase its own map entry safely.
  const WindowTimer timer = found->second;
  m_dispatchingId = inId;
  timer.m_callback(inId, timer.m_context);
  // Zero here means the callback removed itself, and RemoveWindowTimer has already released the
  // dispatch's hold.
  if (m_dispatchingId != 0) {
    m_dispatchingId = 0;
    m_windowTimerLock.unlock();
  }
}

int TZTimerService::AddPeriodicTimer(const CTimerInfo& inInfo) {
  std::lock_guard<std::recursive_mutex> lock(m_slotLock);
  CTimerInfo info = inInfo;
  info.m_remaining = info.m_period;
  return m_periodic.Add(info);
}

int TZTimerService::AddOneShotTimer(const CTimerInfo& inInfo) {
  std::lock_guard<std::recursive_mutex> lock(m_slotLock);
  CTimerInfo info = inInfo;
  // A one-shot timer keeps a caller-given nonzero m_remaining; otherwise it counts down the full
  // period.
  if (info.m_remaining.IsZero()) info.m_remaining = info.m_period;
  return m_oneShot.Add(info);
}

// Runs on the tick thread with m_slotLock held. Subtraction clamps at zero, so overshoot is lost:
// with a 30 ms period and a 40 ms step, the timer fires once and restarts at 30 ms.
void TZTimerService::Tick(const TZTimeSpec& inStep) {
  m_periodic.Begin();
  for (int index = m_periodic.Next(); index >= 0; index = m_periodic.Next()) {
    CTimerInfo& info = m_periodic.At(index);
    info.m_remaining = TZSubtractTime(info.m_remaining, inStep);
    if (info.m_remaining.IsZero()) {
      if (info.m_target) info.m_target(info.m_argument);
      info.m_remaining = info.m_period;
    }
  }
  m_oneShot.Begin();
  for (int index = m_oneShot.Next(); index >= 0; index = m_oneShot.Next()) {
    CTimerInfo& info = m_oneShot.At(index);
    // Still zero from the tick that fired it, so it is freed now.
    if (info.m_remaining.IsZero()) {
      if (index < m_oneShot.Capacity()) m_oneShot.Free(index);
      continue;
    }
    info.m_remaining = TZSubtractTime(info.m_remaining, inStep);
    // Fired now, freed on the next tick.
    if (info.m_remaining.IsZero() && info.m_target) info.m_target(info.m_argument);
  }
}

void TZTimerService::Run() {
  TZExceptionUtils::InstallExceptionHandlers();
  try {
    // Held for the whole loop. wait_until releases it while waiting, so the Add calls get in only
    // between ticks.
    std::unique_lock<std::recursive_mutex> lock(m_slotLock);
    TZTimeSpec previousStart = Now();
    TZTimeSpec previousWork;
    while (m_running.load()) {
      // If the last tick's work took kTickNs or more, the wait is skipped so the next tick catches
      // up at once.
      if (previousWork.m_seconds == 0 && previousWork.m_nanoseconds < kTickNs) {
        const auto deadline = ToTimePoint(Add(previousStart, kTickNs));
        // Spurious wake-ups end the wait early; the step below measures the real time anyway.
        m_tickCondition.wait_until(lock, deadline);
      }
      const TZTimeSpec t1 = Now();
      // The step is the real time since the previous tick began, so a late or early wake-up is
      // passed on to the timers as measured.
      const TZTimeSpec step = TZSubtractTime(t1, previousStart);
      previousStart = t1;
      Tick(step);
      previousWork = TZSubtractTime(Now(), t1);
    }
  } catch (const TZException& exception) {
    TZExceptionUtils::HandleFatalException(exception);
  } catch (...) {
    TZExceptionUtils::HandleFatalException(TZFatalException());
  }
}
