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

const ICallLine* FindLiveCallLine(HDRVCALL hdCall) {
  return static_cast<const ICallLine*>(LiveCallOwners().Owner(reinterpret_cast<LiveHandle>(hdCall)));
}

}  // namespace halvo::calls
