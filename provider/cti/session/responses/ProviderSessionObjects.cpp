#include "provider/cti/session/responses/ProviderSessionObjects.h"

#include "provider/cti/session/events/EventCopyHelpers.h"

CTapiResponseProviderOpen::CTapiResponseProviderOpen(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  m_Body.result = msg.Dword(36);
  CopyFixedString(m_Body.ProviderInfo, sizeof m_Body.ProviderInfo, msg, 40);
  m_Body.dwClientHeartbeat = msg.Dword(48);
  m_Body.dwServerHeartbeat = msg.Dword(52);
  CopyFixedString(m_Body.PluginVersionInfo, sizeof m_Body.PluginVersionInfo, msg, 60);
  CopyFixedString(m_Body.PluginLocation, sizeof m_Body.PluginLocation, msg, 68);
  m_Body.dwProviderId = msg.Dword(76);
}

CTapiResponseProviderAllocateGlobalCallHandle::CTapiResponseProviderAllocateGlobalCallHandle(
    const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  // A server that cannot give a handle says so in the result word; a caller
  // that read only the handle would place a call under a handle of zeros.
  m_Body.result = msg.Dword(36);
  m_Body.globalCallHandle = {msg.Dword(40), msg.Dword(44)};
}

CTapiApiProviderCapabilitiesResponse::CTapiApiProviderCapabilitiesResponse(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  JYR_Struct d = msg.StructAt(40);
  if (d.dwOffset == 0 || d.dwSize == 0 || !msg.Has(d.dwOffset, 36)) return;
  size_t at = d.dwOffset;
  m_Body.bControlAnyDevice = msg.Dword(at) != 0;
  m_Body.dwMaximumNumberDevicesOpened = msg.Dword(at + 4);
  m_Body.bMonitorParkDNs = msg.Dword(at + 8) != 0;
  m_Body.bAllowCallMoniroting = msg.Dword(at + 16) != 0;
  m_Body.bAllowCallRecording = msg.Dword(at + 20) != 0;
  m_Body.bEnableIpv6 = msg.Dword(at + 24) != 0;
  m_Body.dwUserPermSystemConfig = msg.Dword(at + 28);
  m_Body.bAutoPickupEnabled = msg.Dword(at + 32) != 0;
}

CTapiProviderOpenCompletedEvent::CTapiProviderOpenCompletedEvent(const JyrMessageView& msg)
    : CTapiApiObject(kApiProviderOpenCompletedEvent) {
  SetResult(int32_t(msg.Dword(32)));
  SetSequenceNumber(msg.Dword(36));
  m_Data.dwClientHeartbeat = msg.Dword(48);
  m_Data.dwServerHeartbeat = msg.Dword(52);
  m_Data.dwReason = msg.Dword(32);
  JYR_ByteArray info = msg.ByteArrayAt(40);
  if (info.dwOffset != 0 && info.dwSize != 0) CopyFixedString(m_Data.ProviderInfo, sizeof m_Data.ProviderInfo, msg, 40);
  JYR_ByteArray desc = msg.ByteArrayAt(56);
  if (desc.dwOffset != 0 && desc.dwSize != 0) CopyFixedString(m_Data.Description, sizeof m_Data.Description, msg, 56);
  m_Data.bMonitorCallParkDNs = msg.Dword(64) == 0xFFFFFFFF;
  m_Data.dwProviderId = msg.Dword(68);
  m_Data.dwDSCPForCTI2Apps = msg.Dword(72);
  m_Data.bEnableIpv6 = msg.Dword(76) != 0;
}
