// Shared by the network tests: request settings for the loopback servers, scratch folders and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LoopbackProxy.h"
#include "TestFiles.h"
#include "TestServers.h"
#include "network/TZBKCloudParams.h"
#include "platform/TZFile.h"
#include "platform/TZString.h"

namespace nettest {

inline TZString T(const std::string& inText) { return TZString(inText.c_str()); }

// Settings for the loopback servers: the run's CA and short time-outs, as the installer's
// download settings (TLS flag cleared).
inline TZBKCloudParams LoopbackParams() {
  TZBKCloudParams params;
  params.m_useTLS = false;
  params.m_caFile = TZPath(T(tztest::TestServers::Shared().CaFile()));
  params.m_connectTimeoutMs = 5000;
  params.m_timeoutMs = 5000;
  return params;
}

// The shared scratch folder and whole-file read (tests/support/TestFiles.h).
using tztest::ScratchFolder;
inline std::string Slurp(const std::string& inPath) { return tztest::ReadFile(inPath); }

using tztest::LoopbackProxy;

}  // namespace nettest
