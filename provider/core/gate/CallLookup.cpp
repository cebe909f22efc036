#include "provider/core/gate/CallLookup.h"

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"

namespace gate {

std::shared_ptr<CQuenfelTSPCall> FindCall(HDRVCALL hdCall) {
  std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(hdCall);
  // The registry's answer is a live call, held alive by its owner here; the
  // signature stays as a second check.
  if (!call || !CQuenfelTSPCall::checkHeldSignature(*call)) return nullptr;
  return call;
}

const CQuenfelTSPCall* FindCallInSection(HDRVCALL hdCall) {
  const CQuenfelTSPCall* call = halvo::calls::FindLiveCallInSection(hdCall);
  return call != nullptr && CQuenfelTSPCall::checkHeldSignature(*call) ? call : nullptr;
}

}  // namespace gate
