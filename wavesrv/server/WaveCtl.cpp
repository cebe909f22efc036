/*
 * Puts a COM object in front of the wave server's state and provides the function that creates it.
 * Control calls go straight to the state and return its result unchanged, while interface queries,
 * error information and the connection point are answered here. Every object keeps the module
 * locked and holds a share of the state from construction to destruction. The caller's last
 * Release therefore gives back both.
 */
#include "wavesrv/server/WaveCtl.h"

#include "platform/com/ObjectSupport.h"

namespace halvo::wavesrv {
namespace {

class WaveCtl final : public com::RefCounted<IQuenfelNTWaveCtl, ISupportErrorInfo, IConnectionPointContainer> {
 public:
  WaveCtl(WaveServerStates& states, com::ModuleLocks& locks) : states_(states), locks_(locks) {
    locks_.Lock();
    state_ = states_.Acquire();
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    // The casts matter because each base interface has its own address inside the object, and a
    // pointer stored as void without them would lead to the wrong method table.
    return com::QueryFromEntries({{IID_IQuenfelNTWaveCtl, static_cast<IQuenfelNTWaveCtl*>(this)},
                                  {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)},
                                  {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}},
                                 iid, object);
  }

  HRESULT Start(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOut, LONG localIP, LONG localPort, LONG remoteIP,
                LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, sRTPInfo srtp) override {
    return state_->Start(tspID, deviceID, inOut, localIP, localPort, remoteIP, remotePort, packetSize, waveFormat,
                         dscp, srtp);
  }
  HRESULT Stop(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOut) override {
    return state_->Stop(tspID, deviceID, inOut);
  }
  HRESULT GetNumDevice(QuenfelNTWaveInOut inOut, LONG tspID, LONG* num) override {
    return state_->GetNumDevice(inOut, tspID, num);
  }
  HRESULT GetSystemHandle(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOut, LONG* systemID) override {
    return state_->GetSystemHandle(tspID, deviceID, inOut, systemID);
  }
  HRESULT DetectSilence(LONG tspID, LONG deviceID, QuenfelNTWaveSilence type, LONG msecDuration,
                        LONG energyThreshold) override {
    return state_->DetectSilence(tspID, deviceID, type, msecDuration, energyThreshold);
  }
  HRESULT StartEx(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOut, LONG localIP, LONG* localPort, LONG remoteIP,
                  LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, sRTPInfo srtp) override {
    return state_->StartEx(tspID, deviceID, inOut, localIP, localPort, remoteIP, remotePort, packetSize, waveFormat,
                           dscp, srtp);
  }
  HRESULT EnableUdpPortUnreachableEvent(LONG tspID, LONG deviceID, LONG startDelay) override {
    // Enabling and disabling share one state method. ControlTest shows a delay of 0 going to the
    // driver as 1.
    return state_->SetUdpPortUnreachableEvent(tspID, deviceID, true, startDelay);
  }
  HRESULT DisableUdpPortUnreachableEvent(LONG tspID, LONG deviceID) override {
    return state_->SetUdpPortUnreachableEvent(tspID, deviceID, false, 0);
  }
  HRESULT AddTSPSinkToMap(LONG tspID, IUnknown* sink) override { return state_->AddSink(tspID, sink); }
  HRESULT RemoveTSPSinkFromMap(LONG tspID) override { return state_->RemoveSink(tspID); }

  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == IID_IQuenfelNTWaveCtl ? S_OK : S_FALSE;
  }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override { return events_.Offer(iid, point); }

 private:
  // Undoes the constructor in reverse. The module lock goes last, so the module stays held while
  // the state is being given back.
  ~WaveCtl() override {
    state_.reset();
    states_.Release();
    locks_.Unlock();
  }

  WaveServerStates& states_;
  com::ModuleLocks& locks_;
  std::shared_ptr<WaveServerState> state_;
  com::ConnectionPoint events_{static_cast<IQuenfelNTWaveCtl&>(*this), IID_IQuenfelWaveEvent};
};

}  // namespace

HRESULT CreateWaveCtl(WaveServerStates& states, com::ModuleLocks& locks, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  WaveCtl* created = nullptr;
  try {
    created = new WaveCtl(states, locks);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A successful query takes the caller's own reference, so the Release below drops only the
  // creation reference. If the query fails, that Release destroys the object and undoes its lock
  // and state share.
  const HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

}  // namespace halvo::wavesrv
