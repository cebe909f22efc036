#pragma once
// Each thread of the provider holds a load of the provider library while it
// runs, so that the library is not unmapped under it.
#include "platform/module/Module.h"

// One more load of the library this code is in; null (last error set) on
// failure. Released by the thread with halvo::FreeLibraryAtThreadExit.
HMODULE PinThisLibrary();
