#pragma once
// A named shared-memory segment that lives while any process holds it open.
//
// Every holder keeps a shared lock on the segment; the last one to close it
// (the only one that can turn that into an exclusive lock) removes the name,
// so the next open makes it anew. A segment left behind by processes that
// died is found without holders and made anew as well. Segments are created
// mode 0600 and adopted only when they belong to the caller's user, so no
// other user can read them or plant one of his own.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvo::shm {

class SharedSegment {
 public:
  SharedSegment() = default;
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  // Opens or makes the segment of the Windows-style name. A new segment is
  // size bytes of zeros and is returned held exclusively: the caller fills it
  // and then calls Publish(), until which other openers wait. An existing one
  // is adopted as it is when it has at least minSize bytes (its size is then
  // Size()). False with errno set on failure (EACCES for a segment of another
  // user or with group/other access, EPROTO for one that is too small).
  bool Open(const std::string& name, size_t size, size_t minSize);
  // Lets other processes adopt a segment this process created.
  void Publish();
  // Unmaps; the last holder removes the name. True when this call removed it.
  bool Close();

  // True while the segment still has the bytes this holder mapped: another
  // process of the same user can shrink it, and touching a page past its end
  // kills the toucher. Checked before each access that could reach that far.
  bool Intact() const;
  // True while the name still refers to this segment (nobody removed or
  // replaced it).
  bool NameIsOurs() const;
  // Removes the name when it still refers to this segment.
  void RemoveName();
  // The segment's file identity; false when not open.
  bool Identity(uint64_t* device, uint64_t* inode) const;

  bool IsOpen() const { return data_ != nullptr; }
  bool Created() const { return created_; }
  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& PosixName() const { return posixName_; }

  // How long an opener waits for a creator still filling the segment in.
  static constexpr int kCreatorWaitMs = 5000;

 private:
  bool OpenOnce(size_t size, size_t minSize, bool* retry);
  bool Map(size_t size);
  // Lets go of everything and leaves error as errno; false.
  bool Fail(bool removeName, int error);
  void Release(bool removeName);

  std::string posixName_;
  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
  bool exclusive_ = false;
};

// True while some process still holds the segment of that identity open
// (its holder lock is in the kernel's lock table), even after its name was
// removed. The table is not read in one piece when it is long, so locks taken
// or dropped by others meanwhile can hide an entry: a lock found in any read
// means held; not held is answered only when two whole reads, one straight
// after the other, came out the same without the lock. Pairs that differ are
// followed by a pause doubling from 2 ms; when the table does not settle
// within 10 pairs (20 reads, about a second), the answer is held: a caller
// then refuses to make a second segment rather than risk one beside a live
// one. False also when the table cannot be read.
bool SegmentStillHeld(uint64_t device, uint64_t inode);

}  // namespace halvo::shm
