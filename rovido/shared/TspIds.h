#pragma once
// The per-channel media records in named shared memory: slot 0 is a header
// (word 1: the number of slots, header included), each further 680-byte slot
// holds one channel's record, found by its 32-bit channel id.
#include <cstddef>
#include <cstdint>

#include "platform/shm/SharedSegment.h"
#include "rovido/base/Export.h"
#include "rovido/base/locks/Mutex.h"
#include "rovido/records/MediaParams.h"
#include "rovido/records/RtpAddrInfo.h"

#pragma pack(push, 1)
// One address with its direction's settings (208 bytes).
struct sTspIdAddrBlock {
  uint16_t wFamily;  // 2 IPv4, 23 IPv6, 0 not set
  uint8_t reserved1[6];
  uint8_t addr[128];  // socket address, port and address in network order
  sRTPInfo2 srtp;
  uint32_t dwDscp;
  RTPSIL sil;
  uint32_t dwPcktMs;
  uint32_t reserved2;
};

// One channel's record (680 bytes).
struct sTspIdRecord {
  uint32_t dwSize;    // 680
  uint32_t dwLineId;  // 0xFFFFFFFF: free
  uint32_t dwOwnerPid;  // the registering process: its records go when it has died
  uint8_t reserved1[4];
  sTspIdAddrBlock rcvOn;
  sTspIdAddrBlock sendFrom;
  sTspIdAddrBlock sendTo;
  uint8_t wfxApp[18];  // packed WAVEFORMATEX
  uint8_t wfxNwk[18];
  uint32_t reserved2;
};
#pragma pack(pop)

static_assert(sizeof(sTspIdAddrBlock) == 208);
static_assert(offsetof(sTspIdAddrBlock, addr) == 8 && offsetof(sTspIdAddrBlock, srtp) == 136 &&
              offsetof(sTspIdAddrBlock, dwDscp) == 176 && offsetof(sTspIdAddrBlock, sil) == 180 &&
              offsetof(sTspIdAddrBlock, dwPcktMs) == 200);
static_assert(sizeof(sTspIdRecord) == 680);
static_assert(offsetof(sTspIdRecord, rcvOn) == 16 && offsetof(sTspIdRecord, sendFrom) == 224 &&
              offsetof(sTspIdRecord, sendTo) == 432 && offsetof(sTspIdRecord, wfxApp) == 640 &&
              offsetof(sTspIdRecord, wfxNwk) == 658);

inline constexpr uint32_t kTspIdFree = 0xFFFFFFFFu;
inline constexpr uint32_t kTspIdRecordBytes = 680;

// Parts of a block that TspIdBlockToAddr converts.
enum : unsigned {
  TSPID_BLOCK_ADDR = 0x01,
  TSPID_BLOCK_DSCP = 0x02,
  TSPID_BLOCK_SIL = 0x04,
  TSPID_BLOCK_SRTP = 0x08,
  TSPID_BLOCK_PCKT = 0x10,
  TSPID_BLOCK_ALL = 0x1F,
};

// True when the block holds a port (neither 0 nor 0xFFFF).
ROVIDO_API bool TspIdBlockHasPort(const sTspIdAddrBlock& block);
ROVIDO_API uint16_t TspIdBlockPort(const sTspIdAddrBlock& block);
// Fills out from the block's parts named by flags; nothing for a null out.
ROVIDO_API void TspIdBlockToAddr(const sTspIdAddrBlock& block, sRTPAddrInfo* out, unsigned flags);
// Wipes the block's SRTP key material (the direction's media stopped).
ROVIDO_API void TspIdWipeBlockKeys(sTspIdAddrBlock& block);

// The mutex of all records, shared by every process ("Global\RovIdoraryTspIdMtx").
ROVIDO_API clMutex& TspIdRecordMutex();
// Closes the record mutexes: the library's unload, when no lock is held.
void TspIdRecordMutexRelease();
// How long a records operation waits for that mutex before it reports failure.
inline constexpr unsigned kTspIdLockBoundMs = 2000;

class ROVIDO_API _clTspIds {
 public:
  // Opens the records, or makes lines free records when no process holds
  // them. An adopted record whose registering process has died is freed
  // (keys wiped). On failure the thread's last error is set and IsValid() is
  // false. The last holder to go removes the records and their mutex's name.
  explicit _clTspIds(unsigned short lines);
  virtual ~_clTspIds();
  _clTspIds(const _clTspIds&) = delete;
  _clTspIds& operator=(const _clTspIds&) = delete;

  bool IsValid() const { return view_ != nullptr; }
  // Slots in the mapping, header included.
  unsigned SlotCount() const { return slots_; }

  // Each returns 0 or an error code; the record mutex is held inside each.
  int FindIdx(unsigned long id, unsigned* index);
  int GetAtIdx(unsigned index, void* out);
  int SetAtIdx(unsigned index, const void* in);
  int SetIdAtIdx(unsigned index, unsigned long id);
  void _SetFreeAtIdx(unsigned index);
  void _SetFreeAll();
  // Registers id (0xFFFFFFFF: one is made up) in the first free record;
  // out receives the slot. 18101 id present, 18102 no free record, 18003 an
  // id that could be mistaken for an error code (16000 to 18999).
  int Register(unsigned long id, unsigned* out, unsigned long* madeId = nullptr);
  // Frees id's record, wiping everything in it (keys included).
  int FreeById(unsigned long id);

 private:
  void Open(unsigned short lines);
  void FreeRecordsOfDeadProcesses();
  // Mapped and not shrunk by another process since.
  bool Usable() const { return view_ != nullptr && segment_.Intact(); }
  sTspIdRecord* Slot(unsigned index) const;
  bool IdInUse(uint32_t id) const;

  halvo::shm::SharedSegment segment_;
  uint8_t* view_ = nullptr;
  unsigned slots_ = 0;
  uint32_t idCounter_ = 0;
};

// Holds the record mutex for a scope; Held() is false when it cannot be had
// within its bound, and the caller then refuses the operation (the refusal
// is traced once, with what to check).
class ROVIDO_API TspIdLock {
 public:
  TspIdLock() : mutex_(&TspIdRecordMutex()), depth_(mutex_->TryToLock(kTspIdLockBoundMs)) {
    if (depth_ <= 0) ReportNotHad();
  }
  ~TspIdLock() {
    if (depth_ > 0) mutex_->Unlock();
  }
  TspIdLock(const TspIdLock&) = delete;
  TspIdLock& operator=(const TspIdLock&) = delete;
  bool Held() const { return depth_ > 0; }
  // What an operation under this lock reports before it starts: 0 when the
  // lock is held and the records are open, TSP_ERR_RECORDS_BUSY when the lock
  // was not had, TSP_ERR_NOT_INITIALIZED when the records are not open.
  int Refusal(bool recordsOpen) const;

 private:
  static void ReportNotHad();

  clMutex* mutex_;  // the one locked, even if the records get a new one meanwhile
  int depth_;
};
