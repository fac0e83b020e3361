// Helpers for the UI core tests: a window layer that records what it was asked, a message-box
// responder with scripted answers, the queued analytics events, the log and a controllable clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "analytics/BKTelvoEventQueue.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerUICore.h"

namespace uitest {

using Event = std::pair<std::string, std::string>;
using Events = std::vector<Event>;

// Takes every event queued so far off the process-wide queue, oldest first.
inline Events DrainEvents() {
  Events events;
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size() > 0) {
    BKTelvoEvent event = queue.WaitFront();
    queue.PopFront();
    events.emplace_back(event.m_name.ToUTF8(), event.m_value.ToUTF8());
  }
  return events;
}

// The window layer of the tests: records each request as a short text.
class FakePlatform : public IBKInstallerUIPlatform {
 public:
  bool WindowExists() override { return m_windowExists; }
  void ShowMainWindow() override { Record("Show"); }
  void HideMainWindow() override { Record("Hide"); }
  void BringToFront() override { Record("Front"); }
  void AddTrayIcon(const BKTrayIconData& inIcon) override {
    Record("AddTray:" + inIcon.m_tip.ToUTF8() + "|" + inIcon.m_balloonText.ToUTF8());
  }
  void DeleteTrayIcon(const BKTrayIconData& inIcon) override {
    Record("DeleteTray:" + std::to_string(inIcon.m_iconId));
  }
  void* GetMessageBoxOwner() override { return &m_ownerWindow; }
  void OpenURL(const TZString& inUrl) override { Record("Open:" + inUrl.ToUTF8()); }
  void PostQuitMessage() override { Record("Quit"); }
  void StartRepaintTimer() override { Record("StartTimer"); }
  void StopRepaintTimer() override { Record("StopTimer"); }
  // Records the call, then waits for the condition as the window's loop would (polling).
  void PumpUntil(const std::function<bool()>& inDone) override {
    Record("Pump");
    while (!inDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Whether inCall was recorded and not taken yet.
  bool Called(const std::string& inCall) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_calls.begin(), m_calls.end(), inCall) != m_calls.end();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
  }

  std::atomic<bool> m_windowExists{true};
  int m_ownerWindow = 0;  // its address stands for the main window

 private:
  void Record(const std::string& inCall) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(inCall);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Answers every message box with the next scripted answer (the box's default when none is left)
// and keeps the requests.
class BoxResponder {
 public:
  BoxResponder() {
    TZSetMessageBoxResponder([this](const TZMessageBoxRequest& inRequest) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(inRequest);
      if (m_answers.empty()) return TZDefaultMessageBoxAnswer(inRequest.m_buttons);
      const TZMessageBoxAnswer answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    });
  }
  ~BoxResponder() { TZSetMessageBoxResponder(TZMessageBoxResponder()); }
  BoxResponder(const BoxResponder&) = delete;
  BoxResponder& operator=(const BoxResponder&) = delete;

  void Answer(TZMessageBoxAnswer inAnswer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(inAnswer);
  }
  std::vector<TZMessageBoxRequest> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TZMessageBoxRequest> requests;
    requests.swap(m_requests);
    return requests;
  }

 private:
  std::mutex m_mutex;
  std::deque<TZMessageBoxAnswer> m_answers;
  std::vector<TZMessageBoxRequest> m_requests;
};

// The UI core with a clock the test can hold still and move, and the state pair settable.
class TestCore : public BKInstallerUICore {
 public:
  TestCore() : BKInstallerUICore(nullptr, nullptr, TZString(), 1) {}

  int64_t NowMicroseconds() const override {
    return m_clockHeld ? m_nowMicros.load() : BKInstallerUICore::NowMicroseconds();
  }
  void HoldClock(int64_t inMicros) {
    m_nowMicros = inMicros;
    m_clockHeld = true;
  }
  void AdvanceMs(int64_t inMs) { m_nowMicros += inMs * 1000; }

  void Put(kState inState, kState inResumeState) { SetStates(inState, inResumeState); }
  void Put(kState inState) { SetStates(inState, inState); }

 private:
  std::atomic<bool> m_clockHeld{false};
  std::atomic<int64_t> m_nowMicros{0};
};

// The log written to a file of the test's own (in a scratch folder) while it runs.
class LogCapture {
 public:
  explicit LogCapture(const std::string& inName) : m_folder(inName), m_path(m_folder.File("log.txt")) {
    m_oldPath = TZLogger::Instance().GetLogFile();
    TZLogger::Instance().m_enabled = true;
    TZLogger::Instance().SetLogFile(TZString(m_path.c_str()));
  }
  ~LogCapture() { TZLogger::Instance().SetLogFile(m_oldPath); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages of the lines written so far (the text after the thread="..." field).
  std::vector<std::string> Messages() const {
    std::ifstream in(m_path, std::ios::binary);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      const std::string marker = "thread=\"";
      size_t at = line.find(marker);
      if (at != std::string::npos) at = line.find("\" ", at + marker.size());
      messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
  }

 private:
  tztest::ScratchFolder m_folder;
  std::string m_path;
  TZString m_oldPath;
};

// What the window layer does when its window exists: the core gets the layer, the notification
// record gets the window and is filled.
inline void Attach(BKInstallerUICore& inCore, FakePlatform& inPlatform) {
  inCore.SetPlatform(&inPlatform);
  inCore.GetTray().SetWindow(&inPlatform.m_ownerWindow);
  inCore.GetTray().FillIconData(nullptr);
}

inline std::string Text(const TZString& inText) { return inText.ToUTF8(); }

}  // namespace uitest
