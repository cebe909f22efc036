#pragma once
// Registering a server module's classes the way an installer does: the
// module is loaded and its own DllRegisterServer (or DllUnregisterServer)
// writes (or removes) its classes.
#include <string>

#include "platform/com/Hresult.h"

using DllRegisterServerFunction = HRESULT (*)();

namespace halvo::com {

// The module's result, or the failure that kept it from running: E_INVALIDARG
// for a path that is not absolute, CO_E_DLLNOTFOUND for a file that does not
// load, CO_E_ERRORINDLL for a module without the export. *problem says what
// to check on a failure (the module's own failures included).
HRESULT RunServerRegistration(const std::string& modulePath, bool unregister, std::string* problem);

}  // namespace halvo::com
