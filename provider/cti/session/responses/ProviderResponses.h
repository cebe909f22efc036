/*
 * Declares response objects built straight from a message, in two families. Those on
 * CTapiResponseWithBody take their id from the message and have setters through which the request
 * number, context and handle are added after construction. Those on CTapiPlainResponse pass a
 * fixed id and keep the head as a member of the body, without such setters.
 */
#pragma once
// Responses to provider requests beyond the session's own: feature
// activation, and the requests that concern one device without opening it.
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/session/responses/TapiResponse.h"

// The body is the bare head, and its result stays 0 because the inherited constructor does not
// copy the message's result word.
class CTapiResponseProviderRegisterFeatureActivation
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiResponseData> {
 public:
  using CTapiResponseWithBody::CTapiResponseWithBody;
};
class CTapiResponseProviderUnRegisterFeatureActivation
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiResponseData> {
 public:
  using CTapiResponseWithBody::CTapiResponseWithBody;
};

// Deriving from the head, rather than holding it as a member, is what lets CTapiResponseWithBody
// return the body from Head().
struct CtiSingleDeviceInfoData : CtiResponseData {
  DeviceInfoRecord device;
};
// With the provider-device scope GetMessageBody returns the body; with the plain provider scope it
// returns null.
class CTapiResponseSingleDeviceInfoFetch
    : public CTapiResponseWithBody<CTapiResponseProviderDevice, CtiSingleDeviceInfoData> {
 public:
  explicit CTapiResponseSingleDeviceInfoFetch(const JyrMessageView& msg);
};

class CTapiResponseProviderDeviceAcquireResponse
    : public CTapiResponseWithBody<CTapiResponseProviderDevice, CtiResponseData> {
 public:
  using CTapiResponseWithBody::CTapiResponseWithBody;
};
// The pickup registrations keep the message's result in the head.
class CTapiResponseProviderRegisterPickupGroupResponse
    : public CTapiResponseWithBody<CTapiResponseProviderDevice, CtiResponseData> {
 public:
  explicit CTapiResponseProviderRegisterPickupGroupResponse(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
    // Goes to the head only; the object's own result, set by SetResult, stays 0.
    m_Body.result = msg.Dword(JYR_OFF_RESULT);
  }
};
class CTapiResponseProviderUnRegisterPickupGroupResponse
    : public CTapiResponseWithBody<CTapiResponseProviderDevice, CtiResponseData> {
 public:
  explicit CTapiResponseProviderUnRegisterPickupGroupResponse(const JyrMessageView& msg)
      : CTapiResponseWithBody(msg) {
    m_Body.result = msg.Dword(JYR_OFF_RESULT);
  }
};

// The head is a member because CTapiPlainResponse writes it as m_Body.head.
struct CtiDeacquireData {
  CtiResponseData head;
  CtiDeviceHandle handle;  // the message carries none: {0, 0}
};
class CTapiResponseProviderDeviceDeacquireResponse : public CTapiPlainResponse<CtiDeacquireData> {
 public:
  // The id comes from the constant, while the head's message number is still read from the
  // message.
  explicit CTapiResponseProviderDeviceDeacquireResponse(const JyrMessageView& msg) : CTapiPlainResponse(JyrMsg::ProviderDeviceDeacquireResponse, msg) {}
};

struct CtiDeviceConfigInfoData {
  CtiResponseData head;
  DWORD dwDeviceType = 0;
  DWORD dwConfiguredPorts = 0;
};
// The base fills the head, and the constructor adds the two values behind it.
class CTapiResponseDeviceGetConfigInfo : public CTapiPlainResponse<CtiDeviceConfigInfoData> {
 public:
  explicit CTapiResponseDeviceGetConfigInfo(const JyrMessageView& msg);
};
