// The routing entries of every response and event object beyond the
// provider session's own: which class each message number becomes, and
// whether it goes to the response routing or to the provider's event queue.
#include <mutex>
#include <new>
#include <vector>

#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/cti/session/routing/TypedEventRouting.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/MessageTable.h"

namespace {

struct Route {
  DWORD number;
  CtiRoute route;
  CtiObjectMaker make;
};

constexpr Route kResponses[] = {
    // provider and provider-device scope
    {JyrMsg::ProviderRegisterFeatureActivationResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderRegisterFeatureActivation>},
    {JyrMsg::ProviderUnRegisterFeatureActivationResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderUnRegisterFeatureActivation>},
    {JyrMsg::GetSingleDeviceInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseSingleDeviceInfoFetch>},
    {JyrMsg::ProviderDeviceAcquireResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderDeviceAcquireResponse>},
    {JyrMsg::ProviderDeviceDeacquireResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderDeviceDeacquireResponse>},
    {JyrMsg::ProviderRegisterPickupNotificationResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderRegisterPickupGroupResponse>},
    {JyrMsg::ProviderUnRegisterPickupNotificationResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderUnRegisterPickupGroupResponse>},
    {JyrMsg::DeviceGetConfigInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetConfigInfo>},
    // enumerations
    {JyrMsg::ProviderGetDeviceInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderGetDeviceInfo>},
    {JyrMsg::DeviceGetLineInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetLineInfo>},
    {JyrMsg::ProviderGetMonitorDNInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderGetMonitorDNInfo>},
    {JyrMsg::GetDeviceInfoFetchResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetDeviceInfoFetch>},
    {JyrMsg::GetLineInfoFetchResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetLineInfoFetch>},
    {JyrMsg::GetMonitorDNFetchResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetMonitorDNFetch>},
    {JyrMsg::GetDeviceInfoCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetDeviceInfoClose>},
    {JyrMsg::GetLineInfoCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetLineInfoClose>},
    {JyrMsg::GetMonitorDNCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetMonitorDNClose>},
    // device scope
    {JyrMsg::DeviceOpenResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceOpen>},
    {JyrMsg::DeviceRegisterDeviceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceRegisterDevice>},
    {JyrMsg::DeviceChangeEventFilterResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceChangeEventFilter>},
    {JyrMsg::DeviceCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceClose>},
    {JyrMsg::DeviceDisplayStringResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDisplayString>},
    {JyrMsg::DeviceSetLampModeResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetLampMode>},
    {JyrMsg::DeviceDataPassThroughResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDataPassthrough>},
    {JyrMsg::DeviceSetRTPForCallResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetRTPParamsPerCall>},
    {JyrMsg::DeviceAllocateMediaResourceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceAllocateMediaResource>},
    {JyrMsg::DeviceDeallocateMediaResourceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDeallocateMediaResource>},
    {JyrMsg::DeviceUpdateMediaResourceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceUpdateMediaResource>},
    {JyrMsg::DeviceRemoveMediaConnectionResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceRemoveMediaConnection>},
    {JyrMsg::DeviceExistingMediaResourceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceExistingMediaResource>},
    {JyrMsg::DeviceGetDeviceStateResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetDeviceStateResponse>},
    {JyrMsg::DeviceGetSnapshotResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetSnapshot>},
    {JyrMsg::DeviceDNDSetResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDNDSet>},
    {JyrMsg::DeviceSetGetPortSupportResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetGetPort>},
    // line scope
    {JyrMsg::LineOpenResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineOpen>},
    {JyrMsg::LineChangeEventFilterResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeEventFilter>},
    {JyrMsg::LineCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineClose>},
    {JyrMsg::LineCallInitiateResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallInitiate>},
    {JyrMsg::LineGetInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineGetInfo>},
    {JyrMsg::LineSetMessageWaitingResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetMessageWaiting>},
    {JyrMsg::LineSetForwardResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetCFwd>},
    {JyrMsg::LineCallUnParkResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallUnPark>},
    {JyrMsg::LineChangeAutoAcceptCallStatusResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeAutoAcceptCallStatus>},
    {JyrMsg::LineChangeIntercomSpeeddialResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeIntercomSpeeddial>},
    {JyrMsg::LineCallStartMonitoringResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartMonitoring>},
    {JyrMsg::LineCallPickupResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLinePickupCall>},
    // call scope
    {JyrMsg::CallAcceptResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallAccept>},
    {JyrMsg::CallAnswerResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallAnswer>},
    {JyrMsg::CallCloseResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallClose>},
    {JyrMsg::CallCompleteConferenceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCompleteConference>},
    {JyrMsg::CallCompleteTransferResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCompleteTransfer>},
    {JyrMsg::CallDialResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDial>},
    {JyrMsg::CallDisconnectResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallDisconnect>},
    {JyrMsg::CallPlayDTMFResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponsePlayDTMF>},
    {JyrMsg::CallPlayToneResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponsePlayTone>},
    {JyrMsg::CallGetInfoResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallGetInfo>},
    {JyrMsg::CallHoldResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseHold>},
    {JyrMsg::CallRedirectResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseRedirect>},
    {JyrMsg::CallRetrieveResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseRetrieve>},
    {JyrMsg::CallSetupConferenceResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetupConference>},
    {JyrMsg::CallSetupTransferResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetupTransfer>},
    {JyrMsg::CallParkResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponsePark>},
    {JyrMsg::CallDirectTransferResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseDirectTransfer>},
    {JyrMsg::CallJoinResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseJoin>},
    {JyrMsg::LineCallTalkbackResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineCallTalkback>},
    {JyrMsg::CallStartRecordingResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartRecording>},
    {JyrMsg::CallStopRecordingResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStopRecording>},
    {JyrMsg::CallConferenceDropPartyResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseRemoveFromConference>},
    {JyrMsg::CallStartSendMediaToBIBResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartSendMediaToBIB>},
    {JyrMsg::CallStopSendMediaToBIBResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStopSendMediaToBIB>},
    {JyrMsg::CallMonitorUpdateResponse, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallMonitoringUpdateMode>},
};

// The numbers whose objects read the message as received (every number
// without a decoder among them); the others read the parsed copy.
bool ReadsAsReceived(DWORD n) {
  static constexpr DWORD kRanges[][2] = {
      {JyrMsg::CallGetInfoResponse, 73},   {131, 131}, {148, 148}, {154, 154}, {206, 209}, {211, 211}, {213, 213}, {215, 216},
      {JyrMsg::DeviceGetSnapshotResponse, 223}, {226, 227}, {230, 230}, {232, 232}, {234, 234}, {236, 241}, {258, 258}, {260, 260},
      {JyrMsg::ProviderUnRegisterPickupNotificationResponse, 265},
  };
  for (const auto& r : kRanges) {
    if (n >= r[0] && n <= r[1]) return true;
  }
  // A number the decoder table cannot parse is read as received as well.
  const JyrMessageEntry* e = jyrFindMessageEntry(n);
  return !e || !e->decoder;
}

}  // namespace

std::span<const CtiMessageObjectEntry> TypedObjectEntries() {
  static std::vector<CtiMessageObjectEntry> entries;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const Route& r : kResponses) entries.push_back({r.number, r.route, ReadsAsReceived(r.number), r.make});
    for (const TypedEventRoute& r : TypedEventRoutes()) {
      entries.push_back({r.number, r.route, ReadsAsReceived(r.number), r.make});
    }
  });
  return entries;
}
