#include "rovido/shared/TspIds.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/memory/SecureWipe.h"
#include "platform/shm/ShmName.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/records/WinSockAddr.h"

namespace {
constexpr char kPoolName[] = "Global\\RovIdoraryTspIdPool";
constexpr char kMutexName[] = "Global\\RovIdoraryTspIdMtx";

bool LooksLikeError(uint32_t id) { return id >= static_cast<uint32_t>(kRtpErrorFirst) && id <= static_cast<uint32_t>(kRtpErrorLast); }

void ReportCtor(const char* step) { RtpTraceStepFailure("_clTspIds::_clTspIds", step); }
}  // namespace

clMutex& TspIdRecordMutex() {
  // One per run-time root (a process keeps one root; tests change it), made
  // on first use and never destroyed.
  static std::mutex guard;
  static auto* byName = new std::map<std::string, clMutex*>;
  std::lock_guard<std::mutex> hold(guard);
  clMutex*& mutex = (*byName)[halvo::shm::PosixName(kMutexName)];
  if (!mutex) mutex = new clMutex(kMutexName);
  return *mutex;
}

uint16_t TspIdBlockPort(const sTspIdAddrBlock& block) { return WinSockAddrPort(block.addr); }

bool TspIdBlockHasPort(const sTspIdAddrBlock& block) {
  uint16_t port = TspIdBlockPort(block);
  return port != 0 && port != 0xFFFF;
}

void TspIdBlockToAddr(const sTspIdAddrBlock& block, sRTPAddrInfo* out, unsigned flags) {
  if (!out) return;
  if (flags & TSPID_BLOCK_ADDR) {
    std::memset(&out->ai, 0, sizeof out->ai);
    out->ai.ai_family = block.wFamily;
    out->ai.ai_socktype = 2;
    out->ai.ai_protocol = 17;
    out->ai.ai_addrlen = kWinSockAddrBytes;
    std::memcpy(out->addr, block.addr, sizeof out->addr);
    out->ai.ai_addr = out->addr;
  }
  if (flags & TSPID_BLOCK_DSCP) out->dscp = block.dwDscp;
  if (flags & TSPID_BLOCK_SIL) out->sil = block.sil;
  if (flags & TSPID_BLOCK_SRTP) out->srtp = block.srtp;
  if (flags & TSPID_BLOCK_PCKT) out->pcktMs = block.dwPcktMs;
}

void TspIdWipeBlockKeys(sTspIdAddrBlock& block) { halvo::SecureWipe(&block.srtp, sizeof block.srtp); }

_clTspIds::_clTspIds(unsigned short lines) {
  TspIdLock lock;
  if (!lock.Held()) {
    RtpErrorSet(static_cast<int>(ERROR_INVALID_HANDLE));
    ReportCtor("WaitForSingleObject");
    return;
  }
  size_t size = (static_cast<size_t>(lines) + 1) * kTspIdRecordBytes;
  if (!segment_.Open(kPoolName, size, kTspIdRecordBytes)) {
    RtpErrorSet(static_cast<int>(WinErrorFromErrno(errno)));
    ReportCtor(errno == EPROTO ? "OpenFileMapping" : "CreateFileMapping");
    return;
  }
  auto* view = static_cast<uint8_t*>(segment_.Data());
  if (segment_.Created()) {
    view_ = view;
    slots_ = lines + 1u;
    _SetFreeAll();
    segment_.Publish();
    return;
  }
  // Adopted: the header's slot count is believed only as far as the mapping reaches.
  uint32_t slots;
  std::memcpy(&slots, view + 4, 4);
  if (slots == 0 || slots > segment_.Size() / kTspIdRecordBytes) {
    segment_.Close();
    RtpErrorSet(static_cast<int>(ERROR_INVALID_DATA));
    ReportCtor("MapViewOfFile");
    return;
  }
  view_ = view;
  slots_ = slots;
}

_clTspIds::~_clTspIds() = default;

sTspIdRecord* _clTspIds::Slot(unsigned index) const {
  return reinterpret_cast<sTspIdRecord*>(view_ + static_cast<size_t>(index) * kTspIdRecordBytes);
}

bool _clTspIds::IdInUse(uint32_t id) const {
  for (unsigned i = 1; i < slots_; ++i)
    if (Slot(i)->dwLineId == id) return true;
  return false;
}

int _clTspIds::FindIdx(unsigned long id, unsigned* index) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return TSP_ERR_NOT_INITIALIZED;
  if (id == kTspIdFree || id > 0xFFFFFFFFul) return TSP_ERR_ID_NOT_FOUND;
  for (unsigned i = 1; i < slots_; ++i) {
    if (Slot(i)->dwLineId == id) {
      if (index) *index = i;
      return 0;
    }
  }
  return TSP_ERR_ID_NOT_FOUND;
}

int _clTspIds::GetAtIdx(unsigned index, void* out) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return TSP_ERR_NOT_INITIALIZED;
  if (index == 0 || index >= slots_ || !out) return TSP_ERR_ID_NOT_FOUND;
  std::memcpy(out, Slot(index), kTspIdRecordBytes);
  return 0;
}

int _clTspIds::SetAtIdx(unsigned index, const void* in) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return TSP_ERR_NOT_INITIALIZED;
  if (index == 0 || index >= slots_ || !in) return TSP_ERR_PARAM_INVALID;
  std::memcpy(Slot(index), in, kTspIdRecordBytes);
  return 0;
}

int _clTspIds::SetIdAtIdx(unsigned index, unsigned long id) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return TSP_ERR_NOT_INITIALIZED;
  if (index == 0 || index >= slots_) return TSP_ERR_PARAM_INVALID;
  Slot(index)->dwLineId = static_cast<uint32_t>(id);
  return 0;
}

void _clTspIds::_SetFreeAtIdx(unsigned index) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return;
  if (index == 0 || index >= slots_) {
    cltrace(RTP_TRACE_WARNING, "TSP_ERR_PARAM_INVALID: _clTspIds::_SetFreeAtIdx idx: %d nmb: %d", index, slots_);
    return;
  }
  sTspIdRecord* record = Slot(index);
  // The record may hold SRTP keys: wiped, not merely overwritten at leisure.
  halvo::SecureWipe(record, kTspIdRecordBytes);
  record->dwSize = kTspIdRecordBytes;
  record->dwLineId = kTspIdFree;
}

void _clTspIds::_SetFreeAll() {
  TspIdLock lock;
  if (!lock.Held() || !view_) return;
  for (unsigned i = 1; i < slots_; ++i) _SetFreeAtIdx(i);
  uint32_t slots = slots_;
  std::memcpy(view_ + 4, &slots, 4);
}

int _clTspIds::Register(unsigned long id, unsigned* out, unsigned long* madeId) {
  TspIdLock lock;
  if (!lock.Held() || !view_) return TSP_ERR_NOT_INITIALIZED;
  if (id > 0xFFFFFFFFul) return TSP_ERR_PARAM_INVALID;
  // A channel id in the range of the error codes could not be told from a
  // failure by the register call's callers.
  if (id != kTspIdFree && LooksLikeError(static_cast<uint32_t>(id))) return TSP_ERR_PARAM_INVALID;
  if (id != kTspIdFree && IdInUse(static_cast<uint32_t>(id))) return TSP_ERR_ID_EXISTS;
  unsigned slot = 0;
  for (unsigned i = 1; i < slots_ && !slot; ++i)
    if (Slot(i)->dwLineId == kTspIdFree) slot = i;
  if (!slot) return TSP_ERR_NO_FREE_ID;
  uint32_t chosen = static_cast<uint32_t>(id);
  if (id == kTspIdFree) {
    bool found = false;
    for (unsigned tries = 0; tries + 1 < slots_ && !found;) {
      idCounter_ = idCounter_ == 0xFFFFFFFEu ? 0 : idCounter_ + 1;
      if (LooksLikeError(idCounter_)) continue;  // skipped without counting as a try
      ++tries;
      found = !IdInUse(idCounter_);
    }
    if (!found) return TSP_ERR_NO_FREE_ID;
    chosen = idCounter_;
  }
  Slot(slot)->dwLineId = chosen;
  if (out) *out = slot;
  if (madeId) *madeId = chosen;
  return 0;
}

int _clTspIds::FreeById(unsigned long id) {
  TspIdLock lock;
  unsigned index = 0;
  int rc = FindIdx(id, &index);
  if (rc) return rc;
  if (index == 0 || index >= slots_) return TSP_ERR_PARAM_INVALID;
  _SetFreeAtIdx(index);
  return 0;
}
