/*
 * Fills the payloads of the call events whose messages carry more than the line and call handles.
 * In each constructor the CTapiApiCallEventOf base runs first and stores those handles; the body
 * then copies the event's own words, flags, texts or second handle out of the message at the
 * JyrLayout offsets. The values end up in m_Data.
 */
#include "provider/cti/session/events/CallEventObjects.h"

#include "provider/cti/wire/messages/CallRecordingMessages.h"
#include "provider/cti/wire/messages/CallStateEvents.h"

using namespace ctiobj;

CTapiApiCtiLineDTMFEvent::CTapiApiCtiLineDTMFEvent(const JyrMessageView& msg) : CTapiApiCallEventOf(msg) {
  m_Data.dwDigit = msg.Dword(JyrLayout::CallDTMFEvent::dwDigit);
  // This word is not taken from the message; it is 0 in every digit event.
  m_Data.reserved = 0;
}

CTapiApiCtiLineCallToneChangedEvent::CTapiApiCtiLineCallToneChangedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  // DwordsAt reads neighbouring words from the given offset on, so the argument order is the wire
  // order. Two swapped arguments would still compile and would swap the values.
  DwordsAt(msg, JyrLayout::CallToneChangedEvent::dwTone, m_Data.dwTone, m_Data.dwFeatureId, m_Data.dwCodeRequired,
           m_Data.dwToneDirection);
}

CTapiApiCtiLinePlayDTMFCompleteEvent::CTapiApiCtiLinePlayDTMFCompleteEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, JyrLayout::CallPlayDTMFCompleteEvent::dwSequenceNumber, m_Data.dwSequenceNumber, m_Data.dwResult);
}

CTapiApiCtiLineCallSecurityStatusUpdateEvent::CTapiApiCtiLineCallSecurityStatusUpdateEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  using L = JyrLayout::CallSecurityStatusUpdateEvent;
  m_Data.dwOverallCallSecurityStatus = msg.Dword(L::dwOverallCallSecurityStatus);
}

CTapiApiCallPresentableEvent::CTapiApiCallPresentableEvent(const JyrMessageView& msg) : CTapiApiCallEventOf(msg) {
  m_Data.bPresentable = FlagTrue(msg, JyrLayout::CallPresentEvent::bPresentable);
}

CTapiApiCallFeatureCancelledEvent::CTapiApiCallFeatureCancelledEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  m_Data.consultCallHandle = CallHandleAt(msg, JyrLayout::CallFeatureCancelledEvent::consultCallHandle);
}

CTapiApiCtiLineCallAttributeInfoEvent::CTapiApiCtiLineCallAttributeInfoEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  using L = JyrLayout::CallAttributeInfoEvent;
  m_Data.dwCallAttributeType = msg.Dword(L::dwCallAttributeType);
  // The texts are named in message order from Address on. The struct declares DeviceName first, so
  // its field order must not be copied here.
  TextsAt(msg, L::Address, m_Data.Address, m_Data.Partition, m_Data.DeviceName);
  DwordsAt(msg, L::TransactionID, m_Data.TransactionID, m_Data.ToneDir);
}

CTapiApiCtiLineCallMonitoringEndedEvent::CTapiApiCtiLineCallMonitoringEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  // Cause and clear type sit between the monitor mode and the tone direction, so the two-word
  // reader of CtiMonitorModeFields does not fit this message.
  DwordsAt(msg, JyrLayout::CallMonitoringEndedEvent::dwMonitorMode, m_Data.dwMonitorMode, m_Data.dwCause,
           m_Data.dwClearType, m_Data.ToneDir);
}

CTapiApiCtiLineCallRecordingEndedEvent::CTapiApiCtiLineCallRecordingEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  DwordsAt(msg, JyrLayout::CallRecordingEndedEvent::dwCause, m_Data.dwCause, m_Data.dwClearType);
}

CTapiApiCtiCallSendMediaToBIBEndedEvent::CTapiApiCtiCallSendMediaToBIBEndedEvent(const JyrMessageView& msg)
    : CTapiApiCallEventOf(msg) {
  using L = JyrLayout::CallSendMediaToBIBEndedEvent;
  // Tested with FlagNonZero, whereas the presentable flag goes through FlagTrue; keep each flag
  // with its own test.
  m_Data.bSendMediaToBIBEndedFlag = FlagNonZero(msg, L::bSendMediaToBIBEndedFlag);
}
