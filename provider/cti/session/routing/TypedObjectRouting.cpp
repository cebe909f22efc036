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
#include "provider/cti/wire/MessageTable.h"

namespace {

struct Route {
  DWORD number;
  CtiRoute route;
  CtiObjectMaker make;
};

constexpr Route kResponses[] = {
    // provider and provider-device scope
    {153, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderRegisterFeatureActivation>},
    {160, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderUnRegisterFeatureActivation>},
    {131, CtiRoute::Response, &MakeTypedObject<CTapiResponseSingleDeviceInfoFetch>},
    {213, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderDeviceAcquireResponse>},
    {215, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderDeviceDeacquireResponse>},
    {260, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderRegisterPickupGroupResponse>},
    {262, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderUnRegisterPickupGroupResponse>},
    {195, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetConfigInfo>},
    // enumerations
    {14, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderGetDeviceInfo>},
    {25, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetLineInfo>},
    {146, CtiRoute::Response, &MakeTypedObject<CTapiResponseProviderGetMonitorDNInfo>},
    {95, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetDeviceInfoFetch>},
    {99, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetLineInfoFetch>},
    {148, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetMonitorDNFetch>},
    {97, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetDeviceInfoClose>},
    {101, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetLineInfoClose>},
    {150, CtiRoute::Response, &MakeTypedObject<CTapiResponseGetMonitorDNClose>},
    // device scope
    {17, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceOpen>},
    {19, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceRegisterDevice>},
    {21, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceChangeEventFilter>},
    {23, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceClose>},
    {27, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDisplayString>},
    {29, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetLampMode>},
    {135, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDataPassthrough>},
    {165, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetRTPParamsPerCall>},
    {181, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceAllocateMediaResource>},
    {184, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDeallocateMediaResource>},
    {187, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceUpdateMediaResource>},
    {190, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceRemoveMediaConnection>},
    {199, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceExistingMediaResource>},
    {211, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetDeviceStateResponse>},
    {218, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceGetSnapshot>},
    {243, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceDNDSet>},
    {278, CtiRoute::Response, &MakeTypedObject<CTapiResponseDeviceSetGetPort>},
    // line scope
    {38, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineOpen>},
    {40, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeEventFilter>},
    {42, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineClose>},
    {44, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallInitiate>},
    {46, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineGetInfo>},
    {103, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetMessageWaiting>},
    {122, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetCFwd>},
    {144, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallUnPark>},
    {202, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeAutoAcceptCallStatus>},
    {225, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineChangeIntercomSpeeddial>},
    {232, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartMonitoring>},
    {258, CtiRoute::Response, &MakeTypedObject<CTapiResponseLinePickupCall>},
    // call scope
    {51, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallAccept>},
    {53, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallAnswer>},
    {59, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallClose>},
    {61, CtiRoute::Response, &MakeTypedObject<CTapiResponseCompleteConference>},
    {63, CtiRoute::Response, &MakeTypedObject<CTapiResponseCompleteTransfer>},
    {65, CtiRoute::Response, &MakeTypedObject<CTapiResponseDial>},
    {67, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallDisconnect>},
    {69, CtiRoute::Response, &MakeTypedObject<CTapiResponsePlayDTMF>},
    {71, CtiRoute::Response, &MakeTypedObject<CTapiResponsePlayTone>},
    {73, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallGetInfo>},
    {75, CtiRoute::Response, &MakeTypedObject<CTapiResponseHold>},
    {77, CtiRoute::Response, &MakeTypedObject<CTapiResponseRedirect>},
    {79, CtiRoute::Response, &MakeTypedObject<CTapiResponseRetrieve>},
    {81, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetupConference>},
    {83, CtiRoute::Response, &MakeTypedObject<CTapiResponseSetupTransfer>},
    {142, CtiRoute::Response, &MakeTypedObject<CTapiResponsePark>},
    {173, CtiRoute::Response, &MakeTypedObject<CTapiResponseDirectTransfer>},
    {175, CtiRoute::Response, &MakeTypedObject<CTapiResponseJoin>},
    {229, CtiRoute::Response, &MakeTypedObject<CTapiResponseLineCallTalkback>},
    {234, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartRecording>},
    {236, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStopRecording>},
    {253, CtiRoute::Response, &MakeTypedObject<CTapiResponseRemoveFromConference>},
    {268, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStartSendMediaToBIB>},
    {270, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallStopSendMediaToBIB>},
    {274, CtiRoute::Response, &MakeTypedObject<CTapiResponseCallMonitoringUpdateMode>},
};

// The numbers whose objects read the message as received (every number
// without a decoder among them); the others read the parsed copy.
bool ReadsAsReceived(DWORD n) {
  static constexpr DWORD kRanges[][2] = {
      {73, 73},   {131, 131}, {148, 148}, {154, 154}, {206, 209}, {211, 211}, {213, 213}, {215, 216},
      {218, 223}, {226, 227}, {230, 230}, {232, 232}, {234, 234}, {236, 241}, {258, 258}, {260, 260},
      {262, 265},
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
