/*
 * Builds the event objects for call events out of received messages. Each constructor passes the
 * message to the CTapiApiCallEventOf base first and then fills m_Data from fixed byte offsets,
 * with the event's own fields starting at 48. The offsets are the wire layout, so a changed number
 * silently reads a neighbouring field.
 */
#include "provider/cti/session/CallEventObjects.h"

using namespace ctiobj;

CTapiApiCtiLineDTMFEvent::CTapiApiCtiLineDTMFEvent(const JyrMessageView& msg) : CTapiApiCallEventOf(msg) {
  m_Data.dwDigit = msg.Dword(48);
  // No message field feeds this member, so it is set to a known value here.
  m_Data.reserved = 0;
}

CTapiApiCtiLineCallToneChangedEvent::CTapiApiCtiLineCallToneChangedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwTone = msg.Dword(48);
  m_Data.dwFeatureId = msg.Dword(52);
  m_Data.dwCodeRequired = msg.Dword(56);
  m_Data.dwToneDirection = msg.Dword(60);
}

CTapiApiCtiLinePlayDTMFCompleteEvent::CTapiApiCtiLinePlayDTMFCompleteEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwSequenceNumber = msg.Dword(48);
  m_Data.dwResult = msg.Dword(52);
}

CTapiApiCtiLineCallSecurityStatusUpdateEvent::CTapiApiCtiLineCallSecurityStatusUpdateEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwOverallCallSecurityStatus = msg.Dword(48);
}

CTapiApiCallPresentableEvent::CTapiApiCallPresentableEvent(const JyrMessageView& msg) : CTapiApiCallEventOf(msg) {
  m_Data.bPresentable = FlagTrue(msg, 48);
}

CTapiApiCallFeatureCancelledEvent::CTapiApiCallFeatureCancelledEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.consultCallHandle = CallHandleAt(msg, 48);
}

CTapiApiCtiLineCallAttributeInfoEvent::CTapiApiCtiLineCallAttributeInfoEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwCallAttributeType = msg.Dword(48);
  // The reads do not follow wire order: Address, Partition and DeviceName sit at 56, 64 and 72,
  // eight bytes apart. Offsets 52 and 80 are passed over.
  Text(m_Data.DeviceName, msg, 72);
  Text(m_Data.Address, msg, 56);
  Text(m_Data.Partition, msg, 64);
  m_Data.TransactionID = msg.Dword(84);
  m_Data.ToneDir = msg.Dword(88);
}

CTapiApiCtiLineCallMonitoringStartedEvent::CTapiApiCtiLineCallMonitoringStartedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwMonitorMode = msg.Dword(48);
  m_Data.ToneDir = msg.Dword(52);
}

CTapiApiCtiLineCallMonitoringUpdateEvent::CTapiApiCtiLineCallMonitoringUpdateEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.dwMonitorMode = msg.Dword(48);
  m_Data.ToneDir = msg.Dword(52);
}

CTapiApiCtiLineCallMonitoringEndedEvent::CTapiApiCtiLineCallMonitoringEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  // The started and updated events have ToneDir at 52; here the cause and clear type come between,
  // which moves it to 60.
  m_Data.dwMonitorMode = msg.Dword(48);
  m_Data.dwCause = msg.Dword(52);
  m_Data.dwClearType = msg.Dword(56);
  m_Data.ToneDir = msg.Dword(60);
}

CTapiApiCtiLineCallRecordingEndedEvent::CTapiApiCtiLineCallRecordingEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  // This message carries no monitor mode, so cause and clear type sit four bytes earlier than in
  // the monitoring-ended event.
  m_Data.dwCause = msg.Dword(48);
  m_Data.dwClearType = msg.Dword(52);
}

CTapiApiCtiCallSendMediaToBIBEndedEvent::CTapiApiCtiCallSendMediaToBIBEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.bSendMediaToBIBEndedFlag = FlagNonZero(msg, 48);
}
