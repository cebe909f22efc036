// The event thread's routes: every line and call event, response and
// internal item reaches its worker; the rest are traced and dropped.
#include <gtest/gtest.h>

#include <set>

#include "provider/core/workers/EventRoutes.h"

namespace {

// The expected route of one id. Rows of the LineEvent worker name the line method to call; the
// rows of the other workers carry LineMethod::None. The missing value is compared on every row,
// also where there is no line method, so a changed value in the route table shows up here
// whichever worker it belongs to.
struct Case {
  int32_t apiId;
  EventWorker worker;
  LineMethod method;
  MissingLine missing;
};

// A sample of ids across the workers, not the whole table: the test after this one counts the
// complete line event family, and the later ones go through the response and device ids. Ids that
// must not be acted on are here too, such as 133 (Unsupported), 319 and 311 (Unknown).
TEST(WorkerRoutes, LineEventFamily) {
  const Case cases[] = {
      {47, EventWorker::LineEvent, LineMethod::CloseEvent, MissingLine::Error},
      {49, EventWorker::LineEvent, LineMethod::ExistingCallEvent, MissingLine::Silent},
      {84, EventWorker::LineEvent, LineMethod::CallCloseEvent, MissingLine::Error},
      {85, EventWorker::LineEvent, LineMethod::CallStateEvent, MissingLine::Error},
      {86, EventWorker::LineEvent, LineMethod::DTMFEvent, MissingLine::Error},
      {87, EventWorker::LineEvent, LineMethod::RingEvent, MissingLine::Error},
      {88, EventWorker::LineEvent, LineMethod::GlobalCallHandleChangedEvent, MissingLine::Error},
      {106, EventWorker::LineEvent, LineMethod::PlayDTMFCompleteEvent, MissingLine::Silent},
      {113, EventWorker::LineEvent, LineMethod::LineOutOfServiceEvent, MissingLine::Error},
      {114, EventWorker::LineEvent, LineMethod::LineInServiceEvent, MissingLine::Error},
      {123, EventWorker::LineEvent, LineMethod::SetCFwdIndicationEvent, MissingLine::Error},
      {223, EventWorker::LineEvent, LineMethod::HoldReversionEvent, MissingLine::Silent},
      {275, EventWorker::LineEvent, LineMethod::LineCallMonitorUpdatedEvent, MissingLine::Error},
      {48, EventWorker::NewCall, LineMethod::None, MissingLine::Error},
      {46, EventWorker::LineInfo, LineMethod::None, MissingLine::Silent},
      {0, EventWorker::FailureResponse, LineMethod::None, MissingLine::Error},
      {42, EventWorker::LineResponse, LineMethod::None, MissingLine::Error},
      {258, EventWorker::LineResponse, LineMethod::None, MissingLine::Error},
      {51, EventWorker::CallResponse, LineMethod::None, MissingLine::Error},
      {59, EventWorker::CallResponse, LineMethod::None, MissingLine::Error},
      {274, EventWorker::CallResponse, LineMethod::None, MissingLine::Error},
      {302, EventWorker::NoAnswerTimer, LineMethod::None, MissingLine::Error},
      {310, EventWorker::LostConnection, LineMethod::None, MissingLine::Error},
      {316, EventWorker::RemoveCall, LineMethod::None, MissingLine::Error},
      {317, EventWorker::CloseLine, LineMethod::None, MissingLine::Error},
      {318, EventWorker::PendingLineEvents, LineMethod::None, MissingLine::Silent},
      {321, EventWorker::DuplicateCertificate, LineMethod::None, MissingLine::Error},
      {324, EventWorker::SendDevSpecific, LineMethod::None, MissingLine::Silent},
      {325, EventWorker::SendInService, LineMethod::None, MissingLine::Error},
      {38, EventWorker::SyncOnly, LineMethod::None, MissingLine::Silent},
      {133, EventWorker::Unsupported, LineMethod::None, MissingLine::Silent},
      {319, EventWorker::Unknown, LineMethod::None, MissingLine::Silent},
      {15, EventWorker::DeviceRegister, LineMethod::None, MissingLine::Error},
      {129, EventWorker::DeviceUnRegister, LineMethod::None, MissingLine::Error},
      {115, EventWorker::UserChanged, LineMethod::None, MissingLine::Error},
      {216, EventWorker::Deacquire, LineMethod::None, MissingLine::Error},
      {250, EventWorker::ConfigurationChanged, LineMethod::None, MissingLine::Error},
      {256, EventWorker::LineAssociated, LineMethod::None, MissingLine::Error},
      {151, EventWorker::ParkDNChanged, LineMethod::None, MissingLine::Error},
      {263, EventWorker::PickupClosed, LineMethod::None, MissingLine::Error},
      {264, EventWorker::PickupAlert, LineMethod::None, MissingLine::Error},
      {304, EventWorker::WaveStatus, LineMethod::None, MissingLine::Error},
      {30, EventWorker::DeviceEvent, LineMethod::None, MissingLine::Error},
      {220, EventWorker::DeviceEvent, LineMethod::None, MissingLine::Error},
      {311, EventWorker::Unknown, LineMethod::None, MissingLine::Silent},  // a worker-queue item
  };
  for (const Case& c : cases) {
    const EventRoute r = RouteOfEvent(c.apiId);
    // The route carries the id asked for even when nothing handles it: 319 and 311 come back as
    // Unknown but still with their own number.
    EXPECT_EQ(r.apiId, c.apiId);
    EXPECT_EQ(r.worker, c.worker) << c.apiId;
    EXPECT_EQ(r.method, c.method) << c.apiId;
    EXPECT_EQ(r.missing, c.missing) << c.apiId;
    // Holds for the Unknown and Unsupported rows as well. The workers hand workerName to their
    // trace scope before they look at the item, so a route without a name would reach that scope
    // as a null pointer.
    EXPECT_NE(r.workerName, nullptr);
  }
}

// Walks the route table itself, so a row added, dropped or doubled is noticed without being listed
// in the test above. Adding a line event means raising both counts here.
TEST(WorkerRoutes, ThirtyThreeLineEventsEachWithItsOwnMethod) {
  std::set<int32_t> ids;
  std::set<LineMethod> methods;
  for (const EventRoute* r = LineEventRoutesBegin(); r != LineEventRoutesEnd(); ++r) {
    ids.insert(r->apiId);
    methods.insert(r->method);
    // Looks each row up again by its id. If one id stood in two rows with different methods, the
    // lookup could return only one of them and the other row would fail here.
    EXPECT_EQ(RouteOfEvent(r->apiId).method, r->method);
  }
  // The sets drop duplicates, which is what makes the counts tell something: if two of 33
  // different ids shared a method, ids would still hold 33 entries but methods only 32.
  EXPECT_EQ(ids.size(), 33u);
  EXPECT_EQ(methods.size(), 33u);
  // Without this check None could pass as one of the 33 distinct methods, and an event would reach
  // the line worker with nothing to call.
  EXPECT_EQ(methods.count(LineMethod::None), 0u);
}

// Line and call responses have neighbouring ids that go to different workers, 44 to LineResponse
// and 51 to CallResponse for example, so the ids are listed one by one instead of being tested as
// ranges.
TEST(WorkerRoutes, ResponseScopesCoverTheirIds) {
  for (int id : {42, 44, 103, 122, 144, 202, 225, 232, 258}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::LineResponse) << id;
  }
  for (int id : {51, 53, 59, 61, 63, 65, 67, 75, 77, 79, 81, 83, 173, 175, 229, 234, 236, 253, 268, 270, 274}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::CallResponse) << id;
  }
}

// The two scopes must not be mixed up: DeviceResponseWorker reads the message body as
// CtiDeviceResponseData and completes the TAPI request the response names with an error, while
// ProviderResponseWorker reads only the response head and traces.
TEST(WorkerRoutes, DeviceAndProviderResponseScopesCoverTheirIds) {
  for (int id : {21, 23, 27, 29, 135, 165, 218, 243, 278}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::DeviceResponse) << id;
  }
  for (int id : {131, 213, 260, 262}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::ProviderResponse) << id;
  }
}

// Each device event reaches its device method; the five state events carry
// the device state they report, and the missing-device texts follow the
// three families.
TEST(WorkerRoutes, DeviceEventFamily) {
  // The expected row of one device event. The state is nonzero only for StateChangedEvent, where
  // it is the value handed to the device: 209 gives 1, 208 gives 2, 207 gives 3, 230 gives 4 and
  // 206 gives 5. The negative flag tells whether the row has a text for a method that returns a
  // negative result.
  struct DeviceCase {
    int32_t apiId;
    DeviceMethod method;
    uint32_t state;
    const char* missing;
    bool negative;
  };
  const char* notFound = "deviceHandle not found 0x%08X";
  const char* didNotFind = "Did not find device 0x%08X";
  const char* stateNotFound = "device [%0x%08X] not found";
  const DeviceCase cases[] = {
      {30, DeviceMethod::CloseEvent, 0, notFound, false},
      {31, DeviceMethod::StateEvent, 0, notFound, false},
      {36, DeviceMethod::StateEvent, 0, notFound, false},
      {90, DeviceMethod::StartReceptionEvent, 0, didNotFind, true},
      {93, DeviceMethod::StopTransmissionEvent, 0, didNotFind, true},
      {111, DeviceMethod::OutOfServiceEvent, 0, notFound, false},
      {112, DeviceMethod::InServiceEvent, 0, notFound, false},
      {132, DeviceMethod::SoftkeyPressedEvent, 0, notFound, false},
      {136, DeviceMethod::DataPassthroughEvent, 0, notFound, false},
      {163, DeviceMethod::OpenLogicalChannelEvent, 0, didNotFind, true},
      {206, DeviceMethod::StateChangedEvent, 5, stateNotFound, false},
      {207, DeviceMethod::StateChangedEvent, 3, stateNotFound, false},
      {208, DeviceMethod::StateChangedEvent, 2, stateNotFound, false},
      {209, DeviceMethod::StateChangedEvent, 1, stateNotFound, false},
      {230, DeviceMethod::StateChangedEvent, 4, stateNotFound, false},
      {219, DeviceMethod::SnapshotEvent, 0, didNotFind, true},
      {220, DeviceMethod::None, 0, didNotFind, false},
      {221, DeviceMethod::ReceptionKeyEvent, 0, didNotFind, true},
      {222, DeviceMethod::TransmissionKeyEvent, 0, didNotFind, true},
      {244, DeviceMethod::DNDStatusChangedEvent, 0, stateNotFound, false},
      {246, DeviceMethod::DNDOptionChangedEvent, 0, stateNotFound, false},
      {276, DeviceMethod::OpenMediaPortEvent, 0, didNotFind, true},
  };
  for (const DeviceCase& c : cases) {
    const DeviceEventRoute* r = DeviceEventRouteOf(c.apiId);
    // An assertion that ends the test, because the lines below read through r.
    ASSERT_NE(r, nullptr) << c.apiId;
    // Two lookups have to agree on a device event: RouteOfEvent brings it to the device worker,
    // which then asks DeviceEventRouteOf for the row. With only the first in place the event would
    // be dropped there without a trace.
    EXPECT_EQ(RouteOfEvent(c.apiId).worker, EventWorker::DeviceEvent) << c.apiId;
    EXPECT_EQ(r->method, c.method) << c.apiId;
    EXPECT_EQ(r->state, c.state) << c.apiId;
    EXPECT_STREQ(r->missingDevice, c.missing) << c.apiId;
    // Compares only whether the text is present, not its wording. Row 220 has none although it
    // shares its missing-device text with the media events, since its method is None and returns
    // no result.
    EXPECT_EQ(r->negative != nullptr, c.negative) << c.apiId;
  }
  // The cases above name 22 of the 28 rows, so the count is what notices a change among the other
  // six. It equals the number of ids that DeviceHandleOf in DeviceWorkers.cpp reads a handle for;
  // a new device event needs an entry in both places.
  EXPECT_EQ(DeviceEventRoutesEnd() - DeviceEventRoutesBegin(), 28);
  // 85 is a line event (CallStateEvent in the first test), so the device table must answer null
  // for it rather than some default row.
  EXPECT_EQ(DeviceEventRouteOf(85), nullptr);
}

}  // namespace
