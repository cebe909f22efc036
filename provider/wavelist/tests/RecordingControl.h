/*
 * Plays the server side of the wave list's binding and keeps a log that tests read back. The
 * fields devices, offersEvents and sinkResult shape its answers and must be set before the list's
 * Init to affect the binding. The list can reach the event connection point through QueryInterface
 * and FindConnectionPoint, and maps its sink with AddTSPSinkToMap. Calls to the control interface
 * pass through Note, while Start and DetectSilence also keep arguments. Only the reference count
 * is atomic, so logging and reading must not overlap between threads.
 */
#pragma once
// A wave server control object for the wave list's tests: it answers
// GetNumDevice with a count, records every other call and, when asked,
// offers no connection point. It lives on the test's stack: its count of
// references only shows that every reference was given back.
#include <atomic>
#include <string>
#include <vector>

#include "platform/com/ConnectionPoints.h"
#include "wavesrv/interfaces/WaveServerInterfaces.h"

class RecordingControl final : public IQuenfelNTWaveCtl, public IConnectionPointContainer {
 public:
  struct StartCall {
    LONG tspID, deviceID, inOut, localIP, localPort, remoteIP, remotePort, packetSize, waveFormat;
    DWORD dscp;
  };
  LONG devices = 4;
  bool offersEvents = true;
  HRESULT sinkResult = S_OK;
  std::vector<StartCall> starts;
  std::vector<std::string> calls;  // method names with the instance number
  std::vector<LONG> tspIDs;        // of every call
  // Holds a reference on the mapped sink until RemoveTSPSinkFromMap resets it, so an empty pointer
  // shows that the mapping has ended.
  halvo::com::ComPtr<IUnknown> sink;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    // Both names yield the same base pointer, which keeps one IUnknown identity for an object with
    // two interface bases.
    if (iid == IID_IUnknown || iid == IID_IQuenfelNTWaveCtl) {
      *object = static_cast<IQuenfelNTWaveCtl*>(this);
    } else if (iid == IID_IConnectionPointContainer && offersEvents) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
    if (iid != IID_IQuenfelWaveEvent) return CONNECT_E_NOCONNECTION;
    events.AddRef();
    *point = &events;
    return S_OK;
  }
  HRESULT Start(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOut, LONG localIP, LONG localPort, LONG remoteIP,
                LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscp, sRTPInfo) override {
    Note("Start", tspID);
    starts.push_back({tspID, deviceID, inOut, localIP, localPort, remoteIP, remotePort, packetSize, waveFormat, dscp});
    return S_OK;
  }
  HRESULT Stop(LONG tspID, LONG, QuenfelNTWaveInOut) override { return Note("Stop", tspID); }
  HRESULT GetNumDevice(QuenfelNTWaveInOut, LONG tspID, LONG* num) override {
    Note("GetNumDevice", tspID);
    *num = devices;
    return S_OK;
  }
  HRESULT GetSystemHandle(LONG tspID, LONG deviceID, QuenfelNTWaveInOut, LONG* id) override {
    Note("GetSystemHandle", tspID);
    *id = deviceID;
    return S_OK;
  }
  HRESULT DetectSilence(LONG tspID, LONG deviceID, QuenfelNTWaveSilence type, LONG duration, LONG level) override {
    // Each request replaces the one before, in the order device, type, duration, level.
    silence = {deviceID, type, duration, level};
    return Note("DetectSilence", tspID);
  }
  HRESULT StartEx(LONG tspID, LONG, QuenfelNTWaveInOut, LONG, LONG*, LONG, LONG, LONG, LONG, DWORD, sRTPInfo) override {
    return Note("StartEx", tspID);
  }
  HRESULT EnableUdpPortUnreachableEvent(LONG tspID, LONG, LONG) override { return Note("Enable", tspID); }
  HRESULT DisableUdpPortUnreachableEvent(LONG tspID, LONG) override { return Note("Disable", tspID); }
  HRESULT AddTSPSinkToMap(LONG tspID, IUnknown* added) override {
    Note("AddTSPSinkToMap", tspID);
    // The attempt is logged either way, but a refused sink is not kept.
    if (SUCCEEDED(sinkResult)) sink = halvo::com::ComPtr<IUnknown>(added);
    return sinkResult;
  }
  HRESULT RemoveTSPSinkFromMap(LONG tspID) override {
    sink.Reset();
    return Note("RemoveTSPSinkFromMap", tspID);
  }
  std::atomic<ULONG> refs{1};
  std::vector<LONG> silence;
  halvo::com::ConnectionPoint events{static_cast<IQuenfelNTWaveCtl&>(*this), IID_IQuenfelWaveEvent};

 private:
  // Appends to both logs together, so entry i of calls and entry i of tspIDs describe the same
  // call; the S_OK lets a method log and answer in one statement.
  HRESULT Note(const char* name, LONG tspID) {
    calls.push_back(name);
    tspIDs.push_back(tspID);
    return S_OK;
  }
};
