// Device acquisition and release on an application's request. The server's
// rights for the provider's user decide which devices may be acquired; the
// provider releases only devices it acquired this way.
#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"

using halvo::features::RecordView;

namespace {
constexpr size_t kDeviceNameWidth = 16;
constexpr size_t kDeviceNameChars = 15;
constexpr DWORD kAcquire = 15;
}  // namespace

LONG CQuenfelTSPLine::DevSpecificAcquisition(DWORD type, TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificAcquisition()", kCategoryGeneral);
  std::string name;
  if (!RecordView(params, size).Text(8, kDeviceNameWidth, kDeviceNameChars, &name) || name.empty()) {
    scope.Error("Device name not valid");
    return LINEERR_OPERATIONFAILED;
  }
  ILineProvider* provider = GetProvider();
  if (provider == nullptr) return LINEERR_OPERATIONFAILED;
  if (type != kAcquire) {
    const LONG result = provider->DeacquireDevice(name.c_str());
    if (result != 0) return result;
    return QueueCompletion(request, 0);
  }
  // The provider's completion fetches the device's information by the name
  // kept in the request's context, then completes the request.
  CtiRequestContext context;
  static_assert(sizeof context.words >= kDeviceNameWidth);
  std::memcpy(context.words, name.c_str(), name.size() + 1);
  // The id stays registered by its token while the request leaves: the
  // answer may overtake this thread.
  const DRV_REQUESTID requestId = request.Id();
  const DWORD sent = m_CtiInterface != nullptr ? m_CtiInterface->CtiAcquireDevice(static_cast<int32_t>(requestId),
                                                                                   name.c_str(), DWORD(name.size()),
                                                                                   context)
                                               : DWORD(-1);
  if (sent != 0) {
    scope.Error("ProviderAcquireDevice() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  // The session's answer completes it by id.
  return static_cast<LONG>(request.LeaveRegistered());
}
