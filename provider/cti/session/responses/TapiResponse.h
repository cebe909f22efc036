#pragma once
// Response objects: the base every CTI response object derives from, the
// scope bases, the body head they all carry, and the failure response.
#include <cstdint>
#include <type_traits>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/SharedStructures.h"

// The head of every response body.
struct CtiResponseData {
  DWORD messageNumber = 0;
  DWORD sequenceNumber = 0;
  DWORD result = 0;
  DWORD requestMessageNumber = 0;
  CtiRequestContext requestContext;
};

struct CtiDeviceResponseData : CtiResponseData {
  CtiDeviceHandle deviceHandle;
};

struct CtiLineResponseData : CtiResponseData {
  CtiLineHandle lineHandle;
};

struct CtiCallResponseData : CtiResponseData {
  CtiLineHandle lineHandle;
  uint64_t callerValue = 0;  // the CtiCallHandle the call request saved
};

class CTapiResponse : public CTapiApiObject {
 public:
  CTapiResponse(int32_t apiId, DWORD sequenceNumber) : CTapiApiObject(apiId) {
    SetResult(0);
    SetSequenceNumber(sequenceNumber);
  }

  int32_t GetTspiRequestId() const { return m_TspiRequestId; }
  void SetTspiRequestId(int32_t id) { m_TspiRequestId = id; }

  virtual void SetRequestMessageNumber(DWORD number) = 0;
  virtual void SetRequestContext(const CtiRequestContext& context) = 0;
  // Device, line and call scopes only; the others ignore it.
  virtual void SetHandle(uint64_t handle) { (void)handle; }
  // Call scope only.
  virtual void SetCallerValue(uint64_t value) { (void)value; }
  // The body (null for the provider scope, which is read directly).
  virtual const void* GetMessageBody() const { return nullptr; }
  // The head of the body.
  virtual const CtiResponseData& Head() const = 0;

 private:
  int32_t m_TspiRequestId = -1;
};

class CTapiResponseProvider : public CTapiResponse {
 public:
  using CTapiResponse::CTapiResponse;
};
class CTapiResponseProviderDevice : public CTapiResponse {
 public:
  using CTapiResponse::CTapiResponse;
};
class CTapiResponseDevice : public CTapiResponse {
 public:
  using CTapiResponse::CTapiResponse;
};
class CTapiResponseLine : public CTapiResponse {
 public:
  using CTapiResponse::CTapiResponse;
};
class CTapiResponseCall : public CTapiResponse {
 public:
  using CTapiResponse::CTapiResponse;
};

// A concrete response of a scope with its body record. The family
// constructor rule: ApiID and head message number = dwPDUNumber, base result
// 0, both sequence numbers = dwSequenceNumber, request id -1, context zero,
// scope handle {0, 0}.
template <class Scope, class Body>
class CTapiResponseWithBody : public Scope {
 public:
  explicit CTapiResponseWithBody(const JyrMessageView& msg)
      : Scope(int32_t(msg.PduNumber()), msg.Dword(JYR_OFF_SEQUENCE)) {
    m_Body.messageNumber = msg.PduNumber();
    m_Body.sequenceNumber = msg.Dword(JYR_OFF_SEQUENCE);
  }

  void SetRequestMessageNumber(DWORD number) override { m_Body.requestMessageNumber = number; }
  void SetRequestContext(const CtiRequestContext& context) override { m_Body.requestContext = context; }
  void SetHandle(uint64_t handle) override {
    if constexpr (std::is_base_of_v<CtiDeviceResponseData, Body>) {
      m_Body.deviceHandle = {DWORD(handle), DWORD(handle >> 32)};
    } else if constexpr (std::is_base_of_v<CtiLineResponseData, Body> || std::is_base_of_v<CtiCallResponseData, Body>) {
      m_Body.lineHandle = {DWORD(handle), DWORD(handle >> 32)};
    }
  }
  void SetCallerValue(uint64_t value) override {
    if constexpr (std::is_base_of_v<CtiCallResponseData, Body>) m_Body.callerValue = value;
  }
  const void* GetMessageBody() const override {
    if constexpr (std::is_base_of_v<CTapiResponseProvider, Scope>) {
      return nullptr;
    } else {
      return &m_Body;
    }
  }
  const CtiResponseData& Head() const override { return m_Body; }

  Body m_Body{};
};

struct CtiFailureResponseData : CtiResponseData {
  char Description[1024] = {};
  DWORD requestType = 0;  // the kind of request it ends (CtiPendingType: device, line, call, provider-device)
  CtiDeviceHandle deviceHandle;
  CtiLineHandle lineHandle;
  uint64_t callerValue = 0;
};

class CTapiResponseFailure : public CTapiResponse {
 public:
  // From a decoded FailureResponse.
  explicit CTapiResponseFailure(const JyrMessageView& msg);
  // For failures the provider makes itself.
  CTapiResponseFailure(DWORD result, int32_t apiId, DWORD sequenceNumber, const char* text);

  void SetRequestMessageNumber(DWORD number) override { m_Body.requestMessageNumber = number; }
  void SetRequestContext(const CtiRequestContext& context) override { m_Body.requestContext = context; }
  const void* GetMessageBody() const override { return &m_Body; }
  const CtiResponseData& Head() const override { return m_Body; }

  void SetRequestType(DWORD type) { m_Body.requestType = type; }
  void SetDeviceHandle(uint64_t h) { m_Body.deviceHandle = {DWORD(h), DWORD(h >> 32)}; }
  void SetLineHandle(uint64_t h) { m_Body.lineHandle = {DWORD(h), DWORD(h >> 32)}; }
  void SetCallHandle(uint64_t h) { m_Body.callerValue = h; }
  const char* GetDescription() const { return m_Body.Description; }

  CtiFailureResponseData m_Body;
};

inline constexpr const char* kTextLostConnection = "Request aborted - lost connection to CTI";
inline constexpr const char* kTextMessageTooLarge = "Data packet too large to fit in receive buffer";
