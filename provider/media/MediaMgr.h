#pragma once
// The provider's media manager on the media-library path: opens and closes
// the library's TSP interface for the process, routes the library's trace
// lines into the provider's trace, and owns the codec list that says what a
// CTI port can announce and what format a call's payload stands for.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/wave/WaveFormat.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/media/CodecList.h"

class CQuenfelTSP;
class CQuenfelTSPWaveList;

class CHalvoTSP_MediaMgr {
 public:
  CHalvoTSP_MediaMgr() = default;
  ~CHalvoTSP_MediaMgr();
  CHalvoTSP_MediaMgr(const CHalvoTSP_MediaMgr&) = delete;
  CHalvoTSP_MediaMgr& operator=(const CHalvoTSP_MediaMgr&) = delete;

  // Opens the library's TSP interface (its registry settings or defaults)
  // and reads its codecs; a failure leaves the manager uninitialised, so no
  // channel can be allocated. Always 0.
  int Init(CQuenfelTSP* provider, bool silenceSuppression, int32_t pcmEnergyLevel);
  // What Init will be given; nothing is opened yet.
  void Configure(CQuenfelTSP* provider, bool silenceSuppression, int32_t pcmEnergyLevel);
  // Runs Init with the configured values the first time only (a failed
  // open is not tried again); later calls return at once.
  void OpenOnce();
  // Closes the TSP interface when it was opened; always 0.
  int Uninit();
  bool IsInitialized() const { return m_bInitialized.load(); }

  // The library's trace sink: its lines under the provider's trace.
  static void rovIdoTrace(int level, const char* text);

  uint32_t GetMediaCapsArray(CtiMediaCapabilityStructure* caps, uint32_t capacity) const;
  // 0; the format stays as it was before a successful Init.
  int MapVrxPayloadTypeToCodec(uint32_t payload, WAVEFORMATEX* format) const;
  // Traces the shared port pool's use (and the channel's change unless -1).
  void MediaResourceStats(uint32_t channelId, bool reserved) const;
  // The library's local addresses (at most ten), traced; their number.
  int GetLocalNwkAddrList() const;
  void UpdateSilenceDetectionParms(bool byPackets, int32_t energyLevel);
  // No media status reaches the provider on this path.
  int MediaStatusEventWorker() { return 0; }

  const CHalvoTSP_CodecList& Codecs() const { return m_CodecList; }
  CQuenfelTSPWaveList* m_WaveList = nullptr;

 private:
  std::atomic<bool> m_bInitialized{false};
  std::mutex m_OpenLock;
  bool m_Configured = false;
  bool m_OpenTried = false;
  // The library's sink before ours: put back when the manager stops, so the
  // library never keeps a sink in a provider module that is unloaded while
  // the library stays (another instance or program still holds it).
  void (*m_PrevSink)(int, const char*) = nullptr;
  CQuenfelTSP* m_pProvider = nullptr;
  bool m_SilenceSuppression = false;
  int32_t m_EnergyLevel = 0;
  int32_t m_DetectionType = 1;
  CHalvoTSP_CodecList m_CodecList;
};
