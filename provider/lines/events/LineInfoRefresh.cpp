// The line's own information, asked for again after the line comes into
// service: the message-waiting lamp and the forward destinations. The
// request leaves from the worker thread; the answer comes back on the event
// thread.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/tapi/LineStates.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The message-waiting lamp of a device: feature 15, instance 1.
constexpr DWORD kMessageWaitingFeature = 15;
constexpr DWORD kMessageWaitingInstance = 1;

// A destination as the server sent it, up to its terminator or the field's end.
template <size_t N>
std::string Destination(const char (&field)[N]) {
  return std::string(field, strnlen(field, N - 1));
}

}  // namespace

void CQuenfelTSPLine::GetInfoRequest() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::GetInfoRequest() [0x%08X]", m_TAPIPermanentLineID);
  if (m_CtiInterface == nullptr) return;
  const DWORD result = m_CtiInterface->CtiLineLineInfo(GetCtiLineHandle(), nullptr, 1);
  // Sent asynchronously: 0 when it left, else the reason it did not.
  if (result != 0) {
    scope.Error("CtiLineLineInfo() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
  }
}

void CQuenfelTSPLine::GetInfoResponse(const LineGetInfoResult& info) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::GetInfoResponse() [0x%08X]", m_TAPIPermanentLineID);
  SetMessageWaitingLampMode(info.dwMessageWaitingLampMode);
  if (!IsParkDN() && !IsPickupGroupDN()) {
    if (const std::shared_ptr<ILineDevice> device = GetDevice()) {
      device->SetLampMode(kMessageWaitingFeature, kMessageWaitingInstance, info.dwMessageWaitingLampMode);
    }
  }
  const std::string all = Destination(info.ForwardAllDestination);
  bool forwardAllChanged = false;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    forwardAllChanged = ForwardDestinationsOrNone()[0] != all;
    StoreForwardDestination(0, all);
    StoreForwardDestination(1, Destination(info.ForwardBusyDestination));
    StoreForwardDestination(2, Destination(info.ForwardNoAnswerDestination));
  }
  if (forwardAllChanged) {
    scope.Trace(kLevelDetailed, "forward all destination now [%s]", all.c_str());
    FireAddressState(0, LINEADDRESSSTATE_FORWARD);
  }
}
