#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

#include "provider/cti/session/routing/MessageObjectReaders.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/EnumerationMessages.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;
using L = JyrLayout::DeviceInfo_t;

namespace {

template <size_t N>
void TextAtMost(char (&dst)[N], const JyrMessageView& m, size_t pos, size_t most) {
  // The message's bytes, at most `most` of them, then a NUL.
  std::memset(dst, 0, N);
  auto b = m.Bytes(m.ByteArrayAt(pos));
  size_t n = b.size() < most ? b.size() : most;
  if (n > N - 1) n = N - 1;
  for (size_t i = 0; i < n && b[i] != 0; ++i) dst[i] = char(b[i]);
}

}  // namespace

void ConvertDeviceInfoForList(DeviceInfoRecord& r, const JyrMessageView& m, size_t at) {
  r = DeviceInfoRecord{};
  TextAtMost(r.DeviceName, m, at + L::DeviceName, 15);
  r.dwType = m.Dword(at + L::dwType);
  r.dwDeviceId = m.Dword(at + L::dwDeviceId);
  r.dwUnnamed20 = m.Dword(at + L::unnamed20);
  r.bDeviceRestricted = FlagTrue(m, at + L::bDeviceRestricted);
  r.dwDeviceIpAddrMode = m.Dword(at + L::dwDeviceIpAddrMode);
  r.bIsVisitingDevice = FlagNonZero(m, at + L::bIsVisitingDevice);
  TextAtMost(r.DeviceTypeName, m, at + L::DeviceTypeName, 100);
  r.dwDNDOption = 1;
  r.dwOutboundCallRollOverMode = NormalizeCtiModeValue(m.Dword(at + L::dwOutboundCallRollOverMode));
  r.bBIBEnabled = FlagNonZero(m, at + L::bBIBEnabled);
  r.dwDeviceSupportsFeature = m.Dword(at + L::dwDeviceSupportsFeature);
}

void ConvertDeviceInfoSingle(DeviceInfoRecord& r, const JyrMessageView& m, size_t descriptorPos) {
  r = DeviceInfoRecord{};
  size_t at = RecordAt(m, descriptorPos, L::SIZE);
  if (at == 0) return;  // an absent or rejected record leaves an empty device
  Text(r.DeviceName, m, at + L::DeviceName);
  r.dwType = m.Dword(at + L::dwType);
  r.dwDeviceId = m.Dword(at + L::dwDeviceId);
  r.dwUnnamed20 = m.Dword(at + L::unnamed20);
  r.bAllowsRegistration = FlagNonZero(m, at + L::bAllowsRegistration);
  r.bDeviceRestricted = FlagTrue(m, at + L::bDeviceRestricted);
  TextIfPresent(r.AltScript, m, at + L::AltScript);
  r.dwDNDOption = NormalizeCtiModeValue(m.Dword(at + L::dwDNDOption));
  r.dwOutboundCallRollOverMode = NormalizeCtiModeValue(m.Dword(at + L::dwOutboundCallRollOverMode));
  r.bBIBEnabled = FlagTrue(m, at + L::bBIBEnabled);
  r.bIsVisitingDevice = FlagTrue(m, at + L::bIsVisitingDevice);
  r.dwDeviceIpAddrMode = m.Dword(at + L::dwDeviceIpAddrMode);
  r.dwDeviceSupportsFeature = m.Dword(at + L::dwDeviceSupportsFeature);
  // The device type name is given a defined value: the message's, as the
  // list conversion keeps it.
  Text(r.DeviceTypeName, m, at + L::DeviceTypeName);
}

CTapiResponseProviderGetDeviceInfo::CTapiResponseProviderGetDeviceInfo(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  m_Body.dwEnumerationHandle = msg.Dword(ProviderGetDeviceInfoResponse::OFF_dwDeviceEnumerationHandle);
}

CTapiResponseProviderGetMonitorDNInfo::CTapiResponseProviderGetMonitorDNInfo(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  m_Body.dwEnumerationHandle = msg.Dword(ProviderGetMonitorDNInfoResponse::OFF_dwMonitorDNEnumerationHandle);
}

CTapiResponseDeviceGetLineInfo::CTapiResponseDeviceGetLineInfo(const JyrMessageView& msg)
    : CTapiPlainResponse(JyrMsg::DeviceGetLineInfoResponse, msg) {
  m_Body.dwLineEnumerationHandle = msg.Dword(DeviceGetLineInfoResponse::OFF_dwLineEnumerationHandle);
}

CTapiResponseGetDeviceInfoFetch::CTapiResponseGetDeviceInfoFetch(const JyrMessageView& msg)
    : CTapiPlainResponse(JyrMsg::GetDeviceInfoFetchResponse, msg) {
  using R = GetDeviceInfoFetchResponse;
  JYR_Array info = msg.ArrayAt(R::OFF_Info);
  m_Body.more = msg.Dword(R::OFF_bMore) == 0xFFFFFFFF ? 1 : 0;
  OVQScope scope("CTapiResponseGetDeviceInfoFetch()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Received %d devices", int32_t(info.dwElementCount));
  // Only records that lie wholly inside the message are converted; the count
  // says how many the list holds.
  ArrayRange devices = ArrayAt(msg, R::OFF_Info, L::SIZE, SIZE_MAX);
  ArrayRange flags = ArrayAt(msg, R::OFF_ControlFlags, 4, SIZE_MAX);
  if (devices.count != info.dwElementCount && int32_t(info.dwElementCount) > 0) {
    scope.Error("Device array of %u elements holds %u complete records", info.dwElementCount,
                unsigned(devices.count));
  }
  m_Body.devices.resize(devices.count);
  for (size_t i = 0; i < devices.count; ++i) {
    DeviceInfoRecord& r = m_Body.devices[i];
    ConvertDeviceInfoForList(r, msg, devices.offset + i * devices.elementSize);
    scope.Trace(halvo::trace::kLevelDetailed, "Far End IP Addressing Mode = %d", int(r.dwDeviceIpAddrMode));
    r.dwControlFlags = i < flags.count ? msg.Dword(flags.offset + i * flags.elementSize) : 0;
    scope.Trace(halvo::trace::kLevelSpecial, "\n controlflag =0x%08X", r.dwControlFlags);
  }
  m_Body.count = int32_t(devices.count);
}

CTapiResponseGetLineInfoFetch::CTapiResponseGetLineInfoFetch(const JyrMessageView& msg)
    : CTapiPlainResponse(JyrMsg::GetLineInfoFetchResponse, msg) {
  using R = GetLineInfoFetchResponse;
  using LI = JyrLayout::LineInfo_t;
  using IC = JyrLayout::IntercomSpeeddialInfo_t;
  m_Body.more = msg.Dword(R::OFF_bMore) == 0xFFFFFFFF ? 1 : 0;
  // A batch holds at most the 100 records the provider asked for. A server
  // that sends more is answered by keeping every record anyway: dropping
  // them silently would lose lines for good, since the next fetch goes on
  // behind this batch.
  ArrayRange lines = ArrayAt(msg, R::OFF_LineInfo, LI::SIZE, SIZE_MAX);
  if (lines.count > kLineFetchBatch) {
    OVQScope scope("CTapiResponseGetLineInfoFetch()", halvo::trace::kCategoryGeneral);
    scope.Error("Line batch of %u records is larger than %u; all are kept", unsigned(lines.count),
                unsigned(kLineFetchBatch));
  }
  m_Body.lines.resize(lines.count);
  for (size_t i = 0; i < lines.count; ++i) {
    size_t at = lines.offset + i * lines.elementSize;
    LineInfo_t& r = m_Body.lines[i];
    Text(r.DN, msg, at + LI::DN);
    Text(r.DisplayName, msg, at + LI::DisplayName);
    r.dwPermanentLineID = msg.Dword(at + LI::dwPermanentLineID);
    r.dwMaxNumCalls = msg.Dword(at + LI::dwMaxNumCalls);
    r.dwUnnamed24 = msg.Dword(at + LI::unnamed24);
    r.dwBusyTrigger = msg.Dword(at + LI::dwBusyTrigger);
    Unicode(r.unicodeDisplayName, msg, at + LI::unicodeDisplayName);
    Text(r.Partition, msg, at + LI::Partition);
    r.bDNRestricted = FlagTrue(msg, at + LI::bDNRestricted);
    r.dwAutoAnswer = msg.Dword(at + LI::dwAutoAnswer);
    r.dwDNUsage = msg.Dword(at + LI::dwDNUsage);
    if (size_t ic = RecordAt(msg, at + LI::intercomSpeeddial, IC::FIXED)) {
      Text(r.intercom.IntercomDN, msg, ic + IC::intercomSpeeddialDN);
      Text(r.intercom.IntercomName, msg, ic + IC::intercomSpeeddialName);
      Unicode(r.intercom.IntercomunicodeName, msg, ic + IC::unicodeName);
    }
    r.dwRecordType = msg.Dword(at + LI::dwRecordType);
    Text(r.UnnamedText84, msg, at + LI::unnamedString84);
    Unicode(r.UnnamedUnicode92, msg, at + LI::unnamedArray92);
    Text(r.UnnamedText108, msg, at + LI::unnamedString108);
    Text(r.CallPickupGroupNumber, msg, at + LI::CallPickupGroupNumber);
    Text(r.CallPickupGroupPartition, msg, at + LI::CallPickupGroupPartition);
  }
  m_Body.count = DWORD(lines.count);
}

CTapiResponseGetMonitorDNFetch::CTapiResponseGetMonitorDNFetch(const JyrMessageView& msg)
    : CTapiPlainResponse(JyrMsg::GetMonitorDNFetchResponse, msg) {
  using R = GetMonitorDNFetchResponse;
  using P = JyrLayout::ParkDNInfo;
  ArrayRange parks = ArrayAt(msg, R::OFF_ParkDNInfo, P::SIZE, SIZE_MAX);
  m_Body.parkNumbers.resize(parks.count);
  for (size_t i = 0; i < parks.count; ++i) {
    size_t at = parks.offset + i * parks.elementSize;
    ParkDNRecord& r = m_Body.parkNumbers[i];
    Text(r.ParkDN, msg, at + P::ParkDN);
    r.dwPermanentLineID = msg.Dword(at + P::dwPermanentLineID);
    Text(r.ParkDnPartition, msg, at + P::dwParkDnPartition);
  }
  m_Body.count = int32_t(parks.count);
  m_Body.more = msg.Dword(R::OFF_bMore) == 0xFFFFFFFF ? 1 : 0;
}
