#pragma once
// Handles that the provider gives out for its lines, calls and devices, and
// the one way back from such a handle to a live object.
//
// A handle is a number drawn from one process-wide counter and never given
// out twice, so a handle of a destroyed object, a handle of another kind of
// object or a made-up value is simply not found, even when a new object was
// built at the old one's address. A lookup returns a shared owner: the object
// stays alive until the caller's reference goes, even if it is removed from
// the registry meanwhile. Lookups (every request) far outnumber additions
// and removals, so they share the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace halvo {

using LiveHandle = uintptr_t;

// The next unused handle; never 0.
LiveHandle NextLiveHandle();

template <class T>
class LiveObjectRegistry {
 public:
  // Registers the object under a fresh handle and returns the handle.
  LiveHandle Add(std::shared_ptr<T> object) {
    const LiveHandle handle = NextLiveHandle();
    std::lock_guard<std::shared_mutex> guard(m_Lock);
    m_Objects.emplace(handle, std::move(object));
    return handle;
  }

  // The live object of a handle, or null.
  std::shared_ptr<T> Find(LiveHandle handle) const {
    if (handle == 0) return nullptr;
    std::shared_lock<std::shared_mutex> guard(m_Lock);
    const auto it = m_Objects.find(handle);
    return it == m_Objects.end() ? nullptr : it->second;
  }

  // Takes the object out of the registry; later lookups of the handle find
  // nothing. Returns the object (null when the handle was not live).
  std::shared_ptr<T> Remove(LiveHandle handle) {
    std::lock_guard<std::shared_mutex> guard(m_Lock);
    const auto it = m_Objects.find(handle);
    if (it == m_Objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    m_Objects.erase(it);
    return object;
  }

  size_t Size() const {
    std::shared_lock<std::shared_mutex> guard(m_Lock);
    return m_Objects.size();
  }

 private:
  mutable std::shared_mutex m_Lock;
  std::unordered_map<LiveHandle, std::shared_ptr<T>> m_Objects;
};

}  // namespace halvo
