#include "provider/cti/session/queue/ApiQueue.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/trace/OVQScope.h"

namespace {

struct ApiIdName {
  DWORD apiId;
  const char* name;
};

constexpr ApiIdName kApiIdNames[] = {
    {JyrMsg::FailureResponse, "Failure Response"},
    {JyrMsg::ProviderOpenRequest, "Provider Open Request"},
    {JyrMsg::ProviderOpenResponse, "Provider Open Response"},
    {JyrMsg::ProviderCloseRequest, "Provider Close Line Request"},
    {JyrMsg::ProviderCloseResponse, "Provider Close Response"},
    {JyrMsg::ProviderAllocateGlobalCallHandleRequest, "Provider Allocate Global Call Handle Request"},
    {JyrMsg::ProviderAllocateGlobalCallHandleResponse, "Provider Allocate Global Call Handle Response"},
    {JyrMsg::ProviderGetDeviceInfoRequest, "Provider Get Device Info Request"},
    {JyrMsg::ProviderGetDeviceInfoResponse, "Provider Get Device Info Response"},
    {JyrMsg::DeviceRegisteredEvent, "Device Registered Event"},
    {JyrMsg::DeviceOpenRequest, "Device Open Request"},
    {JyrMsg::DeviceOpenResponse, "Device Open Response"},
    {JyrMsg::DeviceRegisterDeviceRequest, "Device Register Device Request"},
    {JyrMsg::DeviceRegisterDeviceResponse, "Device Register Device Response"},
    {JyrMsg::DeviceChangeEventFilterRequest, "Device Change Event Filter Request"},
    {JyrMsg::DeviceChangeEventFilterResponse, "Device Change Event Filter Response"},
    {JyrMsg::DeviceCloseRequest, "Device Close Request"},
    {JyrMsg::DeviceCloseResponse, "Device Close Response"},
    {JyrMsg::DeviceGetLineInfoRequest, "Device Get Line Info Request"},
    {JyrMsg::DeviceGetLineInfoResponse, "Device Get Line Info Response"},
    {JyrMsg::DeviceDisplayStringRequest, "Device Display String Request"},
    {JyrMsg::DeviceDisplayStringResponse, "Device Display String Response"},
    {JyrMsg::DeviceSetLampModeRequest, "Device Set Lamp Mode Request"},
    {JyrMsg::DeviceSetLampModeResponse, "Device Set Lamp Mode Response"},
    {JyrMsg::DeviceClosedEvent, "Device Closed Event"},
    {JyrMsg::DeviceModeChangedEvent, "Device Mode Changed Event"},
    {JyrMsg::DisplayChangedEvent, "Device Display Changed Event"},
    {JyrMsg::FeatureButtonPressedEvent, "Device Feature Button Pressed Event"},
    {JyrMsg::KeyPressedEvent, "Device Key Pressed Event"},
    {JyrMsg::LampModeChangedEvent, "Device Lamp Mode Changed Event"},
    {JyrMsg::RingModeChangedEvent, "Device Ring Mode Changed Event"},
    {JyrMsg::LineOpenRequest, "Line Open Request"},
    {JyrMsg::LineOpenResponse, "Line Open Response"},
    {JyrMsg::LineChangeEventFilterRequest, "Line Change Event Filter Request"},
    {JyrMsg::LineChangeEventFilterResponse, "Line Change Event Filter Response"},
    {JyrMsg::LineCloseRequest, "Line Close Request"},
    {JyrMsg::LineCloseResponse, "Line Close Response"},
    {JyrMsg::LineCallInitiateRequest, "Line Call Initiate Request"},
    {JyrMsg::LineCallInitiateResponse, "Line Call Initiate Response"},
    {JyrMsg::LineGetInfoRequest, "Line Get Info Request"},
    {JyrMsg::LineGetInfoResponse, "Line Get Info Response"},
    {JyrMsg::LineClosedEvent, "Line Closed Event"},
    {JyrMsg::NewCallEvent, "Line New Call Event"},
    {JyrMsg::ExistingCallEvent, "Line Existing Call Event"},
    {JyrMsg::CallAcceptRequest, "Call Accept Request"},
    {JyrMsg::CallAcceptResponse, "Line Accept Response"},
    {JyrMsg::CallAnswerRequest, "Call Answer Request"},
    {JyrMsg::CallAnswerResponse, "Call Answer Response"},
    {JyrMsg::CallCloseRequest, "Call Close Request"},
    {JyrMsg::CallCloseResponse, "Call Close Response"},
    {JyrMsg::CallCompleteConferenceRequest, "Call Complete Conference Request"},
    {JyrMsg::CallCompleteConferenceResponse, "Call Complete Conference Response"},
    {JyrMsg::CallCompleteTransferRequest, "Call Complete Transfer Request"},
    {JyrMsg::CallCompleteTransferResponse, "Call Complete Transfer Response"},
    {JyrMsg::CallDialRequest, "Call Dial Request"},
    {JyrMsg::CallDialResponse, "Call Dial Response"},
    {JyrMsg::CallDisconnectRequest, "Call Disconnect Request"},
    {JyrMsg::CallDisconnectResponse, "Call Disconnect Response"},
    {JyrMsg::CallPlayDTMFRequest, "Call Play DTMF Request"},
    {JyrMsg::CallPlayDTMFResponse, "Call Play DTMF Response"},
    {JyrMsg::CallPlayToneRequest, "Call Play Tone Request"},
    {JyrMsg::CallPlayToneResponse, "Call Play Tone Response"},
    {JyrMsg::CallGetInfoRequest, "Call Get Info Request"},
    {JyrMsg::CallGetInfoResponse, "Call Get Info Response"},
    {JyrMsg::CallHoldRequest, "Call Hold Request"},
    {JyrMsg::CallHoldResponse, "Call Hold Response"},
    {JyrMsg::CallRedirectRequest, "Call Redirect Request"},
    {JyrMsg::CallRedirectResponse, "Call Redirect Response"},
    {JyrMsg::CallRetrieveRequest, "Call Retrieve Request"},
    {JyrMsg::CallRetrieveResponse, "Call Retrieve Response"},
    {JyrMsg::CallSetupConferenceRequest, "Call Setup Conference Request"},
    {JyrMsg::CallSetupConferenceResponse, "Call Setup Conference Response"},
    {JyrMsg::CallSetupTransferRequest, "Call Setup Transfer Request"},
    {JyrMsg::CallSetupTransferResponse, "Call Setup Transfer Response"},
    {JyrMsg::CallClosedEvent, "Call Closed Event"},
    {JyrMsg::CallStateChangedEvent, "Call State Changed Event"},
    {JyrMsg::CallDTMFEvent, "Call DTMF Event"},
    {JyrMsg::CallRingEvent, "Call Ring Event"},
    {JyrMsg::CallGlobalCallHandleChangedEvent, "Call Global Call Handle Changed Event"},
    {JyrMsg::CallToneChangedEvent, "Call Tone Changed Event"},
    {JyrMsg::CallStartReceptionEvent, "Call Start Reception Event"},
    {JyrMsg::CallStartTransmissionEvent, "Call Start Transmission Event"},
    {JyrMsg::CallStopReceptionEvent, "Call Stop Reception Event"},
    {JyrMsg::CallStopTransmissionEvent, "Call Stop Transmission Event"},
    {JyrMsg::GetDeviceInfoFetchRequest, "Get Device Info Fetch Request"},
    {JyrMsg::GetDeviceInfoFetchResponse, "Get Device Info Fetch Response"},
    {JyrMsg::GetDeviceInfoCloseRequest, "Get Device Info Close Request"},
    {JyrMsg::GetDeviceInfoCloseResponse, "Get Device Info Close Response"},
    {JyrMsg::GetLineInfoFetchRequest, "Get Line Info Fetch Request"},
    {JyrMsg::GetLineInfoFetchResponse, "Get Line Info Fetch Response"},
    {JyrMsg::GetLineInfoCloseRequest, "Get Line Info Close Request"},
    {JyrMsg::GetLineInfoCloseResponse, "Get Line Info Close Response"},
    {JyrMsg::CallPlayDTMFCompleteEvent, "Call Play DTMF Complete Event"},
    {JyrMsg::CallConferenceStateChangedEvent, "Call Conference State Changed Event"},
    {JyrMsg::CallPartyInfoChangedEvent, "Call Party Info Changed Event"},
    {JyrMsg::LineSetForwardRequest, "Set Call Forward Request"},
    {JyrMsg::LineSetForwardResponse, "Set Call Forward Response"},
    {JyrMsg::LineSetForwardEvent, "Call Forward Indication Event"},
    {JyrMsg::DeviceUnRegisteredEvent, "Device UnRegistered Event"},
    {JyrMsg::DeviceSoftkeyPressedEvent, "Device Softkey Pressed Event"},
    {JyrMsg::ProviderFeatureActivatedEvent, "Provider Feature Activated Event"},
    {JyrMsg::DeviceDataPassThroughRequest, "Device Data Passthrough Request"},
    {JyrMsg::DeviceDataPassThroughResponse, "Device Data Passthrough Response"},
    {JyrMsg::DeviceDataPassThroughEvent, "Device Data Passthrough Event"},
    {JyrMsg::CallParkRequest, "Call Park Request"},
    {JyrMsg::CallParkResponse, "Call Park Response"},
    {JyrMsg::LineCallUnParkRequest, "Line Call UnPark Request"},
    {JyrMsg::LineCallUnParkResponse, "Line Call UnPark Response"},
    {JyrMsg::ProviderGetMonitorDNInfoRequest, "ProviderGetMonitorDNInfoRequest"},
    {JyrMsg::ProviderGetMonitorDNInfoResponse, "ProviderGetMonitorDNInfoResponse"},
    {JyrMsg::GetMonitorDNFetchRequest, "GetMonitorDNFetchRequest"},
    {JyrMsg::GetMonitorDNFetchResponse, "GetMonitorDNFetchResponse"},
    {JyrMsg::GetMonitorDNCloseRequest, "GetMonitorDNCloseRequest"},
    {JyrMsg::GetMonitorDNCloseResponse, "GetMonitorDNCloseResponse"},
    {JyrMsg::ProviderCallParkDNChangedEvent, "ProviderCallParkDNChangedEvent"},
    {JyrMsg::ProviderRegisterFeatureActivationRequest, "Provider Register Feature Activation Request"},
    {JyrMsg::ProviderRegisterFeatureActivationResponse, "Provider Register Feature Activation Response"},
    {JyrMsg::ProviderFeatureActivationUnRegisteredEvent, "Provider Feature Activation Unregistered Event"},
    {JyrMsg::ProviderUnRegisterFeatureActivationRequest, "Provider UnRegister Feature Activation Request"},
    {JyrMsg::ProviderUnRegisterFeatureActivationResponse, "Provider UnRegister Feature Activation Response"},
    {JyrMsg::CallOpenLogicalChannelEvent, "Call Open Logical Channel"},
    {JyrMsg::DeviceSetRTPForCallRequest, "Device Set RTP For Call Request"},
    {JyrMsg::DeviceSetRTPForCallResponse, "Device Set RTP For Call Response"},
    {JyrMsg::LineCallTransferStartedEvent, "Line Call Transfer Started Event"},
    {JyrMsg::LineCallTransferEndedEvent, "Line Call Transfer Ended Event"},
    {JyrMsg::LineCallTransferFailedEvent, "Line Call Transfer Failed Event"},
    {JyrMsg::LineCallConferenceStartedEvent, "Line Call Conference Started Event"},
    {JyrMsg::LineCallConferenceEndedEvent, "Line Call Conference Ended Event"},
    {JyrMsg::LineCallConferenceFailedEvent, "Line Call Conference Failed Event"},
    {JyrMsg::CallDirectTransferRequest, "Call Direct Transfer Request"},
    {JyrMsg::CallDirectTransferResponse, "Call Direct Transfer Response"},
    {JyrMsg::CallJoinRequest, "Call Join Request"},
    {JyrMsg::CallJoinResponse, "Call Join Response"},
    {JyrMsg::BargeStartedEvent, "Barge Started Event"},
    {JyrMsg::BargeEndedEvent, "Barge Ended Event"},
    {JyrMsg::CallPrivacyChangedEvent, "Call Privacy Changed Event"},
    {JyrMsg::DeviceAllocateMediaResourceRequest, "DeviceAllocateMediaResourceRequest"},
    {JyrMsg::DeviceAllocateMediaResourceResponse, "DeviceAllocateMediaResourceResponse"},
    {JyrMsg::DeviceMediaResourceAllocatedEvent, "DeviceMediaResourceAllocatedEvent"},
    {JyrMsg::DeviceDeallocateMediaResourceRequest, "DeviceDeallocateMediaResourceRequest"},
    {JyrMsg::DeviceDeallocateMediaResourceResponse, "DeviceDeallocateMediaResourceResponse"},
    {JyrMsg::DeviceMediaResourceDeallocatedEvent, "DeviceMediaResourceDeallocatedEvent"},
    {JyrMsg::DeviceUpdateMediaResourceRequest, "DeviceUpdateMediaResourceRequest"},
    {JyrMsg::DeviceUpdateMediaResourceResponse, "DeviceUpdateMediaResourceResponse"},
    {JyrMsg::DeviceMediaResourceUpdatedEvent, "DeviceMediaResourceUpdatedEvent"},
    {JyrMsg::DeviceRemoveMediaConnectionRequest, "DeviceRemoveMediaConnectionRequest"},
    {JyrMsg::DeviceRemoveMediaConnectionResponse, "DeviceRemoveMediaConnectionResponse"},
    {JyrMsg::DeviceMediaConnectionAddedEvent, "DeviceMediaConnectionAddedEvent"},
    {JyrMsg::DeviceMediaConnectionRemovedEvent, "DeviceMediaConnectionRemovedEvent"},
    {JyrMsg::DeviceExistingMediaResourceEvent, "DeviceExistingMediaResourceEvent"},
    {JyrMsg::DeviceGetConfigInfoRequest, "DeviceGetConfigInfoRequest"},
    {JyrMsg::DeviceGetConfigInfoResponse, "DeviceGetConfigInfoResponse"},
    {JyrMsg::CBargeStartedEvent, "CBarge Started Event"},
    {JyrMsg::CBargeEndedEvent, "CBarge Ended Event"},
    {JyrMsg::DeviceExistingMediaResourceRequest, "DeviceExistingMediaResourceRequest"},
    {JyrMsg::DeviceExistingMediaResourceResponse, "DeviceExistingMediaResourceResponse"},
    {JyrMsg::CallSelectChangedEvent, "Call Select Changed Event"},
    {JyrMsg::LineChangeAutoAcceptCallStatusRequest, "LineChangeAutoAcceptCallStatusRequest"},
    {JyrMsg::LineChangeAutoAcceptCallStatusResponse, "LineChangeAutoAcceptCallStatusResponse"},
    {JyrMsg::LineChangeAutoAcceptCallStatusEvent, "LineChangeAutoAcceptCallStatusEvent"},
    {JyrMsg::ExistingCallCompletedEvent, "ExistingCallCompletedEvent"},
    {JyrMsg::DeviceExistingMediaResourcesCompletedEvent, "DeviceExistingMediaResoursesCompletedEvent"},
    {JyrMsg::DeviceGetSnapshotResponse, "DeviceGetSnapshotResponse"},
    {JyrMsg::DeviceSnapshotEvent, "DeviceSnapshotEvent"},
    {JyrMsg::DeviceSnapshotCompletedEvent, "DeviceSnapshotCompletedEvent"},
    {JyrMsg::CallReceptionKeyEvent, "CallReceptionKeyEvent"},
    {JyrMsg::CallTransmissionKeyEvent, "CallTransmissionKeyEvent"},
    {kApiInternalNoAnswerTimerFired, "Internal No Answer Timer Fired Event"},
    {kApiDeviceOpenReceiveChannelEvent, "Device Open Receive Channel Event"},
    {kApiWaveStatusEvent, "Wave Status Event"},
    {kApiLineCompletionEvent, "Line Completion Event"},
    {kApiDeviceCompletionEvent, "Device Completion Event"},
    {kApiCallAddToConferenceRequest, "Call Add To Conference Request"},
    {kApiCallPrepareAddConferenceRequest, "Call Prepare Add Conference Request"},
    {kApiInternalLineDevSpecificRequest, "Internal Line Dev Specific Request"},
    {kApiInternalCloseCallRequest, "Internal Close Call Request"},
    {kApiInternalGetLineInfoRequest, "Internal Get Line Info Request"},
    {kApiInternalRemoveCallEvent, "Internal Remove Call Event"},
    {kApiInternalCloseLineEvent, "Internal Close Line Event"},
    {kApiInternalCtiCompletion, "Internal CTI Completion"},
    {kApiInternalSendDevspecificEvent, "Internal Send Line DevSpecific Event"},
    {kApiInternalSendInServiceEvent, "Internal Send Line InService Event"},
};

// The deferral in force on this thread, if any.
thread_local CTapiApiQueue::WakeDeferral* t_Deferral = nullptr;

}  // namespace

CTapiApiQueue::WakeDeferral::WakeDeferral() : m_Outer(t_Deferral) { t_Deferral = this; }

CTapiApiQueue::WakeDeferral::~WakeDeferral() {
  Flush();
  t_Deferral = m_Outer;
}

void CTapiApiQueue::WakeDeferral::Flush() {
  for (size_t i = 0; i < m_Count; ++i) SetEvent(m_Held[i]);
  m_Count = 0;
}

void CTapiApiQueue::WakeDeferral::FlushCurrent() {
  if (t_Deferral) t_Deferral->Flush();
}

bool CTapiApiQueue::WakeDeferral::Hold(HANDLE event) {
  for (size_t i = 0; i < m_Count; ++i) {
    if (m_Held[i] == event) return true;
  }
  if (m_Count == kHeld) return false;
  m_Held[m_Count++] = event;
  return true;
}

CTapiApiQueue::CTapiApiQueue() { m_WakeUpEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

CTapiApiQueue::~CTapiApiQueue() {
  // The queue owns what it still holds.
  while (!IsEmpty()) delete RemoveHead();
  if (m_WakeUpEvent) {
    CloseHandle(m_WakeUpEvent);
    m_WakeUpEvent = nullptr;
  }
}

void CTapiApiQueue::AddTail(CTapiApiObject* item) {
  OVQScope scope("CTapiApiQueue::AddTail() ", halvo::trace::kCategoryGeneral);
  int32_t apiId = item ? item->GetApiID() : -1;
  int32_t count = CCriticalList<CTapiApiObject*>::AddTail(item);
  scope.Trace(halvo::trace::kLevelDetailed, "ApiID=%ld, num in request queue=%d", long(apiId), count);
  // The consumer drains the whole queue after every wake-up, and the event
  // keeps a signal until it is taken: only an item that found the queue
  // empty needs to wake it. A burst then costs one wake-up, not one a item.
  if (count == 1) Wake(scope, apiId);
}

void CTapiApiQueue::AddAhead(CTapiApiObject* item) {
  // As for AddTail: the consumer drains both lanes after every wake-up, so
  // only an item that found its lane empty wakes it.
  // The id is read before the item is queued: once queued, the consumer may
  // have handled and freed it.
  OVQScope scope("CTapiApiQueue::AddAhead() ", halvo::trace::kCategoryGeneral);
  const int32_t apiId = item ? item->GetApiID() : -1;
  if (m_Ahead.AddTail(item) == 1) Wake(scope, apiId);
}

void CTapiApiQueue::Wake(OVQScope& scope, int32_t apiId) {
  scope.Trace(halvo::trace::kLevelDetailed, "signaling thread that message %s is in queue.", GetApiIdName(DWORD(apiId)));
  if (!t_Deferral || !t_Deferral->Hold(m_WakeUpEvent)) SetEvent(m_WakeUpEvent);
}

// The ahead lane's count is read first, without its lock: an item added
// there after the read is seen at the next removal, or its wake-up (given
// after the count moved) brings the consumer back for it.
CTapiApiObject* CTapiApiQueue::RemoveHead() {
  if (m_Ahead.GetCount() > 0) {
    if (CTapiApiObject* item = m_Ahead.RemoveHead()) return item;
  }
  return CCriticalList::RemoveHead();
}

bool CTapiApiQueue::IsEmpty() { return (m_Ahead.GetCount() == 0 || m_Ahead.IsEmpty()) && CCriticalList::IsEmpty(); }

const char* CTapiApiQueue::GetApiIdName(DWORD apiId) {
  // The table is sorted by ApiID.
  size_t lo = 0, hi = sizeof kApiIdNames / sizeof kApiIdNames[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kApiIdNames[mid].apiId < apiId) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < sizeof kApiIdNames / sizeof kApiIdNames[0] && kApiIdNames[lo].apiId == apiId) return kApiIdNames[lo].name;
  return "Unknown PDU Number";
}
