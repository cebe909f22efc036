#pragma once
// Helpers for the objects a module implements: QueryInterface from a table of
// the object's interfaces, and a class factory over a creation function.
#include <functional>
#include <initializer_list>

#include "platform/com/Unknown.h"

namespace halvo::com {

struct InterfaceEntry {
  const IID& iid;
  IUnknown* pointer;  // the object as that interface
};

// Hands out the entry of iid with a new reference; IID_IUnknown answers the
// first entry. E_NOINTERFACE (and null) for any other id.
HRESULT QueryFromEntries(std::initializer_list<InterfaceEntry> entries, const IID& iid, void** object);

// The reference count of a heap object that implements Interfaces: the
// object deletes itself with its last reference (it starts with one).
template <typename... Interfaces>
class RefCounted : public Interfaces... {
 public:
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    const ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  RefCount refs_;
};

// A heap object of one interface (besides IUnknown).
template <typename Interface, const IID& Iid>
class SingleInterfaceObject : public RefCounted<Interface> {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryFromEntries({{Iid, static_cast<Interface*>(this)}}, iid, object);
  }
};

// A class factory that lives as long as its module; its references and
// server locks count in the module's locks.
class ClassFactory final : public IClassFactory {
 public:
  using Create = std::function<HRESULT(const IID& iid, void** object)>;
  ClassFactory(ModuleLocks& locks, Create create) : locks_(locks), create_(std::move(create)) {}
  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // CLASS_E_NOAGGREGATION for an outer object.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ModuleLocks& locks_;
  Create create_;
};

}  // namespace halvo::com
