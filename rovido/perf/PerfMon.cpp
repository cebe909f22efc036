#include "rovido/perf/PerfMon.h"

#include <cstring>

#include "platform/base/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/shm/SharedSegment.h"
#include "rovido/base/locks/Mutex.h"

namespace {
constexpr uint32_t kMagic = 0x46524550u;  // "PERF"
constexpr size_t kBlockHeader = 16;

struct BlockHeader {
  uint32_t magic;
  uint32_t blockSize;
  uint32_t allocations;
  uint32_t nextInstanceId;
};
static_assert(sizeof(BlockHeader) == kBlockHeader);

std::u16string NameOf(const std::string& name) {
  std::u16string wide = halvo::Utf8ToUtf16(name);
  if (wide.size() > kPerfNameChars - 1) wide.resize(kPerfNameChars - 1);
  return wide;
}

char16_t* NameIn(RovIdoPerfInstanceData* instance) {
  return reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(instance) + sizeof(RovIdoPerfInstanceData));
}

bool Registered(const char* app) {
  HKEY key = nullptr;
  std::string path = RovIdoPerfRegistryPath(app);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return false;
  DWORD type = 0, bytes = 0;
  bool found = RegQueryValueExA(key, "Map", nullptr, &type, nullptr, &bytes) == 0;
  RegCloseKey(key);
  return found;
}
}  // namespace

std::string RovIdoPerfRegistryPath(const char* appName) {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\") + appName + "\\Performance";
}

RovIdoPerfMon::RovIdoPerfMon() = default;

RovIdoPerfMon::~RovIdoPerfMon() { UnInitialize(); }

bool RovIdoPerfMon::Initialize() {
  if (data_) return true;
  if (!Registered(GetAppName())) return false;
  std::string base = std::string("Global\\ATLPERF_") + GetAppName();
  auto lock = std::make_unique<clMutex>((base + "_LOCK").c_str());
  if (!lock->IsValid() || lock->Lock() <= 0) return false;
  auto segment = std::make_unique<halvo::shm::SharedSegment>();
  bool ok = segment->Open(base + "_000", kPerfBlockBytes, kPerfBlockBytes);
  if (ok) {
    auto* header = static_cast<BlockHeader*>(segment->Data());
    if (segment->Created()) {
      header->blockSize = kPerfBlockBytes;
      header->allocations = static_cast<uint32_t>((kPerfBlockBytes - kBlockHeader) / kPerfAllocBytes);
      header->nextInstanceId = 1;
      header->magic = kMagic;
      segment->Publish();
    } else if (header->magic != kMagic || header->blockSize != kPerfBlockBytes ||
               header->allocations != (kPerfBlockBytes - kBlockHeader) / kPerfAllocBytes) {
      ok = false;  // not a block of ours: nothing is published
    }
  }
  lock->Unlock();
  if (!ok) return false;
  lock_ = std::move(lock);
  segment_ = std::move(segment);
  data_ = static_cast<uint8_t*>(segment_->Data());
  return true;
}

void RovIdoPerfMon::UnInitialize() {
  data_ = nullptr;
  segment_.reset();
  lock_.reset();
}

bool RovIdoPerfMon::Lock() { return lock_ && lock_->Lock() > 0; }
void RovIdoPerfMon::Unlock() { lock_->Unlock(); }

size_t RovIdoPerfMon::SlotCount() const { return (kPerfBlockBytes - kBlockHeader) / kPerfAllocBytes; }

RovIdoPerfInstanceData* RovIdoPerfMon::Slot(size_t index) const {
  return reinterpret_cast<RovIdoPerfInstanceData*>(data_ + kBlockHeader + index * kPerfAllocBytes);
}

RovIdoPerfInstanceData* RovIdoPerfMon::FindInstance(const std::string& name) {
  if (!data_ || !Lock()) return nullptr;
  std::u16string wide = NameOf(name);
  RovIdoPerfInstanceData* found = nullptr;
  for (size_t i = 0; i < SlotCount() && !found; ++i) {
    RovIdoPerfInstanceData* s = Slot(i);
    if (s->allocSize && std::u16string(NameIn(s), halvo::Utf16Length(NameIn(s), kPerfNameChars - 1)) == wide)
      found = s;
  }
  Unlock();
  return found;
}

RovIdoPerfInstanceData* RovIdoPerfMon::CreateInstance(uint32_t categoryId, const std::string& name) {
  if (!data_ || !Lock()) return nullptr;
  std::u16string wide = NameOf(name);
  RovIdoPerfInstanceData* result = nullptr;
  RovIdoPerfInstanceData* free = nullptr;
  for (size_t i = 0; i < SlotCount() && !result; ++i) {
    RovIdoPerfInstanceData* s = Slot(i);
    if (!s->allocSize) {
      if (!free) free = s;
      continue;
    }
    // Names from the block are read only within their allocation.
    std::u16string_view held(NameIn(s), halvo::Utf16Length(NameIn(s), kPerfNameChars - 1));
    if (s->categoryId == categoryId && held == wide) {
      ++s->refCount;
      result = s;
    }
  }
  if (!result && free) {
    auto* header = reinterpret_cast<BlockHeader*>(data_);
    std::memset(free, 0, kPerfAllocBytes);
    free->categoryId = categoryId;
    free->instanceId = header->nextInstanceId++;
    free->refCount = 1;
    free->nameOffset = sizeof(RovIdoPerfInstanceData);
    std::memcpy(NameIn(free), wide.c_str(), (wide.size() + 1) * 2);
    RovIdoPerfSet(&free->allocSize, kPerfAllocBytes);
    result = free;
  }
  Unlock();
  return result;
}

bool RovIdoPerfMon::ReleaseInstance(RovIdoPerfInstanceData* instance) {
  if (!data_ || !instance) return false;
  auto* at = reinterpret_cast<uint8_t*>(instance);
  if (at < data_ + kBlockHeader || at >= data_ + kBlockHeader + SlotCount() * kPerfAllocBytes ||
      (at - data_ - kBlockHeader) % kPerfAllocBytes != 0)
    return false;
  if (!Lock()) return false;
  bool ok = instance->allocSize != 0;
  if (ok && --instance->refCount == 0) std::memset(instance, 0, kPerfAllocBytes);
  Unlock();
  return ok;
}
