#pragma once
// Reference-counted interfaces: plain C++ classes of pure virtual operations,
// found on an object by interface id. Every pointer handed out by
// QueryInterface or a creation call carries one reference that its receiver
// releases.
#include <atomic>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/Hresult.h"


inline constexpr IID IID_IUnknown = {0x3DE3329B, 0xBB0F, 0x435F, {0xBE, 0xE4, 0x38, 0x1B, 0x07, 0xA8, 0x46, 0xE3}};
inline constexpr IID IID_IClassFactory = {0x980E6CC0, 0xE586, 0x40B7, {0x91, 0x1F, 0x29, 0x01, 0xE1, 0xCB, 0x2C, 0x84}};

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release, never delete
};

struct IClassFactory : IUnknown {
  // outer: aggregation, which no class here supports (CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  // Keeps the module that serves the factory loaded while locked.
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

namespace halvo::com {

// Owns one reference on an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out parameter: releases what is held first.
  void** ReleaseAndGetAddressOf() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  // The same, typed, for calls that hand out the interface itself.
  T** Put() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The interface iid of object, or null.
template <typename T>
ComPtr<T> QueryAs(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, &out)) || out == nullptr) return nullptr;
  return ComPtr<T>::Attach(static_cast<T*>(out));
}

// The count of live objects and server locks of one module: the module may
// be unloaded only while it is zero.
class ModuleLocks {
 public:
  void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  bool CanUnload() const { return count_.load(std::memory_order_acquire) == 0; }

 private:
  std::atomic<long> count_{0};
};

// A reference count that starts at one.
class RefCount {
 public:
  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the release; 0 means the object must go.
  ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace halvo::com
