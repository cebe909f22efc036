#pragma once
// Whether the media library is open in this process. The library open and
// close set it; the handle map and the exported layer checks read it.
#include "rovido/base/Export.h"

ROVIDO_API bool RovIdoLibraryIsOpen();
ROVIDO_API void RovIdoLibrarySetOpen(bool open);

extern "C" {
ROVIDO_API bool _IsRtpApiLayerUp();
ROVIDO_API bool _IsEpApiLayerUp();
}
