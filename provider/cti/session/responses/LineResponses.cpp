/*
 * Fills the bodies of the line responses from a received message. The base constructor runs first
 * and sets the message number, the sequence number and a zero result, so each constructor here
 * adds just the fields its own message carries. The request message number, the request context
 * and, for most of these objects, the line handle come afterwards through the base's setters.
 */
#include "provider/cti/session/responses/LineResponses.h"

#include "provider/cti/session/routing/MessageObjectReaders.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"

using namespace ctiobj;

CTapiResponseLineOpen::CTapiResponseLineOpen(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  // SetHandle writes this same field, so a later call to it replaces the handle read here.
  m_Body.lineHandle = LineHandleAt(msg, JYR_OFF_RESPONSE_HANDLE);
}

CTapiResponseCallInitiate::CTapiResponseCallInitiate(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  // This handle names the call. The inherited lineHandle stays {0, 0} until SetHandle is called.
  m_Body.callHandle = CallHandleAt(msg, JyrLayout::LineCallInitiateResponse::callHandle);
}

CTapiResponseCallUnPark::CTapiResponseCallUnPark(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  m_Body.callHandle = CallHandleAt(msg, JyrLayout::LineCallUnParkResponse::callHandle);
}

CTapiResponseCallStartMonitoring::CTapiResponseCallStartMonitoring(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  // The base leaves the head result at 0, so without this copy a reader of Head() would see 0
  // whatever the message reports.
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  m_Body.callHandle = CallHandleAt(msg, JyrLayout::LineCallStartMonitoringResponse::CallHandle);
}

CTapiResponseLinePickupCall::CTapiResponseLinePickupCall(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  m_Body.result = msg.Dword(JYR_OFF_RESULT);
  m_Body.globalCallHandle = GlobalHandleAt(msg, JyrLayout::LineCallPickupResponse::globalCallHandle);
}

CTapiResponseLineChangeAutoAcceptCallStatus::CTapiResponseLineChangeAutoAcceptCallStatus(const JyrMessageView& msg)
    : CTapiResponseWithBody(msg) {
  m_Body.lineHandle = LineHandleAt(msg, JYR_OFF_RESPONSE_HANDLE);
  m_Body.dwAutoAcceptCallStatus = msg.Dword(JyrLayout::LineChangeAutoAcceptCallStatusResponse::dwAutoAcceptCallStatus);
}

CTapiResponseLineGetInfo::CTapiResponseLineGetInfo(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  using R = JyrLayout::LineGetInfoResponse;
  LineGetInfoResult& b = m_Body;
  // The items of each run lie side by side in the message.
  TextsAt(msg, R::DeviceName, b.DeviceName, b.LineDir);
  // The arguments follow the order in the message, not the order of the struct's fields: the
  // active count comes first here but is declared after the maximums. Swapping arguments puts
  // values into the wrong fields.
  DwordsAt(msg, R::dwNumActiveCalls, b.dwNumActiveCalls, b.dwMaxActiveCalls, b.dwNumCallsOnHold, b.dwMaxCallsOnHold,
           b.dwNumHoldPending, b.dwMaxHoldPending);
  DwordsAt(msg, R::bCanTransfer, b.bCanTransfer, b.bCanBlindTransfer, b.bCanHold, b.bCanPark, b.bCanConference,
           b.bCanCompleteCall, b.bCanForward, b.dwMessageWaitingLampMode);
  b.dwNumParkedCalls = msg.Dword(R::dwNumParkedCalls);
  // The slots hold 200 handles; a longer list is cut there.
  ArrayRange calls = ArrayAt(msg, R::Calls, 8, kLineInfoCallSlots);
  // The step is the element size ArrayAt returned. With 8-byte elements, the third handle (i = 2)
  // is read at calls.offset + 16.
  for (size_t i = 0; i < calls.count; ++i) b.calls[i] = CallHandleAt(msg, calls.offset + i * calls.elementSize);
  // No cap is needed here, because the entries are not stored as a list: each goes to one of three
  // fixed texts.
  ArrayRange fwd = ArrayAt(msg, R::ForwardInfo, JyrLayout::ForwardInfo::SIZE, SIZE_MAX);
  for (size_t i = 0; i < fwd.count; ++i) {
    size_t at = fwd.offset + i * fwd.elementSize;
    DWORD type = msg.Dword(at + JyrLayout::ForwardInfo::FwdType);
    size_t dest = at + JyrLayout::ForwardInfo::FwdDestn;
    // Types go in pairs: 0 and 1 forward all calls, 2 and 3 are busy, 4 and 5 are no answer. Type
    // 3 fails the first test and is taken by the second; 6 or more matches no branch and the entry
    // is skipped.
    if (type <= 1) {
      Text(b.ForwardAllDestination, msg, dest);
    } else if (type <= 3) {
      Text(b.ForwardBusyDestination, msg, dest);
    } else if (type <= 5) {
      Text(b.ForwardNoAnswerDestination, msg, dest);
    }
  }
  Text(b.Partition, msg, R::Partition);
}
