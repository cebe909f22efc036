/*
 * Opens the media library's TSP interface at most once through OpenOnce, and passes its trace
 * lines and codec answers on to the provider. Configure stores the settings, OpenOnce hands them
 * to Init, and Init installs the trace sink, opens the interface and loads the codec list.
 * m_bInitialized gates the rest: until it is set, capability, format and port queries do nothing
 * or give 0. Uninit closes the interface and puts the earlier trace sink back.
 */
#include "provider/media/MediaMgr.h"

#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/tsp/TspApi.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {
// Equal to INVALID_MEDIA_CHANNEL_ID, so a channel freed without an id traces no line of its own.
constexpr uint32_t kNoChannel = 0xFFFFFFFF;
// The library's most detailed level: every line reaches the provider's
// trace, which filters by its own mask.
constexpr int kLibraryTraceLevel = 4;
}  // namespace

CHalvoTSP_MediaMgr::~CHalvoTSP_MediaMgr() {
  if (m_bInitialized) {
    // Has to come before Uninit, which clears the flag this trace depends on.
    MediaResourceStats(kNoChannel, false);
    Uninit();
  }
  m_bInitialized = false;
}

void CHalvoTSP_MediaMgr::rovIdoTrace(int /*level*/, const char* text) {
  OVQScope scope("rovIdoTrace: ", kCategoryGeneral);
  // The line is passed as an argument, not as the format, so a percent sign in it is printed as it
  // is.
  scope.Trace(kLevelDetailed, "%s", text ? text : "");
}

int CHalvoTSP_MediaMgr::Init(CQuenfelTSP* provider, bool silenceSuppression, int32_t pcmEnergyLevel) {
  OVQScope scope("CHalvoTSP_MediaMgr::Init()", kCategoryGeneral);
  m_pProvider = provider;
  m_SilenceSuppression = silenceSuppression;
  m_EnergyLevel = pcmEnergyLevel;
  m_PrevSink = _RovIdoTraceGet();
  // Our own sink is not an earlier one: with null here, Uninit does not put it back.
  if (m_PrevSink == &CHalvoTSP_MediaMgr::rovIdoTrace) m_PrevSink = nullptr;
  // Installed before the interface is opened, so that lines traced during the opening are already
  // caught.
  _RovIdoTraceSet(&CHalvoTSP_MediaMgr::rovIdoTrace);
  _RovIdoTraceLevelSet(kLibraryTraceLevel);
  if (!_TspApiInitDefault(&CHalvoTSP_MediaMgr::rovIdoTrace)) {
    scope.Error("_TspApiInitDefault() failed with error %d", _RtpGetLastError());
    return 0;
  }
  scope.Trace(kLevelDetailed, "_TspApiInit() SUCCESS");
  // Set before the statistics call, which would otherwise return without tracing.
  m_bInitialized = true;
  MediaResourceStats(kNoChannel, false);
  m_CodecList.GetRovIdoCodecs();
  return 0;
}

// After OpenOnce has run Init, this changes only the stored values; nothing is opened again.
void CHalvoTSP_MediaMgr::Configure(CQuenfelTSP* provider, bool silenceSuppression, int32_t pcmEnergyLevel) {
  std::lock_guard<std::mutex> guard(m_OpenLock);
  m_pProvider = provider;
  m_SilenceSuppression = silenceSuppression;
  m_EnergyLevel = pcmEnergyLevel;
  m_Configured = true;
}

void CHalvoTSP_MediaMgr::OpenOnce() {
  // Held for the whole of Init, so a second caller waits until the opening is finished. Init must
  // not take this lock itself, as the mutex is not recursive.
  std::lock_guard<std::mutex> guard(m_OpenLock);
  // A call before Configure returns without using up the single try.
  if (!m_Configured || m_OpenTried) return;
  m_OpenTried = true;
  Init(m_pProvider, m_SilenceSuppression, m_EnergyLevel);
}

int CHalvoTSP_MediaMgr::Uninit() {
  OVQScope scope("CHalvoTSP_MediaMgr::Uninit()", kCategoryGeneral);
  if (m_bInitialized) {
    scope.Trace(kLevelDetailed, _TspApiClose() ? " _TspApiClose() SUCCESS" : " _TspApiClose() FAILURE");
    m_bInitialized = false;
  }
  // Restored only while ours is still installed, so a sink set by someone else in the meantime is
  // left in place. m_OpenTried stays set, so OpenOnce does not open the library again.
  if (_RovIdoTraceGet() == &CHalvoTSP_MediaMgr::rovIdoTrace && m_PrevSink) _RovIdoTraceSet(m_PrevSink);
  m_pProvider = nullptr;
  return 0;
}

uint32_t CHalvoTSP_MediaMgr::GetMediaCapsArray(CtiMediaCapabilityStructure* caps, uint32_t capacity) const {
  return m_bInitialized ? m_CodecList.GetMediaCapsArray(caps, capacity) : 0;
}

int CHalvoTSP_MediaMgr::MapVrxPayloadTypeToCodec(uint32_t payload, WAVEFORMATEX* format) const {
  return m_bInitialized ? m_CodecList.MapVRXMediaCapsToSNCodec(payload, format) : 0;
}

void CHalvoTSP_MediaMgr::MediaResourceStats(uint32_t channelId, bool reserved) const {
  OVQScope scope("CHalvoTSP_MediaMgr::MediaResourceStats()", kCategoryGeneral);
  if (!m_bInitialized) return;
  const unsigned first = _RtpPortsFirst();
  const unsigned all = _RtpPortsAll();
  const unsigned inUse = _RtpPortsInUse();
  if (channelId != kNoChannel) scope.Trace(kLevelDetailed, "[0x%08X] %s", channelId, reserved ? "reserved" : "un-reserved");
  scope.Trace(kLevelDetailed, "UDP Port Range: start: %u  #Media Channels total: %u  #Media Channels in use: %u", first,
              all, inUse);
}

int CHalvoTSP_MediaMgr::GetLocalNwkAddrList() const {
  OVQScope scope("CHalvoTSP_MediaMgr::GetLocalNwkAddrList()", kCategoryGeneral);
  if (!m_bInitialized) return 0;
  sRTPAddrInfo addrs[10] = {};
  int32_t bytes = int32_t(sizeof addrs);
  const int n = _TspLocalAddrGetAll(addrs, &bytes);
  scope.Trace(kLevelDetailed, "%d local addresses", n);
  // The second bound keeps the loop inside the array whatever number the library returns.
  for (int i = 0; i < n && i < 10; ++i) scope.Trace(kLevelDetailed, "family %d", int(addrs[i].ai.ai_family));
  return n;
}

// Stores the choice only, 0 for packets and 1 for energy level; the library is not called.
void CHalvoTSP_MediaMgr::UpdateSilenceDetectionParms(bool byPackets, int32_t energyLevel) {
  m_DetectionType = byPackets ? 0 : 1;
  m_EnergyLevel = energyLevel;
}
