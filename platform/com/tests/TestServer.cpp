// A server module with one class: a counter that fires its events to the
// sinks advised at its connection point.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/ObjectSupport.h"
#include "platform/com/tests/TestInterfaces.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"

namespace {

// Serves one counter class to programs that load this module. DllGetClassObject passes requests to
// a single static factory, which creates a counter and queries it for the interface wanted. Every
// counter holds this lock object from construction to destruction, and DllCanUnloadNow answers
// from the same object. It stands before the factory, which is given a reference to it, and so is
// constructed first.
halvo::com::ModuleLocks gLocks;

class TestCounter final
    : public halvo::com::RefCounted<ITestCounter, IConnectionPointContainer, ISupportErrorInfo> {
 public:
  TestCounter() { gLocks.Lock(); }
  // Each entry is cast to its own base because the three interfaces lie at different addresses
  // within the object. A plain this would give callers the wrong function table.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return halvo::com::QueryFromEntries({{IID_ITestCounter, static_cast<ITestCounter*>(this)},
                                         {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
                                         {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)}},
                                        iid, object);
  }
  // Returns the value after counting, so the first call yields 1. A null pointer is refused before
  // the count changes.
  HRESULT Increment(long* value) override {
    if (value == nullptr) return E_POINTER;
    *value = ++count_;
    return S_OK;
  }
  HRESULT Fire(long value) override {
    // What a sink returns is ignored, so one that fails does not keep the others from being
    // notified.
    for (const auto& sink : events_.Sinks()) static_cast<ITestEvents*>(sink.Get())->Notify(value);
    return S_OK;
  }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override { return events_.Offer(iid, point); }
  // S_FALSE is also a success code, so a caller has to compare with S_OK instead of using
  // SUCCEEDED.
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override { return iid == IID_ITestCounter ? S_OK : S_FALSE; }

 private:
  ~TestCounter() override { gLocks.Unlock(); }
  long count_ = 0;
  // The cast picks one of the three IUnknown bases, as a direct conversion would be ambiguous.
  halvo::com::ConnectionPoint events_{static_cast<ITestCounter&>(*this), IID_ITestEvents};
};

halvo::com::ClassFactory gFactory(gLocks, [](const IID& iid, void** object) {
  auto* counter = new TestCounter;
  const HRESULT hr = counter->QueryInterface(iid, object);
  // Drops the creating reference. After a successful query the caller's reference remains; after a
  // failed one this destroys the counter.
  counter->Release();
  return hr;
});

// The registry code linked into this module keeps connections of its own:
// they go with the module.
BOOL TestServerEntry(HMODULE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_DETACH) halvo::ReleaseRegistryConnections();
  return TRUE;
}

}  // namespace

HALVO_MODULE_ENTRY(TestServerEntry)

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                             void** object) {
  if (object == nullptr || clsid == nullptr || iid == nullptr) return E_POINTER;
  *object = nullptr;
  if (*clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(*iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return gLocks.CanUnload() ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // Looks the path up from an address in this module, so the library is recorded and not the
  // program that loaded it.
  const std::string path = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return E_UNEXPECTED;
  return halvo::com::RegisterInprocServer({CLSID_TestCounter, "Test Counter", "Test.Counter.1", "Test.Counter", path,
                                           "Free"});
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  // The class id and both ProgIDs must match those given in DllRegisterServer.
  return halvo::com::UnregisterInprocServer(CLSID_TestCounter, "Test.Counter.1", "Test.Counter");
}
