#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "rovido/base/RtpError.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/tsp/TspApi.h"
#include "rovido/tsp/TspLayer.h"

namespace {

// How a reservation finds its local address: by table index or by family.
struct AddrPick {
  bool byFamily;
  int value;
};

// A local address with a new pool port, or null with the error left:
// 18202 when there is no such address, 16402 when the pool is exhausted.
sRTPAddrInfo* TakeAddrWithPort(const AddrPick& pick) {
  sRTPAddrInfo* record = pick.byFamily ? _EpLocalAddrPortGetByFamily(pick.value) : _EpLocalAddrPortGetByIdx(pick.value);
  if (record == nullptr) {
    RtpErrorSet(TSP_ERR_NO_ADDRESS);
    return nullptr;
  }
  if (RtpAddrGetPort(record) == 0) {
    int error = 0;
    RtpErrorGetInto(&error);
    RtpErrorSet(error != 0 ? error : RTP_ERR_NO_PORT);
    _EpLocalAddrPortFree(record);
    return nullptr;
  }
  return record;
}

void WriteAddr(sTspIdAddrBlock& block, const sRTPAddrInfo& addr, bool keepPort) {
  const uint16_t port = TspIdBlockPort(block);
  block.wFamily = static_cast<uint16_t>(addr.ai.ai_family);
  std::memcpy(block.addr, addr.addr, sizeof block.addr);
  if (keepPort) WinSockAddrSetPort(block.addr, port);
}

// Gives a block's port back to the pool and takes it out of the block, so
// that a second free or another channel never meets the same port twice.
void GiveBackPort(sTspIdAddrBlock& block) {
  if (!TspIdBlockHasPort(block)) return;
  _RtpPortFree(TspIdBlockPort(block));
  WinSockAddrSetPort(block.addr, 0);
}

// Gives every selected block without a port a local address with a new
// pool port; with resetTo, a block that keeps its port gets that address.
// On failure nothing may be stored, and the ports taken here go back.
void FillBlocks(sTspIdRecord& record, int dir, const AddrPick& pick, const sRTPAddrInfo* resetTo) {
  sTspIdAddrBlock* selected[2] = {TspDirRcv(dir) ? &record.rcvOn : nullptr,
                                  TspDirSend(dir) ? &record.sendFrom : nullptr};
  unsigned short taken[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    sTspIdAddrBlock* block = selected[i];
    if (block == nullptr) continue;
    if (TspIdBlockHasPort(*block)) {
      if (resetTo != nullptr) WriteAddr(*block, *resetTo, true);
      continue;
    }
    sRTPAddrInfo* addr = TakeAddrWithPort(pick);
    if (addr == nullptr) break;
    WriteAddr(*block, *addr, false);
    taken[i] = RtpAddrGetPort(addr);
    ::operator delete(addr);  // the port now belongs to the block
  }
  int error = 0;
  RtpErrorGetInto(&error);
  if (error == 0) return;
  for (unsigned short port : taken)
    if (port != 0) _RtpPortFree(port);
  RtpErrorSet(error);
}

// The block a getter reads: receive for bit 1, else send for bit 2, else none.
const sTspIdAddrBlock* ReadBlock(const sTspIdRecord& record, int dir) {
  return TspDirRcv(dir) ? &record.rcvOn : TspDirSend(dir) ? &record.sendFrom : nullptr;
}

uint32_t Reserve(uint32_t id, const AddrPick& pick, int dir) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) { FillBlocks(record, dir, pick, nullptr); });
}

uint32_t Free(uint32_t id, int dir) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) {
    if (TspDirRcv(dir)) {
      GiveBackPort(record.rcvOn);
      TspIdWipeBlockKeys(record.rcvOn);  // the direction's media has stopped
    }
    if (TspDirSend(dir)) {
      GiveBackPort(record.sendFrom);
      TspIdWipeBlockKeys(record.sendFrom);
    }
  });
}

uint32_t GetLocal(uint32_t id, sRTPAddrInfo* out, int dir) {
  RtpErrorSet(0);
  if (out == nullptr) {
    cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: TspIdLocalAddrPortGet dwLineId: %d pa: %p sDir: %d",
            static_cast<int>(id), static_cast<void*>(out), dir);
    return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_PARAM_INVALID));
  }
  return TspWithRecord(id, false, [&](sTspIdRecord& record) {
    const sTspIdAddrBlock* block = ReadBlock(record, dir);
    if (block == nullptr) {
      cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: TspIdLocalAddrPortGet dwLineId: %d sDir: %d",
              static_cast<int>(id), dir);
      RtpErrorSet(TSP_ERR_PARAM_INVALID);
      return;
    }
    TspIdBlockToAddr(*block, out, TSPID_BLOCK_ALL);
    if (WinSockAddrLength(out->addr) == 0 || RtpAddrGetPort(out) == 0) RtpErrorSet(TSP_ERR_NO_ADDRESS);
  });
}

}  // namespace

extern "C" {

uint32_t _TspIdLocalAddrPortReserve(uint32_t id, int dir) { return Reserve(id, {false, 0}, dir); }
uint32_t _TspIdLocalAddrPortRcvReserve(uint32_t id) { return Reserve(id, {false, 0}, 1); }
uint32_t _TspIdLocalAddrPortSendReserve(uint32_t id) { return Reserve(id, {false, 0}, 2); }
uint32_t _TspIdLocalAddrPortReserveByIdx(uint32_t id, int index, int dir) { return Reserve(id, {false, index}, dir); }
uint32_t _TspIdLocalAddrPortReserveByFamily(uint32_t id, int family, int dir) {
  return Reserve(id, {true, family}, dir);
}

uint32_t _TspIdLocalAddrPortGetReserved(uint32_t id, sRTPAddrInfo* out, int family, int dir) {
  RtpErrorSet(0);
  if (out == nullptr) {
    cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: TspIdLocalAddrPortGetReserved dwLineId: %d pa: %p",
            static_cast<int>(id), static_cast<void*>(out));
    return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_PARAM_INVALID));
  }
  return TspWithRecord(id, false, [&](sTspIdRecord& record) {
    const sTspIdAddrBlock* block = ReadBlock(record, dir);
    if (block == nullptr) {
      cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: TspIdLocalAddrPortGetReserved dwLineId: %d sDir: %d",
              static_cast<int>(id), dir);
      RtpErrorSet(TSP_ERR_PARAM_INVALID);
      return;
    }
    if (_RovIdoGetFirstAddrByFamily(family, out) == nullptr) {
      RtpErrorSet(TSP_ERR_NO_ADDRESS);
      return;
    }
    RtpAddrSetPort(out, TspIdBlockPort(*block));
  });
}

uint32_t _TspIdLocalAddrResetByFamily(uint32_t id, int family, int dir) {
  RtpErrorSet(0);
  sRTPAddrInfo local{};
  if (_RovIdoGetFirstAddrByFamily(family, &local) == nullptr) return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_NO_ADDRESS));
  // A block whose port went back to the pool when its media stopped gets a
  // new one here, as the media starts again.
  return TspWithRecord(id, true, [&](sTspIdRecord& record) { FillBlocks(record, dir, {true, family}, &local); });
}

uint32_t _TspIdLocalAddrPortFree(uint32_t id, int dir) { return Free(id, dir); }
uint32_t _TspIdLocalAddrPortRcvFree(uint32_t id) { return Free(id, 1); }
uint32_t _TspIdLocalAddrPortSendFree(uint32_t id) { return Free(id, 2); }
uint32_t _TspIdLocalAddrPortGet(uint32_t id, sRTPAddrInfo* out, int dir) { return GetLocal(id, out, dir); }
uint32_t _TspIdLocalAddrPortRcvGet(uint32_t id, sRTPAddrInfo* out) { return GetLocal(id, out, 1); }
uint32_t _TspIdLocalAddrPortSendGet(uint32_t id, sRTPAddrInfo* out) { return GetLocal(id, out, 2); }

uint32_t _TspIdRemoteAddrPortSet(uint32_t id, const sRTPAddrInfo* addr) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) {
    if (addr == nullptr) return;
    sTspIdAddrBlock& to = record.sendTo;
    to.wFamily = static_cast<uint16_t>(addr->ai.ai_family);
    std::memcpy(to.addr, addr->addr, sizeof to.addr);
    to.dwDscp = addr->dscp;
    to.sil = addr->sil;
    to.srtp = addr->srtp;
    to.dwPcktMs = addr->pcktMs;
  });
}

uint32_t _TspIdRemoteAddrPortGet(uint32_t id, sRTPAddrInfo* out) {
  RtpErrorSet(0);
  if (out == nullptr) {
    cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: TspIdRemoteAddrPortGet dwLineId: %d pa: %p",
            static_cast<int>(id), static_cast<void*>(out));
    return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_PARAM_INVALID));
  }
  return TspWithRecord(id, false,
                       [&](sTspIdRecord& record) { TspIdBlockToAddr(record.sendTo, out, TSPID_BLOCK_ALL); });
}

uint32_t _TspIdRemoteAddrPortFree(uint32_t id) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) {
    halvo::SecureWipe(&record.sendTo, sizeof record.sendTo);  // keys included
    std::memset(record.wfxNwk, 0, sizeof record.wfxNwk);
  });
}

}  // extern "C"
