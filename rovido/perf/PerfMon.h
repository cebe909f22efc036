#pragma once
// Performance counters published in named shared memory for the counter
// library to collect. One block "Global\ATLPERF_<app>_000" of fixed-size
// instance allocations, guarded by the mutex "Global\ATLPERF_<app>_LOCK":
//   block header (16 bytes): magic, block size, allocation count, next instance id;
//   each allocation (184 bytes): the 56-byte instance of category 0 and its
//   name of up to 63 UTF-16 characters.
// An instance created under a name that exists is shared (its reference
// count raised); released at reference count 0.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rovido/base/Export.h"

namespace halvo::shm {
class SharedSegment;
}
class clMutex;

// The instance record of category 0 (56 bytes), followed in its allocation by its name.
struct RovIdoPerfInstanceData {
  uint32_t allocSize;
  uint32_t categoryId;
  uint32_t instanceId;
  uint32_t refCount;
  uint32_t nameOffset;
  uint32_t Streams;
  uint32_t Connections;
  uint32_t Sessions;
  uint32_t BandwidthIn;
  uint32_t BandwidthOut;
  uint32_t BandwidthAll;
  uint32_t BytesRcvd;
  uint32_t BytesSend;
  uint32_t RtpPacketsMissed;
};
static_assert(sizeof(RovIdoPerfInstanceData) == 56);
static_assert(offsetof(RovIdoPerfInstanceData, Streams) == 20 &&
              offsetof(RovIdoPerfInstanceData, RtpPacketsMissed) == 52);

inline constexpr size_t kPerfNameChars = 64;  // 63 characters and the terminator
inline constexpr size_t kPerfAllocBytes = sizeof(RovIdoPerfInstanceData) + kPerfNameChars * 2;
inline constexpr size_t kPerfBlockBytes = 65536;

// Adds delta (which may be negative) to a counter as one atomic step; the
// collector reads the word without a lock.
inline void RovIdoPerfAdd(uint32_t* counter, int64_t delta) {
  std::atomic_ref<uint32_t>(*counter).fetch_add(static_cast<uint32_t>(delta), std::memory_order_relaxed);
}
inline void RovIdoPerfSet(uint32_t* counter, uint32_t value) {
  std::atomic_ref<uint32_t>(*counter).store(value, std::memory_order_relaxed);
}
inline uint32_t RovIdoPerfGet(const uint32_t* counter) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(counter)).load(std::memory_order_relaxed);
}

class ROVIDO_API RovIdoPerfMon {
 public:
  RovIdoPerfMon();
  virtual ~RovIdoPerfMon();
  RovIdoPerfMon(const RovIdoPerfMon&) = delete;
  RovIdoPerfMon& operator=(const RovIdoPerfMon&) = delete;

  static const char* GetAppName() { return "RovIdoPerfMon"; }
  // Needs the counter library's registration (the "Map" value of the
  // application's performance key); false without it or without the block.
  bool Initialize();
  void UnInitialize();
  bool IsInitialized() const { return data_ != nullptr; }

  // The instance of that name (UTF-8, cut to 63 characters), made or shared; null on failure.
  RovIdoPerfInstanceData* CreateInstance(uint32_t categoryId, const std::string& name);
  // Lowers its reference count and frees it at 0; false for an unknown instance.
  bool ReleaseInstance(RovIdoPerfInstanceData* instance);
  // The instance of a name, or null (for tests and the collector).
  RovIdoPerfInstanceData* FindInstance(const std::string& name);

 private:
  bool Lock();
  void Unlock();
  RovIdoPerfInstanceData* Slot(size_t index) const;
  size_t SlotCount() const;

  std::unique_ptr<clMutex> lock_;
  std::unique_ptr<halvo::shm::SharedSegment> segment_;
  uint8_t* data_ = nullptr;
};

// The registry key whose "Map" value registers an application's counters.
ROVIDO_API std::string RovIdoPerfRegistryPath(const char* appName);
