/*
 * Collects what the provider tells about itself: instance suffix, product version, server version
 * text and media path. LineTextsSourceOf pairs a cheap stamp with a callback that builds the full
 * texts, so a holder of prepared capabilities can see from the stamp whether it must build again.
 * Phone capabilities take a single formatted line instead.
 */
#include "provider/core/gate/GateTexts.h"

#include <cstdio>

#include "provider/core/CQuenfelTSP.h"
#include "provider/core/TspGlobals.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/foundation/MediaSettings.h"

namespace gate {

namespace {
// The server's version text is read into a buffer of this size.
constexpr size_t kServerVersionBytes = 50;
}  // namespace

LineProviderTexts LineTextsOf(CQuenfelTSP& provider) {
  LineProviderTexts texts;
  texts.instanceSuffix = TspInstanceNumber;
  texts.productVersion = provider.GetTspProductVersion();
  char version[kServerVersionBytes] = {};
  // Without a CTI interface the zeroed buffer stays as it is, and the server version is an empty
  // text.
  if (CCtiInterface* cti = provider.GetCtiInterface()) cti->GetVormelVersion(version, sizeof version);
  texts.serverVersion = version;
  texts.rtpMediaPath = GetWaveDriverType() == 1;
  return texts;
}

uint64_t LineTextsStampOf(CQuenfelTSP& provider) {
  // Bit 0 is set in every stamp, so it is never 0; bit 1 is the media path, bit 2 tells that a CTI
  // interface exists, and the change count sits above them. Count 5 with wave driver type 1 gives
  // 40 | 4 | 2 | 1 = 47; no interface and another type gives 1.
  const CCtiInterface* cti = provider.GetCtiInterface();
  return (cti != nullptr ? uint64_t{cti->GetVormelVersionChanges()} << 3 | 0x4 : 0) |
         (GetWaveDriverType() == 1 ? 0x2 : 0) | 0x1;
}

LineProviderTextsSource LineTextsSourceOf(CQuenfelTSP& provider) {
  LineProviderTextsSource source;
  // The stamp is read before the texts can be made. If the version changes in between, newer texts
  // carry an older stamp and are made again, whereas the other order could keep old texts under a
  // new stamp.
  source.stamp = LineTextsStampOf(provider);
  // The callback holds the provider by reference, so the source must not outlive it.
  source.make = [&provider] { return LineTextsOf(provider); };
  return source;
}

std::string PhoneProviderInfo(const CQuenfelTSP& provider) {
  // A longer text is cut at 159 characters and stays terminated. %3s pads a shorter suffix with
  // blanks on the left.
  char text[160] = {};
  std::snprintf(text, sizeof text, "HalvoTSP%3s.TSP: Halvo IP PBX Service Provider Ver. %s", TspInstanceNumber,
                provider.GetTspProductVersion());
  return text;
}

}  // namespace gate
