#include "analytics/BKInstallerTelvoThread.h"

#include <chrono>

#include "analytics/BKInstallerAnalytics.h"
#include "network/ITZInternetFileDownloader.h"
#include "platform/TZFile.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LogTelvoError() {
  TZLogger& logger = TZLogger::Instance();
  if (logger.m_enabled) logger.Log("Telvo error");
}

bool IsTelvoDisabled() {
  const TZString path = GetTelvoDisableFile();
  return !path.empty() && TZFile(path).Exists();
}

// The process-wide thread outlives the handlers its starters hand over (the entry keeps its
// handler on its stack): it reports to this relay, which forwards to the handler of the current
// run, if any.
class HandlerRelay final : public ITZCustomExceptionHandler {
 public:
  void HandleUnknownException() override {
    if (ITZCustomExceptionHandler* target = m_target) target->HandleUnknownException();
  }
  void HandleException(const TZBKException& inException) override {
    if (ITZCustomExceptionHandler* target = m_target) target->HandleException(inException);
  }

  std::atomic<ITZCustomExceptionHandler*> m_target{nullptr};
};

struct ProcessThread {
  TZMutex m_mutex;
  HandlerRelay m_relay;
  BKInstallerTelvoThread* m_thread = nullptr;
};

ProcessThread& Process() {
  static ProcessThread* const process = new ProcessThread();
  return *process;
}

}  // namespace

BKInstallerTelvoThread::BKInstallerTelvoThread(BKTelvoEventQueue* inQueue,
                                               ITZCustomExceptionHandler* inHandler)
    : m_worker(2, this, inHandler), m_queue(inQueue) {}

BKInstallerTelvoThread::~BKInstallerTelvoThread() {
  m_stopping = true;
  // A thread waiting on an empty queue never sees the flag: wake it with a marker and wait here,
  // while the members it uses are still whole.
  Stop();
}

// m_runMutex guards only the run state; starting the worker, queueing the marker and the join
// happen outside it, in the state that says one of them is under way.
void BKInstallerTelvoThread::Start() {
  {
    TZLock lock(m_runMutex);
    if (m_runState != RunState::kStopped) return;
    m_runState = RunState::kStarting;
  }
  m_stopRequestedMs = -1;
  m_lastSendFailed = false;  // the thread is not running: nobody else touches it now
  RunState reached = RunState::kStopped;
  try {
    m_worker.Start();
    reached = RunState::kRunning;
  } catch (...) {
    SetRunState(reached);
    throw;
  }
  SetRunState(reached);
}

void BKInstallerTelvoThread::Stop() {
  {
    TZLock lock(m_runMutex);
    if (m_runState != RunState::kRunning) return;
    m_runState = RunState::kStopping;
  }
  m_stopRequestedMs = NowMs();
  m_queue->PushStopMarker();
  m_worker.Join();
  SetRunState(RunState::kStopped);
}

void BKInstallerTelvoThread::SetRunState(RunState inState) {
  TZLock lock(m_runMutex);
  m_runState = inState;
}

bool BKInstallerTelvoThread::GivingUp() const {
  const int64_t stopAt = m_stopRequestedMs;
  if (stopAt < 0) return false;
  return m_lastSendFailed || NowMs() - stopAt > kTelvoStopGraceMs;
}

void BKInstallerTelvoThread::Run() {
  while (!m_stopping) {
    const BKTelvoEvent event = m_queue->WaitFront();
    m_queue->PopFront();
    if (event.IsStopMarker()) return;
    try {
      HandleEvent(event);
    } catch (...) {
      LogTelvoError();
    }
  }
}

void BKInstallerTelvoThread::HandleEvent(const BKTelvoEvent& inEvent) {
  TZLogger& logger = TZLogger::Instance();
  if (logger.m_enabled)
    logger.Log("Telvo %s %s", inEvent.m_name.ToUTF8().c_str(), inEvent.m_value.ToUTF8().c_str());

  const int sequence = m_sequence;
  const TZString url = BuildTelvoPingUrl(inEvent.m_name, inEvent.m_value, sequence);
  if (url.empty()) return;
  if (IsTelvoDisabled()) return;
  if (GivingUp()) {
    LogTelvoError();
    return;
  }

  const bool sent = ITZInternetFileDownloader::Instance(nullptr).SendRequest(MakeTelvoUrlSendable(url));
  ++m_sequence;
  m_lastSendFailed = !sent;
  if (!sent) LogTelvoError();
}

TZString GetTelvoDisableFile() {
  TZString name(u"Morlix ");
  name.AppendInt(11) += ".";
  name.AppendInt(0);
  TZFile file = TZFileUtil::GetUserPreferenceFolder(name);
  if (file.ToString().empty()) return TZString();
  file.AppendName(tarsel::orn::AString(u"disableTelvo.txt"));
  return file.ToString();
}

void StartTelvoThread(ITZCustomExceptionHandler* inHandler) {
  ProcessThread& process = Process();
  BKInstallerTelvoThread* thread = nullptr;
  {
    TZLock lock(process.m_mutex);
    if (!process.m_thread)
      process.m_thread = new BKInstallerTelvoThread(&BKTelvoEventQueue::Instance(), &process.m_relay);
    process.m_relay.m_target = inHandler;
    thread = process.m_thread;
  }
  thread->Start();
}

void StopTelvoThread() {
  BKInstallerTelvoThread* const thread = GetTelvoThread();
  if (!thread) return;
  thread->Stop();
  Process().m_relay.m_target = nullptr;
}

BKInstallerTelvoThread* GetTelvoThread() {
  ProcessThread& process = Process();
  TZLock lock(process.m_mutex);
  return process.m_thread;
}
