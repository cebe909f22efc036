// Event-thread workers whose target is a device or the device list: the CTI
// device events (found by their device handle), registrations, user-right
// changes, de-acquisition and device configuration notices. A device is
// held through the list's shared owner for the whole call of its method.
#include <algorithm>

#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/core/workers/EventData.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::devices::DevicePtr;
using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// Shared by the two places that need a finished device list, the user-right change and the device
// events, so both drop the event with the same text.
constexpr const char* kListNotInitialised = "Device List object not initialize, ignoring event";

// The device handle a device event names (each ApiID read through its own
// event class).
CtiDeviceHandle DeviceHandleOf(int32_t apiId, const CTapiApiObject* item) {
  // Each class has its own data type, so a handle must be read through the class that belongs to
  // the id; a wrong pairing would compile and read the handle from another layout. An id without a
  // case gives a value-initialised handle, which names no device from the event. A new device
  // event therefore needs a case here as well as a row in the route table and, for a new method, a
  // case in DeviceEventWorker.
  switch (apiId) {
    case JyrMsg::DeviceClosedEvent: return EventDataOf<CTapiApiCtiDeviceCloseEvent>(item).deviceHandle;
    // These six ids share one event class and so one read; DeviceEventWorker hands the same class
    // to DeviceStateEvent.
    case JyrMsg::DeviceModeChangedEvent:
    case JyrMsg::DisplayChangedEvent:
    case JyrMsg::FeatureButtonPressedEvent:
    case JyrMsg::KeyPressedEvent:
    case JyrMsg::LampModeChangedEvent:
    case JyrMsg::RingModeChangedEvent: return EventDataOf<CTapiApiCtiDeviceStateEvent>(item).deviceHandle;
    case JyrMsg::CallStartReceptionEvent: return EventDataOf<CTapiApiCtiDeviceStartReceptionEvent>(item).deviceHandle;
    case JyrMsg::CallStartTransmissionEvent: return EventDataOf<CTapiApiCtiDeviceStartTransmissionEvent>(item).deviceHandle;
    case JyrMsg::CallStopReceptionEvent: return EventDataOf<CTapiApiCtiDeviceStopReceptionEvent>(item).deviceHandle;
    case JyrMsg::CallStopTransmissionEvent: return EventDataOf<CTapiApiCtiDeviceStopTransmissionEvent>(item).deviceHandle;
    case JyrMsg::DeviceOutOfServiceEvent: return EventDataOf<CTapiApiCtiDeviceOutOfServiceEvent>(item).deviceHandle;
    case JyrMsg::DeviceInServiceEvent: return EventDataOf<CTapiApiCtiDeviceInServiceEvent>(item).deviceHandle;
    case JyrMsg::DeviceSoftkeyPressedEvent: return EventDataOf<CTapiApiCtiDeviceSoftkeyPressedEvent>(item).deviceHandle;
    case JyrMsg::DeviceDataPassThroughEvent: return EventDataOf<CTapiApiDeviceDataPassthroughEvent>(item).deviceHandle;
    case JyrMsg::CallOpenLogicalChannelEvent: return EventDataOf<CTapiApiCtiDeviceOpenLogicalChannelEvent>(item).deviceHandle;
    // The state events each have their own class although they end in the same device method: the
    // class serves only to find the handle, and the state itself comes from the route row.
    case JyrMsg::DeviceStateIdleEvent: return EventDataOf<CTapiApiCtiDeviceStateIdleEvent>(item).deviceHandle;
    case JyrMsg::DeviceStateHeldEvent: return EventDataOf<CTapiApiCtiDeviceStateHeldEvent>(item).deviceHandle;
    case JyrMsg::DeviceStateAlertingEvent: return EventDataOf<CTapiApiCtiDeviceStateAlertingEvent>(item).deviceHandle;
    case JyrMsg::DeviceStateActiveEvent: return EventDataOf<CTapiApiCtiDeviceStateActiveEvent>(item).deviceHandle;
    case JyrMsg::DeviceSnapshotEvent: return EventDataOf<CTapiApiCtiDeviceSnapshotEvent>(item).deviceHandle;
    case JyrMsg::DeviceSnapshotCompletedEvent: return EventDataOf<CTapiApiCtiDeviceSnapshotCompletedEvent>(item).deviceHandle;
    case JyrMsg::CallReceptionKeyEvent: return EventDataOf<CTapiApiCtiCallReceptionKeyEvent>(item).deviceHandle;
    case JyrMsg::CallTransmissionKeyEvent: return EventDataOf<CTapiApiCtiCallTransmissionKeyEvent>(item).deviceHandle;
    case JyrMsg::DeviceStateWhisperEvent: return EventDataOf<CTapiApiCtiDeviceStateWhisperEvent>(item).deviceHandle;
    case JyrMsg::DeviceDNDStatusChangedEvent: return EventDataOf<CTapiApiDeviceDNDStatusChangedEvent>(item).deviceHandle;
    case JyrMsg::DeviceDNDOptionChangedEvent: return EventDataOf<CTapiApiDeviceDNDOptionChangedEvent>(item).deviceHandle;
    case JyrMsg::DeviceOpenMediaPortForCallEvent: return EventDataOf<CTapiApiCtiDeviceOpenMediaPortForCallEvent>(item).deviceHandle;
    default: return {};
  }
}

// A device name of a record field: at most 15 characters, terminated.
template <size_t N>
void NameOf(const char (&field)[N], char (&name)[16]) {
  // The field is taken as a reference to an array, so N is its real size and a plain pointer does
  // not compile. Passing N along with the size of name bounds the copy on both sides, for a field
  // that may fill all its characters without a terminator.
  SafeStringCopy(name, sizeof name, field, N);
}

}  // namespace

// Sends the event on by the worker its route names. No trace scope is opened at this level: the
// separate workers open their own, and the cases handled in place each open one, so an event is
// traced under one scope. Nothing here deletes the item.
void CQuenfelTSP::DeviceWorker(const EventRoute& route, CTapiApiObject* item) {
  switch (route.worker) {
    case EventWorker::DeviceEvent: DeviceEventWorker(route, item); return;
    case EventWorker::DeviceRegister: DeviceRegisterWorker(route, item); return;
    case EventWorker::DeviceUnRegister: DeviceUnRegisterWorker(route, item); return;
    case EventWorker::UserChanged: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
      // The pointer alone is not enough, since the list has to be marked initialised too. A
      // user-right change that comes too early is dropped, unlike a registration, which
      // DeviceRegisterWorker can keep for replay.
      if (!IsDeviceListInitialized() || !list) {
        scope.Error(kListNotInitialised);
        return;
      }
      list->ProviderUserChangedEventWorker(EventDataOf<CTapiApiCtiProviderUserChangedEvent>(item), m_LineList.get());
      return;
    }
    case EventWorker::Deacquire: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      char name[16];
      NameOf(EventDataOf<CTapiApiCtiProviderDeviceDeacquiredEvent>(item).DeviceName, name);
      // Needs only the pointer, not the initialised flag, and says nothing when there is no list.
      if (CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList()) list->ProviderDeviceDeacquireEventWorker(name);
      return;
    }
    case EventWorker::LineAssociated: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      char name[16];
      NameOf(EventDataOf<CTapiApiCtiProviderDeviceLineAssociatedInfoEvent>(item).deviceName, name);
      CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
      // A missing list and an unknown name both end as a null device, so the one error below
      // covers the two and names the device that was asked for.
      const DevicePtr device = list ? list->FindDeviceByName(name) : nullptr;
      if (!device) {
        scope.Error("Could not find device %s", name);
        return;
      }
      device->ProviderDeviceLineAssociatedInfoEvent(EventDataOf<CTapiApiCtiProviderDeviceLineAssociatedInfoEvent>(item));
      return;
    }
    case EventWorker::ConfigurationChanged: ConfigurationChangedWorker(route, item); return;
    default: return;
  }
}

// Takes the event through its route row: the row names the device method, the state to report and
// the texts for a missing device and for a negative result. For id 207 the row holds
// StateChangedEvent and 3, so the device found by the event's handle gets
// DeviceStateChangedEvent(3). For id 90 the device's StartReceptionEvent returns a result, and a
// negative one is reported with the row's text.
void CQuenfelTSP::DeviceEventWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const DeviceEventRoute* row = DeviceEventRouteOf(route.apiId);
  if (!row) return;
  // Tested before the device list, so the end of a snapshot does not cause the not-initialised
  // error when the list is not ready.
  if (row->method == DeviceMethod::None) return;  // the snapshot's end: nothing to do
  CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
  if (!IsDeviceListInitialized() || !list) {
    scope.Error(kListNotInitialised);
    return;
  }
  const CtiDeviceHandle handle = DeviceHandleOf(route.apiId, item);
  const DevicePtr device = list->FindDeviceByCtiDeviceHandle(handle);
  if (!device) {
    scope.Error(row->missingDevice, handle.vormelId);
    return;
  }
  // Stays 0 for the methods whose outcome is not looked at, so they can never set off the error
  // after the switch. Among the others only a value below zero counts as a failure; zero and
  // positive results are treated alike.
  int32_t result = 0;
  switch (row->method) {
    case DeviceMethod::CloseEvent:
      device->DeviceCloseEvent(EventDataOf<CTapiApiCtiDeviceCloseEvent>(item).dwReason);
      break;
    case DeviceMethod::OutOfServiceEvent:
      device->DeviceOutOfServiceEvent(EventDataOf<CTapiApiCtiDeviceOutOfServiceEvent>(item).dwReason);
      break;
    case DeviceMethod::InServiceEvent: {
      const auto& e = EventDataOf<CTapiApiCtiDeviceInServiceEvent>(item);
      // Sized from the event's own field, so the buffer follows if the field is ever resized. The
      // source size is passed as well to bound the read when the script comes without a
      // terminator.
      char script[sizeof e.AltScript];
      SafeStringCopy(script, sizeof script, e.AltScript, sizeof e.AltScript);
      // Encoding and script are set before DeviceInServiceEvent, so that whatever this call does
      // or reports finds the new values on the device. Called first, it would run with those of
      // the time before.
      device->SetEncoding(e.dwSupportedEncoding);
      device->SetAlternateScript(script);
      device->DeviceInServiceEvent(e.dwDNDOption, e.dndStatus);
      break;
    }
    case DeviceMethod::StateEvent: device->DeviceStateEvent(EventDataOf<CTapiApiCtiDeviceStateEvent>(item)); break;
    case DeviceMethod::SoftkeyPressedEvent:
      device->DeviceSoftkeyPressedEvent(EventDataOf<CTapiApiCtiDeviceSoftkeyPressedEvent>(item).dwSoftkeyID);
      break;
    case DeviceMethod::DataPassthroughEvent: {
      const auto& e = EventDataOf<CTapiApiDeviceDataPassthroughEvent>(item);
      // The length is the size of the whole DeviceData field, not a count of the characters filled
      // in.
      device->DeviceDataPassthroughEvent(e.DeviceData, sizeof e.DeviceData);
      break;
    }
    // The state comes from the route row, not from the item: 209 reports 1 and 206 reports 5. A
    // further state event needs a row with its own number, but no new case here.
    case DeviceMethod::StateChangedEvent: device->DeviceStateChangedEvent(row->state); break;
    case DeviceMethod::SnapshotEvent:
      // The conversion makes the result comparable with the others in the sign test below. An
      // unsigned code with its top bit set, such as 0x80000001, becomes negative and counts as a
      // failure.
      result = int32_t(device->DeviceSnapshotEvent(EventDataOf<CTapiApiCtiDeviceSnapshotEvent>(item)));
      break;
    case DeviceMethod::DNDStatusChangedEvent:
      device->DeviceDNDStatusChangedEvent(EventDataOf<CTapiApiDeviceDNDStatusChangedEvent>(item).value);
      break;
    case DeviceMethod::DNDOptionChangedEvent:
      device->DeviceDNDOptionChangedEvent(EventDataOf<CTapiApiDeviceDNDOptionChangedEvent>(item).value);
      break;
    case DeviceMethod::StartReceptionEvent:
      result = device->StartReceptionEvent(EventDataOf<CTapiApiCtiDeviceStartReceptionEvent>(item));
      break;
    case DeviceMethod::StartTransmissionEvent:
      result = device->StartTransmissionEvent(EventDataOf<CTapiApiCtiDeviceStartTransmissionEvent>(item));
      break;
    case DeviceMethod::StopReceptionEvent:
      result = device->StopReceptionEvent(EventDataOf<CTapiApiCtiDeviceStopReceptionEvent>(item));
      break;
    case DeviceMethod::StopTransmissionEvent:
      result = device->StopTransmissionEvent(EventDataOf<CTapiApiCtiDeviceStopTransmissionEvent>(item));
      break;
    case DeviceMethod::ReceptionKeyEvent:
      // One device method serves both directions, told apart by the flag: false for the reception
      // key here, true for the transmission key below.
      result = device->CallKeyEvent(EventDataOf<CTapiApiCtiCallReceptionKeyEvent>(item), false);
      break;
    case DeviceMethod::TransmissionKeyEvent:
      result = device->CallKeyEvent(EventDataOf<CTapiApiCtiCallTransmissionKeyEvent>(item), true);
      break;
    case DeviceMethod::OpenLogicalChannelEvent:
      result = device->OpenLogicalChannelEvent(EventDataOf<CTapiApiCtiDeviceOpenLogicalChannelEvent>(item));
      break;
    case DeviceMethod::OpenMediaPortEvent:
      result = device->DeviceOpenMediaPortEvent(EventDataOf<CTapiApiCtiDeviceOpenMediaPortForCallEvent>(item));
      break;
    // None has already returned above. Naming it, with no default case, lets a compiler that
    // checks enum switches warn when a new DeviceMethod has no case here.
    case DeviceMethod::None: break;
  }
  // Both conditions are needed: the text is null for rows such as 206, and a null pointer must not
  // be passed on as a format.
  if (result < 0 && row->negative) scope.Error(row->negative, handle.vormelId);
}

// Copies the event into a record and offers that to the inventory first. If KeepForReplay takes
// it, the work ends here; otherwise the event itself goes straight to the device list. A replay
// has only the record to work from, so a field the list comes to need must be copied here too, or
// early registrations would lack it.
void CQuenfelTSP::DeviceRegisterWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const auto& e = EventDataOf<CTapiApiCtiDeviceRegisterEvent>(item);
  CachedDeviceEvent record;
  record.type = kCachedDeviceRegistered;
  record.locale = e.dwUnnamed20;
  record.ipAddressingMode = e.dwDeviceIpAddrMode;
  SafeStringCopy(record.alternateScript, sizeof record.alternateScript, e.AltScript, sizeof e.AltScript);
  SafeStringCopy(record.deviceName, sizeof record.deviceName, e.DeviceName, sizeof e.DeviceName);
  record.activeIpAddrMode = e.activeIpAddrMode;
  record.ipv4Address = e.ipV4Addr;
  // Copies the whole source array, and std::copy does not check the target: the record's
  // ipv6Address must be at least as long as the event's ipV6Addr.
  std::copy(std::begin(e.ipV6Addr), std::end(e.ipV6Addr), record.ipv6Address);
  record.userPolicy = e.deviceUserPolicy;
  record.applicationPolicy = e.deviceAppPolicy;
  // Kept or handed on under the lock that publishes the device list, so
  // that a registration met while the list is built is never lost.
  if (m_Inventory->KeepForReplay(record)) return;
  scope.Trace(kLevelDetailed, "registration handed to the device list");
  // Reached only when the record was not kept. The list is still tested for null, in which case
  // the registration goes no further.
  if (CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList()) list->DeviceRegisterEventWorker(e, m_LineList.get());
}

// Takes the same two ways as DeviceRegisterWorker. Here the name is the only thing copied from the
// event; the script, the addresses and the policies keep what CachedDeviceEvent starts with.
void CQuenfelTSP::DeviceUnRegisterWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const auto& e = EventDataOf<CTapiApiCtiDeviceUnRegisterEvent>(item);
  CachedDeviceEvent record;
  record.type = kCachedDeviceUnregistered;
  // Both modes get a fixed 3 instead of a value from the event, whereas a registration brings its
  // own.
  record.ipAddressingMode = 3;
  record.activeIpAddrMode = 3;
  SafeStringCopy(record.deviceName, sizeof record.deviceName, e.DeviceName, sizeof e.DeviceName);
  // Has to be asked here as well. An unregistration sent directly to the list while the
  // registration before it was still being kept could be applied first, and the later replay would
  // bring the device back.
  if (m_Inventory->KeepForReplay(record)) return;
  scope.Trace(kLevelDetailed, "registration handed to the device list");
  if (CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList()) {
    list->DeviceUnRegisterEventWorker(e, m_LineList.get());
  }
}

// Handles the entries one by one and independently: a name that is not found is reported and
// skipped, and the entries after it are still applied. A count of 0 changes nothing.
void CQuenfelTSP::ConfigurationChangedWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const auto& e = EventDataOf<CTapiApiCtiDeviceConfigurationChangedEvent>(item);
  CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
  // The count comes from the server: never more entries than the event holds.
  const size_t count = std::min<size_t>(e.dwCount, kConfigurationEntries);
  for (size_t i = 0; i < count; ++i) {
    char name[16];
    NameOf(e.entries[i].DeviceName, name);
    // The list is tested per entry, so without a list each entry is reported by name as not found.
    const DevicePtr device = list ? list->FindDeviceByName(name) : nullptr;
    if (!device) {
      scope.Error("Could not find device %s", name);
      continue;
    }
    // The new addressing mode is stored before the device is told of the change, so that its
    // handling of the notice sees the new mode and not the old one.
    device->SetIPAddressingMode(e.entries[i].dwDeviceIpAddrMode);
    device->DeviceConfigurationChangedEvent();
  }
}
