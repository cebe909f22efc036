/*
 * Declares the objects for the steps of a provider session, each with the record its constructor
 * fills. The responses use the provider scope, for which GetMessageBody returns null, so readers
 * take the fields from m_Body or the head from Head(). The open is reported by two objects: its
 * response, and a separate completion event that is not a CTapiResponse and carries its own
 * reason.
 */
#pragma once
// The message objects of the provider session: the provider open response
// and its completion event, the provider close response, the global call
// handle and the capabilities responses.
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

// The texts are arrays inside the record, so it holds its own storage and does not refer back to
// the message. Two of them take 1024 bytes each, which makes a copy of the record over 2 KB.
struct CtiProviderOpenResponseData : CtiResponseData {
  char ProviderInfo[1024] = {};
  DWORD dwClientHeartbeat = 0;
  DWORD dwServerHeartbeat = 0;
  char PluginVersionInfo[25] = {};
  char PluginLocation[1024] = {};
  DWORD dwProviderId = 0;
};

class CTapiResponseProviderOpen : public CTapiResponseWithBody<CTapiResponseProvider, CtiProviderOpenResponseData> {
 public:
  explicit CTapiResponseProviderOpen(const JyrMessageView& msg);
};

// A bare head is enough here; the message's result word is not copied, so the head result stays 0.
class CTapiResponseProviderClose : public CTapiResponseWithBody<CTapiResponseProvider, CtiResponseData> {
 public:
  using CTapiResponseWithBody::CTapiResponseWithBody;
};

// Check the head's result before using the handle, which the constructor copies whatever the
// result is.
struct CtiAllocateGlobalCallHandleData : CtiResponseData {
  CtiGlobalCallHandle globalCallHandle;
};

class CTapiResponseProviderAllocateGlobalCallHandle
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiAllocateGlobalCallHandleData> {
 public:
  explicit CTapiResponseProviderAllocateGlobalCallHandle(const JyrMessageView& msg);
};

// The BYTE flags hold 0 or 1, and all fields stay 0 when the message has no usable capabilities
// structure.
struct CtiProviderCapabilitiesData : CtiResponseData {
  BYTE bControlAnyDevice = 0;
  DWORD dwMaximumNumberDevicesOpened = 0;
  BYTE bMonitorParkDNs = 0;
  BYTE bAllowCallMoniroting = 0;
  BYTE bAllowCallRecording = 0;
  BYTE bEnableIpv6 = 0;
  DWORD dwUserPermSystemConfig = 0;
  BYTE bAutoPickupEnabled = 0;
};

class CTapiApiProviderCapabilitiesResponse
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiProviderCapabilitiesData> {
 public:
  explicit CTapiApiProviderCapabilitiesResponse(const JyrMessageView& msg);
};

// The completion of the provider open (an event that travels the response path).
struct CtiProviderOpenCompletedEventData {
  // The event's constructor does not write this field, so the default is the number readers get.
  DWORD messageNumber = 126;
  DWORD dwClientHeartbeat = 0;
  DWORD dwServerHeartbeat = 0;
  // The same value as the object's result, there converted to a signed number.
  DWORD dwReason = 0;
  char ProviderInfo[1024] = {};
  char Description[1024] = {};
  BYTE bMonitorCallParkDNs = 0;
  DWORD dwProviderId = 0;
  DWORD dwDSCPForCTI2Apps = 0;
  BYTE bEnableIpv6 = 0;
};

// Having no CTapiResponse base, it has no request context, TSPI request id or scope handle to set.
class CTapiProviderOpenCompletedEvent : public CTapiApiObject {
 public:
  explicit CTapiProviderOpenCompletedEvent(const JyrMessageView& msg);
  CtiProviderOpenCompletedEventData m_Data;
};

// These names give the message numbers the int32_t type that CTapiApiObject takes as its id.
inline constexpr int32_t kApiFailureResponse = JyrMsg::FailureResponse;
inline constexpr int32_t kApiProviderOpenResponse = JyrMsg::ProviderOpenResponse;
inline constexpr int32_t kApiProviderCloseResponse = JyrMsg::ProviderCloseResponse;
inline constexpr int32_t kApiAllocateGlobalCallHandleResponse = JyrMsg::ProviderAllocateGlobalCallHandleResponse;
inline constexpr int32_t kApiProviderOpenCompletedEvent = JyrMsg::ProviderOpenCompletedEvent;
inline constexpr int32_t kApiProviderCapabilitiesResponse = JyrMsg::ProviderGetCapabilitiesResponse;
