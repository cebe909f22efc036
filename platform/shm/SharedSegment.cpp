#include "platform/shm/SharedSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/shm/ShmName.h"

namespace halvo::shm {
namespace {
// Open-file-description locks over the whole segment: held per open file,
// converted atomically between shared and exclusive, dropped by the kernel
// when a holder dies.
bool LockWhole(int fd, short type, bool wait) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A shared lock that waits at most kCreatorWaitMs: a creator that never
// publishes (hung, or lying) must not hang every later opener.
bool SharedLockBounded(int fd) {
  const struct timespec pause{0, 1000000L};
  struct timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (LockWhole(fd, F_RDLCK, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waitedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (waitedMs >= SharedSegment::kCreatorWaitMs) {
      errno = ETIMEDOUT;
      return false;
    }
    nanosleep(&pause, nullptr);
  }
}

// True when the name still refers to the file open as fd.
bool NameRefersTo(const std::string& name, int fd) {
  int other = shm_open(name.c_str(), O_RDONLY, 0);
  if (other < 0) return false;
  struct stat a{}, b{};
  bool same = fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  close(other);
  return same;
}
}  // namespace

SharedSegment::~SharedSegment() { Close(); }

bool SharedSegment::Open(const std::string& name, size_t size, size_t minSize) {
  Close();
  if (size == 0 || minSize > size) {
    errno = EINVAL;
    return false;
  }
  posixName_ = shm::PosixName(name);
  // A name removed or re-made by another process between our open and our lock is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool retry = false;
    if (OpenOnce(size, minSize, &retry)) return true;
    if (!retry) return false;
  }
  errno = EAGAIN;
  return false;
}

bool SharedSegment::OpenOnce(size_t size, size_t minSize, bool* retry) {
  fd_ = shm_open(posixName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st{};
  if (fstat(fd_, &st) != 0) {
    return Fail(false, errno);
  }
  // A creating process's umask may have taken the owner's own bits away.
  if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0600 && (st.st_mode & 077) == 0) {
    if (fchmod(fd_, 0600) != 0) return Fail(false, errno);
    st.st_mode = (st.st_mode & ~0777u) | 0600;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return Fail(false, EACCES);
  }
  // Held by others: wait out a creator that is still filling it in, or a last
  // holder that is removing it; then see whether anyone else still holds it.
  bool exclusive = LockWhole(fd_, F_WRLCK, false);
  if (!exclusive) {
    if (!SharedLockBounded(fd_)) {
      return Fail(false, errno);
    }
    exclusive = LockWhole(fd_, F_WRLCK, false);
  }
  exclusive_ = exclusive;
  if (!NameRefersTo(posixName_, fd_)) {
    Release(false);
    *retry = true;
    return false;
  }
  if (exclusive) {
    // No other holder: whatever is there belongs to no living process.
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0 || !Map(size)) {
      return Fail(true, errno);
    }
    created_ = true;
    return true;
  }
  if (fstat(fd_, &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) < minSize) {
    return Fail(false, EPROTO);
  }
  if (!Map(static_cast<size_t>(st.st_size))) {
    return Fail(false, errno);
  }
  created_ = false;
  return true;
}

bool SharedSegment::Fail(bool removeName, int error) {
  Release(removeName);
  errno = error;
  return false;
}

bool SharedSegment::Map(size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (data == MAP_FAILED) return false;
  data_ = data;
  size_ = size;
  return true;
}

void SharedSegment::Publish() {
  if (fd_ >= 0 && exclusive_) {
    LockWhole(fd_, F_RDLCK, false);
    exclusive_ = false;
  }
}

bool SharedSegment::Close() {
  if (fd_ < 0) return false;
  bool last = exclusive_ || LockWhole(fd_, F_WRLCK, false);
  bool remove = last && NameRefersTo(posixName_, fd_);
  Release(remove);
  return remove;
}

bool SharedSegment::Intact() const {
  struct stat st{};
  return fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_size >= 0 && static_cast<size_t>(st.st_size) >= size_;
}

bool SharedSegment::NameIsOurs() const { return fd_ >= 0 && NameRefersTo(posixName_, fd_); }

void SharedSegment::RemoveName() {
  if (NameIsOurs()) shm_unlink(posixName_.c_str());
}

bool SharedSegment::Identity(uint64_t* device, uint64_t* inode) const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

namespace {
// The whole lock table as text, asked for in pieces of at most chunk bytes;
// false when it cannot be read.
bool ReadLockTable(std::string* table, size_t chunk) {
  table->clear();
  int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    if (table->size() < used + chunk) table->resize(used + chunk);
    ssize_t got = read(fd, table->data() + used, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      table->resize(used);
      close(fd);
      return got == 0;
    }
    used += static_cast<size_t>(got);
  }
}

// Lines such as "1: OFDLCK ADVISORY  READ -1 00:1b:2 0 EOF", or with "->"
// after the number for a waiter: the file is the fifth field after the kind,
// as major:minor:inode with the device numbers in hex.
bool TableHolds(const std::string& table, uint64_t device, uint64_t inode) {
  std::string line;
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    line.assign(table, at, end - at);
    at = end + 1;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if ((std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %x:%x:%llu", &major, &minor, &ino) == 3 ||
         std::sscanf(line.c_str(), "%*s -> %*s %*s %*s %*s %x:%x:%llu", &major, &minor, &ino) == 3) &&
        major == ::major(device) && minor == ::minor(device) && ino == inode)
      return true;
  }
  return false;
}
}  // namespace

bool SegmentStillHeld(uint64_t device, uint64_t inode) {
  // The kernel hands the table out a page per read and, for each read, finds
  // its place again by counting entries: locks taken or dropped between two
  // reads make entries show twice or not at all. A lock seen is held; a lock
  // missing is believed only from two whole reads, one straight after the
  // other, that came out the same. They are read in pieces of different
  // sizes, so that the kernel walks the table again at different places: a
  // holder taking and dropping locks in step with our reads cannot hide the
  // same entries from both. Others take locks in bursts: after a pair that
  // differs, a pause doubling from 2 ms lets a burst end (about a second
  // in all).
  constexpr int kPairs = 10;
  constexpr size_t kFirstPiece = 64 * 1024, kSecondPiece = 1000;
  long pauseMs = 2;
  std::string first, second;
  for (int pair = 0; pair < kPairs; ++pair) {
    if (pair > 0) {
      const struct timespec pause{pauseMs / 1000, (pauseMs % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
      pauseMs *= 2;
    }
    if (!ReadLockTable(&first, kFirstPiece)) return false;
    if (TableHolds(first, device, inode)) return true;
    if (!ReadLockTable(&second, kSecondPiece)) return false;
    if (TableHolds(second, device, inode)) return true;
    if (first == second) return false;
  }
  return true;
}

void SharedSegment::Release(bool removeName) {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (removeName) shm_unlink(posixName_.c_str());
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  exclusive_ = false;
  created_ = false;
}

}  // namespace halvo::shm
