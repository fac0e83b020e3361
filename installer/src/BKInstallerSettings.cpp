/*
 * Reads installer settings from environment variables and joins two certificate bundles into one
 * file.
 */
#include "installer/BKInstallerSettings.h"

#include <cstdlib>
#include <fstream>

namespace {

const char* Variable(const char* inName) {
  const char* value = std::getenv(inName);
  // An empty variable counts as unset, so it never overrides a default.
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool AppendFile(std::ofstream& ioOut, const TZPath& inPath) {
  std::ifstream in(inPath.ToString().ToUTF8(), std::ios::binary);
  if (!in) return false;
  ioOut << in.rdbuf();
  // A bundle without a final line break would glue its last line to the next bundle's first.
  ioOut << '\n';
  // True once the file opened, unless reading it hit a hard error.
  return !in.bad();
}

}  // namespace

void BKInstallerSettings::ApplyHandshakeOverrides(TZBKCloudParams& ioParams) {
  if (const char* host = Variable("TZ_HANDSHAKE_HOST")) ioParams.m_host = TZString(host);
  if (const char* port = Variable("TZ_HANDSHAKE_PORT")) ioParams.m_port = TZString(port);
}

TZPath BKInstallerSettings::GetExtraCABundle() {
  const char* bundle = Variable("TZ_EXTRA_CA_BUNDLE");
  return bundle != nullptr ? TZPath(TZString(bundle)) : TZPath();
}

bool BKInstallerSettings::CombineBundles(const TZPath& inFirst, const TZPath& inSecond,
                                         const TZPath& inTarget) {
  // Truncates any earlier contents, so a reused target holds only this call's two bundles.
  std::ofstream out(inTarget.ToString().ToUTF8(), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  AppendFile(out, inFirst);
  const bool second = AppendFile(out, inSecond);
  out.close();
  // Success needs the second bundle read and the combined file written and closed without error.
  return second && !out.fail();
}
