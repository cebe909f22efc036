/*
 * Carries media state between two calls: SRTP key records and the DSCP value are read from the
 * call passed as original and written to the one passed as parent. CollapseInto swaps the roles,
 * so a parent's media state goes back to the one call left. Both entry points check the two calls,
 * copy what the source's event flags announce, and set the same flags on the target, which can
 * then be the source of a later copy.
 */
#include "provider/calls/conference/MediaCopies.h"

#include "platform/memory/SecureWipe.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/ICallLine.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

namespace {

using halvo::trace::shorthands::kCategory;
constexpr DWORD kMediaEventsMinExtVersion = 0x6FFFF;  // above it, lines hear media copies
constexpr DWORD kMediaSecurityCopied = 1;
constexpr DWORD kMediaDscpCopied = 2;
constexpr uint16_t kTransmission = 1;
constexpr uint16_t kReception = 2;

bool BothValid(const CQuenfelTSPCall* parent, const CQuenfelTSPCall* original) {
  if (parent != nullptr && original != nullptr && CQuenfelTSPCall::checkSignature(parent) &&
      CQuenfelTSPCall::checkSignature(original)) {
    return true;
  }
  OVQScope scope(kCategory, "CopyToConferenceParent()");
  scope.Error("conf_parent or orig_call handle is empty");
  return false;
}

// The limit itself is excluded: 0x6FFFF hears nothing, 0x70000 does.
bool TellsMediaEvents(const ICallLine& line) { return ExtVersionOf(line.GetExtVersion()) > kMediaEventsMinExtVersion; }

// Copies the original's key record of one direction; true with its
// indicator when there was one to copy. The copy on the stack is wiped.
bool CopyDirection(CQuenfelTSPCall& parent, const CQuenfelTSPCall& original, uint16_t direction, uint16_t* indicator) {
  SRTPKeyInfo record = original.GetSRTPinfo(direction);
  // A record counts only when its rtpType names the direction asked for; otherwise the target call
  // and *indicator stay untouched.
  const bool copy = record.rtpType == direction;
  if (copy) {
    *indicator = record.SecureMediaIndicator;
    parent.SetSRTPinfo(record);
    if (direction == kTransmission) {
      parent.SetCallTransmissionKeyEvtFlag(true);
    } else {
      parent.SetCallReceptionKeyEvtFlag(true);
    }
  }
  // Runs whether or not the record was copied. The result had to be taken into copy before this,
  // as rtpType is wiped too.
  halvo::SecureWipe(&record, sizeof record);
  return copy;
}

}  // namespace

void CopySRTPInfoToConferenceParent(ICallLine& line, CQuenfelTSPCall* parent, const CQuenfelTSPCall* original) {
  if (!BothValid(parent, original)) return;
  bool copied = false;
  uint16_t indicator = 0;
  // Both directions write the same indicator, so when both are copied the single event below
  // reports the reception record's value.
  if (original->GetCallTransmissionKeyEvtFlag()) copied |= CopyDirection(*parent, *original, kTransmission, &indicator);
  if (original->GetCallReceptionKeyEvtFlag()) copied |= CopyDirection(*parent, *original, kReception, &indicator);
  if (copied && TellsMediaEvents(line) && line.IsMediaStreamEventEnabled()) {
    line.FireCallDevSpecific(parent->GetCtiCallHandle(), kCallDevSpecificInfoChanged, kMediaSecurityCopied, indicator);
  }
}

void CopyDSCPInfoToConferenceParent(ICallLine& line, CQuenfelTSPCall* parent, const CQuenfelTSPCall* original) {
  if (!BothValid(parent, original)) return;
  if (!original->GetStartTransmissionEvtFlag()) return;
  parent->SetDSCPInfo(original->GetDSCPValue());
  parent->SetStartTransmissionEvtFlag(true);
  if (TellsMediaEvents(line)) line.FireCallDevSpecific(parent->GetCtiCallHandle(), kCallDevSpecificInfoChanged, kMediaDscpCopied, 0);
}

}  // namespace halvo::conference
