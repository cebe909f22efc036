#include "rovido/base/handles/ObjMap.h"

namespace {
uintptr_t Key(void* key) { return reinterpret_cast<uintptr_t>(key); }
}  // namespace

void* _clMapPvoid2Pvoid::Get(void* key) const {
  const uintptr_t k = Key(key);
  if (k < kDenseKeys) return k < dense_.size() ? dense_[k] : nullptr;
  auto it = index_.find(k);
  return it == index_.end() ? nullptr : it->second;
}

void _clMapPvoid2Pvoid::Index(uintptr_t key, void* value) {
  if (key >= kDenseKeys) {
    index_[key] = value;
    return;
  }
  if (key >= dense_.size()) {
    size_t size = dense_.size() < 64 ? 64 : dense_.size() * 2;
    while (size <= key) size *= 2;
    dense_.resize(size < kDenseKeys ? size : kDenseKeys, nullptr);
  }
  dense_[key] = value;
}

void _clMapPvoid2Pvoid::Unindex(uintptr_t key) {
  if (key >= kDenseKeys) index_.erase(key);
  else if (key < dense_.size()) dense_[key] = nullptr;
}

bool _clMapPvoid2Pvoid::Set(void* key, void* value) {
  auto [it, inserted] = pairs_.emplace(Key(key), value);
  if (!inserted) {
    if (it->second) return false;
    it->second = value;
  }
  Index(Key(key), value);
  return true;
}

void* _clMapPvoid2Pvoid::Remove(void* key) {
  auto it = pairs_.find(Key(key));
  if (it == pairs_.end() || !it->second) return nullptr;
  void* value = it->second;
  pairs_.erase(it);
  Unindex(Key(key));
  return value;
}

void* _clMapPvoid2Pvoid::RemoveFirst() {
  if (pairs_.empty()) return nullptr;
  void* value = pairs_.begin()->second;
  Unindex(pairs_.begin()->first);
  pairs_.erase(pairs_.begin());
  return value;
}

void* _clRtpObjMap::RemoveFirst() {
  clBlocker hold(&lock_);
  return map_.RemoveFirst();
}

void* _clRtpObjMap::Get(void* key) {
  if (!key) return nullptr;
  clBlocker hold(&lock_);
  return map_.Get(key);
}

void* _clRtpObjMap::Set(void* key, void* value) {
  if (!key) return nullptr;
  clBlocker hold(&lock_);
  return map_.Set(key, value) ? key : nullptr;
}

void* _clRtpObjMap::Remove(void* key) {
  if (!key) return nullptr;
  clBlocker hold(&lock_);
  return map_.Remove(key);
}

int _clRtpObjMap::Size() { return map_.Size(); }

void _clRtpObjMap::Clear() { map_.Clear(); }

void* _clRtpObjMap2::Get(void* x) {
  if (!x) return nullptr;
  clBlocker hold(&lock_);
  if (void* value = map_.Get(x)) return value;
  return reverse_.Get(x);
}

void* _clRtpObjMap2::Set(void* key, void* value) {
  if (!key) return nullptr;
  clBlocker hold(&lock_);
  bool forward = map_.Set(key, value);
  bool backward = value && reverse_.Set(value, key);
  return forward && backward ? key : nullptr;
}

void* _clRtpObjMap2::Remove(void* x) {
  if (!x) return nullptr;
  clBlocker hold(&lock_);
  bool removed = false;
  if (void* value = map_.Remove(x)) {
    reverse_.Remove(value);
    removed = true;
  }
  if (void* key = reverse_.Remove(x)) {
    map_.Remove(key);
    removed = true;
  }
  return removed ? x : nullptr;
}

int _clRtpObjMap2::Size() {
  clBlocker hold(&lock_);
  return map_.Size();
}

void _clRtpObjMap2::Clear() {
  clBlocker hold(&lock_);
  map_.Clear();
  reverse_.Clear();
}
