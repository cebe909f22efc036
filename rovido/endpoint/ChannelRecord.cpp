#include "rovido/endpoint/ChannelRecord.h"

#include <atomic>

#include "platform/memory/SecureWipe.h"
#include "rovido/base/RtpError.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/tsp/TspApi.h"
#include "rovido/tsp/TspLayer.h"

namespace {
// The view opened by the endpoint interface, so that its close ends it.
std::atomic<_clTspIds*> gOwnView{nullptr};
}  // namespace

EpChannelRecord::~EpChannelRecord() {
  halvo::SecureWipe(&rcvLocal, sizeof rcvLocal);
  halvo::SecureWipe(&sendLocal, sizeof sendLocal);
  halvo::SecureWipe(&remote, sizeof remote);
}

const sRTPAddrInfo* EpChannelRecord::Set(const sRTPAddrInfo* record) {
  return record != nullptr && RtpAddrGetPort(record) != 0 ? record : nullptr;
}

void EpChannelRecord::Read(uint32_t id) {
  if (!_IsTspApiLayerUp()) {
    // The library's pool size; the records only have entries when it is open.
    if (InitTspApiLayer(_RtpPortsAll())) {
      TspIdLock lock;
      if (lock.Held()) gOwnView.store(TspLayerIds());
    }
  }
  // The records live in a segment of this user only (mode 0600, adopted only
  // from its owner), so no other user can have planted or read these keys.
  _TspIdLocalAddrPortGet(id, &rcvLocal, 1);
  _TspIdLocalAddrPortGet(id, &sendLocal, 2);
  _TspIdRemoteAddrPortGet(id, &remote);
  _TspIdLocalCodecGet(id, &app);
  _TspIdRemoteCodecGet(id, &network);
  RtpErrorSet(0);
}

void EpReleaseChannelRecords() {
  TspIdLock lock;
  if (!lock.Held()) return;
  _clTspIds* own = gOwnView.exchange(nullptr);
  if (own == nullptr || TspLayerIds() != own) return;
  TspLayerSet(nullptr);
  delete own;
}
