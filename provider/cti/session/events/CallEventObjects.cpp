#include "provider/cti/session/events/CallEventObjects.h"

using namespace ctiobj;

CTapiApiCtiLineDTMFEvent::CTapiApiCtiLineDTMFEvent(const JyrMessageView& msg) : CTapiApiCallEventOf(msg) {
  m_Data.dwDigit = msg.Dword(48);
  m_Data.reserved = 0;
}

CTapiApiCtiLineCallToneChangedEvent::CTapiApiCtiLineCallToneChangedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, 48, m_Data.dwTone, m_Data.dwFeatureId, m_Data.dwCodeRequired, m_Data.dwToneDirection);
}

CTapiApiCtiLinePlayDTMFCompleteEvent::CTapiApiCtiLinePlayDTMFCompleteEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, 48, m_Data.dwSequenceNumber, m_Data.dwResult);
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
  TextsAt(msg, 56, m_Data.Address, m_Data.Partition, m_Data.DeviceName);
  DwordsAt(msg, 84, m_Data.TransactionID, m_Data.ToneDir);
}

CTapiApiCtiLineCallMonitoringEndedEvent::CTapiApiCtiLineCallMonitoringEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, 48, m_Data.dwMonitorMode, m_Data.dwCause, m_Data.dwClearType, m_Data.ToneDir);
}

CTapiApiCtiLineCallRecordingEndedEvent::CTapiApiCtiLineCallRecordingEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, 48, m_Data.dwCause, m_Data.dwClearType);
}

CTapiApiCtiCallSendMediaToBIBEndedEvent::CTapiApiCtiCallSendMediaToBIBEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.bSendMediaToBIBEndedFlag = FlagNonZero(msg, 48);
}
