/*
 * Turns the messages of opening a provider, allocating a global call handle and querying
 * capabilities into objects with fixed-size bodies. Bodies start out zeroed, so whatever a
 * constructor does not copy reads as 0 or as an empty text. The open completion is built on
 * CTapiApiObject directly and sets its own result and sequence number, which the responses get
 * from their base.
 */
#include "provider/cti/session/responses/ProviderSessionObjects.h"

#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

CTapiResponseProviderOpen::CTapiResponseProviderOpen(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  using R = ProviderOpenResponse;
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  // Passing the size of the destination array ties the copy to the field, so a change of the
  // array's length in the header needs no change here.
  CopyFixedString(m_Body.ProviderInfo, sizeof m_Body.ProviderInfo, msg, R::OFF_ProviderInfo);
  m_Body.dwClientHeartbeat = msg.Dword(R::OFF_dwClientHeartbeat);
  m_Body.dwServerHeartbeat = msg.Dword(R::OFF_dwServerHeartbeat);
  CopyFixedString(m_Body.PluginVersionInfo, sizeof m_Body.PluginVersionInfo, msg, R::OFF_PluginVersionInfo);
  CopyFixedString(m_Body.PluginLocation, sizeof m_Body.PluginLocation, msg, R::OFF_PluginLocation);
  m_Body.dwProviderId = msg.Dword(R::OFF_dwProviderId);
}

CTapiResponseProviderAllocateGlobalCallHandle::CTapiResponseProviderAllocateGlobalCallHandle(
    const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  // A server that cannot give a handle says so in the result word; a caller
  // that read only the handle would place a call under a handle of zeros.
  constexpr size_t handle = ProviderAllocateGlobalCallHandleResponse::OFF_globalCallHandle;
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  // The handle is two DWORDs side by side, the second 4 bytes after the first.
  m_Body.globalCallHandle = {msg.Dword(handle), msg.Dword(handle + sizeof(DWORD))};
}

CTapiApiProviderCapabilitiesResponse::CTapiApiProviderCapabilitiesResponse(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  using C = JyrLayout::CapabilitiesInfo;
  JYR_Struct d = msg.StructAt(ProviderGetCapabilitiesResponse::OFF_CapabilitiesInfo);
  // The capabilities lie elsewhere in the message, at the offset given by the descriptor. If it is
  // empty, or the message does not hold C::SIZE bytes there, the body keeps its zeros: all flags
  // off and a device limit of 0. The check must come before the reads below, which use that
  // offset.
  if (d.dwOffset == 0 || d.dwSize == 0 || !msg.Has(d.dwOffset, C::SIZE)) return;
  size_t at = d.dwOffset;
  // The message has a DWORD and the field is a BYTE. Comparing with 0 keeps every nonzero value
  // true; a plain assignment would keep the low byte only and turn 0x100 into 0.
  m_Body.bControlAnyDevice = msg.Dword(at + C::bControlAnyDevice) != 0;
  m_Body.dwMaximumNumberDevicesOpened = msg.Dword(at + C::dwMaximumNumberDevicesOpened);
  m_Body.bMonitorParkDNs = msg.Dword(at + C::bMonitorParkDNs) != 0;
  m_Body.bAllowCallMoniroting = msg.Dword(at + C::bAllowCallMoniroting) != 0;
  m_Body.bAllowCallRecording = msg.Dword(at + C::bAllowCallRecording) != 0;
  m_Body.bEnableIpv6 = msg.Dword(at + C::bEnableIpv6) != 0;
  m_Body.dwUserPermSystemConfig = msg.Dword(at + C::dwUserPermSystemConfig);
  m_Body.bAutoPickupEnabled = msg.Dword(at + C::bAutoPickupEnabled) != 0;
}

CTapiProviderOpenCompletedEvent::CTapiProviderOpenCompletedEvent(const JyrMessageView& msg)
    : CTapiApiObject(kApiProviderOpenCompletedEvent) {
  using E = ProviderOpenCompletedEvent;
  // The reason doubles as the object's result, so code that looks only at the result sees how the
  // open ended. The unsigned value is kept in the data as well.
  SetResult(int32_t(msg.Dword(E::OFF_dwReason)));
  SetSequenceNumber(msg.Dword(E::OFF_dwSequenceNumber));
  m_Data.dwClientHeartbeat = msg.Dword(E::OFF_dwClientHeartbeat);
  m_Data.dwServerHeartbeat = msg.Dword(E::OFF_dwServerHeartbeat);
  m_Data.dwReason = msg.Dword(E::OFF_dwReason);
  JYR_ByteArray info = msg.ByteArrayAt(E::OFF_ProviderInfo);
  // Without an offset or a size there is no text to copy, and the field stays empty.
  if (info.dwOffset != 0 && info.dwSize != 0) {
    CopyFixedString(m_Data.ProviderInfo, sizeof m_Data.ProviderInfo, msg, E::OFF_ProviderInfo);
  }
  JYR_ByteArray desc = msg.ByteArrayAt(E::OFF_Description);
  if (desc.dwOffset != 0 && desc.dwSize != 0) {
    CopyFixedString(m_Data.Description, sizeof m_Data.Description, msg, E::OFF_Description);
  }
  // Set only by a value equal to JYR_TRUE, whereas the IPv6 flag below accepts any nonzero value.
  m_Data.bMonitorCallParkDNs = msg.Dword(E::OFF_bMonitorCallParkDNs) == JYR_TRUE;
  m_Data.dwProviderId = msg.Dword(E::OFF_dwProviderId);
  m_Data.dwDSCPForCTI2Apps = msg.Dword(E::OFF_dwDSCPForCTI2Apps);
  m_Data.bEnableIpv6 = msg.Dword(E::OFF_bEnableIpv6) != 0;
}
