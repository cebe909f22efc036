#include "provider/cti/session/SessionRules.h"

#include <algorithm>
#include <iterator>

#include "platform/base/WinError.h"
#include "provider/cti/session/TspConnectState.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ProviderResults.h"

namespace halvo::cti {

namespace {

struct CodeNumber {
  DWORD code;
  DWORD number;
};

constexpr CodeNumber kTemporaryOpenFailures[] = {
    {kCtiErrorOpenTemporary1, 3}, {kCtiErrorOpenTemporary2, 4}, {CTIERR_TIMEOUT, 5},
    {kCtiErrorOpenTemporary3, 6}, {ProviderOpenCompletedEvent::REASON_DUPLICATE_CERTIFICATE, 15},
};

constexpr CodeNumber kPermanentOpenFailures[] = {
    {kCtiErrorDirectoryLoginFailed, 7},
    {CTIERR_DIRECTORY_LOGIN_NOT_ALLOWED, 8},
    {kCtiErrorOpenUnrecognizedPdu1, 9},
    {kCtiErrorOpenUnrecognizedPdu2, 9},
    {CTIERR_INCOMPATIBLE_PROTOCOL_VERSION, 10},
    {kCtiErrorOpenIncompatibleProtocol2, 10},
    {kCtiErrorOpenInvalidCertificate, 11},
    {kCtiErrorOpenInvalidPort, 13},
    {kCtiErrorOpenUserNotAllowedSecure, 14},
    {kCtiErrorOpenCertificateCompromised, 17},
};

constexpr DWORD kNoFailureNumber = 16;

template <size_t N>
DWORD Lookup(const CodeNumber (&table)[N], DWORD code) {
  const auto* it = std::find_if(std::begin(table), std::end(table), [code](const CodeNumber& e) { return e.code == code; });
  return it == std::end(table) ? kNoFailureNumber : it->number;
}

}  // namespace

ProviderClosedAction ProviderClosedActionFor(DWORD reason) {
  switch (reason) {
    case ProviderClosedEvent::REASON_DUPLICATE_CERTIFICATE:
      return ProviderClosedAction::ReportDuplicateCertificateThenReconnect;
    case ProviderClosedEvent::REASON_FINAL_1:
    case ProviderClosedEvent::REASON_FINAL_2:
    case ProviderClosedEvent::REASON_FINAL_3:
    case ProviderClosedEvent::REASON_FINAL_4:
      return ProviderClosedAction::StopReconnecting;
    default:
      return ProviderClosedAction::Reconnect;
  }
}

HeartbeatIntervals IntervalsFromOpenResponse(DWORD offeredClient, DWORD offeredServer, DWORD askedFor) {
  return {offeredClient ? offeredClient : askedFor, offeredServer ? offeredServer : askedFor};
}

DWORD ServerHeartbeatBeforeOpen(DWORD syncMsgTimeoutMs) { return syncMsgTimeoutMs / 1000; }

DWORD HeartbeatWaitMs(DWORD clientIntervalSeconds) {
  constexpr DWORD kLongest = (INFINITE - 1) / 1000;  // the product stays below INFINITE
  return std::clamp<DWORD>(clientIntervalSeconds, 1, kLongest) * 1000;
}

DWORD ReconnectDelayMs(int delayType, DWORD retryIntervalMs, DWORD randomRangeSeconds, uint32_t seed) {
  switch (delayType) {
    case 0:
      return 100;
    case 1: {
      // The minimal standard generator, one step from the seed.
      int64_t s = seed ? int64_t(seed) : 0x12345987;
      int64_t r = (16807 * s) % 2147483647;
      if (r < 0) r += 2147483647;
      r &= 0x7FFF;
      return retryIntervalMs + (randomRangeSeconds ? 1000 * DWORD(r % randomRangeSeconds) : 0);
    }
    case 2:
      return 2000;
    default:
      return retryIntervalMs;
  }
}

bool IsFinalConnectState(int32_t state) {
  return state == TspConnectState_TspShuttingDown || state == TspConnectState_StopInitialization;
}

bool IsCtiErrorCode(DWORD code) { return (code & 0x8CC00000) == 0x8CC00000; }

bool IsProviderOpenTemporaryFailure(DWORD code) {
  return Lookup(kTemporaryOpenFailures, code) != kNoFailureNumber;
}

DWORD TemporaryOpenFailureNumber(DWORD code) { return Lookup(kTemporaryOpenFailures, code); }

DWORD PermanentOpenFailureNumber(DWORD code) { return Lookup(kPermanentOpenFailures, code); }

DWORD ConnectionFailureNumber(DWORD code) {
  return code == kResultTlsSetupFailed ? 11 : 2;
}

bool OpenFailureStopsInitialization(DWORD code) { return code == kCtiErrorOpenInvalidCertificate || code == kCtiErrorOpenCertificateCompromised; }

}  // namespace halvo::cti
