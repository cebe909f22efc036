#include <cstring>

#include "rovido/base/RtpError.h"
#include "rovido/tsp/TspApi.h"
#include "rovido/tsp/TspLayer.h"

namespace {

template <class Fn>
uint32_t EachLocal(uint32_t id, int dir, Fn fn) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) {
    if (TspDirRcv(dir)) fn(record.rcvOn);
    if (TspDirSend(dir)) fn(record.sendFrom);
  });
}

template <class Fn>
uint32_t EachBlock(uint32_t id, Fn fn) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) {
    fn(record.rcvOn);
    fn(record.sendFrom);
    fn(record.sendTo);
  });
}

void SetSilence(sTspIdAddrBlock& block, const RTPSIL* sil) {
  if (sil != nullptr) block.sil = *sil;
  else std::memset(&block.sil, 0, sizeof block.sil);
}

void SetSrtp(sTspIdAddrBlock& block, const sRTPInfo2* srtp) {
  if (srtp != nullptr) block.srtp = *srtp;
  else TspIdWipeBlockKeys(block);
}

// The application-side format, or with network the network-side one.
uint8_t* Format(sTspIdRecord& record, bool network) { return network ? record.wfxNwk : record.wfxApp; }

// A null format is refused with its text, before the record mutex is taken.
uint32_t CodecGet(uint32_t id, WAVEFORMATEX* out, bool network, const char* nullText) {
  RtpErrorSet(0);
  if (out == nullptr) {
    cltrace(RTP_TRACE_WARNING, nullText, static_cast<int>(id), static_cast<void*>(out));
    return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_PARAM_INVALID));
  }
  return TspWithRecord(id, false, [&](sTspIdRecord& record) { std::memcpy(out, Format(record, network), sizeof *out); });
}

uint32_t CodecSet(uint32_t id, const WAVEFORMATEX* format, bool network, const char* nullText) {
  RtpErrorSet(0);
  if (format == nullptr) {
    cltrace(RTP_TRACE_WARNING, nullText, static_cast<int>(id), static_cast<const void*>(format));
    return static_cast<uint32_t>(RtpErrorSet(TSP_ERR_PARAM_INVALID));
  }
  return TspWithRecord(id, true,
                       [&](sTspIdRecord& record) { std::memcpy(Format(record, network), format, sizeof *format); });
}

}  // namespace

extern "C" {

uint32_t _TspIdLocalAddrParamsSet(uint32_t id, int dir, const RTPSIL* sil, uint32_t dscp, const sRTPInfo2* srtp,
                                  uint32_t packetMs) {
  return EachLocal(id, dir, [&](sTspIdAddrBlock& block) {
    if (sil != nullptr) block.sil = *sil;
    block.dwDscp = dscp;
    if (srtp != nullptr) block.srtp = *srtp;
    if (packetMs != 0) block.dwPcktMs = packetMs;
  });
}

uint32_t _TspIdLocalAddrSilenceSet(uint32_t id, int dir, const RTPSIL* sil) {
  return EachLocal(id, dir, [&](sTspIdAddrBlock& block) { SetSilence(block, sil); });
}

uint32_t _TspIdRemoteAddrSilenceSet(uint32_t id, const RTPSIL* sil) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) { SetSilence(record.sendTo, sil); });
}

uint32_t _TspIdLocalAddrSrtpSet(uint32_t id, int dir, const sRTPInfo2* srtp) {
  return EachLocal(id, dir, [&](sTspIdAddrBlock& block) { SetSrtp(block, srtp); });
}

uint32_t _TspIdRemoteAddrSrtpSet(uint32_t id, const sRTPInfo2* srtp) {
  RtpErrorSet(0);
  return TspWithRecord(id, true, [&](sTspIdRecord& record) { SetSrtp(record.sendTo, srtp); });
}

uint32_t TspIdDscpSet(uint32_t id, uint32_t dscp) {
  return EachBlock(id, [&](sTspIdAddrBlock& block) { block.dwDscp = dscp; });
}

uint32_t TspIdPcktSizeSet(uint32_t id, uint32_t ms) {
  return EachBlock(id, [&](sTspIdAddrBlock& block) { block.dwPcktMs = ms; });
}

uint32_t _TspIdLocalCodecGet(uint32_t id, WAVEFORMATEX* out) {
  return CodecGet(id, out, false, "TSP_ERR_PARAM_INVALID: TspIdLocalCodecGet dwLineId: %d pw: %p");
}
uint32_t _TspIdLocalCodecSet(uint32_t id, const WAVEFORMATEX* format) {
  return CodecSet(id, format, false, "TSP_ERR_PARAM_INVALID: TspIdLocalCodecSet dwLineId: %d pw: %p");
}
uint32_t _TspIdRemoteCodecGet(uint32_t id, WAVEFORMATEX* out) {
  return CodecGet(id, out, true, "TSP_ERR_PARAM_INVALID: TspIdRemoteCodecGet dwLineId: %d pw: %p");
}
uint32_t _TspIdRemoteCodecSet(uint32_t id, const WAVEFORMATEX* format) {
  return CodecSet(id, format, true, "TSP_ERR_PARAM_INVALID: TspIdRemoteCodecSet dwLineId: %d pw: %p");
}

}  // extern "C"
