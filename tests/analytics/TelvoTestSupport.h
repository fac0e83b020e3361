// Shared by the analytics tests: a scratch local-app-data folder the code under test uses (through
// XDG_DATA_HOME), the logger pointed at a file of the test, and the pings nginx logged, parsed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "platform/TZLogger.h"
#include "platform/TZString.h"

namespace telvotest {

namespace fs = std::filesystem;

using tztest::ReadFile;

inline void WriteFile(const fs::path& inPath, const std::string& inBytes) {
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  out << inBytes;
}

inline std::vector<std::string> Lines(const std::string& inText) {
  std::vector<std::string> lines;
  std::istringstream in(inText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A scratch folder of the test's own (tests/support/TestFiles.h), made the local application-data
// folder (XDG_DATA_HOME) and the log file's home for the test's lifetime.
class TelvoScratch {
 public:
  TelvoScratch() : m_folder("tztelvo"), m_path(m_folder.Path()) {
    fs::create_directories(m_path / "data");
    setenv("XDG_DATA_HOME", (m_path / "data").c_str(), 1);
    m_logBefore = TZLogger::Instance().GetLogFile();
    TZLogger::Instance().SetLogFile(TZString((m_path / "log.txt").c_str()));
  }
  ~TelvoScratch() { TZLogger::Instance().SetLogFile(m_logBefore); }
  const fs::path& Path() const { return m_path; }
  fs::path Data() const { return m_path / "data"; }
  fs::path TelvoFolder() const { return Data() / "Tarsel" / "Access Tarsel Resource 11.0"; }
  fs::path IdFile() const { return TelvoFolder() / "userid.txt"; }
  fs::path DisableFile() const { return Data() / "Tarsel" / "Morlix 11.0" / "disableTelvo.txt"; }
  // The messages of the test's log, without the date and thread prefix.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(m_path / "log.txt"))) {
      const size_t end = line.find("\" thread=\"");
      const size_t start = end == std::string::npos ? end : line.find("\" ", end + 10);
      messages.push_back(start == std::string::npos ? line : line.substr(start + 2));
    }
    return messages;
  }

 private:
  tztest::ScratchFolder m_folder;
  fs::path m_path;
  TZString m_logBefore;
};

// One ping as nginx logged it: the query's keys and values in their order, and the raw URI.
struct Ping {
  std::string m_uri;
  std::vector<std::pair<std::string, std::string>> m_query;

  std::string Get(const std::string& inKey) const {
    for (const auto& [key, value] : m_query)
      if (key == inKey) return value;
    return "<missing>";
  }
};

// The pings of a telvo log ('<time> <address> "<uri>" <status>') whose uid is inUid, in order.
inline std::vector<Ping> PingsOf(const std::string& inLog, const std::string& inUid) {
  std::vector<Ping> pings;
  for (const std::string& line : Lines(inLog)) {
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    Ping ping;
    ping.m_uri = line.substr(open + 1, close - open - 1);
    const size_t question = ping.m_uri.find('?');
    if (question == std::string::npos) continue;
    // Values may hold "&" (they are not escaped), so a field starts only at a known key.
    static const char* const kKeys[] = {"uid=", "app=", "name=", "value=", "group=", "version="};
    std::string rest = ping.m_uri.substr(question + 1);
    size_t keyIndex = 0;
    while (keyIndex < 6 && rest.rfind(kKeys[keyIndex], 0) == 0) {
      const std::string key = std::string(kKeys[keyIndex]).substr(0, std::string(kKeys[keyIndex]).size() - 1);
      rest = rest.substr(key.size() + 1);
      size_t end = std::string::npos;
      if (keyIndex + 1 < 6) end = rest.find(std::string("&") + kKeys[keyIndex + 1]);
      ping.m_query.emplace_back(key, rest.substr(0, end));
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
      ++keyIndex;
    }
    if (ping.Get("uid") == inUid) pings.push_back(ping);
  }
  return pings;
}

// A stored id unique to this test process and the given number (22 letters and digits).
inline std::string TestUserId(int inNumber) {
  char text[32];
  std::snprintf(text, sizeof text, "User%08d%06drn%02d", static_cast<int>(::getpid() % 100000000),
                inNumber % 1000000, inNumber % 100);
  return text;
}

}  // namespace telvotest
