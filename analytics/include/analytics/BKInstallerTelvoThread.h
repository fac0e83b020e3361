// The analytics thread: takes the events out of the event queue in order and sends each as one
// ping (BuildTelvoPingUrl) through the simple request helper (ITZInternetFileDownloader).
//
// Per event: logs "Telvo <name> <value>"; builds the URL (nothing is sent without a user id or
// with an empty name); sends nothing while "disableTelvo.txt" exists in the preference folder
// (<local app data>/Tarsel/Morlix 11.0), checked for every event; otherwise sends the ping once
// and raises the sequence number, whatever the result. A failed send or anything thrown logs
// "Telvo error" and the event is dropped: no retry, no persistence.
//
// Stopping: the stop marker (an event with empty name and value) ends the thread; the events
// queued before it are handled first. So that a slow or dead service cannot hold the program's
// exit, once a stop has been asked for (Stop / StopTelvoThread) an event ahead of the marker is
// not sent but logged with "Telvo error" when the last ping failed or the stop was asked for more
// than kTelvoStopGraceMs ago. Stop therefore returns within the ping in flight (at most the
// helper's 5-second time-out) when the service is down or stalled, and within
// kTelvoStopGraceMs + 5 s in any case.
//
// Thread affinity: Start, Stop and destruction on the owner's thread; Run on the analytics
// thread; GetSequence anywhere. Producers only queue (SendTelvoEvent) and never wait for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "analytics/BKTelvoEventQueue.h"
#include "platform/TZBKWorkerThread.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZMutex.h"
#include "platform/TZString.h"

// How long after a stop request events ahead of the marker are still sent.
constexpr int64_t kTelvoStopGraceMs = 2000;

class BKInstallerTelvoThread : public TZBKWorkerThreadCallback {
 public:
  // inQueue and inHandler are not owned and must outlive this object. Priority code 2.
  BKInstallerTelvoThread(BKTelvoEventQueue* inQueue, ITZCustomExceptionHandler* inHandler);
  // Sets the stopping flag; when the thread still runs it queues a stop marker so that the
  // thread wakes, and waits for it to end.
  virtual ~BKInstallerTelvoThread();
  BKInstallerTelvoThread(const BKInstallerTelvoThread&) = delete;
  BKInstallerTelvoThread& operator=(const BKInstallerTelvoThread&) = delete;

  // The body of the analytics thread (see above).
  void Run() override;

  // Starts the thread unless it already runs (or is being started or stopped).
  void Start();
  // Queues the stop marker and waits for the thread to end (at once when it was not started, or
  // when another call is stopping it already).
  void Stop();

  // The sequence number the next ping sent will carry.
  int GetSequence() const { return m_sequence; }

 private:
  // Handles one event (log, build, check the disable file, send).
  void HandleEvent(const BKTelvoEvent& inEvent);
  // True when the event ahead of the marker is to be dropped because a stop was asked for.
  bool GivingUp() const;

  TZBKWorkerThread m_worker;
  BKTelvoEventQueue* m_queue;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_sequence{0};
  // The monotonic time of the stop request in milliseconds, or -1.
  std::atomic<int64_t> m_stopRequestedMs{-1};
  // Whether the last ping sent failed (read and written on the analytics thread only).
  bool m_lastSendFailed = false;
  enum class RunState { kStopped, kStarting, kRunning, kStopping };
  void SetRunState(RunState inState);
  TZMutex m_runMutex;  // guards m_runState only; never held across a call out
  RunState m_runState = RunState::kStopped;
};

// The disable file: its existence alone switches sending off.
TZString GetTelvoDisableFile();

// Creates the process-wide analytics thread on the first call (on the process-wide event queue,
// with inHandler) and starts it unless it runs. The object lives until the process ends.
void StartTelvoThread(ITZCustomExceptionHandler* inHandler);
// If the process-wide analytics thread exists: queues the stop marker and waits for the thread.
void StopTelvoThread();
// The process-wide analytics thread, or null before StartTelvoThread.
BKInstallerTelvoThread* GetTelvoThread();
