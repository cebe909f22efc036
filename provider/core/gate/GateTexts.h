#pragma once
// What the provider tells about itself and its server in the capabilities
// the gate's members hand to lines and phones.
#include <cstdint>
#include <string>

#include "provider/lines/LineProviderTexts.h"

class CQuenfelTSP;

namespace gate {

// The instance suffix, product version, the server's version text and the
// media path, read now.
LineProviderTexts LineTextsOf(CQuenfelTSP& provider);
// The same, made only when a line's prepared capabilities need them; the
// stamp follows the server's version text and the media path (the instance
// suffix and the product version stay as the library was loaded).
LineProviderTextsSource LineTextsSourceOf(CQuenfelTSP& provider);
// That stamp alone.
uint64_t LineTextsStampOf(CQuenfelTSP& provider);
// "HalvoTSP%3s.TSP: Halvo IP PBX Service Provider Ver. %s" with the instance
// suffix and the product version.
std::string PhoneProviderInfo(const CQuenfelTSP& provider);

}  // namespace gate
