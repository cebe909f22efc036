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

}  // namespace halvo::wavesrv
