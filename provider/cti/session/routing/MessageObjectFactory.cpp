#include "provider/cti/session/routing/MessageObjectFactory.h"

#include <array>

#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

namespace {

template <class T>
CTapiApiObject* Make(const JyrMessageView& msg) {
  return new (std::nothrow) T(msg);
}

constexpr CtiMessageObjectEntry kProviderSession[] = {
    {JyrMsg::FailureResponse, CtiRoute::Response, false, &Make<CTapiResponseFailure>},
    {JyrMsg::ProviderOpenResponse, CtiRoute::Response, false, &Make<CTapiResponseProviderOpen>},
    {JyrMsg::ProviderCloseResponse, CtiRoute::Response, false, &Make<CTapiResponseProviderClose>},
    {JyrMsg::ProviderAllocateGlobalCallHandleResponse, CtiRoute::Response, false, &Make<CTapiResponseProviderAllocateGlobalCallHandle>},
    {JyrMsg::ProviderOpenCompletedEvent, CtiRoute::Response, false, &Make<CTapiProviderOpenCompletedEvent>},
    {JyrMsg::ProviderGetCapabilitiesResponse, CtiRoute::Response, false, &Make<CTapiApiProviderCapabilitiesResponse>},
};

struct Table {
  std::array<const CtiMessageObjectEntry*, 279> slots{};
  Table() {
    for (auto family : {ProviderSessionObjectEntries(), TypedObjectEntries()}) {
      for (const auto& e : family) {
        if (e.number < slots.size()) slots[e.number] = &e;
      }
    }
  }
};

}  // namespace

std::span<const CtiMessageObjectEntry> ProviderSessionObjectEntries() { return kProviderSession; }

const CtiMessageObjectEntry* FindMessageObjectEntry(DWORD number) {
  static const Table table;
  return number < table.slots.size() ? table.slots[number] : nullptr;
}

bool IsOversizedEventNumber(DWORD n) {
  static constexpr DWORD kRanges[][2] = {
      {JyrMsg::DeviceRegisteredEvent, JyrMsg::DeviceRegisteredEvent},
      {JyrMsg::DeviceClosedEvent, JyrMsg::RingModeChangedEvent},
      {JyrMsg::LineClosedEvent, JyrMsg::ExistingCallEvent},
      {JyrMsg::CallClosedEvent, JyrMsg::CallStopTransmissionEvent},
      {JyrMsg::CallPlayDTMFCompleteEvent, JyrMsg::CallPartyInfoChangedEvent},
      {JyrMsg::DeviceOutOfServiceEvent, JyrMsg::ProviderUserChangedEvent},
      {JyrMsg::LineSetForwardEvent, JyrMsg::LineSetForwardEvent},
      {JyrMsg::ProviderOpenCompletedEvent, JyrMsg::ProviderOpenCompletedEvent},
      {JyrMsg::DeviceUnRegisteredEvent, JyrMsg::DeviceUnRegisteredEvent},
      {JyrMsg::DeviceSoftkeyPressedEvent, JyrMsg::ProviderFeatureActivatedEvent},
      {JyrMsg::DeviceDataPassThroughEvent, JyrMsg::DeviceDataPassThroughEvent},
      {JyrMsg::ProviderFeatureActivationUnRegisteredEvent, JyrMsg::ProviderClosedEvent},
      {JyrMsg::CallOpenLogicalChannelEvent, JyrMsg::CallOpenLogicalChannelEvent},
      {JyrMsg::LineCallTransferStartedEvent, JyrMsg::LineCallConferenceFailedEvent},
      {JyrMsg::BargeStartedEvent, JyrMsg::CallPrivacyChangedEvent},
      {JyrMsg::DeviceMediaResourceAllocatedEvent, JyrMsg::DeviceMediaResourceAllocatedEvent},
      {JyrMsg::DeviceMediaResourceDeallocatedEvent, JyrMsg::DeviceMediaResourceDeallocatedEvent},
      {JyrMsg::DeviceMediaResourceUpdatedEvent, JyrMsg::DeviceMediaResourceUpdatedEvent},
      {JyrMsg::DeviceMediaConnectionAddedEvent, JyrMsg::DeviceExistingMediaResourceEvent},
      {JyrMsg::CBargeStartedEvent, JyrMsg::CBargeEndedEvent},
      {JyrMsg::CallSelectChangedEvent, JyrMsg::CallSelectChangedEvent},
      {JyrMsg::ExistingCallCompletedEvent, JyrMsg::DeviceStateActiveEvent},
      {JyrMsg::DeviceGetSnapshotResponse, JyrMsg::LineCallHoldReversionEvent},
      {JyrMsg::LineIntercomSpeeddialChangedEvent, JyrMsg::LineIntercomSpeeddialRestorationFailedEvent},
      {JyrMsg::DeviceStateWhisperEvent, JyrMsg::DeviceStateWhisperEvent},
      {JyrMsg::CallMonitoringStartedEvent, JyrMsg::CallAttributeInfoEvent},
      {JyrMsg::DeviceDNDStatusChangedEvent, JyrMsg::DeviceDNDOptionChangedEvent},
      {JyrMsg::CallPresentEvent, JyrMsg::CallFeatureCancelledEvent},
      {JyrMsg::LineParkStatusEvent, JyrMsg::LineHuntCallStatusEvent},
      {JyrMsg::ProviderPickupNotificationRegistrationClosedEvent, JyrMsg::LineMonitorTerminatedEvent},
      {JyrMsg::CallSendMediaToBIBStartedEvent, JyrMsg::CallSendMediaToBIBEndedEvent},
      {JyrMsg::CallMonitorUpdatedEvent, JyrMsg::DeviceOpenMediaPortForCallEvent},
  };
  for (const auto& r : kRanges) {
    if (n >= r[0] && n <= r[1]) return true;
  }
  return false;
}
