#pragma once
// Responses to the requests that concern one opened device.
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/routing/MessageObjectReaders.h"

// The family of device responses: the message's CtiDeviceHandle copied into
// the body (the routing replaces it with the saved one for an asynchronous
// request).
template <class Body>
class CTapiDeviceResponseOf : public CTapiResponseWithBody<CTapiResponseDevice, Body> {
 public:
  explicit CTapiDeviceResponseOf(const JyrMessageView& msg) : CTapiResponseWithBody<CTapiResponseDevice, Body>(msg) {
    this->m_Body.deviceHandle = ctiobj::DeviceHandleAt(msg, JYR_OFF_RESPONSE_HANDLE);
  }
};

#define HALVO_PLAIN_DEVICE_RESPONSE(Name)                                 \
  class Name : public CTapiDeviceResponseOf<CtiDeviceResponseData> {      \
   public:                                                                \
    using CTapiDeviceResponseOf::CTapiDeviceResponseOf;                   \
  };

HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceOpen)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceRegisterDevice)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceChangeEventFilter)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceClose)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceDisplayString)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceSetLampMode)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceSetRTPParamsPerCall)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceDeallocateMediaResource)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceRemoveMediaConnection)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceExistingMediaResource)
HALVO_PLAIN_DEVICE_RESPONSE(CTapiResponseDeviceGetSnapshot)
#undef HALVO_PLAIN_DEVICE_RESPONSE

struct CtiDeviceDataResponseData : CtiDeviceResponseData {
  char DeviceData[2000] = {};
};
class CTapiResponseDeviceDataPassthrough : public CTapiDeviceResponseOf<CtiDeviceDataResponseData> {
 public:
  explicit CTapiResponseDeviceDataPassthrough(const JyrMessageView& msg);
};
class CTapiResponseDeviceUpdateMediaResource : public CTapiDeviceResponseOf<CtiDeviceDataResponseData> {
 public:
  explicit CTapiResponseDeviceUpdateMediaResource(const JyrMessageView& msg);
};

struct CtiAllocateMediaResourceData : CtiDeviceResponseData {
  DWORD dwMediaResourceId = 0;
  char DeviceData[2000] = {};
};
class CTapiResponseDeviceAllocateMediaResource : public CTapiDeviceResponseOf<CtiAllocateMediaResourceData> {
 public:
  explicit CTapiResponseDeviceAllocateMediaResource(const JyrMessageView& msg);
};

struct CtiDeviceStateResponseData : CtiDeviceResponseData {
  DWORD dwDeviceState = 0;
};
class CTapiResponseDeviceGetDeviceStateResponse : public CTapiDeviceResponseOf<CtiDeviceStateResponseData> {
 public:
  explicit CTapiResponseDeviceGetDeviceStateResponse(const JyrMessageView& msg);
};

// These two carry the message's result in both the head and the base.
class CTapiResponseDeviceDNDSet : public CTapiDeviceResponseOf<CtiDeviceResponseData> {
 public:
  explicit CTapiResponseDeviceDNDSet(const JyrMessageView& msg);
};
class CTapiResponseDeviceSetGetPort : public CTapiDeviceResponseOf<CtiDeviceResponseData> {
 public:
  explicit CTapiResponseDeviceSetGetPort(const JyrMessageView& msg);
};
