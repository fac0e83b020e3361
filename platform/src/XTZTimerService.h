// Platform half of TZTimerService: the system timers behind the window timers. On this platform
// they are SDL timers whose callbacks (on SDL's timer thread) push one event per due timer to the
// event queue of the process; at most one event per timer waits in the queue.
#pragma once

#include <cstdint>

// Starts SDL's timer and event subsystems. Null when they cannot start.
void* XTZCreateTimerSource();
void XTZDestroyTimerSource(void* inSource);
// Starts a system timer with that id; false when it could not start.
bool XTZStartSystemTimer(void* inSource, uint32_t inId, uint32_t inIntervalMs);
// Stops it; later events for the id are dropped by the dispatch. Unknown ids are ignored.
void XTZStopSystemTimer(void* inSource, uint32_t inId);
// The event of timer inId has been taken from the queue: the next firing may push another.
void XTZSystemTimerDelivered(void* inSource, uint32_t inId);
// The registered event type of timer events; 0 before the first source was made.
uint32_t XTZTimerEventType();
