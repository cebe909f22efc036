#include "rovido/shared/PortPool.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/base/ModuleSingleton.h"
#include "rovido/base/RegHelpers.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"

namespace {
constexpr size_t kHeaderBytes = 4;
constexpr char kMutexName[] = "Global\\RovIdoraryPortsMtx";
constexpr char kPoolName[] = "Global\\RovIdoraryPortsPool";

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The largest count whose last port, first + 2 * (count - 1), is still a port.
unsigned short FitCount(unsigned first, unsigned count) {
  unsigned room = first > 65534 ? 0 : (65534 - first) / 2 + 1;
  return static_cast<unsigned short>(count < room ? count : room);
}

void ReportInit(const char* step) { RtpTraceStepFailure("_tPool::Init", step); }
}  // namespace

// Holds the pool mutex for a scope.
struct _tPool::Locked {
  explicit Locked(_tPool& p) : pool(p), held(p.Acquire()) {}
  ~Locked() {
    if (held) pool.m_m.Unlock();
  }
  _tPool& pool;
  bool held;
};

_tPool::_tPool() : m_m(kMutexName) {}

_tPool::~_tPool() {
  // The last holder to go takes the pool's note with it: a later pool is then
  // made without a look at the kernel's lock table.
  if (!segment_.IsOpen() || m_m.TryToLock(kLockBoundMs) <= 0) return;
  uint64_t device = 0, inode = 0;
  if (view_) SettleOwedLocked();
  const bool known = segment_.Identity(&device, &inode);
  if (segment_.Close() && known) {
    uint64_t* note = m_m.SharedWords();
    if (note != nullptr && note[0] == device && note[1] == inode) note[0] = note[1] = 0;
  }
  m_m.Unlock();
}

bool _tPool::Acquire() {
  failure_ = 0;
  if (m_m.TryToLock(kLockBoundMs) <= 0) {
    failure_ = static_cast<int>(ERROR_TIMEOUT);
    cltrace(RTP_TRACE_ERROR, "_tPool: the pool lock was not had within %u ms (held too long, or damaged)",
            kLockBoundMs);
    return false;
  }
  if (view_ && !segment_.Intact()) {
    m_m.Unlock();
    failure_ = static_cast<int>(ERROR_INVALID_DATA);
    cltrace(RTP_TRACE_ERROR, "_tPool: the pool segment was shrunk by another process; not used");
    return false;
  }
  if (m_m.WasAbandoned() && view_) Repair();
  if (view_) SettleOwedLocked();
  return true;
}

void _tPool::SettleOwedLocked() {
  for (uint16_t port : owed_) PutLocked(port);
  owed_.clear();
}

bool _tPool::AnotherPoolLives() {
  // The creator of a pool notes its identity with the mutex. A pool whose
  // name was removed while processes still use it is found by that note:
  // making a second pool beside it would hand out the ports it hands out.
  uint64_t* note = m_m.SharedWords();
  uint64_t device = 0, inode = 0;
  if (note == nullptr || !segment_.Identity(&device, &inode)) return true;
  const bool other = (note[0] != 0 || note[1] != 0) && (note[0] != device || note[1] != inode) &&
                     halvo::shm::SegmentStillHeld(note[0], note[1]);
  if (!other) {
    note[0] = device;
    note[1] = inode;
  }
  return other;
}

uint16_t _tPool::Entry(unsigned index) const { return Load16(view_ + kHeaderBytes + 2 * index); }
void _tPool::SetEntry(unsigned index, uint16_t port) { Store16(view_ + kHeaderBytes + 2 * index, port); }

void _tPool::Repair() {
  // A holder that died mid-change may have left a port twice, or an entry
  // outside the pool: keep each pool port once, packed at the front.
  std::vector<bool> seen(count_, false);
  unsigned kept = 0;
  for (unsigned i = 0; i < count_; ++i) {
    uint16_t port = Entry(i);
    if (!IsPoolPort(port)) continue;
    unsigned slot = (port - first_) / 2u;
    if (seen[slot]) continue;
    seen[slot] = true;
    SetEntry(kept++, port);
  }
  for (unsigned i = kept; i < count_; ++i) SetEntry(i, 0);
}

bool _tPool::Init(unsigned short first, unsigned short count) {
  Locked lock(*this);
  if (!lock.held) {
    RtpErrorSet(failure_);
    ReportInit("m_m.Lock");
    return false;
  }
  segment_.Close();
  view_ = nullptr;
  first_ = static_cast<unsigned short>(first & ~1u);
  step_ = 2;
  // Port 0 marks an empty entry, and entries past 65535 would wrap.
  count_ = first_ == 0 ? 0 : FitCount(first_, count);
  size_t size = kHeaderBytes + 2u * (count_ ? count_ : 1u);
  if (!segment_.Open(kPoolName, size, kHeaderBytes)) {
    RtpErrorSet(static_cast<int>(WinErrorFromErrno(errno)));
    ReportInit(errno == EPROTO ? "OpenFileMapping" : "CreateFileMapping");
    count_ = first_ = 0;
    return false;
  }
  auto* view = static_cast<uint8_t*>(segment_.Data());
  if (!segment_.Created()) {
    // Adopted: its header counts, but only as far as the mapping holds entries.
    unsigned short adoptedFirst = Load16(view);
    unsigned short adoptedCount = Load16(view + 2);
    if (adoptedFirst == 0 || adoptedFirst % 2 != 0 || kHeaderBytes + 2u * adoptedCount > segment_.Size() ||
        FitCount(adoptedFirst, adoptedCount) != adoptedCount) {
      segment_.Close();
      count_ = first_ = 0;
      RtpErrorSet(static_cast<int>(ERROR_INVALID_DATA));
      ReportInit("OpenFileMapping");
      return false;
    }
    first_ = adoptedFirst;
    count_ = adoptedCount;
    view_ = view;
    return true;
  }
  if (count_ == 0) {
    segment_.Close();
    RtpErrorSet(static_cast<int>(ERROR_INVALID_PARAMETER));
    ReportInit("CreateFileMapping");
    return false;
  }
  if (AnotherPoolLives()) {
    segment_.Close();
    count_ = first_ = 0;
    failure_ = static_cast<int>(ERROR_ALREADY_EXISTS);
    RtpErrorSet(failure_);
    cltrace(RTP_TRACE_ERROR,
            "_tPool::Init: a pool that lost its name is still held, or the lock table kept changing while it was "
            "read; no second pool is made beside it");
    ReportInit("CreateFileMapping");
    return false;
  }
  if (count_ != count)
    cltrace(RTP_TRACE_WARNING, "_tPool::Init: %u ports from %u do not fit below 65536; %u used", count, first_, count_);
  view_ = view;
  for (unsigned i = 0; i < count_; ++i) SetEntry(i, static_cast<uint16_t>(first_ + 2 * i));
  Store16(view, first_);
  Store16(view + 2, count_);
  segment_.Publish();
  return true;
}

unsigned short _tPool::Take() {
  Locked lock(*this);
  if (!lock.held || !view_ || count_ == 0) return 0;
  for (bool repaired = false;; repaired = true) {
    uint16_t port = Entry(0);
    if (port == 0) return 0;
    bool listedOnce = IsPoolPort(port);
    for (unsigned i = 1; listedOnce && i < count_ && Entry(i) != 0; ++i) listedOnce = Entry(i) != port;
    if (listedOnce) {
      std::memmove(view_ + kHeaderBytes, view_ + kHeaderBytes + 2, 2u * (count_ - 1u));
      SetEntry(count_ - 1u, 0);
      return port;
    }
    // Not ours to hand out: another process of this user wrote the list.
    if (repaired) return 0;
    cltrace(RTP_TRACE_WARNING, "_tPool::Take: entry %u is not a free port of the pool; list repaired", port);
    Repair();
  }
}

unsigned short _tPool::GetAt(unsigned short index) {
  Locked lock(*this);
  if (!lock.held || !view_ || index >= count_) return 0;
  uint16_t port = Entry(index);
  return IsPoolPort(port) ? port : 0;
}

unsigned short _tPool::Put(unsigned short port) {
  Locked lock(*this);
  if (!lock.held) {
    // A holder starved of the processor keeps the lock past the bound too:
    // dropping the port here would take it from every process for good.
    if (!view_ || !IsPoolPort(port) || failure_ != static_cast<int>(ERROR_TIMEOUT)) return 0;
    for (uint16_t owed : owed_)
      if (owed == port) return 0;
    owed_.push_back(port);
    cltrace(RTP_TRACE_WARNING, "_tPool::Put: port %u is listed free again once the pool lock can be had", port);
    return kOwed;
  }
  return view_ ? PutLocked(port) : 0;
}

unsigned short _tPool::PutLocked(unsigned short port) {
  if (!IsPoolPort(port)) return 0;
  for (unsigned i = 0; i < count_; ++i) {
    uint16_t entry = Entry(i);
    if (entry == port) return 0;  // already free: listing it twice would hand it out twice
    if (entry == 0) {
      SetEntry(i, port);
      return static_cast<unsigned short>(i + 1);
    }
  }
  return 0;
}

namespace {
struct ProcessPool {
  std::unique_ptr<_tPool> pool;  // guarded by the global library lock
  unsigned short inUse = 0;
};
ModuleSingleton<ProcessPool> gProcess;
ProcessPool& Process() { return gProcess.Get(); }
}  // namespace

void RtpPortPoolRelease() { gProcess.Release(); }

bool RtpPortPoolOpen(unsigned short first, unsigned short count) {
  clBlocker hold(&RtpGlobalLock());
  ProcessPool& p = Process();
  if (p.pool) return true;
  auto pool = std::make_unique<_tPool>();
  if (!pool->Init(first, count)) return false;
  p.pool = std::move(pool);
  return true;
}

void RtpPortPoolClose() {
  clBlocker hold(&RtpGlobalLock());
  // The count belongs to this handle on the pool; the next open counts afresh.
  Process().pool.reset();
  Process().inUse = 0;
}

bool RtpPortPoolIsOpen() {
  clBlocker hold(&RtpGlobalLock());
  return Process().pool != nullptr;
}

unsigned short RtpPortAllocate() {
  clBlocker hold(&RtpGlobalLock());
  ProcessPool& p = Process();
  if (!p.pool) {
    RtpErrorSet(RTP_ERR_NOT_OPEN);
    return 0;
  }
  unsigned short port = p.pool->Take();
  if (port) {
    cltrace(RTP_TRACE_INFO, "RtpPortAllocate: port # %d allocated.", port);
    ++p.inUse;
  } else if (p.pool->Failure() != 0) {
    cltrace(RTP_TRACE_WARNING, "RtpPortAllocate: the pool cannot be used (%d)", p.pool->Failure());
    RtpErrorSet(p.pool->Failure());
  } else {
    cltrace(RTP_TRACE_INFO, "RtpPortAllocate: can not allocate port");
    RtpErrorSet(RTP_ERR_NO_PORT);
  }
  return port;
}

void RtpPortGiveBack(unsigned port) {
  clBlocker hold(&RtpGlobalLock());
  ProcessPool& p = Process();
  if (!p.pool || port > 0xFFFF || !p.pool->Contains(port)) return;
  // Only a port the pool took back counts: a second give-back of the same
  // port changes neither the pool nor the count.
  if (p.pool->Put(static_cast<unsigned short>(port))) --p.inUse;
}

unsigned short RtpPortAtIndex(unsigned index) {
  clBlocker hold(&RtpGlobalLock());
  ProcessPool& p = Process();
  if (!p.pool || index >= p.pool->Count()) return 0;
  return p.pool->GetAt(static_cast<unsigned short>(index));
}

unsigned short RtpPoolFirstPort() {
  clBlocker hold(&RtpGlobalLock());
  return Process().pool ? Process().pool->First() : 0;
}

unsigned short RtpPortsCount() {
  clBlocker hold(&RtpGlobalLock());
  if (!Process().pool) {
    RtpErrorSet(RTP_ERR_NOT_OPEN);
    return 0;
  }
  return Process().pool->Count();
}

unsigned short RtpPoolInUse() {
  clBlocker hold(&RtpGlobalLock());
  return Process().inUse;
}

int RtpPoolSizeFromRegistry(HKEY root, const char* path, unsigned short* first, unsigned short* count) {
  DWORD start = 0, end = 0, number = 0;
  if (!RtpRegReadDword(root, path, "UDPPortRangeStart", &start)) return RtpErrorSet(RTP_ERR_REGISTRY);
  unsigned long pairs = 0;
  if (RtpRegReadDword(root, path, "UDPPortRangeEnd", &end)) {
    pairs = end >= start ? (static_cast<unsigned long>(end) - start + 1) >> 1 : 0;
  } else if (RtpRegReadDword(root, path, "RTPPortsNmb", &number)) {
    pairs = number;
  }
  if (start == 0 || start > 65535 || pairs == 0) return RtpErrorSet(RTP_ERR_REGISTRY);
  unsigned even = start & ~1u;
  pairs = FitCount(even, pairs > 0xFFFF ? 0xFFFF : static_cast<unsigned>(pairs));
  if (pairs == 0) return RtpErrorSet(RTP_ERR_REGISTRY);
  if (first) *first = static_cast<unsigned short>(start);
  if (count) *count = static_cast<unsigned short>(pairs);
  RtpErrorSet(0);
  return 0;
}
