/*
 * Loads a server module, calls its registration or unregistration export and unloads it again.
 * Each failure leaves both an HRESULT and a text in *problem, which stays empty on success.
 */
#include "platform/com/ServerRegistration.h"

#include <cstdio>

#include "platform/module/Module.h"

namespace halvo::com {

HRESULT RunServerRegistration(const std::string& modulePath, bool unregister, std::string* problem) {
  problem->clear();
  // The class registration records the path as given: it must name the file
  // wherever the loader runs.
  if (modulePath.empty() || modulePath[0] != '/') {
    *problem = "the module path must be absolute";
    return E_INVALIDARG;
  }
  HMODULE module = LoadLibraryA(modulePath.c_str());
  if (module == nullptr) {
    *problem = "the module could not be loaded: check that the file exists and is a shared object of this machine";
    return CO_E_DLLNOTFOUND;
  }
  const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, exportName));
  // Stands as the result when the export is missing; otherwise the module's own answer replaces
  // it.
  HRESULT hr = CO_E_ERRORINDLL;
  if (entry == nullptr) {
    *problem = std::string("the module has no ") + exportName + ": it is not a server module";
  } else {
    hr = entry();
    if (FAILED(hr)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s failed with 0x%08X: check that the registry can be written", exportName,
                    static_cast<unsigned>(hr));
      *problem = text;
    }
  }
  // Unloading comes after the call because entry points into the module. The result and the text
  // are copies, so they outlive it.
  FreeLibrary(module);
  return hr;
}

}  // namespace halvo::com
