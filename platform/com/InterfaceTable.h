#pragma once
// A process's table of interfaces kept for use from any thread: an interface
// registered once is fetched by its cookie, each fetch with a reference of
// its own, until the cookie is revoked.
#include <map>
#include <mutex>

#include "platform/com/Unknown.h"

namespace halvo::com {

class InterfaceTable {
 public:
  InterfaceTable() = default;
  ~InterfaceTable();
  InterfaceTable(const InterfaceTable&) = delete;
  InterfaceTable& operator=(const InterfaceTable&) = delete;

  // Keeps a reference on the iid interface of object; its cookie (never 0).
  HRESULT RegisterInterface(IUnknown* object, const IID& iid, DWORD* cookie);
  // E_INVALIDARG for a cookie that is not (or no longer) registered.
  HRESULT RevokeInterface(DWORD cookie);
  // The interface under cookie, asked for iid, with a new reference.
  HRESULT GetInterface(DWORD cookie, const IID& iid, void** object);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  DWORD nextCookie_ = 1;
  std::map<DWORD, ComPtr<IUnknown>> entries_;
};

}  // namespace halvo::com
