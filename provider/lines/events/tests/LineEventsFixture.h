#pragma once
// An open pickup-group line (it opens without the server) with a fake
// provider and a TAPI recorder, and calls made on it with CTI handles.
#include <gtest/gtest.h>

#include <memory>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/tests/LineTestFakes.h"

namespace halvo::test {

class LineEventsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    list.Init(&provider, nullptr);
    LineAttributes a;
    a.dn = "7000";
    a.permLineId = 0x31;
    a.isPickupLine = true;
    line = std::make_shared<CQuenfelTSPLine>(std::weak_ptr<ILineDevice>(), &list, nullptr, a);
    list.AddToPickupPermLineIdMap(a.permLineId, line);
    HDRVLINE hdLine = nullptr;
    ASSERT_EQ(line->Open(tapi.Handle(), &hdLine, 0x20000, &TapiRecorder::Proc), 0);
    line->SetExtVersion(0x000B0000);
  }
  void TearDown() override { line->Close(false); }

  // A call announced to TAPI, with CTI call leg legId in CTI state state.
  std::shared_ptr<CQuenfelTSPCall> Call(DWORD legId, DWORD state) {
    std::shared_ptr<CQuenfelTSPCall> call = line->GetCallList().GetNewCall();
    EXPECT_TRUE(call);
    call->SetCtiCallHandle(CtiCallHandle{1, legId});
    call->SetCtiCallState(state);
    EXPECT_TRUE(line->FireNewCall(*call));
    return call;
  }
  static CtiCallHandle Leg(DWORD legId) { return CtiCallHandle{1, legId}; }
  // The recorded events of one message.
  std::vector<TapiRecorder::Event> Of(DWORD msg) {
    std::vector<TapiRecorder::Event> out;
    for (const TapiRecorder::Event& e : tapi.Events()) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }

  FakeLineProvider provider;
  CQuenfelTSPLineList list;
  TapiRecorder tapi;
  std::shared_ptr<CQuenfelTSPLine> line;
};

}  // namespace halvo::test
