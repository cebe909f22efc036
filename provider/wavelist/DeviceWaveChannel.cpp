/*
 * Ties a device to one wave channel and runs that channel's two streams. Reserve takes a channel,
 * Prepare stores a direction's parameters and StartPrepared adds the SRTP data and starts it;
 * Start does the last two in one call. Reception is started with the transmission's far end, so
 * one requested earlier waits until that is known. m_Lock guards the list, the index and both
 * streams, and the private helpers StopStream, StartReception and StartAtServer rely on their
 * caller holding it.
 */
#include "provider/trace/TraceShorthands.h"
#include "provider/wavelist/DeviceWaveChannel.h"

#include <arpa/inet.h>

#include "platform/memory/SecureWipe.h"
#include "provider/trace/OVQScope.h"

namespace {
using halvo::trace::shorthands::kCategory;
}  // namespace

void DeviceWaveChannel::Clear(Stream* stream) {
  // Wiped explicitly first, because a compiler may drop a plain overwrite that nothing reads
  // afterwards.
  halvo::SecureWipe(&stream->srtp, sizeof stream->srtp);
  *stream = Stream{};
}

int DeviceWaveChannel::Reserve(halvo::com::ComPtr<CQuenfelTSPWaveList> list, WaveDeviceToken device) {
  OVQScope scope(kCategory, "DeviceWaveChannel::Reserve()");
  // Called before the lock is taken, since UnReserve locks the same mutex. The old channel is gone
  // even if no new one can be had.
  UnReserve();
  if (!list) {
    scope.Error("m_WaveList is NULL. Set m_AssociatedWaveIndex = WAVELIST_NOT_ASSIGNED");
    return -1;
  }
  const int index = list->GetAvailWave(device);
  if (index == WAVELIST_NOT_ASSIGNED) {
    scope.Error("GetAvailWave() returned WAVELIST_NOT_ASSIGNED");
    return -1;
  }
  std::lock_guard guard(m_Lock);
  // List and index are set together and cleared together, so an assigned index means that m_List
  // isn't null; UnReserve and StartAtServer depend on this.
  m_List = std::move(list);
  m_Index = index;
  return 0;
}

void DeviceWaveChannel::UnReserve() {
  std::lock_guard guard(m_Lock);
  if (m_Index == WAVELIST_NOT_ASSIGNED) return;
  OVQScope scope(kCategory, "DeviceWaveChannel::UnReserve()");
  // A channel given back carries no stream into its next device's calls.
  for (DWORD direction : {kReception, kTransmission}) StopStream(direction);
  // The streams were stopped while the channel was still held, so its next device can't be
  // affected. The list is released last because that may destroy the channel.
  if (CQuenfelTSPWave* wave = m_List->GetWave(m_Index)) wave->UnassociateDevice();
  m_List.Reset();
  m_Index = WAVELIST_NOT_ASSIGNED;
}

bool DeviceWaveChannel::IsAssociated() const {
  std::lock_guard guard(m_Lock);
  return m_Index != WAVELIST_NOT_ASSIGNED;
}

int DeviceWaveChannel::Index() const {
  std::lock_guard guard(m_Lock);
  return m_Index;
}

bool DeviceWaveChannel::GetRecvAddrPort(uint32_t* address, uint32_t* port) const {
  std::lock_guard guard(m_Lock);
  CQuenfelTSPWave* wave = m_List ? m_List->GetWave(m_Index) : nullptr;
  if (wave == nullptr) return false;
  *address = m_List->GetLocalIP();
  // The channel holds the port as its socket address did (network order).
  *port = ntohs(static_cast<uint16_t>(wave->GetRecvPort()));
  return true;
}

bool DeviceWaveChannel::GetSystemId(DWORD direction, DWORD* id) const {
  std::lock_guard guard(m_Lock);
  CQuenfelTSPWave* wave = m_List ? m_List->GetWave(m_Index) : nullptr;
  // Starts at -1 so that a call which succeeds without writing a handle is refused as well; *id is
  // then left untouched.
  LONG handle = -1;
  if (wave == nullptr || direction > kTransmission || FAILED(wave->GetSystemHandle(int(direction), &handle)) ||
      handle < 0)
    return false;
  *id = DWORD(handle);
  return true;
}

// Prepare ignores a direction out of range, and StartPrepared then reports it with -1. The lock is
// taken anew for each step.
int32_t DeviceWaveChannel::Start(DWORD direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs,
                                 uint32_t precedence, const sRTPInfo& srtp, uint32_t payload) {
  Prepare(direction, remoteIP, remotePort, packetMs, precedence, payload);
  return StartPrepared(direction, srtp);
}

void DeviceWaveChannel::Prepare(DWORD direction, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs,
                                uint32_t precedence, uint32_t payload) {
  std::lock_guard guard(m_Lock);
  if (direction > kTransmission) return;
  // A new start replaces a stream that still runs.
  if (m_Streams[direction].streaming) StopStream(direction);
  Stream& stream = m_Streams[direction];
  // Clears wanted too, so a reception that was waiting must be requested again after a new
  // Prepare.
  Clear(&stream);
  stream.prepared = true;
  stream.remoteIP = remoteIP;
  stream.remotePort = remotePort;
  stream.packetMs = packetMs;
  stream.precedence = precedence;
  stream.payload = payload;
}

int32_t DeviceWaveChannel::StartPrepared(DWORD direction, const sRTPInfo& srtp) {
  OVQScope scope(kCategory, "DeviceWaveChannel::Start()");
  std::lock_guard guard(m_Lock);
  if (m_Index == WAVELIST_NOT_ASSIGNED || direction > kTransmission) {
    scope.Error("No wave channel associated with the device");
    return -1;
  }
  Stream& stream = m_Streams[direction];
  if (!stream.prepared) {
    scope.Error("no start event came for direction %u", unsigned(direction));
    return -1;
  }
  // A stream that already runs counts as success, and the SRTP data passed this time is not used.
  if (stream.streaming) return 0;
  // Remembers the request while a reception waits; StartAtServer later settles it.
  stream.wanted = true;
  stream.srtp = srtp;
  if (direction == kReception) return StartReception();
  const int32_t hr = StartAtServer(kTransmission, stream.remoteIP, stream.remotePort);
  // The far end is known now: a reception that waited for it starts.
  const Stream& reception = m_Streams[kReception];
  // If reception was requested first, it returned 0 and starts here. Its result then becomes the
  // return value, so a failure can mean that transmission runs and reception doesn't.
  return SUCCEEDED(hr) && reception.wanted && !reception.streaming ? StartReception() : hr;
}

int32_t DeviceWaveChannel::StartReception() {
  const Stream& transmission = m_Streams[kTransmission];
  // Prepared is enough: the transmission's address is known then, even if it hasn't started.
  if (!transmission.prepared) {
    OVQScope scope(kCategory, "DeviceWaveChannel::StartReception()");
    scope.Trace(1, "the reception waits for the transmission's far end");
    return 0;
  }
  return StartAtServer(kReception, transmission.remoteIP, transmission.remotePort);
}

int32_t DeviceWaveChannel::StartAtServer(DWORD direction, uint32_t remoteIP, uint32_t remotePort) {
  Stream& stream = m_Streams[direction];
  CQuenfelTSPWave* wave = m_List->GetWave(m_Index);
  const HRESULT hr = wave->Start(int(direction), remoteIP, remotePort, stream.packetMs, stream.precedence,
                                 stream.srtp, stream.payload);
  // Wiped on failure too; a retry through StartPrepared brings the data again and can use the
  // parameters still stored.
  halvo::SecureWipe(&stream.srtp, sizeof stream.srtp);
  stream.streaming = SUCCEEDED(hr);
  // A failed start drops the request, so a later start of the transmission doesn't retry the
  // reception by itself.
  stream.wanted = stream.streaming;
  if (FAILED(hr)) {
    OVQScope scope(kCategory, "DeviceWaveChannel::Start()");
    scope.Error("direction %u did not start: 0x%08X", unsigned(direction), unsigned(hr));
  }
  return hr;
}

int32_t DeviceWaveChannel::StopStream(DWORD direction) {
  Stream& stream = m_Streams[direction];
  // Read before Clear resets it. Clearing comes first in any case, so a waiting reception is
  // cancelled without a call to the server.
  const bool streaming = stream.streaming;
  Clear(&stream);
  CQuenfelTSPWave* wave = m_List ? m_List->GetWave(m_Index) : nullptr;
  if (!streaming || wave == nullptr) return 0;
  return wave->Stop(int(direction));
}

int32_t DeviceWaveChannel::Stop(DWORD direction) {
  OVQScope scope(kCategory, "DeviceWaveChannel::Stop()");
  std::lock_guard guard(m_Lock);
  if (m_Index == WAVELIST_NOT_ASSIGNED || direction > kTransmission) {
    scope.Error("No wave channel associated with the device");
    return -1;
  }
  return StopStream(direction);
}

bool DeviceWaveChannel::IsStreaming(DWORD direction) const {
  std::lock_guard guard(m_Lock);
  // The range check comes first and keeps the index inside m_Streams.
  return direction <= kTransmission && m_Streams[direction].streaming;
}

int32_t DeviceWaveChannel::SilenceDetectionOn(WaveCallKey call, int durationMs) {
  // Held throughout the request, so UnReserve can't give the channel away meanwhile.
  std::lock_guard guard(m_Lock);
  CQuenfelTSPWave* wave = m_List ? m_List->GetWave(m_Index) : nullptr;
  if (wave == nullptr) return -1;
  return wave->SilenceDetectionOn(call, durationMs);
}

int32_t DeviceWaveChannel::SilenceDetectionOff() {
  std::lock_guard guard(m_Lock);
  CQuenfelTSPWave* wave = m_List ? m_List->GetWave(m_Index) : nullptr;
  if (wave == nullptr) return -1;
  return wave->SilenceDetectionOff();
}
