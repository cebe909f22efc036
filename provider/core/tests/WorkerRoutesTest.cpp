// The event thread's routes: every line and call event, response and
// internal item reaches its worker; the rest are traced and dropped.
#include <gtest/gtest.h>

#include <set>

#include "provider/core/workers/EventRoutes.h"

namespace {

struct Case {
  int32_t apiId;
  EventWorker worker;
  LineMethod method;
  MissingLine missing;
};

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
      {301, EventWorker::AsyncCompletion, LineMethod::None, MissingLine::Error},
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
      {311, EventWorker::Unknown, LineMethod::None, MissingLine::Silent},  // a worker-queue item
  };
  for (const Case& c : cases) {
    const EventRoute r = RouteOfEvent(c.apiId);
    EXPECT_EQ(r.apiId, c.apiId);
    EXPECT_EQ(r.worker, c.worker) << c.apiId;
    EXPECT_EQ(r.method, c.method) << c.apiId;
    EXPECT_EQ(r.missing, c.missing) << c.apiId;
    EXPECT_NE(r.workerName, nullptr);
  }
}

TEST(WorkerRoutes, ThirtyThreeLineEventsEachWithItsOwnMethod) {
  std::set<int32_t> ids;
  std::set<LineMethod> methods;
  for (const EventRoute* r = LineEventRoutesBegin(); r != LineEventRoutesEnd(); ++r) {
    ids.insert(r->apiId);
    methods.insert(r->method);
    EXPECT_EQ(RouteOfEvent(r->apiId).method, r->method);
  }
  EXPECT_EQ(ids.size(), 33u);
  EXPECT_EQ(methods.size(), 33u);
  EXPECT_EQ(methods.count(LineMethod::None), 0u);
}

TEST(WorkerRoutes, ResponseScopesCoverTheirIds) {
  for (int id : {42, 44, 103, 122, 144, 202, 225, 232, 258}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::LineResponse) << id;
  }
  for (int id : {51, 53, 59, 61, 63, 65, 67, 75, 77, 79, 81, 83, 173, 175, 229, 234, 236, 253, 268, 270, 274}) {
    EXPECT_EQ(RouteOfEvent(id).worker, EventWorker::CallResponse) << id;
  }
}

}  // namespace
