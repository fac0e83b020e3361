// Settings taken from the environment, for development, tests and the demo. Without them the
// installer uses its built-in defaults under the reserved ".example" domain.
//
//   TZ_HANDSHAKE_HOST     host of the handshake service     (default handshake.tarsel.example)
//   TZ_HANDSHAKE_PORT     its port                          (default 443)
//   TZ_EXTRA_CA_BUNDLE    a PEM file of certificate authorities trusted in addition to the
//                         built-in bundle, for the handshake and the download
//
// (The registry root TZ_REGISTRY_ROOT, the analytics host TZ_TELVO_HOST/TZ_TELVO_PORT and the
// connection override TZ_FORCE_CONNECTED are read where they are used.)
//
// Every value is read on each call; an empty variable counts as unset. Any thread.
#pragma once

#include "network/TZBKCloudParams.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"

class BKInstallerSettings {
 public:
  // Sets m_host and m_port from TZ_HANDSHAKE_HOST and TZ_HANDSHAKE_PORT where they are set.
  static void ApplyHandshakeOverrides(TZBKCloudParams& ioParams);

  // The file named by TZ_EXTRA_CA_BUNDLE; empty when unset.
  static TZPath GetExtraCABundle();

  // Writes the bytes of inFirst (may be missing) and then of inSecond into inTarget; true when
  // inTarget was written and inSecond was read whole.
  static bool CombineBundles(const TZPath& inFirst, const TZPath& inSecond, const TZPath& inTarget);
};
