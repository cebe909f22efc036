// The routes of the event objects: every event goes to the provider's event
// queue, except the auto-accept status, which travels the response routing.
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"
#include "provider/cti/session/routing/TypedEventRouting.h"

namespace {

constexpr CtiRoute E = CtiRoute::Event;

constexpr TypedEventRoute kEvents[] = {
    // provider scope
    {115, E, &MakeTypedObject<CTapiApiCtiProviderUserChangedEvent>},
    {133, E, &MakeTypedObject<CTapiApiCtiProviderFeatureActivatedEvent>},
    {154, E, &MakeTypedObject<CTapiApiCtiProviderFeatureActivationUnRegisteredEvent>},
    {151, E, &MakeTypedObject<CTapiApiCtiProviderCallParkDNChangedEvent>},
    {256, E, &MakeTypedObject<CTapiApiCtiProviderDeviceLineAssociatedInfoEvent>},
    {263, E, &MakeTypedObject<CTapiApiCtiProviderPickupGroupRegistrationClosedEvent>},
    {264, E, &MakeTypedObject<CTapiApiCtiProviderCallPickupAlertEvent>},
    {216, E, &MakeTypedObject<CTapiApiCtiProviderDeviceDeacquiredEvent>},
    {250, E, &MakeTypedObject<CTapiApiCtiDeviceConfigurationChangedEvent>},
    // device scope
    {31, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {32, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {33, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {34, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {35, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {36, E, &MakeTypedObject<CTapiApiCtiDeviceStateEvent>},
    {15, E, &MakeTypedObject<CTapiApiCtiDeviceRegisterEvent>},
    {129, E, &MakeTypedObject<CTapiApiCtiDeviceUnRegisterEvent>},
    {30, E, &MakeTypedObject<CTapiApiCtiDeviceCloseEvent>},
    {111, E, &MakeTypedObject<CTapiApiCtiDeviceOutOfServiceEvent>},
    {112, E, &MakeTypedObject<CTapiApiCtiDeviceInServiceEvent>},
    {136, E, &MakeTypedObject<CTapiApiDeviceDataPassthroughEvent>},
    {244, E, &MakeTypedObject<CTapiApiDeviceDNDStatusChangedEvent>},
    {246, E, &MakeTypedObject<CTapiApiDeviceDNDOptionChangedEvent>},
    {132, E, &MakeTypedObject<CTapiApiCtiDeviceSoftkeyPressedEvent>},
    {206, E, &MakeTypedObject<CTapiApiCtiDeviceStateIdleEvent>},
    {207, E, &MakeTypedObject<CTapiApiCtiDeviceStateHeldEvent>},
    {208, E, &MakeTypedObject<CTapiApiCtiDeviceStateAlertingEvent>},
    {209, E, &MakeTypedObject<CTapiApiCtiDeviceStateActiveEvent>},
    {230, E, &MakeTypedObject<CTapiApiCtiDeviceStateWhisperEvent>},
    {219, E, &MakeTypedObject<CTapiApiCtiDeviceSnapshotEvent>},
    {220, E, &MakeTypedObject<CTapiApiCtiDeviceSnapshotCompletedEvent>},
    {90, E, &MakeTypedObject<CTapiApiCtiDeviceStartReceptionEvent>},
    {91, E, &MakeTypedObject<CTapiApiCtiDeviceStartTransmissionEvent>},
    {92, E, &MakeTypedObject<CTapiApiCtiDeviceStopReceptionEvent>},
    {93, E, &MakeTypedObject<CTapiApiCtiDeviceStopTransmissionEvent>},
    {163, E, &MakeTypedObject<CTapiApiCtiDeviceOpenLogicalChannelEvent>},
    {276, E, &MakeTypedObject<CTapiApiCtiDeviceOpenMediaPortForCallEvent>},
    {221, E, &MakeTypedObject<CTapiApiCtiCallReceptionKeyEvent>},
    {222, E, &MakeTypedObject<CTapiApiCtiCallTransmissionKeyEvent>},
    {182, E, &MakeTypedObject<CTapiApiDeviceMediaResourceAllocatedEvent>},
    {185, E, &MakeTypedObject<CTapiApiDeviceMediaResourceDeallocatedEvent>},
    {188, E, &MakeTypedObject<CTapiApiDeviceMediaResourceUpdatedEvent>},
    {191, E, &MakeTypedObject<CTapiApiDeviceMediaConnectionAddedEvent>},
    {192, E, &MakeTypedObject<CTapiApiDeviceMediaConnectionRemovedEvent>},
    {193, E, &MakeTypedObject<CTapiApiDeviceExistingMediaResourceEvent>},
    {205, E, &MakeTypedObject<CTapiApiCtiDeviceExistingMediaResourcesCompletedEvent>},
    // line scope
    {47, E, &MakeTypedObject<CTapiApiCtiLineCloseEvent>},
    {113, E, &MakeTypedObject<CTapiApiCtiLineOutOfServiceEvent>},
    {114, E, &MakeTypedObject<CTapiApiCtiLineInServiceEvent>},
    {226, E, &MakeTypedObject<CTapiApiCtiLineIntercomSpeeddialChangedEvent>},
    {227, E, &MakeTypedObject<CTapiApiCtiLineIntercomSpeeddialRestorationFailedEvent>},
    {123, E, &MakeTypedObject<CTapiCFwdIndicationEvent>},
    {254, E, &MakeTypedObject<CTapiApiCtiLineParkStatusEvent>},
    {265, E, &MakeTypedObject<CTapiApiCtiLineMonitorTerminatedEvent>},
    {203, CtiRoute::Response, &MakeTypedObject<CTapiApiCtiChangeAutoAcceptCallStatusEvent>},
    {204, E, &MakeTypedObject<CTapiApiCtiLineExistingCallCompletedEvent>},
    // call scope without party information
    {84, E, &MakeTypedObject<CTapiApiCtiLineCallCloseEvent>},
    {86, E, &MakeTypedObject<CTapiApiCtiLineDTMFEvent>},
    {87, E, &MakeTypedObject<CTapiApiCtiLineRingingEvent>},
    {89, E, &MakeTypedObject<CTapiApiCtiLineCallToneChangedEvent>},
    {106, E, &MakeTypedObject<CTapiApiCtiLinePlayDTMFCompleteEvent>},
    {223, E, &MakeTypedObject<CTapiApiCtiLineHoldReversionEvent>},
    {245, E, &MakeTypedObject<CTapiApiCtiLineCallSecurityStatusUpdateEvent>},
    {249, E, &MakeTypedObject<CTapiApiCallPresentableEvent>},
    {251, E, &MakeTypedObject<CTapiApiCallFeatureCancelledEvent>},
    {241, E, &MakeTypedObject<CTapiApiCtiLineCallAttributeInfoEvent>},
    {237, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringStartedEvent>},
    {238, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringEndedEvent>},
    {275, E, &MakeTypedObject<CTapiApiCtiLineCallMonitoringUpdateEvent>},
    {239, E, &MakeTypedObject<CTapiApiCtiLineCallRecordingStartedEvent>},
    {240, E, &MakeTypedObject<CTapiApiCtiLineCallRecordingEndedEvent>},
    {271, E, &MakeTypedObject<CTapiApiCtiCallSendMediaToBIBStartedEvent>},
    {272, E, &MakeTypedObject<CTapiApiCtiCallSendMediaToBIBEndedEvent>},
    // new, existing and party-information call events
    {48, E, &MakeTypedObject<CTapiApiCtiLineNewCallEvent>},
    {49, E, &MakeTypedObject<CTapiApiCtiLineExistingCallEvent>},
    {85, E, &MakeTypedObject<CTapiApiCtiLineCallStateEvent>},
    {108, E, &MakeTypedObject<CTapiApiCtiLineCallPartyInfoChangedEvent>},
    {88, E, &MakeTypedObject<CTapiApiCtiLineGlobalCallHandleChangedEvent>},
    {178, E, &MakeTypedObject<CTapiApiCtiLineCallPrivacyChangedEvent>},
    {200, E, &MakeTypedObject<CTapiApiCtiLineCallSelectChangedEvent>},
    {107, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceStateChangedEvent>},
    // transfer, conference and barge
    {170, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceEndedEvent>},
    {166, E, &MakeTypedObject<CTapiApiCtiLineCallTransferStartedEvent>},
    {167, E, &MakeTypedObject<CTapiApiCtiLineCallTransferEndedEvent>},
    {168, E, &MakeTypedObject<CTapiApiCtiLineCallTransferFailedEvent>},
    {169, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceStartedEvent>},
    {171, E, &MakeTypedObject<CTapiApiCtiLineCallConferenceFailedEvent>},
    {176, E, &MakeTypedObject<CTapiApiCtiBargeStartedEvent>},
    {177, E, &MakeTypedObject<CTapiApiCtiBargeEndedEvent>},
    {196, E, &MakeTypedObject<CTapiApiCtiCBargeStartedEvent>},
    {197, E, &MakeTypedObject<CTapiApiCtiCBargeEndedEvent>},
};

}  // namespace

std::span<const TypedEventRoute> TypedEventRoutes() { return kEvents; }
