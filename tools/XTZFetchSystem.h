// What tzfetch needs from the system: stop signals turned into the cancel flag, and whether
// standard error is a terminal.
#pragma once

#include <atomic>

// SIGINT, SIGTERM and SIGHUP set *inFlag (a lock-free atomic, so the handler may store into
// it). The flag must live until the process ends.
void XTZFetchCancelOnSignals(std::atomic<bool>* inFlag);

// Whether standard error is a terminal (progress is shown only there).
bool XTZFetchStderrIsTerminal();
