// The TAPI types and constants are header-only; this unit makes sure each
// header compiles on its own.
#include "platform/tapi/LineErr.h"
#include "platform/tapi/VarStruct.h"
