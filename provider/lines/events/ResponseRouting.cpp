/*
 * Hands each server answer to the line found by its CTI line handle in the line list. Call answers
 * and line-scope failures are passed on to that line, while a line answer whose line is found is
 * only traced. When no line is found, the routers end the request through
 * CompleteResponseOfMissingLine, with the request id and result taken from the answer.
 * Device-scope failures are turned away before the line lookup.
 */
#include "provider/lines/events/ResponseRouting.h"

#include <memory>

#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace halvo::lineevents {
namespace {

constexpr DWORD kMsgLineCloseResponse = JyrMsg::LineCloseResponse;

// The low 32 bits become the first field and the high 32 bits the second: 0x0000000A00000001 gives
// {1, 10}.
CtiCallHandle CallHandleOf(uint64_t value) { return CtiCallHandle{DWORD(value), DWORD(value >> 32)}; }

}  // namespace

void RouteLineResponse(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponse& response) {
  const DWORD requestId = DWORD(response.GetTspiRequestId());
  const auto* body = static_cast<const CtiLineResponseData*>(response.GetMessageBody());
  // An answer without a body counts as one whose line is missing: the lookup is skipped, the log
  // shows handle 0 and the request is still completed below.
  std::shared_ptr<CQuenfelTSPLine> line = body ? lines.FindLineByCtiLineHandle(body->lineHandle) : nullptr;
  if (line) {
    // The line's requests end through their completions: what comes here by
    // id (a close's answer) has no request of the line waiting for it.
    scope.Trace(halvo::trace::kLevelDetailed, "response message %u dwRequestID=0x%08X: nothing waits for it",
                response.Head().messageNumber, requestId);
    return;
  }
  // After a close the line may well be gone, so that case is traced instead of logged as an error.
  // Both branches go on to complete the request.
  if (response.Head().messageNumber == kMsgLineCloseResponse) {
    scope.Trace(halvo::trace::kLevelDetailed, "Ignoring response id %d with sequence number %d",
                int(response.GetApiID()), int(response.Head().sequenceNumber));
  } else {
    scope.Error("Could not find line handle 0x%08X", body ? body->lineHandle.vormelId : 0u);
  }
  // The line has gone, its request has not: it ends here.
  lines.CompleteResponseOfMissingLine(requestId, false, response.Head().result);
}

void RouteCallResponse(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponse& response) {
  const DWORD requestId = DWORD(response.GetTspiRequestId());
  const auto* body = static_cast<const CtiCallResponseData*>(response.GetMessageBody());
  std::shared_ptr<CQuenfelTSPLine> line = body ? lines.FindLineByCtiLineHandle(body->lineHandle) : nullptr;
  if (line) {
    line->CallAsyncResponse(requestId, response.Head(), CallHandleOf(body->callerValue));
    return;
  }
  scope.Error("Could not find line handle 0x%08X", body ? body->lineHandle.vormelId : 0u);
  lines.CompleteResponseOfMissingLine(requestId, false, response.Head().result);
}

bool RouteLineOrCallFailure(CQuenfelTSPLineList& lines, OVQScope& scope, const CTapiResponseFailure& failure) {
  const CtiFailureResponseData& data = failure.m_Body;
  const DWORD requestId = DWORD(failure.GetTspiRequestId());
  // This test comes before the line lookup because a device failure is not matched by line handle.
  // False also means that the request has not been completed here.
  if (data.requestType == kPendingAsyncDevice) {
    scope.Error("deviceHandle not found 0x%08X", data.deviceHandle.vormelId);
    return false;
  }
  std::shared_ptr<CQuenfelTSPLine> line = lines.FindLineByCtiLineHandle(data.lineHandle);
  if (!line) {
    scope.Error("Could not find line handle 0x%08X", data.lineHandle.vormelId);
    // The flag is true for a failure message; the two routers for ordinary answers pass false.
    lines.CompleteResponseOfMissingLine(requestId, true, data.result);
    return true;
  }
  if (data.requestType == kPendingAsyncLine) line->LineAsyncFailureResponse(requestId, data);
  return true;
}

}  // namespace halvo::lineevents
