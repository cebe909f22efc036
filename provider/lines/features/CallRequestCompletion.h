#pragma once
// How a request a line sends for one of its calls ends: the switch's answer,
// its refusal, a request that got no answer, or the call going first. One
// object per request, made before the request leaves; it holds the request's
// token and what the ending needs (the line weakly, the call it names by
// its live handle, the call leg it went out on), and ends the request once.
//
// An answer goes to the call found by the leg the request went out on, as
// the server's answers are routed, so a conference that handed its leg to
// another call hands its requests on with it.
#include <memory>

#include "platform/base/Types.h"
#include "provider/calls/OutstandingCallRequest.h"
#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/foundation/LiveObjectRegistry.h"

class CQuenfelTSPCall;
class CQuenfelTSPLine;
struct CtiResponseData;

// The CTI error a request is refused with when its call goes before the
// switch answered (no server sent it).
inline constexpr DWORD kCtiErrorCallWentFirst = 0x8CCC0000;

class CallRequest final : public OutstandingCallRequest {
 public:
  // kind: what the call files the request under; sent: the message that
  // went out (they differ for a removal from a conference); named: the call
  // the request names (its consult call, or the call itself);
  // namedAnnounced: the provider told TAPI of that call itself (TAPI did not
  // make it with the request), so a request that fails idles it.
  CallRequest(std::weak_ptr<CQuenfelTSPLine> line, TapiRequestToken request, DWORD kind, DWORD sent,
              halvo::LiveHandle named, const CtiCallHandle& sentOn, bool namedAnnounced = false)
      : OutstandingCallRequest(kind, std::move(request)),
        m_Line(std::move(line)),
        m_Sent(sent),
        m_Named(named),
        m_SentOn(sentOn),
        m_NamedAnnounced(namedAnnounced) {}

  // The switch answered (head is null for an answer without a body).
  void Answered(const CtiResponseData* head);
  // The switch refused, or no answer will come (the mapped abandon result).
  void Refused(DWORD ctiError);
  // The request never reached the switch (the global call handle it was to
  // carry did not come, or it could not be sent): it ends as refused, with
  // what an export that could not send answers.
  void Unsent();
  // A call going ends its requests: a drop or redirect of a call already
  // idle, and a retrieve of a collapsing conference's held call, count as
  // done; everything else as refused with kCtiErrorCallWentFirst.
  void EndWithCall(CQuenfelTSPCall& call) override;

  // The call the request names, and the call leg it goes out on.
  halvo::LiveHandle Named() const { return m_Named; }
  const CtiCallHandle& SentOn() const { return m_SentOn; }

  // The port's completion for the request (Succeeded, Failed, Abandoned).
  static std::unique_ptr<ICtiCompletion> CompletionOf(std::shared_ptr<CallRequest> request);

 private:
  std::weak_ptr<CQuenfelTSPLine> m_Line;
  const DWORD m_Sent;
  const halvo::LiveHandle m_Named;
  const CtiCallHandle m_SentOn;
  const bool m_NamedAnnounced;
};

// What TAPI hears of a plain request's answer (one without conference
// steps), by the message it went out as: 0, or the mapped CTI error with the
// request's own fallback.
LONG PlainAnswerResult(DWORD sent, DWORD ctiResult);
// What TAPI hears of a plain request's refusal, by the message it went out as.
LONG PlainRefusalResult(DWORD sent, DWORD ctiError);
