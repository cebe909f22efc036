// The routes of the event objects: every event goes to the provider's event
// queue, except the auto-accept status, which travels the response routing.
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"
#include "provider/cti/session/routing/TypedEventRouting.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

namespace {

constexpr CtiRoute E = CtiRoute::Event;

constexpr TypedEventRoute kEvents[] = {
    // provider scope
    {JyrMsg::ProviderUserChangedEvent, E, &MakeTypedObject<CTapiApiCtiProviderUserChangedEvent>},
    {JyrMsg::ProviderFeatureActivatedEvent, E, &MakeTypedObject<CTapiApiCtiProviderFeatureActivatedEvent>},
    {JyrMsg::ProviderFeatureActivationUnRegisteredEvent, E, &MakeTypedObject<CTapiApiCtiProviderFeatureActivationUnRegisteredEvent>},
    {JyrMsg::ProviderCallParkDNChangedEvent, E, &MakeTypedObject<CTapiApiCtiProviderCallParkDNChangedEvent>},
    {JyrMsg::ProviderDeviceLineAssociatedInfoEvent, E, &MakeTypedObject<CTapiApiCtiProviderDeviceLineAssociatedInfoEvent>},
    {JyrMsg::ProviderPickupNotificationRegistrationClosedEvent, E, &MakeTypedObject<CTapiApiCtiProviderPickupGroupRegistrationClosedEvent>},
    {JyrMsg::ProviderCallPickupAlertEvent, E, &MakeTypedObject<CTapiApiCtiProviderCallPickupAlertEvent>},
    {JyrMsg::ProviderDeviceDeacquiredEvent, E, &MakeTypedObject<CTapiApiCtiProviderDeviceDeacquiredEvent>},
    {JyrMsg::ProviderDeviceConfigurationChangedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceConfigurationChangedEvent>},
    // device scope
    {JyrMsg::DeviceModeChangedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::DisplayChangedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::FeatureButtonPressedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::KeyPressedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::LampModeChangedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::RingModeChangedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {JyrMsg::DeviceRegisteredEvent, E, &MakeTypedObject<CTapiApiCtiDeviceRegisterEvent>},
    {JyrMsg::DeviceUnRegisteredEvent, E, &MakeTypedObject<CTapiApiCtiDeviceUnRegisterEvent>},
    {JyrMsg::DeviceClosedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceCloseEvent>},
    {JyrMsg::DeviceOutOfServiceEvent, E, &MakeTypedObject<CTapiApiCtiDeviceOutOfServiceEvent>},
    {JyrMsg::DeviceInServiceEvent, E, &MakeTypedObject<CTapiApiCtiDeviceInServiceEvent>},
    {JyrMsg::DeviceDataPassThroughEvent, E, &MakeTypedObject<CTapiApiDeviceDataPassthroughEvent>},
    {JyrMsg::DeviceDNDStatusChangedEvent, E, &MakeTypedObject<CTapiApiDeviceDNDStatusChangedEvent>},
    {JyrMsg::DeviceDNDOptionChangedEvent, E, &MakeTypedObject<CTapiApiDeviceDNDOptionChangedEvent>},
    {JyrMsg::DeviceSoftkeyPressedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceSoftkeyPressedEvent>},
    {JyrMsg::DeviceStateIdleEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateIdleEvent>},
    {JyrMsg::DeviceStateHeldEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateHeldEvent>},
    {JyrMsg::DeviceStateAlertingEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateAlertingEvent>},
    {JyrMsg::DeviceStateActiveEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateActiveEvent>},
    {JyrMsg::DeviceStateWhisperEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStateWhisperEvent>},
    {JyrMsg::DeviceSnapshotEvent, E, &MakeTypedObject<CTapiApiCtiDeviceSnapshotEvent>},
    {JyrMsg::DeviceSnapshotCompletedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceSnapshotCompletedEvent>},
    {JyrMsg::CallStartReceptionEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStartReceptionEvent>},
    {JyrMsg::CallStartTransmissionEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStartTransmissionEvent>},
    {JyrMsg::CallStopReceptionEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStopReceptionEvent>},
    {JyrMsg::CallStopTransmissionEvent, E, &MakeTypedObject<CTapiApiCtiDeviceStopTransmissionEvent>},
    {JyrMsg::CallOpenLogicalChannelEvent, E, &MakeTypedObject<CTapiApiCtiDeviceOpenLogicalChannelEvent>},
    {JyrMsg::DeviceOpenMediaPortForCallEvent, E, &MakeTypedObject<CTapiApiCtiDeviceOpenMediaPortForCallEvent>},
    {JyrMsg::CallReceptionKeyEvent, E, &MakeTypedObject<CTapiApiCtiCallReceptionKeyEvent>},
    {JyrMsg::CallTransmissionKeyEvent, E, &MakeTypedObject<CTapiApiCtiCallTransmissionKeyEvent>},
    {JyrMsg::DeviceMediaResourceAllocatedEvent, E, &MakeTypedObject<CTapiApiDeviceMediaResourceAllocatedEvent>},
    {JyrMsg::DeviceMediaResourceDeallocatedEvent, E, &MakeTypedObject<CTapiApiDeviceMediaResourceDeallocatedEvent>},
    {JyrMsg::DeviceMediaResourceUpdatedEvent, E, &MakeTypedObject<CTapiApiDeviceMediaResourceUpdatedEvent>},
    {JyrMsg::DeviceMediaConnectionAddedEvent, E, &MakeTypedObject<CTapiApiDeviceMediaConnectionAddedEvent>},
    {JyrMsg::DeviceMediaConnectionRemovedEvent, E, &MakeTypedObject<CTapiApiDeviceMediaConnectionRemovedEvent>},
    {JyrMsg::DeviceExistingMediaResourceEvent, E, &MakeTypedObject<CTapiApiDeviceExistingMediaResourceEvent>},
    {JyrMsg::DeviceExistingMediaResourcesCompletedEvent, E, &MakeTypedObject<CTapiApiCtiDeviceExistingMediaResourcesCompletedEvent>},
    // line scope
    {JyrMsg::LineClosedEvent, E, &MakeTypedObject<CTapiApiCtiLineCloseEvent>},
    {JyrMsg::LineOutOfServiceEvent, E, &MakeTypedObject<CTapiApiCtiLineOutOfServiceEvent>},
    {JyrMsg::LineInServiceEvent, E, &MakeTypedObject<CTapiApiCtiLineInServiceEvent>},
    {JyrMsg::LineIntercomSpeeddialChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineIntercomSpeeddialChangedEvent>},
    {JyrMsg::LineIntercomSpeeddialRestorationFailedEvent, E, &MakeTypedObject<CTapiApiCtiLineIntercomSpeeddialRestorationFailedEvent>},
    {JyrMsg::LineSetForwardEvent, E, &MakeTypedObject<CTapiCFwdIndicationEvent>},
    {JyrMsg::LineParkStatusEvent, E, &MakeTypedObject<CTapiApiCtiLineParkStatusEvent>},
    {JyrMsg::LineMonitorTerminatedEvent, E, &MakeTypedObject<CTapiApiCtiLineMonitorTerminatedEvent>},
    {JyrMsg::LineChangeAutoAcceptCallStatusEvent, CtiRoute::Response, &MakeTypedObject<CTapiApiCtiChangeAutoAcceptCallStatusEvent>},
    {JyrMsg::ExistingCallCompletedEvent, E, &MakeTypedObject<CTapiApiCtiLineExistingCallCompletedEvent>},
    // call scope without party information
    {JyrMsg::CallClosedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallCloseEvent>},
    {JyrMsg::CallDTMFEvent, E, &MakeTypedObject<CTapiApiCtiLineDTMFEvent>},
    {JyrMsg::CallRingEvent, E, &MakeTypedObject<CTapiApiCtiLineRingingEvent>},
    {JyrMsg::CallToneChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallToneChangedEvent>},
    {JyrMsg::CallPlayDTMFCompleteEvent, E, &MakeTypedObject<CTapiApiCtiLinePlayDTMFCompleteEvent>},
    {JyrMsg::LineCallHoldReversionEvent, E, &MakeTypedObject<CTapiApiCtiLineHoldReversionEvent>},
    {JyrMsg::CallSecurityStatusUpdateEvent, E, &MakeTypedObject<CTapiApiCtiLineCallSecurityStatusUpdateEvent>},
    {JyrMsg::CallPresentEvent, E, &MakeTypedObject<CTapiApiCallPresentableEvent>},
    {JyrMsg::CallFeatureCancelledEvent, E, &MakeTypedObject<CTapiApiCallFeatureCancelledEvent>},
    {JyrMsg::CallAttributeInfoEvent, E, &MakeTypedObject<CTapiApiCtiLineCallAttributeInfoEvent>},
    {JyrMsg::CallMonitoringStartedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringStartedEvent>},
    {JyrMsg::CallMonitoringEndedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringEndedEvent>},
    {JyrMsg::CallMonitorUpdatedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringUpdateEvent>},
    {JyrMsg::CallRecordingStartedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallRecordingStartedEvent>},
    {JyrMsg::CallRecordingEndedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallRecordingEndedEvent>},
    {JyrMsg::CallSendMediaToBIBStartedEvent, E, &MakeTypedObject<CTapiApiCtiCallSendMediaToBIBStartedEvent>},
    {JyrMsg::CallSendMediaToBIBEndedEvent, E, &MakeTypedObject<CTapiApiCtiCallSendMediaToBIBEndedEvent>},
    // new, existing and party-information call events
    {JyrMsg::NewCallEvent, E, &MakeTypedObject<CTapiApiCtiLineNewCallEvent>},
    {JyrMsg::ExistingCallEvent, E, &MakeTypedObject<CTapiApiCtiLineExistingCallEvent>},
    {JyrMsg::CallStateChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallStateEvent>},
    {JyrMsg::CallPartyInfoChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallPartyInfoChangedEvent>},
    {JyrMsg::CallGlobalCallHandleChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineGlobalCallHandleChangedEvent>},
    {JyrMsg::CallPrivacyChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallPrivacyChangedEvent>},
    {JyrMsg::CallSelectChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallSelectChangedEvent>},
    {JyrMsg::CallConferenceStateChangedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceStateChangedEvent>},
    // transfer, conference and barge
    {JyrMsg::LineCallConferenceEndedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceEndedEvent>},
    {JyrMsg::LineCallTransferStartedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallTransferStartedEvent>},
    {JyrMsg::LineCallTransferEndedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallTransferEndedEvent>},
    {JyrMsg::LineCallTransferFailedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallTransferFailedEvent>},
    {JyrMsg::LineCallConferenceStartedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceStartedEvent>},
    {JyrMsg::LineCallConferenceFailedEvent, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceFailedEvent>},
    {JyrMsg::BargeStartedEvent, E, &MakeTypedObject<CTapiApiCtiBargeStartedEvent>},
    {JyrMsg::BargeEndedEvent, E, &MakeTypedObject<CTapiApiCtiBargeEndedEvent>},
    {JyrMsg::CBargeStartedEvent, E, &MakeTypedObject<CTapiApiCtiCBargeStartedEvent>},
    {JyrMsg::CBargeEndedEvent, E, &MakeTypedObject<CTapiApiCtiCBargeEndedEvent>},
};

}  // namespace

std::span<const TypedEventRoute> TypedEventRoutes() { return kEvents; }
