// The wave server module: its class factory, registration and unload check.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ObjectSupport.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "wavesrv/server/WaveCtl.h"

namespace {

// One lock count for the whole module: the factory and the objects it creates are handed it, and
// DllCanUnloadNow asks it.
halvo::com::ModuleLocks& Locks() {
  static halvo::com::ModuleLocks locks;
  return locks;
}

// Only the maker of the system access is passed here; it runs when the first Acquire builds the
// state, not when this object is constructed.
halvo::wavesrv::WaveServerStates& States() {
  static halvo::wavesrv::WaveServerStates states(halvo::wavesrv::MakeDriverSystemAccess);
  return states;
}

BOOL WaveServerEntry(HMODULE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_DETACH) {
    // The registry code linked into this module keeps connections of its own.
    halvo::ReleaseRegistryConnections();
  }
  return TRUE;
}

}  // namespace

HALVO_MODULE_ENTRY(WaveServerEntry)

extern "C" {

// The result is cleared before the class is checked, so a refused request leaves the caller with
// null.
HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
  if (object == nullptr || clsid == nullptr || iid == nullptr) return E_POINTER;
  *object = nullptr;
  if (*clsid != CLSID_QuenfelNTWaveCtl) return CLASS_E_CLASSNOTAVAILABLE;
  // A single factory serves each request, and QueryInterface decides whether it has the interface
  // asked for.
  static halvo::com::ClassFactory factory(Locks(), [](const IID& requested, void** created) {
    return halvo::wavesrv::CreateWaveCtl(States(), Locks(), requested, created);
  });
  return factory.QueryInterface(*iid, object);
}

HRESULT DllCanUnloadNow() { return Locks().CanUnload() ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() {
  // Looked up from an address inside this module, so the path registered is the server's own and
  // not that of the process that loaded it.
  const std::string path = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return E_UNEXPECTED;
  return halvo::com::RegisterInprocServer({CLSID_QuenfelNTWaveCtl, kWaveCtlDescription, kWaveCtlProgId,
                                           kWaveCtlVersionIndependentProgId, path, "Free"});
}

HRESULT DllUnregisterServer() {
  // The class ID and both ProgIDs must stay the same as those DllRegisterServer passes, or entries
  // would be left behind.
  halvo::com::UnregisterInprocServer(CLSID_QuenfelNTWaveCtl, kWaveCtlProgId, kWaveCtlVersionIndependentProgId);
  return S_OK;
}

}  // extern "C"
