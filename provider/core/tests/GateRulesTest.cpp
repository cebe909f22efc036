// The request gate's rules: every member against provider state, handle
// validity (valid, stale, foreign, made up, inactive line id) and call state,
// with fakes behind never-reused handles. A refusal hands nothing on and
// leaves no request id pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/gate/GateFrame.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/foundation/LiveObjectRegistry.h"

namespace {

using gate::Lookup;
using gate::Rule;
using gate::Target;

// Runs RunGate with fakes on both sides and compares what comes out with expectations written down
// separately from the gate's table. A World supplies the lookup, a FakeHost takes the request
// registrations, and a lambda stands for the provider object that receives the request. The gate's
// order is what matters: service state, then handle, then call state, then registration, then the
// hand-off. An asynchronous request travels as a token, and the later tests follow that token
// through success, error, exception and early release to see what TAPI is told.
struct FakeObject {
  explicit FakeObject(int32_t s = 0) : state(s) {}
  int32_t state;
  int handOffs = 0;
};

// TAPI's completion procedure as the registry's sink: what was fired.
class FiredLog : public ITapiCompletionSink {
 public:
  void FireCompletion(DWORD id, LONG result) override { fired.emplace_back(id, result); }
  // Completions are kept in the order they fired, so comparing the whole list also catches one
  // that is repeated or out of place.
  std::vector<std::pair<DWORD, LONG>> fired;
};

class FakeHost : public gate::IGateHost {
 public:
  bool GateInService() const override { return inService; }
  TapiRequestToken RegisterRequest(DWORD id, LONG dropResult) override {
    // Counts registrations even if they are withdrawn later. An empty pending list alone could not
    // show that a refused request was never registered.
    ++added;
    return pending.Register(id, dropResult);
  }
  void WithdrawRequestID(DWORD id) override { pending.Withdraw(id); }
  void MarkRequestReturned(DWORD id) override { pending.MarkReturned(id); }
  bool inService = true;
  int added = 0;
  // The sink is declared before the registry that holds its address, so it is built first and
  // destroyed last.
  FiredLog tapi;
  TapiRequestRegistry pending{&tapi};
};

// Written from the member list, apart from the table under test.
const std::set<std::string> kOutOfServiceRefused = {
    "TSPI_lineOpen", "TSPI_lineDevSpecific", "TSPI_lineDevSpecificFeature", "TSPI_lineForward", "TSPI_lineMakeCall",
    "TSPI_lineUnpark", "TSPI_lineAccept", "TSPI_lineAddToConference", "TSPI_lineAnswer", "TSPI_lineBlindTransfer",
    "TSPI_lineCompleteTransfer", "TSPI_lineDial", "TSPI_lineDrop", "TSPI_lineGenerateDigits", "TSPI_lineGenerateTone",
    "TSPI_lineGetCallAddressID", "TSPI_lineGetCallInfo", "TSPI_lineHold", "TSPI_lineMonitorDigits",
    "TSPI_lineMonitorTones", "TSPI_linePark", "TSPI_linePrepareAddToConference", "TSPI_lineRedirect",
    "TSPI_lineRemoveFromConference", "TSPI_lineSetupConference", "TSPI_lineSetupTransfer", "TSPI_lineUnhold",
    "TSPI_phoneDevSpecific", "TSPI_phoneGetDisplay", "TSPI_phoneGetLamp", "TSPI_phoneGetRing", "TSPI_phoneGetStatus",
    "TSPI_phoneOpen", "TSPI_phoneSetDisplay", "TSPI_phoneSetLamp"};
// These members must answer LINEERR_INVALCALLSTATE for a call in state 21. In the other tested
// states, 0 and 8, they go through.
const std::set<std::string> kConferencedRefused = {
    "TSPI_lineAccept", "TSPI_lineAddToConference", "TSPI_lineAnswer", "TSPI_lineBlindTransfer", "TSPI_lineDial",
    "TSPI_lineDrop", "TSPI_lineGenerateDigits", "TSPI_lineGenerateTone", "TSPI_lineHold", "TSPI_lineMonitorTones",
    "TSPI_linePark", "TSPI_linePrepareAddToConference", "TSPI_lineRedirect", "TSPI_lineSetupConference",
    "TSPI_lineSetupTransfer", "TSPI_lineUnhold"};
// The large test skips these three, since the gate gives their answer itself and there is no
// hand-off to observe.
const std::set<std::string> kAnsweredByGate = {"TSPI_lineConditionalMediaDetection", "TSPI_lineMonitorMedia",
                                               "TSPI_lineSetCallData"};

// A stale handle was issued and removed, a foreign one is live in another registry, and a made-up
// one was never issued. An inactive id has a meaning of its own for line device members; elsewhere
// it is one more unknown handle.
enum class Handle { Valid, Stale, Foreign, MadeUp, Inactive };
const char* Name(Handle h) {
  switch (h) {
    case Handle::Valid: return "valid";
    case Handle::Stale: return "stale";
    case Handle::Foreign: return "foreign";
    case Handle::MadeUp: return "made-up";
    case Handle::Inactive: return "inactive";
  }
  return "?";
}

// The two conference members are tested by name before the switch, because their bad-handle codes
// differ from the usual one for a call. A result of 0 means that no refusal is expected.
LONG ExpectedBadHandle(const std::string& name, Target target) {
  if (name == "TSPI_lineAddToConference") return LINEERR_INVALCONSULTCALLHANDLE;
  if (name == "TSPI_lineRemoveFromConference") return LINEERR_INVALCONFCALLHANDLE;
  switch (target) {
    case Target::Line: return LINEERR_INVALLINEHANDLE;
    case Target::Call: return LINEERR_INVALCALLHANDLE;
    case Target::LineDevice: return LINEERR_BADDEVICEID;
    case Target::Phone: return PHONEERR_INVALPHONEHANDLE;
    case Target::PhoneDevice: return PHONEERR_BADDEVICEID;
    case Target::None: return 0;
  }
  return 0;
}

// The world of one case: two registries (objects of the member's kind and of
// another kind), a live object, a removed one.
struct World {
  halvo::LiveObjectRegistry<FakeObject> own;
  halvo::LiveObjectRegistry<FakeObject> other;
  std::shared_ptr<FakeObject> live;
  halvo::LiveHandle liveHandle = 0;
  halvo::LiveHandle staleHandle = 0;
  halvo::LiveHandle foreignHandle = 0;

  explicit World(int32_t callState) {
    live = std::make_shared<FakeObject>(callState);
    liveHandle = own.Add(live);
    // The registry holds the sole reference to this object, so removing it leaves a handle value
    // that once was valid and now has nothing behind it.
    staleHandle = own.Add(std::make_shared<FakeObject>(callState));
    own.Remove(staleHandle);
    // This handle is live, but in the other registry. The test relies on the two registries not
    // giving out equal values.
    foreignHandle = other.Add(std::make_shared<FakeObject>(callState));
  }

  halvo::LiveHandle HandleFor(Handle h) const {
    switch (h) {
      case Handle::Valid: return liveHandle;
      case Handle::Stale: return staleHandle;
      case Handle::Foreign: return foreignHandle;
      case Handle::MadeUp: return halvo::LiveHandle(0xDEADBEEF);
      case Handle::Inactive: return halvo::LiveHandle(0x7777);
    }
    return 0;
  }

  gate::Found<FakeObject> Look(Handle h, Target target) const {
    // An inactive line has no object to return, so the lookup reports it as a kind of its own.
    // That lets the gate tell it from a device id that is simply wrong.
    if (h == Handle::Inactive && target == Target::LineDevice) {
      gate::Found<FakeObject> f;
      f.lookup = Lookup::InactiveLine;
      return f;
    }
    std::shared_ptr<FakeObject> o = own.Find(HandleFor(h));
    // The state is passed on for call members alone. A line or phone member gets 0, so a fake
    // object in state 21 cannot cause a call-state refusal there. The test of the pointer comes
    // first because a miss has no state to read.
    return gate::FoundObject(o, o && target == Target::Call ? o->state : 0);
  }
};

TEST(GateRules, EveryMemberOfTheTableIsKnownAndNamedOnce) {
  std::set<std::string> names;
  for (const Rule* r = gate::Begin(); r != gate::End(); ++r) {
    EXPECT_TRUE(names.insert(std::string(r->name)).second) << r->name;
    // Find must return the table's own entry, not merely one with an equal name, so the pointers
    // are compared.
    EXPECT_EQ(gate::Find(r->name), r);
  }
  EXPECT_EQ(names.size(), 57u);
  // A name that is not in the table gives a null pointer, so callers that dereference the result
  // directly must use a listed name.
  EXPECT_EQ(gate::Find("TSPI_lineNegotiateTSPIVersion"), nullptr);
}

TEST(GateRules, MemberByStateByHandleByCallState) {
  constexpr DWORD kRequestId = 0x1234;
  int cases = 0;
  for (const Rule* r = gate::Begin(); r != gate::End(); ++r) {
    const std::string name(r->name);
    if (kAnsweredByGate.count(name)) continue;
    const bool s = kOutOfServiceRefused.count(name) > 0;
    const bool c = kConferencedRefused.count(name) > 0;
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    const bool phone = name.rfind("TSPI_phone", 0) == 0;
    for (bool inService : {true, false}) {
      for (Handle h : {Handle::Valid, Handle::Stale, Handle::Foreign, Handle::MadeUp, Handle::Inactive}) {
        for (int32_t callState : {0, 8, 21}) {
          SCOPED_TRACE(name + (inService ? " in service " : " out of service ") + Name(h) + " state " +
                       std::to_string(callState));
          // World and host are new for each combination, so the hand-off and registration counts
          // start at zero and no request id is left from the case before.
          World world(callState);
          FakeHost host;
          host.inService = inService;
          // The hand-off answers with the request id, as an accepted asynchronous TSPI request
          // does. Synchronous members return the same value, which shows that the gate passes a
          // result on unchanged.
          const LONG handOffResult = LONG(kRequestId);
          // As an object hands an asynchronous request on: its token moves
          // into what completes it (a synchronous member gets an empty one).
          TapiRequestToken kept;
          const LONG result = gate::RunGate<FakeObject>(
              *r, host, kRequestId, [&] { return world.Look(h, r->target); },
              [&](FakeObject& o, TapiRequestToken& request) {
                ++o.handOffs;
                EXPECT_EQ(&o, world.live.get());
                EXPECT_EQ(request.Holds(), r->asynchronous);
                // The token moves to a variable outside the lambda, so the request is still open
                // when the pending list is checked after the gate returned. Left to end inside the
                // lambda, it would count as dropped.
                kept = std::move(request);
                return handOffResult;
              });
          LONG expected = 0;
          // The branches follow the gate's order of precedence. Out of service with a stale handle
          // must give the unavailable error, not the handle error, and a bad handle is reported
          // before any call state matters.
          if (s && !inService) {
            expected = phone ? PHONEERR_RESOURCEUNAVAIL : LINEERR_RESOURCEUNAVAIL;
          } else if (h == Handle::Inactive && r->target == Target::LineDevice) {
            // For a line device member an inactive id has its own answer instead of
            // LINEERR_BADDEVICEID.
            expected = static_cast<LONG>(0xC000000F);
          } else if (h != Handle::Valid) {
            expected = ExpectedBadHandle(name, r->target);
          } else if (c && callState == 21 && r->target == Target::Call) {
            expected = LINEERR_INVALCALLSTATE;
          }
          if (expected != 0) {
            EXPECT_EQ(result, expected);
            EXPECT_EQ(world.live->handOffs, 0);
            EXPECT_EQ(host.added, 0);
          } else {
            EXPECT_EQ(result, handOffResult);
            EXPECT_EQ(world.live->handOffs, 1);
            // The id is pending after a hand-off exactly when the member is asynchronous; a
            // synchronous one must never register.
            EXPECT_EQ(host.pending.Contains(kRequestId), r->asynchronous);
          }
          EXPECT_FALSE(world.own.Find(world.staleHandle));
          ++cases;
        }
      }
    }
  }
  // 57 members less the 3 skipped are 54, times 2 service states, 5 handles and 3 call states
  // makes 1620. The count fails if a loop silently covers less than that.
  EXPECT_EQ(cases, 54 * 2 * 5 * 3);
}

// The id is registered before the hand-off, so an error from the object has to take it back.
// Otherwise a completion could follow a request TAPI already knows has failed.
TEST(GateRules, AnObjectsErrorWithdrawsTheRequestId) {
  World world(8);
  FakeHost host;
  const Rule& hold = *gate::Find("TSPI_lineHold");
  const LONG r = gate::RunGate<FakeObject>(
      hold, host, 77, [&] { return world.Look(Handle::Valid, Target::Call); },
      [&](FakeObject&, TapiRequestToken&) {
        // Registered before the object would send its request.
        EXPECT_TRUE(host.pending.Contains(77));
        return LINEERR_OPERATIONFAILED;
      });
  EXPECT_EQ(r, LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(host.pending.Contains(77));
  EXPECT_EQ(host.pending.Size(), 0u);
}

TEST(GateRules, AnExceptionBelowTheObjectWithdrawsTheRequestIdAndReachesTheExport) {
  World world(0);
  FakeHost host;
  const Rule& lamp = *gate::Find("TSPI_phoneSetLamp");
  EXPECT_THROW(gate::RunGate<FakeObject>(
                   lamp, host, 78, [&] { return world.Look(Handle::Valid, Target::Phone); },
                   [&](FakeObject&, TapiRequestToken&) -> LONG {
                     EXPECT_TRUE(host.pending.Contains(78));
                     throw std::bad_alloc();
                   }),
               std::bad_alloc);
  // The export answers a failure: no completion may ever follow.
  EXPECT_FALSE(host.pending.Contains(78));
  // The exception passes through the gate to the caller, yet the registration must be undone on
  // the way out.
  EXPECT_EQ(host.pending.Size(), 0u);
}

// The lambda here takes the object without a token. For an asynchronous member that would leave
// nobody able to complete the request, so the gate refuses before it registers or calls anything.
TEST(GateRules, AnAsynchronousMemberWithoutATokenRegistersAndSendsNothing) {
  for (const char* member : {"TSPI_lineHold", "TSPI_phoneSetLamp"}) {
    SCOPED_TRACE(member);
    World world(0);
    FakeHost host;
    const Rule& rule = *gate::Find(member);
    const LONG r = gate::RunGate<FakeObject>(
        rule, host, 79, [&] { return world.Look(Handle::Valid, rule.target); },
        [&](FakeObject& o) {
          ++o.handOffs;
          return LONG(79);
        });
    // The error code must come from the member's own family, as line and phone errors are separate
    // sets.
    EXPECT_EQ(r, rule.family == gate::Family::Phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED);
    EXPECT_EQ(world.live->handOffs, 0);
    EXPECT_EQ(host.added, 0);
    EXPECT_TRUE(host.tapi.fired.empty());
  }
}

TEST(GateRules, AnObjectRemovedDuringTheRequestStaysAliveToItsEnd) {
  World world(8);
  FakeHost host;
  // The weak pointer watches the object without keeping it alive. Once the world's own reference
  // is dropped below, the registry is the last owner before the gate runs.
  std::weak_ptr<FakeObject> watch = world.live;
  const halvo::LiveHandle handle = world.liveHandle;
  world.live.reset();
  const LONG r = gate::RunGate<FakeObject>(
      *gate::Find("TSPI_lineGetCallStatus"), host, 0,
      [&] {
        // The lookup returns a shared pointer that the gate holds during the hand-off. This
        // reference alone keeps the object alive after the removal inside the lambda.
        auto o = world.own.Find(handle);
        return gate::FoundObject(o, o ? o->state : 0);
      },
      [&](FakeObject& o) {
        world.own.Remove(handle);  // the event thread removes the call meanwhile
        EXPECT_FALSE(watch.expired());
        return LONG(o.state == 8 ? 0 : -1);
      });
  EXPECT_EQ(r, 0);
  // The gate must let go of its reference when it returns, or removed objects would stay in
  // memory.
  EXPECT_TRUE(watch.expired());
}

TEST(GateRules, MembersOwnTests) {
  // Digit modes 0 and 2 are accepted. Mode 3 is refused although it contains bit 2, so the value
  // is compared as a whole and not bit by bit.
  EXPECT_EQ(gate::MonitorDigitsModeResult(0), 0);
  EXPECT_EQ(gate::MonitorDigitsModeResult(2), 0);
  EXPECT_EQ(gate::MonitorDigitsModeResult(1), LINEERR_INVALDIGITMODE);
  EXPECT_EQ(gate::MonitorDigitsModeResult(3), LINEERR_INVALDIGITMODE);
  EXPECT_EQ(gate::CompleteTransferStep(1), gate::TransferStep::Transfer);
  EXPECT_EQ(gate::CompleteTransferStep(2), gate::TransferStep::Join);
  // Values other than 1 and 2 are refused, 0 included, so a missing mode is not taken for a
  // transfer.
  EXPECT_EQ(gate::CompleteTransferStep(3), gate::TransferStep::Refuse);
  EXPECT_EQ(gate::CompleteTransferStep(0), gate::TransferStep::Refuse);
  // Two conditions must hold, state 21 and the flag, and each has its own error when it alone
  // fails.
  EXPECT_EQ(gate::RemoveFromConferenceResult(8, true), LINEERR_INVALCALLSTATE);
  EXPECT_EQ(gate::RemoveFromConferenceResult(21, false), LINEERR_INVALCONFCALLHANDLE);
  EXPECT_EQ(gate::RemoveFromConferenceResult(21, true), 0);
  EXPECT_EQ(gate::DropResult(false), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(gate::DropResult(true), 0);
}

}  // namespace

namespace {

// A hand-off that takes the request as a token: what it does with it, what
// it answers, and what TAPI then hears once the completion that holds it ran.
enum class TokenUse { KeptAndCompleted, KeptThenExportFails, Dropped, DroppedThenExportFails, LeftUntouched };

TEST(GateRules, TokenHandOffsSettleEachRequestOnce) {
  struct Case {
    const char* name;
    const char* member;
    TokenUse use;
    // What TAPI must hear, as pairs of request id and result. An empty list means that no
    // completion may reach it.
    std::vector<std::pair<DWORD, LONG>> expected;
  };
  const Case cases[] = {
      {"kept by a completion that succeeds", "TSPI_lineHold", TokenUse::KeptAndCompleted, {{90, 0}}},
      {"kept, but the export answers an error", "TSPI_lineHold", TokenUse::KeptThenExportFails, {}},
      {"dropped, export returns it pending (line)", "TSPI_lineHold", TokenUse::Dropped,
       {{90, LINEERR_OPERATIONFAILED}}},
      {"dropped, export returns it pending (phone)", "TSPI_phoneSetLamp", TokenUse::Dropped,
       {{90, PHONEERR_OPERATIONFAILED}}},
      {"dropped, the export answers an error", "TSPI_lineHold", TokenUse::DroppedThenExportFails, {}},
      {"left in the gate, completed by id", "TSPI_lineHold", TokenUse::LeftUntouched, {{90, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(0);
    FakeHost host;
    const Rule& rule = *gate::Find(c.member);
    // Lives outside the gate call so that a kept token can be completed after the export has
    // returned, as a late answer from a device would be.
    TapiRequestToken held;
    const LONG r = gate::RunGate<FakeObject>(
        rule, host, 90, [&] { return world.Look(Handle::Valid, rule.target); },
        [&](FakeObject&, TapiRequestToken& token) -> LONG {
          EXPECT_EQ(token.Id(), 90u);
          switch (c.use) {
            case TokenUse::KeptAndCompleted:
              held = std::move(token);
              return 90;
            case TokenUse::KeptThenExportFails:
              held = std::move(token);
              return LINEERR_OPERATIONFAILED;
            case TokenUse::Dropped: {
              // The local token ends with this scope, while the gate is still running. Its failure
              // may fire only once the export is known to return the request as pending; if the
              // export answers an error, as in the next such case, nothing may fire.
              TapiRequestToken gone = std::move(token);
              return 90;
            }
            case TokenUse::DroppedThenExportFails: {
              TapiRequestToken gone = std::move(token);
              return LINEERR_OPERATIONFAILED;
            }
            case TokenUse::LeftUntouched:
              // The token stays in the gate's hands untouched. That must not count as dropped: the
              // id remains registered and is completed by number below.
              return 90;
          }
          return 0;
        });
    // The completion runs after the export returned.
    if (c.use == TokenUse::KeptAndCompleted) {
      EXPECT_TRUE(held.Complete(0));
    } else if (c.use == TokenUse::KeptThenExportFails) {
      // The gate withdrew the id when the export answered an error, so completing the kept token
      // has no effect and says so by returning false.
      EXPECT_FALSE(held.Complete(0));
    } else if (c.use == TokenUse::LeftUntouched) {
      EXPECT_TRUE(host.pending.Complete(90, 0));
    }
    const bool failed = c.use == TokenUse::KeptThenExportFails || c.use == TokenUse::DroppedThenExportFails;
    EXPECT_EQ(r, failed ? LINEERR_OPERATIONFAILED : 90);
    // Comparing the full list proves at most one completion for id 90, with the result code of the
    // member's family where the token was dropped.
    EXPECT_EQ(host.tapi.fired, c.expected);
    EXPECT_EQ(host.pending.Size(), 0u);
    // Besides the pending list, nothing may be left that counts as returned but unsettled, or a
    // later clean-up would complete the request a second time.
    EXPECT_TRUE(host.pending.ClaimAllReturned().empty());
  }
}

}  // namespace
