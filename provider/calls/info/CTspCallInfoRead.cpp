// An application's read of a call's information: a refresh only when
// something moved on, then a copy of the prepared image.
#include "platform/tapi/LineModes.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/CallInfoDevSpecific.h"

using halvo::calls::CallInfoChanges;
using halvo::calls::CallInfoUpdateContext;

bool CTspCallInfo::RefreshContext::Same(const CallInfoUpdateContext& c) const {
  return ctiCallState == c.ctiCallState && validConferenceParent == c.validConferenceParent &&
         extVersion == c.extVersion && parkedReasonEnabled == c.parkedReasonEnabled &&
         idleTransferReasonEnabled == c.idleTransferReasonEnabled && calledPartyDisplay == c.calledPartyDisplay &&
         lineDN == c.lineDN && lineName == c.lineName;
}

void CTspCallInfo::RefreshContext::Take(const CallInfoUpdateContext& c) {
  ctiCallState = c.ctiCallState;
  validConferenceParent = c.validConferenceParent;
  extVersion = c.extVersion;
  parkedReasonEnabled = c.parkedReasonEnabled;
  idleTransferReasonEnabled = c.idleTransferReasonEnabled;
  calledPartyDisplay = c.calledPartyDisplay;
  // Assigned only when changed: the line's texts stay the same for its calls' life.
  if (lineDN != c.lineDN) lineDN.assign(c.lineDN);
  if (lineName != c.lineName) lineName.assign(c.lineName);
}

bool CTspCallInfo::FillCarriesKeys(DWORD extVersion) const {
  const DWORD version = extVersion & halvo::calls::kExtVersionValueMask;
  return version >= 0x70000 && m_SRTPStatus == 0 && m_SRTPKeysPassable && m_pSecureMemMgr != nullptr &&
         m_SRTPReference.pageId != 0;
}

CallInfoChanges CTspCallInfo::ReadLineCallInfo(LINECALLINFO* info, const CallInfoUpdateContext& context,
                                               DWORD lineDeviceId, DWORD mediaMode, DWORD extVersion,
                                               LONG* fillResult) {
  CallInfoChanges changes;
  // A refresh with nothing new is a no-op: the derivation reports a change
  // only against the TAPI side it left behind, and a read's refresh keeps
  // its device-specific bits for later.
  if (context.notify || m_RefreshedGeneration != Generation() || !m_RefreshedContext.Same(context)) {
    changes = UpdateLineCallInfo(context);
    m_RefreshedContext.Take(context);
    m_RefreshedGeneration = Generation();
  }
  LONG result = 0;
  const bool display = context.calledPartyDisplay;
  const halvo::calls::CallInfoImageKey key{lineDeviceId, extVersion, (mediaMode & LINEMEDIAMODE_AUTOMATEDVOICE) != 0,
                                           display, context.ctiCallState, context.lineInputs};
  if (FillCarriesKeys(extVersion)) {
    // Key bytes never rest in ordinary memory: written straight into the caller's structure.
    m_Image.Clear();
    result = GetLineCallInfo(info, lineDeviceId, mediaMode, extVersion, display);
  } else {
    if (!m_Image.Holds(key, Generation())) {
      m_Image.Rebuild(key, Generation(), [&](LINECALLINFO* image) {
        return GetLineCallInfo(image, lineDeviceId, mediaMode, extVersion, display);
      });
    }
    // A structure too short for the whole image gets what fits, counted in full.
    if (!m_Image.CopyTo(info, &result)) result = GetLineCallInfo(info, lineDeviceId, mediaMode, extVersion, display);
  }
  if (fillResult != nullptr) *fillResult = result;
  return changes;
}

void CTspCallInfo::PublishPreparedImage(bool on) {
  // Only an image of the record as the last refresh left it answers as a
  // locked read would: another refresh may report changes.
  const uint64_t generation = Generation();
  m_Image.Publish(on && m_RefreshedGeneration == generation && m_Image.Generation() == generation);
}
