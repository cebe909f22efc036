#include "rovido/library/StreamCounts.h"

#include <iterator>
#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/stream/Stream.h"

namespace {

template <class Read>
bool CountOf(void* stream, uint64_t* out, Read read) {
  RtpErrorSet(0);
  if (out == nullptr) {
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return false;
  }
  // Under the library lock the handle cannot be closed and freed meanwhile.
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  const auto* object = static_cast<const RTP::clRtpStream*>(RtpHandleCheck(stream, RTP_HANDLE_STREAM));
  if (object == nullptr) return false;
  *out = read(*object);
  return true;
}

}  // namespace

bool _RtpStreamReceiveDropsGet(void* stream, uint64_t* dropped) {
  return CountOf(stream, dropped, [](const RTP::clRtpStream& s) { return s.ReceiveDrops(); });
}

bool _RtpStreamReceiveMissedGet(void* stream, uint64_t* missed) {
  return CountOf(stream, missed, [](const RTP::clRtpStream& s) { return s.ReceiveMissed(); });
}

const char* _RtpStreamReceiveDropCauseName(uint32_t index) {
  return index < std::size(RTP::kReceiveDropCauses) ? RTP::kReceiveDropCauses[index].name : nullptr;
}

bool _RtpStreamReceiveDropCauseGet(void* stream, uint32_t index, uint64_t* count) {
  if (index >= std::size(RTP::kReceiveDropCauses)) {
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return false;
  }
  return CountOf(stream, count, [index](const RTP::clRtpStream& s) {
    return (s.ReceiveDropsByCause().*RTP::kReceiveDropCauses[index].count).load();
  });
}
