/*
 * Answers QueryInterface from a table of entries and implements a class factory on top of it. The
 * factory has no count of its own: references and server locks both go to the module's locks,
 * which decide when the module may unload.
 */
#include "platform/com/ObjectSupport.h"

namespace halvo::com {

HRESULT QueryFromEntries(std::initializer_list<InterfaceEntry> entries, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const auto& entry : entries) {
    // IUnknown gives the same first pointer whichever interface is asked, so callers can compare
    // it for identity.
    if (entry.iid == iid || (iid == IID_IUnknown && &entry == entries.begin())) {
      entry.pointer->AddRef();
      *object = entry.pointer;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

HRESULT ClassFactory::QueryInterface(const IID& iid, void** object) {
  return QueryFromEntries({{IID_IClassFactory, this}}, iid, object);
}

ULONG ClassFactory::AddRef() {
  locks_.Lock();
  // A fixed number, since no count is kept here.
  return 2;
}

ULONG ClassFactory::Release() {
  locks_.Unlock();
  return 1;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return create_(iid, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock)
    locks_.Lock();
  else
    locks_.Unlock();
  return S_OK;
}

}  // namespace halvo::com
