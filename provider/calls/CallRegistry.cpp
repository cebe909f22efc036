#include "provider/calls/CallRegistry.h"

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallHandleIndex.h"

namespace halvo::calls {

LiveObjectRegistry<CQuenfelTSPCall>& LiveCalls() {
  static LiveObjectRegistry<CQuenfelTSPCall> registry;
  return registry;
}

std::shared_ptr<CQuenfelTSPCall> FindLiveCall(LiveHandle handle) { return LiveCalls().Find(handle); }

std::shared_ptr<CQuenfelTSPCall> FindLiveCall(HDRVCALL hdCall) {
  return LiveCalls().Find(reinterpret_cast<LiveHandle>(hdCall));
}

bool IsLiveCallHandle(HDRVCALL hdCall) { return LiveCallOwners().Owner(reinterpret_cast<LiveHandle>(hdCall)) != 0; }

const ICallLine* FindLiveCallLine(HDRVCALL hdCall) {
  std::shared_ptr<CQuenfelTSPCall> call = FindLiveCall(hdCall);
  return call ? call->GetLine() : nullptr;
}

}  // namespace halvo::calls
