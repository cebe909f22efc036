#pragma once
// Conference scenarios through the host against the simulator's switch:
// each is a table of steps (a TAPI request or a change at the switch) with
// the states the calls then show and the conference each member is
// CONFERENCED into; every step ends with a journal that holds no breach of
// the service's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/lines/conference/tests/ConferenceJournal.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace conference_test {

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Call parameters naming the called party of a consultation.
class CalledParty {
 public:
  explicit CalledParty(const std::string& number) : m_bytes(sizeof(LINECALLPARAMS) + 2 * (number.size() + 1), 0) {
    LINECALLPARAMS params{};
    params.dwTotalSize = DWORD(m_bytes.size());
    params.dwCalledPartyOffset = sizeof(LINECALLPARAMS);
    params.dwCalledPartySize = DWORD(2 * (number.size() + 1));
    std::memcpy(m_bytes.data(), &params, sizeof params);
    const std::u16string wide = Wide(number);
    std::memcpy(m_bytes.data() + sizeof params, wide.c_str(), 2 * (wide.size() + 1));
  }
  const LINECALLPARAMS* Get() const { return reinterpret_cast<const LINECALLPARAMS*>(m_bytes.data()); }

 private:
  std::vector<uint8_t> m_bytes;
};

class ConferenceScenario : public provider_host_test::SwitchHost {
 protected:
  using CallId = halvo::tapi::CallId;
  using AsyncCall = halvo::tapi::AsyncCall;

  // The conference call a call was last reported CONFERENCED into, once the
  // journal names `parent` (the host updates a call's state before it
  // records the event); 0 when never.
  CallId AwaitConferencedInto(CallId call, CallId parent) {
    provider_host_test::WaitUntil([&] { return ConferencedInto(call) == parent; }, std::chrono::seconds(20));
    return ConferencedInto(call);
  }
  CallId ConferencedInto(CallId call) { return conference_test::ConferencedInto(*host_, call); }

  // The calls the provider announced on the device (LINE_NEWCALL), in order.
  std::vector<CallId> Announced(DWORD device) { return conference_test::Announced(*host_, device); }

  // A connected call from the line device to a far end; 0 when it failed.
  CallId ConnectedCallTo(DWORD device, const std::string& number) {
    const AsyncCall made = host_->MakeCall(device, Wide(number));
    if (!made.Pending() || Completed(made) != 0) return 0;
    return AwaitState(made.call, LINECALLSTATE_CONNECTED) ? made.call : 0;
  }

  // One row of a scenario: what happens, then the state each named call
  // shows, and the conference call each member shows as its parent.
  struct Expect {
    CallId* call;
    DWORD state;
    CallId* parent;  // null: not checked
  };
  struct Step {
    const char* name;
    std::function<LONG()> act;  // the request's completion (or the switch's result)
    LONG result;
    std::vector<Expect> expect;
  };
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(step.act(), step.result);
      for (const Expect& e : step.expect) {
        EXPECT_TRUE(AwaitState(*e.call, e.state)) << "call " << *e.call << " state "
                                                  << (host_->Call(*e.call) ? host_->Call(*e.call)->state : 0);
        if (e.parent) {
          EXPECT_EQ(AwaitConferencedInto(*e.call, *e.parent), *e.parent) << "call " << *e.call;
        }
      }
      EXPECT_TRUE(halvo::tapi::NoBreach(*host_));
    }
  }

  // Far ends that answer at once.
  void Answering(std::initializer_list<const char*> numbers) {
    for (const char* far : numbers) switch_->SetFarEnd(far, {parlowsim::FarEndBehaviour::Kind::Answer, 0, 0});
  }

  // A switch command as a step: 0 when the switch took it.
  std::function<LONG()> AtSwitch(const std::string& command) {
    return [this, command] {
      std::string error;
      const bool ok = switch_->Execute(command, &error);
      EXPECT_TRUE(ok) << command << ": " << error;
      return ok ? LONG(0) : LONG(-1);
    };
  }

  // What a request returned at once, or else its completion; a value no
  // request returns when none came.
  LONG Finish(const AsyncCall& call) {
    std::optional<LONG> r = Outcome(call);
    return r ? *r : LONG(0x7FFFFFFF);
  }
};

}  // namespace conference_test
