#include "XTZTimerService.h"

#include <SDL.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::atomic<uint32_t> g_eventType{0};

struct SystemTimer {
  SDL_TimerID m_sdlId = 0;
  uint32_t m_intervalMs = 0;
  bool m_pending = false;  // an event of this timer waits in the queue
};

// Shared by every source: SDL's callback finds its timer here by id, so a timer stopped while
// its callback runs is never touched after it is gone.
std::mutex g_timersMutex;
std::map<uint32_t, SystemTimer> g_timers;

Uint32 OnSdlTimer(Uint32 inInterval, void* inParam) {
  const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(inParam));
  std::lock_guard<std::mutex> lock(g_timersMutex);
  auto found = g_timers.find(id);
  if (found == g_timers.end()) return 0;  // stopped: SDL cancels it
  if (found->second.m_pending) return found->second.m_intervalMs;
  SDL_Event event{};
  event.type = g_eventType.load();
  event.user.code = static_cast<Sint32>(id);
  // A full queue drops this firing; the next one tries again.
  if (SDL_PushEvent(&event) == 1) found->second.m_pending = true;
  return found->second.m_intervalMs;
}

}  // namespace

void* XTZCreateTimerSource() {
  if (SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) return nullptr;
  if (g_eventType.load() == 0) {
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
      SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
      return nullptr;
    }
    g_eventType.store(type);
  }
  static int s_source;
  return &s_source;
}

void XTZDestroyTimerSource(void* inSource) {
  if (!inSource) return;
  SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
}

bool XTZStartSystemTimer(void* inSource, uint32_t inId, uint32_t inIntervalMs) {
  if (!inSource || inIntervalMs == 0) return false;
  std::lock_guard<std::mutex> lock(g_timersMutex);
  SystemTimer& timer = g_timers[inId];
  timer.m_intervalMs = inIntervalMs;
  timer.m_sdlId =
      SDL_AddTimer(inIntervalMs, OnSdlTimer, reinterpret_cast<void*>(static_cast<uintptr_t>(inId)));
  if (timer.m_sdlId == 0) {
    g_timers.erase(inId);
    return false;
  }
  return true;
}

void XTZStopSystemTimer(void* inSource, uint32_t inId) {
  SDL_TimerID sdlId = 0;
  {
    std::lock_guard<std::mutex> lock(g_timersMutex);
    auto found = g_timers.find(inId);
    if (found == g_timers.end()) return;
    sdlId = found->second.m_sdlId;
    g_timers.erase(found);
  }
  SDL_RemoveTimer(sdlId);
}

void XTZSystemTimerDelivered(void* inSource, uint32_t inId) {
  std::lock_guard<std::mutex> lock(g_timersMutex);
  auto found = g_timers.find(inId);
  if (found != g_timers.end()) found->second.m_pending = false;
}

uint32_t XTZTimerEventType() { return g_eventType.load(); }
