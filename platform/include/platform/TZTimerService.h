// TZTimerService: the process-wide source of periodic callbacks.
//
// Two kinds of timers:
//   window timers  AddWindowTimer(ms, callback, context): the callback runs on the thread that
//                  created the service (the main thread), inside its event loop. On this platform
//                  SDL's timer thread pushes one event per due timer (never more than one waiting
//                  per timer), and the main loop hands each such event to DispatchWindowTimer.
//                  The installer's repaint timer (67 ms) is the one user.
//   slot timers    two tables of 50 slots (periodic, one-shot) driven by the tick thread every
//                  10 ms; callbacks run on the tick thread with the slot lock held.
//
// Window-timer ids: the first id of the process is 1, each AddWindowTimer call takes the next
// one, also when the system timer cannot be started (then the call returns 0 and stores nothing).
// RemoveWindowTimer may be called from any thread; called from another thread while the timer's
// callback runs, it returns only after the callback has finished; called from inside the callback
// itself, it removes the timer and the callback returns normally. Later events for a removed id
// are ignored.
//
// The tick thread runs at the highest priority code (4) from CreateTimerService until the service
// is destroyed; an exception escaping a tick is fatal (TZExceptionUtils::HandleFatalException).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/TZWorkerThread.h"

// {seconds, nanoseconds}; nanoseconds 0..999,999,999.
struct TZTimeSpec {
  int64_t m_seconds = 0;
  int32_t m_nanoseconds = 0;
  bool IsZero() const { return m_seconds == 0 && m_nanoseconds == 0; }
};

// inA - inB, borrowing one second for a negative nanosecond part; a negative result is zero.
TZTimeSpec TZSubtractTime(const TZTimeSpec& inA, const TZTimeSpec& inB);

// A slot timer: inTarget(inArgument) when the remaining time reaches zero.
struct CTimerInfo {
  void (*m_target)(int32_t) = nullptr;
  TZTimeSpec m_period;
  TZTimeSpec m_remaining;
  int32_t m_argument = 0;
};

// A fixed table of N slots with a list of used slots and a list of free ones, by index.
// Not thread-safe: the timer service guards its tables with the slot lock.
template <typename T, int N>
class TZFixedSizedSlots {
 public:
  TZFixedSizedSlots() {
    for (int i = 0; i < N; ++i) {
      m_slots[i] = Slot();
      m_slots[i].m_nextFree = i + 1 < N ? i + 1 : -1;
    }
    m_firstFree = N > 0 ? 0 : -1;
  }
  virtual ~TZFixedSizedSlots() = default;

  int Capacity() const { return N; }
  int Count() const { return m_count; }

  // Takes a free slot (the lowest index freed last comes first), links it at the head of the used
  // list and stores inValue. The slot's index, or -1 when the table is full.
  int Add(const T& inValue) {
    if (m_firstFree < 0) return -1;
    const int index = m_firstFree;
    Slot& slot = m_slots[index];
    m_firstFree = slot.m_nextFree;
    slot.m_value = inValue;
    slot.m_nextFree = -1;
    slot.m_prev = -1;
    slot.m_next = m_firstUsed;
    if (m_firstUsed >= 0) m_slots[m_firstUsed].m_prev = index;
    m_firstUsed = index;
    ++m_count;
    return index;
  }

  // Unlinks slot inIndex from the used list, clears it and pushes it on the free list. False for
  // an index out of range or a slot that is not in use.
  bool Free(int inIndex) {
    if (inIndex < 0 || inIndex >= N || !IsUsed(inIndex)) return false;
    Slot& slot = m_slots[inIndex];
    if (slot.m_prev >= 0) m_slots[slot.m_prev].m_next = slot.m_next;
    if (slot.m_next >= 0) m_slots[slot.m_next].m_prev = slot.m_prev;
    if (m_firstUsed == inIndex) m_firstUsed = slot.m_next;
    // An iteration standing on the freed slot goes on with its successor.
    if (m_cursor == inIndex) m_cursor = slot.m_next;
    slot = Slot();
    slot.m_nextFree = m_firstFree;
    m_firstFree = inIndex;
    --m_count;
    return true;
  }

  // Iteration over the used slots from the first: Begin, then Next until it returns -1.
  void Begin() { m_cursor = m_firstUsed; }
  int Next() {
    const int index = m_cursor;
    if (index >= 0) m_cursor = m_slots[index].m_next;
    return index;
  }

  T& At(int inIndex) { return m_slots[inIndex].m_value; }

 private:
  struct Slot {
    T m_value{};
    int m_prev = -1;
    int m_next = -1;
    int m_nextFree = -1;
  };
  bool IsUsed(int inIndex) const {
    if (m_firstUsed == inIndex) return true;
    return m_slots[inIndex].m_prev >= 0;
  }

  Slot m_slots[N];
  int m_count = 0;
  int m_firstUsed = -1;
  int m_firstFree = -1;
  int m_cursor = -1;
};

using TZWindowTimerCallback = void (*)(uint32_t inTimerId, void* inContext);

class TZTimerService : public TZWorkerThread {
 public:
  static constexpr int kSlotCount = 50;
  static constexpr int64_t kTickNs = 10000000;

  // Makes the process-wide service and starts its thread; does nothing when one exists.
  // Call it on the thread whose event loop delivers the window timers.
  static void CreateTimerService();
  // The process-wide service, or null.
  static TZTimerService* GetTimerService();
  // Destroys the process-wide service (joining its thread) and forgets it.
  static void DeleteTimerService();

  ~TZTimerService() override;

  // A window timer firing every inIntervalMs; its id, or 0 when the system timer could not start.
  uint32_t AddWindowTimer(uint32_t inIntervalMs, TZWindowTimerCallback inCallback, void* inContext);
  // Removes the timer; an unknown id changes nothing.
  void RemoveWindowTimer(uint32_t inId);
  // Runs the callback of window timer inId, if it still exists. Creating thread only (its event
  // loop calls it for every timer event).
  void DispatchWindowTimer(uint32_t inId);

  // Slot timers (fired by the tick thread). The slot index, or -1 when the table is full.
  int AddPeriodicTimer(const CTimerInfo& inInfo);
  int AddOneShotTimer(const CTimerInfo& inInfo);

  void Run() override;

  // The event type the event loop hands to DispatchWindowTimer (with the timer id as the event's
  // code); 0 before the first service was made.
  static uint32_t GetWindowTimerEventType();

 protected:
  TZTimerService();

 private:
  void Tick(const TZTimeSpec& inStep);

  std::recursive_mutex m_slotLock;
  std::condition_variable_any m_tickCondition;
  std::recursive_mutex m_windowTimerLock;
  std::atomic<bool> m_running{true};
  TZFixedSizedSlots<CTimerInfo, kSlotCount> m_periodic;
  TZFixedSizedSlots<CTimerInfo, kSlotCount> m_oneShot;
  struct WindowTimer {
    TZWindowTimerCallback m_callback;
    void* m_context;
  };
  std::map<uint32_t, WindowTimer> m_windowTimers;
  // The timer whose callback runs now (0: none). Its dispatch holds m_windowTimerLock; a removal
  // of that timer from inside the callback releases it on the dispatch's behalf.
  uint32_t m_dispatchingId = 0;
  // The stand-in for the hidden window: the platform's timer source (XTZTimerService).
  void* m_timerSource = nullptr;
};
