#include "rovido/tsp/TspApi.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/memory/SecureWipe.h"
#include "rovido/base/RegHelpers.h"
#include "rovido/base/RtpError.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/shared/PortPool.h"
#include "rovido/tsp/TspLayer.h"

bool InitTspApiLayer(unsigned short lines) {
  RtpErrorSet(0);
  TspIdLock lock;
  if (!lock.Held()) {
    RtpErrorSet(TSP_ERR_RECORDS_BUSY);
    return false;
  }
  if (TspLayerIds() != nullptr) {
    cltrace(RTP_TRACE_DEBUG, "TSP API initialized already");
    return true;
  }
  auto ids = std::make_unique<_clTspIds>(lines);
  int error = 0;
  RtpErrorGetInto(&error);
  if (error == 0 && !ids->IsValid()) error = RtpErrorSet(TSP_ERR_NOT_INITIALIZED);
  if (error != 0) {
    clerror("TSP API init: error = %d (0x%x)", error, static_cast<unsigned>(error));
    return false;
  }
  TspLayerSet(ids.release());
  cltrace(RTP_TRACE_DEBUG, "TSP API init: ok, lines=%d", lines);
  return true;
}

bool InitTspApiLayerByRegistry(HKEY root, const char* path) {
  RtpErrorSet(0);
  if (root == nullptr || path == nullptr) {
    cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: InitTspApiLayerByRegistry hRoot: %p tRegKeyPath: %s",
            static_cast<void*>(root), path != nullptr ? path : "<null>");
    RtpErrorSet(TSP_ERR_PARAM_INVALID);
    return false;
  }
  unsigned short first = 0, lines = 0;
  const int rc = RtpPoolSizeFromRegistry(root, path, &first, &lines);
  if (rc != 0 || lines == 0) {
    RtpErrorSet(rc != 0 ? rc : RTP_ERR_REGISTRY);
    return false;
  }
  RtpErrorSet(0);
  return InitTspApiLayer(lines);
}

namespace {

// The successful initialisations not yet closed: each user of the interface
// in the process (two provider instances in one service, say) opens it, and
// only the last one's close takes it down under the others' channels.
// Closes decide under the record mutex.
std::atomic<unsigned> gOpeners{0};

bool CountedOpener(bool opened) {
  if (opened) ++gOpeners;
  return opened;
}

bool InitByRegistry(RovIdoTraceSink sink, HKEY root, const char* path) {
  RtpErrorSet(0);
  if (sink != nullptr) _RovIdoTraceSet(sink);
  if (!InitTspApiLayerByRegistry(root, path)) return false;
  if (sink != nullptr) _RovIdoTraceSet(sink);
  return _RovIdoOpenByRegistry(root, path) != 0;
}

}  // namespace

extern "C" {

bool _TspApiInit(RovIdoTraceSink sink, unsigned short firstPort, unsigned short lines, int family,
                 const sRTPAddrInfo* addr) {
  if (sink != nullptr) _RovIdoTraceSet(sink);
  if (!InitTspApiLayer(lines)) return false;
  if (sink != nullptr) _RovIdoTraceSet(sink);
  return CountedOpener(_RovIdoOpen2(firstPort, lines, family, addr) != 0);
}

bool _TspApiInitByRegistry(RovIdoTraceSink sink, HKEY root, const char* path) {
  return CountedOpener(InitByRegistry(sink, root, path));
}

bool _TspApiInitDefault(RovIdoTraceSink sink) {
  const RtpRegKey key = RtpLibraryRegKey();
  if (InitByRegistry(sink, key.root, key.path)) return CountedOpener(true);
  if (sink != nullptr) _RovIdoTraceSet(sink);
  if (!InitTspApiLayer(kRtpDefaultPortCount)) return false;
  return CountedOpener(_RovIdoOpen2(kRtpDefaultFirstPort, kRtpDefaultPortCount, 0, nullptr) != 0);
}

bool _TspApiClose() {
  RtpErrorSet(0);
  {
    TspIdLock lock;
    _clTspIds* ids = TspLayerIds();
    if (const int refused = lock.Refusal(ids != nullptr)) {
      RtpErrorSet(refused);
      return false;
    }
    // Another opener still uses the interface: only its count goes.
    if (gOpeners > 1) {
      --gOpeners;
      return true;
    }
    gOpeners = 0;
    TspLayerSet(nullptr);
    delete ids;
  }
  // The library's close takes the library lock: after the record mutex, as
  // the lock order has it, and here no longer inside it.
  return _RovIdoClose();
}

bool _IsTspApiLayerUp() {
  TspIdLock lock;
  return TspLayerIds() != nullptr;
}

uint32_t _TspIdRegister(uint32_t id) {
  RtpErrorSet(0);
  TspIdLock lock;
  _clTspIds* ids = TspLayerIds();
  if (const int refused = lock.Refusal(ids != nullptr)) {
    RtpErrorSet(refused);
    return 0xFFFFFFFFu;
  }
  unsigned slot = 0;
  unsigned long made = 0;
  const int rc = ids->Register(id, &slot, &made);
  if (rc != 0) return static_cast<uint32_t>(RtpErrorSet(rc));
  return static_cast<uint32_t>(made);
}

uint32_t _TspIdUnregister(uint32_t id) {
  RtpErrorSet(0);
  TspIdLock lock;
  _clTspIds* ids = TspLayerIds();
  if (const int refused = lock.Refusal(ids != nullptr)) return static_cast<uint32_t>(RtpErrorSet(refused));
  const int rc = ids->FreeById(id);  // wipes the record, keys included
  return static_cast<uint32_t>(RtpErrorSet(rc));
}

void _TspIdTraceAll(int level, uint32_t id) {
  if (level > _RovIdoTraceLevelGet()) return;
  cltrace(level, "TSP Id: %d", static_cast<int>(id));
  sTspIdRecord record{};
  bool found = false;
  {
    TspIdLock lock;
    unsigned index = 0;
    _clTspIds* ids = TspLayerIds();
    found = lock.Held() && ids != nullptr && ids->FindIdx(id, &index) == 0;
    // Found and read under one hold of the mutex: another process cannot
    // free and reuse the slot between the two steps.
    if (found) found = ids->GetAtIdx(index, &record) == 0;
  }
  if (!found) {
    cltrace(level, "NOT AVAILABLE");
    return;
  }
  const struct {
    const char* label;
    const sTspIdAddrBlock* block;
  } blocks[] = {{"+->addr to rcv. on: %s", &record.rcvOn},
                {"+->addr to send from: %s", &record.sendFrom},
                {"+->addr to send to: %s", &record.sendTo}};
  for (const auto& b : blocks) {
    char text[128] = "";
    if (SockAddrToString(b.block->addr, text, sizeof text) == nullptr) {
      cltrace(RTP_TRACE_DEBUG, "SockAddrToString: error %d while converting ???", _RtpGetLastError());
      text[0] = '\0';
    }
    cltrace(level, b.label, text);
    // The SRTP algorithm id only: key material never reaches a trace.
    cltrace(level, "|  +->DSCP: 0x%x PCKTSIZE: %d MCAST: %d SILTYPE: %d SOCK: 0x%x SRTPID: %d", b.block->dwDscp,
            b.block->dwPcktMs, 0, b.block->sil.mode, 0, b.block->srtp.dwAlgId);
  }
  WAVEFORMATEX app{}, nwk{};
  std::memcpy(&app, record.wfxApp, sizeof app);
  std::memcpy(&nwk, record.wfxNwk, sizeof nwk);
  cltrace(level, "+->CODECS APP: %d NWK: %d", app.wFormatTag, nwk.wFormatTag);
  halvo::SecureWipe(&record, sizeof record);
}

int _TspLocalAddrGetAll(sRTPAddrInfo* array, int32_t* byteCount) { return _EpLocalAddrGetAll(array, byteCount); }

}  // extern "C"
