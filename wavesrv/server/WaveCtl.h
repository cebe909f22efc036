#pragma once
// The wave server's control class: the control interface over the process's
// shared state, error information, and a connection point for the event
// interface (sinks advised there are kept but called by nothing: status
// calls go to the sinks of AddTSPSinkToMap).
#include "platform/com/ConnectionPoints.h"
#include "platform/com/ErrorInfo.h"
#include "wavesrv/control/WaveServerState.h"

namespace halvo::wavesrv {

// Creates one object over states (which outlives it) and asks it for iid;
// locks counts the object while it lives.
HRESULT CreateWaveCtl(WaveServerStates& states, com::ModuleLocks& locks, const IID& iid, void** object);

// The class factory of the control class.
class WaveCtlFactory final : public IClassFactory {
 public:
  WaveCtlFactory(WaveServerStates& states, com::ModuleLocks& locks) : states_(states), locks_(locks) {}
  HRESULT QueryInterface(const IID& iid, void** object) override;
  // The factory lives as long as its module; its references lock the module.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  WaveServerStates& states_;
  com::ModuleLocks& locks_;
};

}  // namespace halvo::wavesrv
