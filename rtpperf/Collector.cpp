#include "rtpperf/Collector.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/Utf.h"
#include "platform/shm/ShmName.h"

namespace halvo::rtpperf {
namespace {
// The publisher's block: a 16-byte header (magic "PERF", block size,
// allocation count, next instance id) and fixed allocations of the 56-byte
// instance record followed by 64 UTF-16 name characters.
constexpr uint32_t kMagic = 0x46524550u;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kBlockBytes = 65536;
constexpr size_t kNameChars = 64;
constexpr size_t kAllocBytes = 56 + 2 * kNameChars;

uint32_t Word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::string BlockName() { return std::string("Global\\ATLPERF_") + kAppName + "_000"; }
}  // namespace

bool ParseBlock(const uint8_t* data, size_t size, std::vector<InstanceSample>* out) {
  if (size < kHeaderBytes || Word(data) != kMagic) return false;
  const uint32_t blockSize = Word(data + 4), allocations = Word(data + 8);
  if (blockSize > size || blockSize < kHeaderBytes || allocations > (blockSize - kHeaderBytes) / kAllocBytes)
    return false;
  for (uint32_t i = 0; i < allocations; ++i) {
    const uint8_t* a = data + kHeaderBytes + size_t(i) * kAllocBytes;
    const uint32_t allocSize = Word(a), categoryId = Word(a + 4), nameOffset = Word(a + 16);
    // Free allocations are zero; anything but a whole record of category 0
    // with its name where it belongs is skipped.
    if (allocSize != kAllocBytes || categoryId != kCategory.id || nameOffset != 56) continue;
    InstanceSample sample;
    sample.instanceId = Word(a + 8);
    std::u16string name;
    for (size_t c = 0; c + 1 < kNameChars; ++c) {
      const char16_t ch = static_cast<char16_t>(a[56 + 2 * c] | a[57 + 2 * c] << 8);
      if (ch == 0) break;
      name.push_back(ch);
    }
    sample.name = halvo::Utf16ToUtf8(name);
    for (size_t k = 0; k < kCounters.size(); ++k) sample.values[k] = Word(a + kCounters[k].offset);
    out->push_back(std::move(sample));
  }
  return true;
}

BlockReader::~BlockReader() { Close(); }

BlockReader::Status BlockReader::Open() {
  if (data_) return Status::Ok;
  const std::string name = halvo::shm::PosixName(BlockName());
  int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return errno == ENOENT ? Status::NotPublished : Status::Refused;
  struct stat st{};
  Status status = Status::Ok;
  if (fstat(fd, &st) != 0) {
    status = Status::Damaged;
  } else if ((st.st_uid != geteuid() && geteuid() != 0) || (st.st_mode & 022) != 0) {
    // Written by another user, or writable by others: not the publisher's.
    status = Status::Refused;
  } else if (st.st_size < static_cast<off_t>(kBlockBytes)) {
    status = Status::Damaged;
  }
  const void* data = status == Status::Ok ? mmap(nullptr, kBlockBytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (status == Status::Ok && data == MAP_FAILED) status = Status::Damaged;
  if (status != Status::Ok) {
    close(fd);
    return status;
  }
  fd_ = fd;
  data_ = data;
  size_ = kBlockBytes;
  return Status::Ok;
}

BlockReader::Status BlockReader::Collect(std::vector<InstanceSample>* out) {
  out->clear();
  // A block whose name went (its last publisher left) or now names another
  // block is not read again: its instances belong to no living publisher.
  if (data_ && !NameIsCurrent()) Close();
  Status status = Open();
  if (status != Status::Ok) return status;
  // A publisher can shrink the file under the mapping: look before reading,
  // then read the whole block at once into our own copy.
  struct stat st{};
  if (fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(size_)) {
    Close();
    return Status::Damaged;
  }
  std::vector<uint8_t> copy(size_);
  const auto* words = static_cast<const uint32_t*>(data_);
  for (size_t i = 0; i < size_ / 4; ++i) {
    const uint32_t w = std::atomic_ref<const uint32_t>(words[i]).load(std::memory_order_relaxed);
    std::memcpy(copy.data() + 4 * i, &w, 4);
  }
  return ParseBlock(copy.data(), copy.size(), out) ? Status::Ok : Status::Damaged;
}

bool BlockReader::NameIsCurrent() const {
  int fd = shm_open(halvo::shm::PosixName(BlockName()).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  struct stat named{}, mapped{};
  const bool same = fstat(fd, &named) == 0 && fstat(fd_, &mapped) == 0 && named.st_dev == mapped.st_dev &&
                    named.st_ino == mapped.st_ino;
  close(fd);
  return same;
}

void BlockReader::Close() {
  if (data_) munmap(const_cast<void*>(data_), size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

const char* StatusText(BlockReader::Status status) {
  switch (status) {
    case BlockReader::Status::Ok:
      return "ok";
    case BlockReader::Status::NotPublished:
      return "no process publishes RTP counters now";
    case BlockReader::Status::Refused:
      return "the counter block belongs to another user or others may write it; not read";
    case BlockReader::Status::Damaged:
      return "the counter block is not one the media library wrote";
  }
  return "unknown";
}

}  // namespace halvo::rtpperf
