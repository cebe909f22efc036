#pragma once
// What a line reports of the provider and its server in its capabilities.
#include <cstdint>
#include <functional>
#include <string>

struct LineProviderTexts {
  std::string instanceSuffix;
  std::string productVersion;
  std::string serverVersion;   // the call-control server's version text
  bool rtpMediaPath = true;    // the RTP media library path rather than the legacy wave path
};

// The texts as a line's prepared capabilities take them: made only when
// stamp differs from the one the line's image was built with. The stamp
// changes whenever a text may have; 0 means "not tracked" (no image kept).
struct LineProviderTextsSource {
  uint64_t stamp = 0;
  std::function<LineProviderTexts()> make;
};
