#pragma once
// The pool of even RTP ports that every process using the media library
// takes its local ports from, kept in named shared memory:
//   offset 0: first port (16 bits), 2: count, 4: count 16-bit entries,
// the free ports packed at the front in hand-out order, 0 marking an empty
// entry. The odd port above each entry belongs to it.
#include <cstdint>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/shm/SharedSegment.h"
#include "rovido/base/Export.h"
#include "rovido/base/locks/Mutex.h"

class ROVIDO_API _tPool {
 public:
  // Creates or opens the pool mutex; no mapping yet.
  _tPool();
  virtual ~_tPool();
  _tPool(const _tPool&) = delete;
  _tPool& operator=(const _tPool&) = delete;

  // Opens the pool, or makes it with first (rounded down to even) and count
  // ports when no process holds it. An adopted pool keeps its own first
  // port and count.
  bool Init(unsigned short first, unsigned short count);
  // Removes and returns the first free port; 0 when none is free or the
  // pool cannot be used (then Failure() says why). A port is handed out only
  // when it is a port of the pool listed once: what another process left in
  // the shared list is not trusted.
  unsigned short Take();
  // Entry index; 0 past the end or without a pool.
  unsigned short GetAt(unsigned short index);
  // Lists a port of the pool as free again: the entry's position counted
  // from 1, or 0 for a port outside the pool or one already free. A port
  // whose give-back cannot have the lock in time is not lost: it is kept
  // owed and listed by the next operation that has the lock (kOwed).
  unsigned short Put(unsigned short port);
  static constexpr unsigned short kOwed = 0xFFFF;

  unsigned short First() const { return first_; }
  unsigned short Count() const { return count_; }
  unsigned short Step() const { return step_; }
  bool Contains(unsigned port) const { return count_ && port >= first_ && port < first_ + 2u * count_; }
  // The Windows error of the last operation that could not use the pool
  // (lock not had in time, segment shrunk, a pool that lost its name not
  // known to be let go by all); 0 when it could.
  int Failure() const { return failure_; }

  // How long an operation waits for the pool lock. What it guards takes
  // microseconds: a holder that keeps it longer is hung, or the lock word is
  // not what a live holder left.
  static constexpr unsigned kLockBoundMs = 2000;

 private:
  struct Locked;
  // Holds the pool mutex; false when it cannot be had. A dead holder's
  // half-done change is repaired before use.
  bool Acquire();
  void Repair();
  unsigned short PutLocked(unsigned short port);
  // Under the lock: lists the ports whose give-back could not have it.
  void SettleOwedLocked();
  bool IsPoolPort(unsigned port) const { return Contains(port) && (port - first_) % 2 == 0; }
  // True when the live pool recorded with the mutex is another one than ours.
  bool AnotherPoolLives();
  uint16_t Entry(unsigned index) const;
  void SetEntry(unsigned index, uint16_t port);

  clMutex m_m;
  halvo::shm::SharedSegment segment_;
  uint8_t* view_ = nullptr;
  unsigned short first_ = 0;
  unsigned short count_ = 0;
  unsigned short step_ = 0;
  int failure_ = 0;
  std::vector<uint16_t> owed_;
};

// The process's side, under the global library lock.
// Makes this process's handle on the pool (the library's open); false on failure.
ROVIDO_API bool RtpPortPoolOpen(unsigned short first, unsigned short count);
// Drops it (the library's close).
ROVIDO_API void RtpPortPoolClose();
// Frees the process's pool record: the library's unload, after its close.
void RtpPortPoolRelease();
ROVIDO_API bool RtpPortPoolIsOpen();
// A free port of the pool, or 0 with 16002 (no pool) or 16402 (none free).
ROVIDO_API unsigned short RtpPortAllocate();
// Gives a port back; ports outside the pool are ignored.
ROVIDO_API void RtpPortGiveBack(unsigned port);
ROVIDO_API unsigned short RtpPortAtIndex(unsigned index);
// First port (0 without a pool), number of ports (0 and 16002 without a
// pool), and ports this process holds.
ROVIDO_API unsigned short RtpPoolFirstPort();
ROVIDO_API unsigned short RtpPortsCount();
ROVIDO_API unsigned short RtpPoolInUse();

// Reads the pool's size from the library's registry key: "UDPPortRangeStart"
// and "UDPPortRangeEnd" (pairs in the range) or "RTPPortsNmb". 0, or 16005
// when the start is missing or the count is 0. The count is limited to what
// fits below port 65536.
ROVIDO_API int RtpPoolSizeFromRegistry(HKEY root, const char* path, unsigned short* first, unsigned short* count);

inline constexpr unsigned short kRtpDefaultFirstPort = 50004;
inline constexpr unsigned short kRtpDefaultPortCount = 200;
