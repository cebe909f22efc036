#pragma once
// What a line reports of the provider and its server in its capabilities.
#include <string>

struct LineProviderTexts {
  std::string instanceSuffix;
  std::string productVersion;
  std::string serverVersion;   // the call-control server's version text
  bool rtpMediaPath = true;    // the RTP media library path rather than the legacy wave path
};
