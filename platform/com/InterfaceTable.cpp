/*
 * Maps cookies to held interfaces under one lock. RegisterInterface stores a reference,
 * GetInterface queries through a copy of it, and RevokeInterface drops it. Queries and final
 * releases run outside the lock, so an object may call back into the table from them.
 */
#include "platform/com/InterfaceTable.h"

#include <utility>

namespace halvo::com {

InterfaceTable::~InterfaceTable() {
  std::map<DWORD, ComPtr<IUnknown>> entries;
  {
    std::lock_guard guard(lock_);
    entries.swap(entries_);
  }
}

HRESULT InterfaceTable::RegisterInterface(IUnknown* object, const IID& iid, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (object == nullptr) return E_INVALIDARG;
  // The table keeps the iid interface itself; an object without it is refused before a cookie is
  // spent.
  auto held = QueryAs<IUnknown>(object, iid);
  if (!held) return E_NOINTERFACE;
  std::lock_guard guard(lock_);
  DWORD given = nextCookie_++;
  if (given == 0) given = nextCookie_++;
  entries_.emplace(given, std::move(held));
  *cookie = given;
  return S_OK;
}

HRESULT InterfaceTable::RevokeInterface(DWORD cookie) {
  ComPtr<IUnknown> released;
  {
    std::lock_guard guard(lock_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    released = std::move(it->second);
    entries_.erase(it);
  }
  return S_OK;  // the reference goes outside the lock
}

HRESULT InterfaceTable::GetInterface(DWORD cookie, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<IUnknown> held;
  {
    std::lock_guard guard(lock_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    // The copy takes its own reference under the lock, so a revoke on another thread cannot free
    // the object before the query below.
    held = it->second;
  }
  return held->QueryInterface(iid, object);
}

size_t InterfaceTable::Count() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace halvo::com
