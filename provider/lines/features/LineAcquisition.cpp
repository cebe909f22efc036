// Device acquisition and release on an application's request. The server's
// rights for the provider's user decide which devices may be acquired; the
// provider releases only devices it acquired this way.
#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/features/LineDevSpecificTypes.h"

using halvo::features::RecordView;

namespace {
using AcquireRecord = halvo::features::records::Acquire;
constexpr size_t kDeviceNameChars = AcquireRecord::DEVICE_NAME_WIDTH - 1;
}  // namespace

LONG CQuenfelTSPLine::DevSpecificAcquisition(DWORD type, TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificAcquisition()", kCategoryGeneral);
  std::string name;
  if (!RecordView(params, size).Text(AcquireRecord::deviceName, AcquireRecord::DEVICE_NAME_WIDTH, kDeviceNameChars,
                                     &name) ||
      name.empty()) {
    scope.Error("Device name not valid");
    return LINEERR_OPERATIONFAILED;
  }
  ILineProvider* provider = GetProvider();
  if (provider == nullptr) return LINEERR_OPERATIONFAILED;
  if (type != QLDST_ACQUIRE) {
    const LONG result = provider->DeacquireDevice(name.c_str());
    if (result != 0) return result;
    return QueueCompletion(request, 0);
  }
  // The provider sends it; its answer and the fetch of the acquired device end it.
  return provider->AcquireDevice(request, name.c_str());
}
