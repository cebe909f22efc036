#include "rovido/tsp/TspLayer.h"

#include "platform/memory/SecureWipe.h"
#include "rovido/base/RtpError.h"

namespace {
_clTspIds* gIds = nullptr;
}

_clTspIds* TspLayerIds() { return gIds; }
void TspLayerSet(_clTspIds* ids) { gIds = ids; }

uint32_t TspWithRecord(uint32_t id, bool store, const std::function<void(sTspIdRecord&)>& work) {
  TspIdLock lock;
  if (const int refused = lock.Refusal(gIds != nullptr)) return static_cast<uint32_t>(RtpErrorSet(refused));
  unsigned index = 0;
  int rc = gIds->FindIdx(id, &index);
  if (rc != 0) return static_cast<uint32_t>(RtpErrorSet(rc));
  sTspIdRecord record;
  rc = gIds->GetAtIdx(index, &record);
  if (rc != 0) return static_cast<uint32_t>(RtpErrorSet(rc));
  work(record);
  int error = 0;
  RtpErrorGetInto(&error);
  if (error == 0 && store) {
    rc = gIds->SetAtIdx(index, &record);
    if (rc != 0) RtpErrorSet(rc);
  }
  halvo::SecureWipe(&record, sizeof record);
  RtpErrorGetInto(&error);
  return static_cast<uint32_t>(error);
}
