/*
 * Fills the responses that describe one device, either its whole record or just its type and
 * configured ports. The base constructors have already set the head when these bodies run.
 */
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

#include "provider/cti/wire/messages/DeviceMediaMessages.h"
#include "provider/cti/wire/messages/EnumerationMessages.h"

CTapiResponseSingleDeviceInfoFetch::CTapiResponseSingleDeviceInfoFetch(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  ConvertDeviceInfoSingle(m_Body.device, msg, GetSingleDeviceInfoResponse::OFF_DeviceInfo);
  // The flags are a field of the response itself, outside the device structure, so they are stored
  // after the conversion of that structure.
  m_Body.device.dwControlFlags = msg.Dword(GetSingleDeviceInfoResponse::OFF_dwControlFlags);
}

CTapiResponseDeviceGetConfigInfo::CTapiResponseDeviceGetConfigInfo(const JyrMessageView& msg)
    : CTapiPlainResponse(JyrMsg::DeviceGetConfigInfoResponse, msg) {
  m_Body.dwDeviceType = msg.Dword(DeviceGetConfigInfoResponse::OFF_dwDeviceType);
  m_Body.dwConfiguredPorts = msg.Dword(DeviceGetConfigInfoResponse::OFF_dwConfiguredPorts);
}
