/*
 * Connects a provider instance's wave channels to the wave server's control object. Init creates
 * the control, builds one channel per reported device, signs up for events and registers the
 * control in the interface table; later requests fetch it from there through Control. Silence
 * reports travel the other way: Status adds the channel's call key and queues the report at the
 * host, and WaveStatusEventWorker takes it to the channel. Uninit must come before the owner's
 * last Release, because the server's own reference on the sink would otherwise keep the list
 * alive.
 */
#include "provider/trace/TraceShorthands.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"

#include "platform/base/Tick.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/ObjectSupport.h"
#include "provider/trace/OVQScope.h"

namespace {

using halvo::trace::shorthands::kCategory;
constexpr uint32_t kPayloadG711Alaw = 2;
constexpr LONG kFormatAlaw = 6;
constexpr LONG kFormatMulaw = 7;

}  // namespace

// Every payload other than the A-law one, known or not, gives the mu-law tag; no error is
// reported.
LONG WaveFormatForPayload(uint32_t payload) {
  // The wave path announces G.711 in both laws: an A-law call streams A-law.
  return payload == kPayloadG711Alaw ? kFormatAlaw : kFormatMulaw;
}

LONG TspIdFromInstanceNumber(const char* instanceNumber) {
  if (instanceNumber == nullptr || *instanceNumber == '\0') return 0;
  LONG value = 0;
  for (const char* p = instanceNumber; *p != '\0'; ++p) {
    // Testing value before it grows limits the result to 999: "1000" has reached 100 at its fourth
    // digit and gives 0. Leading zeros don't count, so "0002" is still 2.
    if (*p < '0' || *p > '9' || value > 99) return 0;
    value = value * 10 + (*p - '0');
  }
  return value;
}

CQuenfelTSPWaveList::CQuenfelTSPWaveList(LONG tspID, uint32_t localIP, ControlFactory createControl)
    : m_LocalIP(localIP), m_TspID(tspID), m_CreateControl(std::move(createControl)) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::CQuenfelTSPWaveList()");
}

CQuenfelTSPWaveList::~CQuenfelTSPWaveList() {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::~CQuenfelTSPWaveList()");
  m_Waves.clear();
  m_NumWaves = 0;
  // Cookie 0 means that Init registered nothing. The table is used here for the last time, so it
  // must outlive the list.
  if (m_WaveCtlGIT != 0 && m_Table != nullptr) m_Table->RevokeInterface(m_WaveCtlGIT);
}

HRESULT CQuenfelTSPWaveList::QueryInterface(const IID& iid, void** object) {
  return halvo::com::QueryFromEntries({{IID_IQuenfelWaveEvent, static_cast<IQuenfelWaveEvent*>(this)}}, iid, object);
}

ULONG CQuenfelTSPWaveList::Release() {
  // The count is kept in a local because no member may be read after delete this.
  const ULONG left = m_Refs.Drop();
  if (left == 0) delete this;
  return left;
}

// The class keeps just the table's cookie, so each request fetches the interface anew. Callers
// need to test only the returned pointer: it is null on failure, and *hr then holds the error to
// pass on.
halvo::com::ComPtr<IQuenfelNTWaveCtl> CQuenfelTSPWaveList::Control(HRESULT* hr, OVQScope* scope) {
  halvo::com::ComPtr<IQuenfelNTWaveCtl> control;
  *hr = m_Table != nullptr ? m_Table->GetInterface(m_WaveCtlGIT, IID_IQuenfelNTWaveCtl, control.ReleaseAndGetAddressOf())
                           : E_UNEXPECTED;
  if (FAILED(*hr)) {
    control.Reset();
    if (scope != nullptr) scope->Error("Failed to localize WaveCtl interface.");
  }
  return control;
}

// Fails when the control can't be created or registered. A failed Advise or AddTSPSinkToMap is
// traced and leaves Init running, so the list can start streams without receiving reports.
HRESULT CQuenfelTSPWaveList::Init(WaveListHost* host, halvo::com::InterfaceTable* table, bool silenceSuppression,
                                  LONG energyLevel) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::Init()");
  m_pProvider = host;
  m_Table = table;
  halvo::com::ComPtr<IQuenfelNTWaveCtl> control;
  HRESULT hr = m_CreateControl ? m_CreateControl(control.Put())
                               : halvo::com::CoCreateInstance(CLSID_QuenfelNTWaveCtl, nullptr, CLSCTX_INPROC_SERVER,
                                                              IID_IQuenfelNTWaveCtl, control.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !control) {
    scope.Error("Failed to get IQuenfelNTWaveCtl interface.");
    // A success code without an object must not look like success to the caller, so it becomes
    // E_UNEXPECTED.
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  // Starts at 0 because the result of GetNumDevice isn't checked: a query that writes nothing
  // leaves the list without channels.
  LONG count = 0;
  control->GetNumDevice(QWS_WAVE_IN, m_TspID, &count);
  scope.Trace(1, "GetNumDevice() returned %ld", static_cast<long>(count));
  // A count beyond any real driver is a damaged answer, not a table to allocate.
  constexpr LONG kMostWaves = 1024;
  if (count < 0 || count > kMostWaves) count = 0;
  for (LONG i = 0; i < count; ++i) {
    auto wave = std::make_unique<CQuenfelTSPWave>();
    // The position in m_Waves is also the device id the server uses, so the order must not change
    // later.
    wave->Init(this, static_cast<int>(i));
    m_Waves.push_back(std::move(wave));
  }
  // Set once the vector is full, so GetWave's range check doesn't admit an index that has no
  // channel yet.
  m_NumWaves = static_cast<int>(count);

  // Signing up waits until the channels exist: from here on the server's thread may call Status,
  // which reads m_Waves without a lock.
  auto container = halvo::com::QueryAs<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
  halvo::com::ComPtr<IConnectionPoint> point;
  HRESULT advise = container ? container->FindConnectionPoint(IID_IQuenfelWaveEvent, point.Put()) : E_NOINTERFACE;
  if (SUCCEEDED(advise)) advise = point->Advise(static_cast<IQuenfelWaveEvent*>(this), &m_dwAdviseCookie);
  if (FAILED(advise)) {
    // Cookie 0 records that there is no advise to undo; m_SinkMapped does the same for the sink
    // map, so Uninit can undo each one separately.
    m_dwAdviseCookie = 0;
    scope.Error("Failed to establish event sink with Wave Devices 0x%08X", static_cast<unsigned>(advise));
  }
  // The server holds its own reference on the sink until it is removed again.
  if (SUCCEEDED(control->AddTSPSinkToMap(m_TspID, static_cast<IQuenfelWaveEvent*>(this))))
    m_SinkMapped = true;
  else
    scope.Error("Failed to call pWaveCtl->AddTSPSinkToMap");
  SetSilenceDetectionParameters(silenceSuppression, energyLevel);
  // Without a table Control has nowhere to fetch the interface from, so later requests would
  // return E_UNEXPECTED too.
  if (table == nullptr) return E_UNEXPECTED;
  return table->RegisterInterface(control.Get(), IID_IQuenfelNTWaveCtl, &m_WaveCtlGIT);
}

void CQuenfelTSPWaveList::Uninit() {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::Uninit()");
  {
    // Waits for a report the status thread is handing to the host: the
    // host may go as soon as this returns.
    std::lock_guard guard(m_HostLock);
    m_pProvider = nullptr;
  }
  // Nothing was signed up, or an earlier Uninit has already undone it.
  if (m_dwAdviseCookie == 0 && !m_SinkMapped) return;
  HRESULT hr = S_OK;
  auto control = Control(&hr, &scope);
  // Both marks stay set on this path, so a later Uninit can try again.
  if (!control) return;
  if (m_dwAdviseCookie != 0) {
    auto container = halvo::com::QueryAs<IConnectionPointContainer>(control.Get(), IID_IConnectionPointContainer);
    halvo::com::ComPtr<IConnectionPoint> point;
    hr = container ? container->FindConnectionPoint(IID_IQuenfelWaveEvent, point.Put()) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = point->Unadvise(m_dwAdviseCookie);
    // Cleared whatever Unadvise returned, so the same cookie isn't used twice.
    m_dwAdviseCookie = 0;
  }
  // Whenever the sink was mapped, also after a failed advise: the server
  // would otherwise keep calling a list the provider has let go of.
  if (m_SinkMapped) {
    const HRESULT removed = control->RemoveTSPSinkFromMap(m_TspID);
    scope.Trace(1, "pWaveCtl->RemoveTSPSinkFromMap hr = 0x%08X", static_cast<unsigned>(removed));
    m_SinkMapped = false;
    // A failed removal replaces an earlier Unadvise error; a successful one leaves that error in
    // hr to be traced below.
    if (FAILED(removed)) hr = removed;
  }
  if (FAILED(hr))
    scope.Error("Failed to cancel event sink 0x%08X", static_cast<unsigned>(hr));
  else
    scope.Trace(1, "Back from AtlUnadvise()");
}

// Returns S_OK on every path, so the server doesn't learn of a report that was dropped.
HRESULT CQuenfelTSPWaveList::Status(LONG deviceID, QuenfelNTWaveInOut inOutDevice, QuenfelNTWaveStatus status) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::Status()");
  scope.Trace(1, "deviceID=%ld in/out=%ld status=%ld", static_cast<long>(deviceID), static_cast<long>(inOutDevice),
              static_cast<long>(status));
  if (status != QWS_SILENCE_ON) return S_OK;
  CQuenfelTSPWave* wave = GetWave(deviceID);
  if (wave == nullptr) {
    scope.Error("no wave channel for device id %ld", static_cast<long>(deviceID));
    return S_OK;
  }
  // The lock is held until the host has queued the report, so the host must not call Uninit from
  // inside QueueWaveStatusEvent: the mutex isn't recursive. The call key is read now, so the event
  // keeps the call that was current when the report came.
  std::lock_guard guard(m_HostLock);
  if (WaveListHost* host = m_pProvider.load())
    host->QueueWaveStatusEvent(static_cast<DWORD>(deviceID), inOutDevice, status, wave->GetSilenceCall(),
                               GetTickCount());
  return S_OK;
}

// Gives the lowest free index: with channels 0 and 1 held, the device gets 2. The device must not
// be null, since null marks a free channel.
int CQuenfelTSPWaveList::GetAvailWave(WaveDeviceToken device) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::GetAvailWave()");
  std::lock_guard guard(m_Lock);
  for (int i = 0; i < m_NumWaves; ++i) {
    CQuenfelTSPWave& wave = *m_Waves[static_cast<size_t>(i)];
    // Asking GetDevice first passes over held channels without the error that AssociateDevice
    // traces for them.
    if (wave.GetDevice() == nullptr && wave.AssociateDevice(device)) return i;
  }
  scope.Error("No wave available");
  return WAVELIST_NOT_ASSIGNED;
}

HRESULT CQuenfelTSPWaveList::Start(int index, int direction, uint32_t localIP, uint32_t localPort, uint32_t remoteIP,
                                   uint32_t remotePort, uint32_t packetMs, uint32_t precedence, const sRTPInfo& srtp,
                                   uint32_t payload) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::Start()");
  LONG handle = 0;
  // The handle is wanted for the trace alone; the stream is started even when it can't be had.
  const HRESULT found = GetSystemHandle(index, direction, &handle);
  if (SUCCEEDED(found))
    scope.Trace(1, "System Handle = 0x%08X", static_cast<unsigned>(handle));
  else
    scope.Trace(1, "Failed to get system handle 0x%08X", static_cast<unsigned>(found));
  HRESULT hr = S_OK;
  auto control = Control(&hr, &scope);
  if (!control) return hr;
  // The shift drops the two low bits of the precedence, so 184 (0xB8) reaches the server as 46
  // (0x2E).
  return control->Start(m_TspID, index, static_cast<QuenfelNTWaveInOut>(direction), static_cast<LONG>(localIP),
                        static_cast<LONG>(localPort), static_cast<LONG>(remoteIP), static_cast<LONG>(remotePort),
                        static_cast<LONG>(packetMs), WaveFormatForPayload(payload), precedence >> 2, srtp);
}

HRESULT CQuenfelTSPWaveList::Stop(int index, int direction) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::Stop()");
  HRESULT hr = S_OK;
  auto control = Control(&hr, &scope);
  if (!control) return hr;
  return control->Stop(m_TspID, index, static_cast<QuenfelNTWaveInOut>(direction));
}

HRESULT CQuenfelTSPWaveList::GetSystemHandle(int index, int direction, LONG* handle) {
  HRESULT hr = S_OK;
  // No scope is passed, so a failed lookup isn't traced here; Start traces the result itself.
  auto control = Control(&hr, nullptr);
  if (!control) return hr;
  return control->GetSystemHandle(m_TspID, index, static_cast<QuenfelNTWaveInOut>(direction), handle);
}

HRESULT CQuenfelTSPWaveList::SilenceDetectionOn(int index, int durationMs) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::SilenceDetectionOn()");
  HRESULT hr = S_OK;
  auto control = Control(&hr, &scope);
  if (!control) return hr;
  // Type and threshold are read at this moment, so a change made through
  // SetSilenceDetectionParameters counts from the next request on.
  return control->DetectSilence(m_TspID, index, static_cast<QuenfelNTWaveSilence>(m_SilenceType.load()), durationMs,
                                m_EnergyThreshold.load());
}

HRESULT CQuenfelTSPWaveList::SilenceDetectionOff(int index) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::SilenceDetectionOff()");
  HRESULT hr = S_OK;
  auto control = Control(&hr, &scope);
  if (!control) return hr;
  return control->DetectSilence(m_TspID, index, QWS_SILENCE_DETECT_OFF, 0, 0);
}

// Just stores the values; a detection that already runs at the server is not changed.
void CQuenfelTSPWaveList::SetSilenceDetectionParameters(bool silenceSuppression, LONG energyLevel) {
  OVQScope scope(kCategory, "CQuenfelTSPWaveList::SetSilenceDetectionParameters()");
  m_SilenceType = silenceSuppression ? QWS_SILENCE_DETECT_PACKETS : QWS_SILENCE_DETECT_ENERGY;
  m_EnergyThreshold = energyLevel;
}

int CQuenfelTSPWaveList::WaveStatusEventWorker(DWORD deviceId, int32_t status, WaveCallKey call, DWORD tickCount) {
  // An id above 0x7FFFFFFF doesn't fit an int and is refused before the cast.
  CQuenfelTSPWave* wave = deviceId <= 0x7FFFFFFFu ? GetWave(static_cast<int>(deviceId)) : nullptr;
  if (wave == nullptr) return 0;
  return wave->WaveStatusEventWorker(status, call, tickCount);
}

// The channel still belongs to the list and lives until the list is destroyed, so a caller must
// hold a reference on the list while using it.
CQuenfelTSPWave* CQuenfelTSPWaveList::GetWave(int index) {
  if (index < 0 || index >= m_NumWaves) return nullptr;
  return m_Waves[static_cast<size_t>(index)].get();
}
