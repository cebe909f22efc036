#pragma once
// In-process server classes: registered by class id in the registry
// (HKEY_LOCAL_MACHINE\Software\Classes) with the path of the shared object
// that serves them, and created by id. A server module exports
//   HRESULT DllGetClassObject(const CLSID*, const IID*, void**)
//   HRESULT DllCanUnloadNow()
// and stays loaded until CoFreeUnusedLibraries finds it unused.
#include <string>

#include "platform/com/Unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

using DllGetClassObjectFunction = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();

namespace halvo::com {

inline constexpr const char* kClassesKey = "Software\\Classes";

struct InprocServerRegistration {
  CLSID clsid;
  std::string description;
  std::string progId;                    // with its version, "Name.Class.1"
  std::string versionIndependentProgId;  // "Name.Class"
  std::string modulePath;                // absolute
  std::string threadingModel;            // "Free", "Both", ...
};

// Writes the class, its two ProgIDs and its server path; the failure of the
// first registry write that fails, as an HRESULT.
HRESULT RegisterInprocServer(const InprocServerRegistration& registration);
// Removes what RegisterInprocServer wrote; S_OK also when nothing was there.
HRESULT UnregisterInprocServer(const CLSID& clsid, const std::string& progId,
                               const std::string& versionIndependentProgId);

// The class id of a ProgID (either form); REGDB_E_CLASSNOTREG / CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid);
// The absolute module path registered for clsid; REGDB_E_CLASSNOTREG when
// there is none, CO_E_DLLNOTFOUND when the value is not an absolute path.
HRESULT InprocServerPath(const CLSID& clsid, std::string* path);

// The class factory (or another interface of it) of a registered class; the
// server module is loaded on first use. Only CLSCTX_INPROC_SERVER is served.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, const IID& iid, void** object);
// Creates one object of the class and asks it for iid.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);
// Unloads every server module whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// Number of server modules loaded through this registry.
size_t LoadedServerCount();

}  // namespace halvo::com
