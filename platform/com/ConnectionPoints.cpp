/*
 * Keeps the sinks that clients advise for one event interface and hands them out for event
 * delivery. Advise stores a sink's event interface under a fresh cookie, Unadvise takes it out by
 * that cookie, and Sinks copies the list for a caller to walk. A sink is queried before the lock
 * is taken and released after it is dropped, because the mutex is not recursive and a sink that
 * calls back would block.
 */
#include "platform/com/ConnectionPoints.h"

namespace halvo::com {

ConnectionPoint::~ConnectionPoint() {
  std::vector<std::pair<DWORD, ComPtr<IUnknown>>> sinks;
  {
    std::lock_guard guard(lock_);
    sinks.swap(sinks_);
  }
  // The references go here, outside the lock (a sink's release may call back).
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::Offer(const IID& iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (iid != eventIid_) return CONNECT_E_NOCONNECTION;
  // The reference lands on the owner, so a client that holds only the point keeps the whole object
  // alive.
  AddRef();
  *point = this;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = eventIid_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  // What is kept is the event interface, not the pointer passed in, so users of Sinks need no
  // further query.
  auto events = QueryAs<IUnknown>(sink, eventIid_);
  if (!events) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard guard(lock_);
  DWORD given = nextCookie_++;
  if (given == 0) given = nextCookie_++;  // 0 means "not advised" to every client
  sinks_.emplace_back(given, std::move(events));
  *cookie = given;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  ComPtr<IUnknown> released;
  {
    std::lock_guard guard(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first != cookie) continue;
      // Moved out first, so that erasing the entry releases nothing while the lock is held.
      released = std::move(it->second);
      sinks_.erase(it);
      break;
    }
  }
  return released ? S_OK : CONNECT_E_NOCONNECTION;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::lock_guard guard(lock_);
  std::vector<ComPtr<IUnknown>> sinks;
  for (const auto& entry : sinks_) sinks.push_back(entry.second);
  return sinks;
}

size_t ConnectionPoint::Count() const {
  std::lock_guard guard(lock_);
  return sinks_.size();
}

}  // namespace halvo::com
