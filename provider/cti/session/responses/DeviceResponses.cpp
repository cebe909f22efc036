#include "provider/cti/session/responses/DeviceResponses.h"

#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceMediaMessages.h"

CTapiResponseDeviceDataPassthrough::CTapiResponseDeviceDataPassthrough(const JyrMessageView& msg)
    : CTapiDeviceResponseOf(msg) {
  CopyFixedString(m_Body.DeviceData, sizeof m_Body.DeviceData, msg, DeviceDataPassThroughResponse::OFF_DeviceData);
}

CTapiResponseDeviceUpdateMediaResource::CTapiResponseDeviceUpdateMediaResource(const JyrMessageView& msg)
    : CTapiDeviceResponseOf(msg) {
  CopyFixedString(m_Body.DeviceData, sizeof m_Body.DeviceData, msg,
                  DeviceUpdateMediaResourceResponse::OFF_DeviceData);
}

CTapiResponseDeviceAllocateMediaResource::CTapiResponseDeviceAllocateMediaResource(const JyrMessageView& msg)
    : CTapiDeviceResponseOf(msg) {
  m_Body.dwMediaResourceId = msg.Dword(DeviceAllocateMediaResourceResponse::OFF_dwMediaResourceId);
  CopyFixedString(m_Body.DeviceData, sizeof m_Body.DeviceData, msg,
                  DeviceAllocateMediaResourceResponse::OFF_DeviceData);
}

CTapiResponseDeviceGetDeviceStateResponse::CTapiResponseDeviceGetDeviceStateResponse(const JyrMessageView& msg)
    : CTapiDeviceResponseOf(msg) {
  m_Body.dwDeviceState = msg.Dword(DeviceGetDeviceStateResponse::OFF_dwDeviceState);
}

CTapiResponseDeviceDNDSet::CTapiResponseDeviceDNDSet(const JyrMessageView& msg) : CTapiDeviceResponseOf(msg) {
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  SetResult(int32_t(m_Body.result));
}

CTapiResponseDeviceSetGetPort::CTapiResponseDeviceSetGetPort(const JyrMessageView& msg) : CTapiDeviceResponseOf(msg) {
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  SetResult(int32_t(m_Body.result));
}
