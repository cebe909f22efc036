#pragma once
// Event sinks: an object offers one connection point per event interface;
// a client advises its sink there and gets a cookie, and unadvises with it.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/Unknown.h"

inline constexpr IID IID_IConnectionPoint = {0x84DBB899, 0x857E, 0x43C7, {0x95, 0x70, 0x8D, 0x4C, 0x5F, 0xC9, 0xBD, 0xD1}};
inline constexpr IID IID_IConnectionPointContainer = {0x723FC490, 0xA835, 0x4ACA, {0x8D, 0x9A, 0xB1, 0xB5, 0xA7, 0x61, 0xFF, 0xFF}};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the
  // sink lacks the event interface. The point holds a reference on the sink.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie the point did not give (or took back).
  virtual HRESULT Unadvise(DWORD cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  // E_POINTER for a null out pointer; CONNECT_E_NOCONNECTION for an event
  // interface the object does not offer (out pointer null).
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

namespace halvo::com {

// A connection point that lives inside its owner object and counts its
// references on the owner.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown& owner, const IID& eventIid) : owner_(owner), eventIid_(eventIid) {}
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override { return owner_.AddRef(); }
  ULONG Release() override { return owner_.Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  const IID& EventIid() const { return eventIid_; }
  // FindConnectionPoint of a container whose only point this is.
  HRESULT Offer(const IID& iid, IConnectionPoint** point);
  // The advised sinks (their event interfaces), each with a reference of its
  // own, so that a caller may use them after an unadvise on another thread.
  std::vector<ComPtr<IUnknown>> Sinks() const;
  size_t Count() const;

 private:
  IUnknown& owner_;
  const IID eventIid_;
  mutable std::mutex lock_;
  DWORD nextCookie_ = 1;
  std::vector<std::pair<DWORD, ComPtr<IUnknown>>> sinks_;
};

}  // namespace halvo::com
