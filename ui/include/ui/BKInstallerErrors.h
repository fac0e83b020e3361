// The error codes the user can meet, their texts, and the one prerequisite probe behind them.
//
// Codes have two origins: the installer's own (9000 to 9005, thrown by the service's steps) and the
// exit codes of the product's setup program, which reach the user unchanged. Every nonzero setup
// exit code is an error; the ones below have a text of their own, every other code gets the
// general text.
//
// Threads: every function here may be called from any thread. Nothing here throws (beyond
// std::bad_alloc).
#pragma once

#include <cstdint>

#include "platform/TZString.h"

// The installer's own codes, thrown by the service's steps.
constexpr int32_t kBKErrorNoConnection = 9000;
constexpr int32_t kBKErrorHandshakeFailed = 9001;
constexpr int32_t kBKErrorDownloadFailed = 9002;
constexpr int32_t kBKErrorExtractionFailed = 9003;
constexpr int32_t kBKErrorSetupNotStarted = 9004;
constexpr int32_t kBKErrorProductNotStarted = 9005;

// Exit codes of the product's setup program ("Set-up.exe").
constexpr int32_t kSetupExitSuccess = 0;
constexpr int32_t kSetupExitAnotherVersionInstalled = 7;
constexpr int32_t kSetupExitRestartPending = 8;
constexpr int32_t kSetupExitSystemNotSupported = 9;
constexpr int32_t kSetupExitAnotherSetupRunning = 11;
constexpr int32_t kSetupExitProductRunning = 19;
constexpr int32_t kSetupExitMinimumRequirements = 23;
constexpr int32_t kSetupExitNotEnoughDiskSpace = 30;
constexpr int32_t kSetupExitNotEnoughDiskSpace2 = 31;
constexpr int32_t kSetupExitAlreadyInstalled = 32;

// The product version the installer installs, "11.0".
constexpr int kBKProductVersionMajor = 11;
constexpr int kBKProductVersionMinor = 0;
TZString GetProductVersionText();

// The address of the product's support team, named in the support sentence of the error texts and
// used for the feedback e-mail.
extern const char kBKSupportEmail[];

// The user text for an attempt's error code and whether the error box offers Retry.
// outRetryable is set to false first, then to true for the retryable codes. Every text except the
// one of 9005 ends with the support sentence:
//   9003  "Unable to install Tarsel Morlix.\n\nFor more help, please contact <support> with the
//          error code 9003."                                                       not retryable
//   7     with the product key present: "Another version of Tarsel Morlix is already installed.
//          Please uninstall it and click retry." + sentence                            retryable
//   7     without the key, -5, 12345: "Setup encountered an error." + sentence      not retryable
//   9005  "Please launch Tarsel Morlix from the Start Menu."                         not retryable
// Code 7 asks IsProductKeyPresent (which logs its outcome).
TZString GetInstallErrorMessage(int32_t inCode, bool& outRetryable);

// Whether the product's key HKEY_LOCAL_MACHINE\SOFTWARE\Tarsel\Tarsel Morlix\11.0 exists in the
// 32-bit or the 64-bit registry view. Logs "OpenKeyReadOnly32 for Morlix found",
// "OpenKeyReadOnly64 for Morlix found" (only when the 32-bit view has none) or
// "Key for Morlix not found".
//
// The registry stands in as a folder tree: the key exists in view V when the folder
//   <root>/<V>/HKEY_LOCAL_MACHINE/SOFTWARE/Tarsel/Tarsel Morlix/11.0
// exists, V being "32" or "64" and <root> TZ_REGISTRY_ROOT, else /var/lib/tarsel/registry.
// Anything that cannot be read counts as "not present".
bool IsProductKeyPresent();

// The registry root folder described above (read from the environment on every call).
TZString GetRegistryRoot();
