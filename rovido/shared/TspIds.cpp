#include "rovido/shared/TspIds.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/memory/SecureWipe.h"
#include "platform/shm/ShmName.h"
#include "platform/base/ModuleSingleton.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/records/WinSockAddr.h"

namespace {
constexpr char kTspIdPoolName[] = "Global\\RovIdoraryTspIdPool";
constexpr char kTspIdMutexName[] = "Global\\RovIdoraryTspIdMtx";

bool LooksLikeError(uint32_t id) { return id >= static_cast<uint32_t>(kRtpErrorFirst) && id <= static_cast<uint32_t>(kRtpErrorLast); }

void ReportCtor(const char* step) { RtpTraceStepFailure("_clTspIds::_clTspIds", step); }
}  // namespace

namespace {
// One per run-time root (a process keeps one root; tests change it), made
// on first use and kept until the library unloads: a lock may be held on it
// while the records move to a new one.
struct RecordMutexes {
  std::mutex guard;
  std::map<std::string, std::unique_ptr<clMutex>> byName;
  std::vector<std::unique_ptr<clMutex>> retired;
};
ModuleSingleton<RecordMutexes> gRecordMutexes;

clMutex& RecordMutex(bool renew) {
  RecordMutexes& all = gRecordMutexes.Get();
  std::lock_guard<std::mutex> hold(all.guard);
  std::unique_ptr<clMutex>& mutex = all.byName[halvo::shm::PosixName(kTspIdMutexName)];
  if (mutex && renew && !mutex->NameIsCurrent()) all.retired.push_back(std::move(mutex));
  if (!mutex) mutex = std::make_unique<clMutex>(kTspIdMutexName);
  return *mutex;
}

bool ProcessIsGone(uint32_t pid) {
  return pid != 0 && pid <= 0x7FFFFFFFu && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
}  // namespace

clMutex& TspIdRecordMutex() { return RecordMutex(false); }

void TspIdRecordMutexRelease() { gRecordMutexes.Release(); }

int TspIdLock::Refusal(bool recordsOpen) const {
  if (!Held()) return TSP_ERR_RECORDS_BUSY;
  return recordsOpen ? 0 : TSP_ERR_NOT_INITIALIZED;
}

void TspIdLock::ReportNotHad() {
  cltrace(RTP_TRACE_ERROR,
          "channel records busy: their lock (%s) was not had within %u ms, so the operation was refused and "
          "nothing changed; another process of this user holds it: check for a media process that is stopped, "
          "hung or starved of the processor (ps, the machine's load)",
          halvo::shm::PosixName(kTspIdMutexName).c_str(), kTspIdLockBoundMs);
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
  // The last holder of the records removes the mutex's name with theirs: a
  // mutex whose name went is left for a new one, under which the records
  // are made anew.
  for (int attempt = 0; attempt < 10; ++attempt) {
    RecordMutex(true);
    TspIdLock lock;
    if (!lock.Held()) {
      RtpErrorSet(static_cast<int>(ERROR_TIMEOUT));
      ReportCtor("WaitForSingleObject");
      return;
    }
    if (!TspIdRecordMutex().NameIsCurrent()) continue;
    Open(lines);
    return;
  }
  RtpErrorSet(static_cast<int>(ERROR_INVALID_HANDLE));
  ReportCtor("WaitForSingleObject");
}

void _clTspIds::Open(unsigned short lines) {
  size_t size = (static_cast<size_t>(lines) + 1) * kTspIdRecordBytes;
  if (!segment_.Open(kTspIdPoolName, size, kTspIdRecordBytes)) {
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
  FreeRecordsOfDeadProcesses();
}

void _clTspIds::FreeRecordsOfDeadProcesses() {
  for (unsigned i = 1; i < slots_; ++i) {
    const sTspIdRecord* record = Slot(i);
    if (record->dwLineId == kTspIdFree || !ProcessIsGone(record->dwOwnerPid)) continue;
    cltrace(RTP_TRACE_WARNING, "_clTspIds: record of id %u left by process %u, which has gone: freed",
            record->dwLineId, record->dwOwnerPid);
    _SetFreeAtIdx(i);
  }
}

_clTspIds::~_clTspIds() {
  TspIdLock lock;
  if (segment_.Close() && lock.Held()) TspIdRecordMutex().RemoveName();
}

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
  if (const int refused = lock.Refusal(Usable())) return refused;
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
  if (const int refused = lock.Refusal(Usable())) return refused;
  if (index == 0 || index >= slots_ || !out) return TSP_ERR_ID_NOT_FOUND;
  std::memcpy(out, Slot(index), kTspIdRecordBytes);
  return 0;
}

int _clTspIds::SetAtIdx(unsigned index, const void* in) {
  TspIdLock lock;
  if (const int refused = lock.Refusal(Usable())) return refused;
  if (index == 0 || index >= slots_ || !in) return TSP_ERR_PARAM_INVALID;
  // The owner stays the registering process whatever the caller's copy says.
  const uint32_t owner = Slot(index)->dwOwnerPid;
  std::memcpy(Slot(index), in, kTspIdRecordBytes);
  Slot(index)->dwOwnerPid = owner;
  return 0;
}

int _clTspIds::SetIdAtIdx(unsigned index, unsigned long id) {
  TspIdLock lock;
  if (const int refused = lock.Refusal(Usable())) return refused;
  if (index == 0 || index >= slots_) return TSP_ERR_PARAM_INVALID;
  Slot(index)->dwLineId = static_cast<uint32_t>(id);
  return 0;
}

void _clTspIds::_SetFreeAtIdx(unsigned index) {
  TspIdLock lock;
  if (!lock.Held() || !Usable()) return;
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
  if (!lock.Held() || !Usable()) return;
  for (unsigned i = 1; i < slots_; ++i) _SetFreeAtIdx(i);
  uint32_t slots = slots_;
  std::memcpy(view_ + 4, &slots, 4);
}

int _clTspIds::Register(unsigned long id, unsigned* out, unsigned long* madeId) {
  TspIdLock lock;
  if (const int refused = lock.Refusal(Usable())) return refused;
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
  Slot(slot)->dwOwnerPid = static_cast<uint32_t>(getpid());
  if (out) *out = slot;
  if (madeId) *madeId = chosen;
  return 0;
}

int _clTspIds::FreeById(unsigned long id) {
  TspIdLock lock;
  // Refused here, not by the find below: one wait for the lock, one report.
  if (const int refused = lock.Refusal(Usable())) return refused;
  unsigned index = 0;
  int rc = FindIdx(id, &index);
  if (rc) return rc;
  if (index == 0 || index >= slots_) return TSP_ERR_PARAM_INVALID;
  _SetFreeAtIdx(index);
  return 0;
}
