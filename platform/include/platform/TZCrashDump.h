// Crash dumps: one file per translated hardware fault, "TzDump" + a new GUID + ".dmp" in the
// folder kTZDumpFolderName of the temporary folder, beside the logs. The folder outlives the run
// (the session folder's teardown does not touch it), and the log names each dump ("Crash dump
// written to <path>"). When the translator is installed the folder is trimmed to the newest
// kTZKeptDumps - 1 dumps, so it holds at most kTZKeptDumps with the run's first one. The dump is
// plain text for whoever reads it: the installer's version, process and thread id, signal, code
// and faulting address, the registers, a backtrace with symbol names, and a copy of
// /proc/self/maps.
//
// The file is written inside the signal handler with async-signal-safe calls only. Faults on
// several threads at once write their dumps one after the other (the dump lock).
#pragma once

#include "platform/TZString.h"

constexpr char kTZDumpFolderName[] = "tzbk_dumps";
constexpr int kTZKeptDumps = 5;

// The full path of the most recent dump file; empty until the first dump. Any thread.
TZString TZGetLastDumpPath();
