#pragma once
// Maps from pointer-sized keys to pointer-sized values, ordered by the key's
// number, and their locked wrappers. A pair whose value is null counts as absent.
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "rovido/base/Export.h"
#include "rovido/base/locks/ThreadSync.h"

class ROVIDO_API _clMapPvoid2Pvoid {
 public:
  virtual ~_clMapPvoid2Pvoid() = default;
  void* Get(void* key) const;
  // False when key holds a non-null value already.
  bool Set(void* key, void* value);
  // The removed value; null (and the pair left in place) when it was null or absent.
  void* Remove(void* key);
  // Removes the smallest key's pair and returns its value.
  void* RemoveFirst();
  int Size() const { return static_cast<int>(pairs_.size()); }
  void Clear() {
    pairs_.clear();
    index_.clear();
    dense_.clear();
  }

 private:
  void Index(uintptr_t key, void* value);
  void Unindex(uintptr_t key);

  // Keys below this are indexed by position: handles are counted from 1.
  static constexpr uintptr_t kDenseKeys = uintptr_t{1} << 16;
  std::map<uintptr_t, void*> pairs_;
  // The same pairs for look-ups: every call on a stream looks its handle up,
  // and a tree of thousands of handles is a walk of cache misses. Small keys
  // by position (one read), the others by hash.
  std::vector<void*> dense_;
  std::unordered_map<uintptr_t, void*> index_;
};

class ROVIDO_API _clRtpObjMap {
 public:
  _clRtpObjMap() = default;
  virtual ~_clRtpObjMap() = default;
  _clRtpObjMap(const _clRtpObjMap&) = delete;
  _clRtpObjMap& operator=(const _clRtpObjMap&) = delete;

  virtual void* RemoveFirst();
  virtual void* Get(void* key);
  // Returns key; null, changing nothing, for a null key or one already present.
  virtual void* Set(void* key, void* value);
  virtual void* Remove(void* key);
  // Not locked: callers hold Lock() around them.
  virtual int Size();
  virtual void Clear();

  clThreadSync& Lock() { return lock_; }

 protected:
  clThreadSync lock_;
  _clMapPvoid2Pvoid map_;
};

// A two-way map: value to key besides key to value.
class ROVIDO_API _clRtpObjMap2 : public _clRtpObjMap {
 public:
  // The forward value of x, or else the key whose value is x.
  void* Get(void* x) override;
  // Non-null only when both directions were stored.
  void* Set(void* key, void* value) override;
  // Removes x as a key and as a value, with their counterparts; non-null when anything went.
  void* Remove(void* x) override;
  int Size() override;
  void Clear() override;

 private:
  _clMapPvoid2Pvoid reverse_;
};
