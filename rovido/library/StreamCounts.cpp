#include "rovido/library/StreamCounts.h"

#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/stream/Stream.h"

bool _RtpStreamReceiveDropsGet(void* stream, uint64_t* dropped) {
  RtpErrorSet(0);
  if (dropped == nullptr) {
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return false;
  }
  // Under the library lock the handle cannot be closed and freed meanwhile.
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  const auto* object = static_cast<const RTP::clRtpStream*>(RtpHandleCheck(stream, RTP_HANDLE_STREAM));
  if (object == nullptr) return false;
  *dropped = object->ReceiveDrops();
  return true;
}
