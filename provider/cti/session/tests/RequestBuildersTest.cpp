// The device, line, call and enumeration request builders against the
// simulator over loopback: the bytes each request puts on the wire, read
// back with the wire layer's bounded view, and the answers they get.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/builders/ProviderRequests.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/session/tests/EnumerationDriver.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;
using parlowsim::ParlowSimServer;

namespace {

// One response as the consumer thread saw it, copied word by word so that the test thread can look
// at it later without touching the item. As with requestType, lineHandle and callerValue stay zero
// unless the item was a CTapiResponseFailure.
struct Answer {
  int32_t apiId;
  int32_t requestId;
  DWORD requestMessageNumber;
  DWORD result;
  DWORD requestType;  // failures only
  CtiLineHandle lineHandle;
  uint64_t callerValue;
};

// How one request sent through the port ended ("" while it has not).
struct Outcome {
  // Guards text and responseApiId, which the event thread writes while a test polls. Text() hands
  // out a copy for that reason: a reference would be read after the lock was released.
  std::mutex lock;
  std::string text;
  // Tests read this without the lock, after AwaitOutcome has seen a text. That holds because
  // Succeeded writes both under one lock. It stays -1 when the request failed, was abandoned, or
  // succeeded with no response object.
  int32_t responseApiId = -1;
  std::string Text() {
    std::lock_guard<std::mutex> guard(lock);
    return text;
  }
};

// Turns each of the three endings into a text that a test can compare. The port owns the
// completion, so the Outcome is shared: it lives on for the test after the completion is gone, and
// for the completion when the test kept no pointer of its own.
class OutcomeCompletion : public ICtiCompletion {
 public:
  explicit OutcomeCompletion(std::shared_ptr<Outcome> outcome) : m_Outcome(std::move(outcome)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    std::lock_guard<std::mutex> guard(m_Outcome->lock);
    // Only the ApiID is kept from the response; the object itself is freed when this method
    // returns.
    m_Outcome->responseApiId = response ? response->GetApiID() : -1;
    m_Outcome->text = "succeeded";
  }
  // The code is written in decimal, so 0x8CCC00F1 gives "failed 2362179825". Comparisons must
  // build their text with std::to_string as well, not from the hexadecimal form.
  void Failed(DWORD ctiError) override { Set("failed " + std::to_string(ctiError)); }
  void Abandoned(CtiAbandonReason reason) override { Set(std::string("abandoned: ") + CtiAbandonReasonText(reason)); }

 private:
  void Set(std::string text) {
    std::lock_guard<std::mutex> guard(m_Outcome->lock);
    m_Outcome->text = std::move(text);
  }
  std::shared_ptr<Outcome> m_Outcome;
};

// Members in the order in which they may go: the provider (and its consumer
// thread) first, the simulator next, what both use last.
struct Fixture {
  // The request handler uses population on the simulator's side, and onItem uses mutex and answers
  // on the consumer thread. Members are destroyed from the last to the first, so anything new that
  // those two callbacks touch has to be declared above sim.
  parlowsim::SimPopulation population;
  std::mutex mutex;
  std::vector<Answer> answers;
  ParlowSimServer sim;
  FakeProvider provider;

  explicit Fixture(parlowsim::PopulationConfig config = {}) : population(config) {
    sim.SetRequestHandler([this](const auto& m, auto* out) { return population.Handle(m, out); });
    // Runs on the consumer thread for the items the fake provider receives. A completion item is
    // run here, which is what calls the OutcomeCompletion and fills its Outcome; without this step
    // AwaitOutcome would time out. Items that are responses are logged in answers for WaitAnswer.
    // The callback captures this, so a test that replaces onItem loses both.
    provider.onItem = [this](CTapiApiObject* item) {
      // The fake's consumer thread plays the provider's event thread.
      if (item->GetApiID() == kApiInternalCtiCompletion) static_cast<CCtiCompletionItem*>(item)->Run();
      if (auto* r = dynamic_cast<CTapiResponse*>(item)) {
        Answer a{item->GetApiID(), r->GetTspiRequestId(), r->Head().requestMessageNumber, r->Head().result, 0, {}, 0};
        // The failure body has fields that a plain response lacks, so they are copied only once
        // the cast has shown that they are there.
        if (auto* f = dynamic_cast<CTapiResponseFailure*>(item)) {
          a.requestType = f->m_Body.requestType;
          a.lineHandle = f->m_Body.lineHandle;
          a.callerValue = f->m_Body.callerValue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(a);
      }
    };
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }
  // Sends a built request through the port; what the build or the send
  // returned. The outcome fills in on the event thread.
  DWORD Send(DWORD built, CtiRequest request, std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>()) {
    // A build error returns before the port is touched. Tests rely on this when they compare
    // CountSent before and after a refused request: nothing can still be on its way.
    if (built != 0) return built;
    return Cti().Send(std::move(request), std::make_unique<OutcomeCompletion>(std::move(outcome)));
  }
  // The same for a builder that fills `request` (the builder's result given).
  template <class Build>
  DWORD SendBuilt(Build build, std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>()) {
    // The builder runs first and its result is passed on, so a caller sees one DWORD for both
    // steps: the builder's error, or else what the port's Send returned. A 0 says nothing yet
    // about the server's answer; that comes through the outcome.
    CtiRequest request;
    const DWORD built = build(&request);
    return Send(built, std::move(request), std::move(outcome));
  }
  // Polls until the completion has left a text, which it does for success, failure and abandonment
  // alike. False means that none of them came within 3 seconds, so check Text() as well to learn
  // which ending it was.
  bool AwaitOutcome(Outcome& outcome) {
    return FakeProvider::WaitFor([&] { return !outcome.Text().empty(); }, 3s);
  }
  bool Start() {
    // The order matters: port 0 lets the system pick a free port, so sim.Port() is known only
    // after the simulator has started, and the server list must be filled before the provider
    // creates its session and connects.
    if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) return false;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create() == 0 && Cti().ctiConnect() == 1;
  }
  // The next request of the given number the server received (waits for
  // it: asynchronous requests return once they are sent).
  std::map<DWORD, size_t> seen;
  // Waits until more requests of this number have arrived than at the previous call for it, then
  // returns the newest. If several came in between, the earlier ones are skipped. If none came,
  // the call uses up its 3 seconds and returns the old frame again, or an empty vector when there
  // never was one, so send one request before each call.
  std::vector<uint8_t> Last(DWORD pdu) {
    FakeProvider::WaitFor([&] { return CountSent(pdu) > seen[pdu]; }, 3s);
    seen[pdu] = CountSent(pdu);
    std::vector<uint8_t> last;
    for (auto& f : sim.RawFrames()) {
      // The request number is the word at byte 16 of a frame, and the fields read by these tests
      // begin at byte 36. Shorter frames are skipped, which also keeps the load at 16 inside the
      // buffer.
      if (f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu) last = f;
    }
    return last;
  }
  // Counts what the simulator has received, not what was sent: a request still on the wire is
  // missing from the number. Waiting for the answer first, or going through Last, closes that gap.
  size_t CountSent(DWORD pdu) {
    size_t n = 0;
    for (auto& f : sim.RawFrames()) n += f.size() >= 36 && jyrLoad32(f.data() + 16) == pdu;
    return n;
  }
  // Finds the oldest logged answer with this ApiID and copies it out under the lock. The entry
  // stays in the list, so a second wait for the same ApiID gives the same answer again, not the
  // next one.
  bool WaitAnswer(int32_t apiId, Answer* out) {
    return FakeProvider::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          for (auto& a : answers) {
            if (a.apiId == apiId) {
              *out = a;
              return true;
            }
          }
          return false;
        },
        3s);
  }
};

// A received frame together with the view that reads it. W reads the word at a position in the
// frame; S and A follow the descriptor at that position to a text or an array elsewhere in it.
struct View {
  explicit View(std::vector<uint8_t> b) : bytes(std::move(b)), v(bytes.data(), bytes.size()) {}
  DWORD W(size_t pos) const { return v.Dword(pos); }
  std::string S(size_t pos) const { return std::string(v.Text(v.ByteArrayAt(pos))); }
  JYR_Array A(size_t pos) const { return v.ArrayAt(pos); }
  // Must stay declared before v: members are initialised in this order, and v is built from the
  // pointer and size of the bytes stored here.
  std::vector<uint8_t> bytes;
  JyrMessageView v;
};

TEST(DeviceRequestBuilders, RegisterAndPlainOpen) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  BYTE filter[31] = {};
  filter[0] = 1;
  filter[30] = 7;
  CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  DWORD algs[2] = {1, 2};
  // kind is what the caller passes to OpenDevice, sent the word expected at 84. The two differ for
  // some kinds: 5 goes out as 6, 6 as 7 and 7 as 0, while 1 stays 1.
  struct Case {
    DWORD kind;
    DWORD sent;
  };
  for (Case c : {Case{5, 6}, Case{7, 0}, Case{1, 1}, Case{6, 7}}) {
    CtiDeviceHandle h;
    // The address argument packs two words: of 0x0000ABCD0100007F the low half, 0x0100007F, is
    // expected at 44 and the high half, 0xABCD, at 48. The capability list is passed with a count
    // of 0, the algorithm list with 2.
    EXPECT_EQ(t.Cti().OpenDevice("CTIPORT1", 1, filter, 0x0000ABCD0100007Full, 0, caps, 2, algs, &h, c.kind, 0, 33),
              0u);
    EXPECT_EQ(h.vormelId, 1u);
    View r(t.Last(18));
    ASSERT_FALSE(r.bytes.empty());
    EXPECT_EQ(r.S(36), "CTIPORT1");
    EXPECT_EQ(r.W(44), 0x0100007Fu);
    EXPECT_EQ(r.W(48), 0xABCDu);
    EXPECT_EQ(r.W(52), 0u);                  // dwMediaSpecificationTimeout
    EXPECT_EQ(r.A(56).dwElementCount, 0u);   // a pointer with a count of 0 is no list
    EXPECT_EQ(r.A(56).dwOffset, 0u);
    EXPECT_EQ(r.W(84), c.sent) << c.kind;
    EXPECT_EQ(r.W(88), 33u);
    EXPECT_EQ(r.A(92).dwElementCount, 2u);
    // Algorithms are single words, so the second one, algs[1] = 2, is 4 bytes into the array.
    EXPECT_EQ(r.W(r.A(92).dwOffset + 4), 2u);
    EXPECT_EQ(r.W(108), 0u);                 // no IPv6 record
    EXPECT_EQ(r.W(120), 0u);
    // The filter's fixed size is 31, one per flag and not a byte count: each flag takes a whole
    // word. Flag 30 is therefore at 30 * 4 = 120, and its value 7 goes out as 0xFFFFFFFF, like
    // that of flag 0, because any non-zero byte means true.
    JYR_Struct f = r.v.StructAt(72);
    EXPECT_EQ(f.dwFixedSize, 31u);
    EXPECT_EQ(r.W(f.dwOffset), 0xFFFFFFFFu);
    EXPECT_EQ(r.W(f.dwOffset + 4), 0u);
    EXPECT_EQ(r.W(f.dwOffset + 120), 0xFFFFFFFFu);
  }
  CtiIPv6Address a6;
  a6.address[0] = 0x20;
  a6.address[15] = 1;
  a6.port = 20000;
  CtiDeviceHandle h6;
  // The overload with an IPv6 address: the record at 108 and the word at 120, both zero in the
  // loop above, are now filled, with the port 8 bytes into the record. The same capability array
  // now has a count of 1 and so does appear as a list.
  EXPECT_EQ(t.Cti().OpenDevice("CTIPORT2", 1, filter, 0, 1, caps, 0, nullptr, &a6, 2, &h6, 2, 0, 0), 0u);
  View r6(t.Last(18));
  EXPECT_EQ(r6.A(56).dwElementCount, 1u);
  EXPECT_EQ(r6.W(120), 2u);
  JYR_Struct s6 = r6.v.StructAt(108);
  ASSERT_NE(s6.dwOffset, 0u);
  EXPECT_EQ(r6.W(s6.dwOffset + 8), 20000u);

  CtiDeviceHandle plain;
  EXPECT_EQ(t.Cti().OpenDevice("SEP1", 0, nullptr, 0, 0, nullptr, 0, nullptr, &plain, 0, 0x1234, 0), 0u);
  View p(t.Last(16));
  EXPECT_EQ(p.S(36), "SEP1");
  EXPECT_EQ(p.W(56), 0x1234u);
  EXPECT_TRUE(plain.IsSet());
}

TEST(DeviceRequestBuilders, AsynchronousDeviceRequests) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  CtiDeviceHandle h{1, 0x55};
  EXPECT_EQ(t.Cti().CloseDevice(h), 0u);
  Answer a{};
  // CloseDevice returned once the request was sent, so its answer is looked for in the log. The
  // response's ApiID is one above the request's number here, 22 and 23, as it is for the other
  // pairs in these tests, such as 164 and 165 or 141 and 142.
  ASSERT_TRUE(t.WaitAnswer(23, &a));
  EXPECT_EQ(a.requestId, -1);  // not a TAPI request
  EXPECT_EQ(a.requestMessageNumber, 22u);

  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceDisplayStringRequest(h, "Hello", u"", 0, r); }), 0u);
  View d(t.Last(26));
  EXPECT_EQ(d.S(44), "Hello");
  EXPECT_EQ(d.A(56).dwOffset, 0u);  // an empty 16-bit text is absent
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceDisplayStringRequest(h, "Hi", u"Hi", 0, r); }), 0u);
  View d2(t.Last(26));
  // The count includes the closing zero: two characters of "Hi" and the terminator make 3
  // elements.
  EXPECT_EQ(d2.A(56).dwElementCount, 3u);

  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceSetLampModeRequest(h, 3, 1, 2, r); }), 0u);
  View l(t.Last(28));
  EXPECT_EQ(l.W(36), 1u);
  EXPECT_EQ(l.W(40), 0x55u);
  EXPECT_EQ(l.W(44), 3u);
  EXPECT_EQ(l.W(48), 1u);
  EXPECT_EQ(l.W(52), 2u);

  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceDNDSetRequest(h, true, r); }), 0u);
  // A boolean goes out as a whole word, all bits set for true and 0 for false. Comparing with 1
  // would fail.
  EXPECT_EQ(View(t.Last(242)).W(44), 0xFFFFFFFFu);
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceDNDSetRequest(h, false, r); }), 0u);
  EXPECT_EQ(View(t.Last(242)).W(44), 0u);
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildDeviceSetGetPortSupportRequest(h, true, r); }), 0u);
  EXPECT_EQ(View(t.Last(277)).W(44), 0xFFFFFFFFu);

  CtiIPv6Address a6;
  // The address is given and filled with a visible pattern, but the flag after it is 0. The flag
  // decides, not the pointer: the record's word at 60 has to stay 0.
  std::memset(a6.address, 0xEE, 16);
  auto rtpOutcome = std::make_shared<Outcome>();
  EXPECT_EQ(t.SendBuilt(
                [&](CtiRequest* r) { return BuildDeviceSetRTPForCallRequest(h, CtiCallHandle{1, 9}, 0x1000, &a6, 0, r); },
                rtpOutcome),
            0u);
  View rtp(t.Last(164));
  EXPECT_EQ(rtp.W(48), 9u);
  EXPECT_EQ(rtp.W(60), 0u);  // no IPv6 record without the flag
  ASSERT_TRUE(t.AwaitOutcome(*rtpOutcome));
  EXPECT_EQ(rtpOutcome->Text(), "succeeded");
  EXPECT_EQ(rtpOutcome->responseApiId, 165);
}

TEST(LineRequestBuilders, AnswerWithoutAnOutputBufferIsFreed) {
  // The response still arrives and must be deleted (the leak checker of the
  // sanitizer run sees it otherwise).
  Fixture t;
  ASSERT_TRUE(t.Start());
  EXPECT_EQ(t.Cti().CtiLineOpenLine("SEP1", "1001", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(t.Cti().CtiLineLineInfo(CtiLineHandle{1, 2}, nullptr, 0), 0u);
}

TEST(LineRequestBuilders, OpenForwardMessageWaitingAndPickup) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle line;
  BYTE filter[39];
  std::memset(filter, 1, sizeof filter);
  EXPECT_EQ(t.Cti().CtiLineOpenLine("SEP1", "1001", filter, &line, nullptr), 0u);
  EXPECT_TRUE(line.IsSet());
  View o(t.Last(37));
  EXPECT_EQ(o.S(36), "SEP1");
  EXPECT_EQ(o.S(44), "1001");
  // As with the device filter, the size counts flags, here 39, and not the bytes that they take on
  // the wire.
  EXPECT_EQ(o.v.StructAt(52).dwFixedSize, 39u);
  EXPECT_EQ(o.W(64), 0u);  // dwAutoAccept
  EXPECT_EQ(o.W(68), 0u);  // no partition

  // Ten entries are prepared so that one array serves the accepted count of 3, the refused count
  // of 10 and the empty list. Types alternate between 4 and 1 and each destination holds its
  // index, so an entry in the wrong place shows.
  CtiForwardEntry fwd[10];
  for (int i = 0; i < 10; ++i) {
    fwd[i].dwForwardType = DWORD(i % 2 ? 1 : 4);
    std::snprintf(fwd[i].Destination, sizeof fwd[i].Destination, "50%02d", i);
  }
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildLineSetForwardRequest(line, 3, fwd, r); }), 0u);
  View f(t.Last(121));
  JYR_Array arr = f.A(44);
  // An entry takes 12 bytes: the type word, then the 8-byte descriptor of its destination. Entry 2
  // thus starts 24 bytes into the array, with its text descriptor at 28. Just the 3 entries asked
  // for are sent, not the whole array.
  ASSERT_EQ(arr.dwElementCount, 3u);
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(f.W(arr.dwOffset + 12 * i), fwd[i].dwForwardType);
    EXPECT_EQ(f.S(arr.dwOffset + 12 * i + 4), fwd[i].Destination);
  }
  // Ten entries do not fit the table: an error, and nothing is sent.
  size_t before = t.CountSent(121);
  EXPECT_NE(t.SendBuilt([&](CtiRequest* r) { return BuildLineSetForwardRequest(line, 10, fwd, r); }), 0u);
  EXPECT_EQ(t.CountSent(121), before);
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildLineSetForwardRequest(line, 0, fwd, r); }), 0u);
  EXPECT_EQ(View(t.Last(121)).A(44).dwElementCount, 0u);

  const BYTE flags[4] = {1, 1, 0, 1};
  const DWORD counts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) {
    return BuildLineSetMessageWaitingRequest(line, "1001", 2, flags, counts, r);
  }),
            0u);
  View m(t.Last(102));
  EXPECT_EQ(m.S(44), "1001");
  EXPECT_EQ(m.W(52), 2u);
  // Four groups of three words: a flag and its two counts. The third flag is 0, so its counts 5
  // and 6 are sent as 0, 0 and not as given, while the fourth group still takes 7 and 8 from its
  // own places.
  const DWORD expected[12] = {0xFFFFFFFF, 1, 2, 0xFFFFFFFF, 3, 4, 0, 0, 0, 0xFFFFFFFF, 7, 8};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.W(56 + 4 * i), expected[i]) << i;

  // The length 4 cuts the text to "1234". The buffer is writable and longer than that, so a
  // builder that put a closing zero into it would be caught by the last check.
  char pickup[16] = "123456789";
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildLineCallPickupRequest(line, 2, pickup, 4, r); }), 0u);
  View p(t.Last(257));
  EXPECT_EQ(p.W(44), 2u);
  EXPECT_EQ(p.S(48), "1234");
  EXPECT_STREQ(pickup, "123456789");  // the caller's buffer is not written
}

TEST(CallRequestBuilders, RedirectJoinParkDtmfAndAnswers) {
  Fixture t;
  ASSERT_TRUE(t.Start());
  CtiLineHandle line{1, 2};
  CtiCallHandle call{1, 3};
  // A feature priority of 3 is sent as it is, while 0 and 4 are both sent as 1.
  for (DWORD prio : {0u, 4u, 3u}) {
    CtiRedirectFields fields;
    fields.redirectAddress = "2000";
    fields.fac = "FAC";
    fields.featurePriority = prio;
    EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallRedirectRequest(line, call, fields, r); }), 0u);
    View r(t.Last(76));
    EXPECT_EQ(r.S(52), "2000");
    EXPECT_EQ(r.S(96), "FAC");
    EXPECT_EQ(r.W(112), prio == 3 ? 3u : 1u);
  }
  // A valid pointer with a count of 0 must give an empty list; the count alone decides how many
  // handles are read.
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallJoinRequest(line, call, 0, &call, r); }), 0u);
  EXPECT_EQ(View(t.Last(174)).A(52).dwElementCount, 0u);
  CtiCallHandle two[2] = {{1, 7}, {1, 8}};
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallJoinRequest(line, call, 2, two, r); }), 0u);
  View j(t.Last(174));
  EXPECT_EQ(j.A(52).dwElementCount, 2u);
  // A handle is two words, so the second one starts 8 bytes into the array and its second word, 8,
  // is at 12.
  EXPECT_EQ(j.W(j.A(52).dwOffset + 12), 8u);

  // Kind 2 is refused by the builder, so the count of park requests must not move. The accepted
  // request that follows would change it, which is why the check comes in between.
  size_t parks = t.CountSent(141);
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallParkRequest(line, call, 2, "7000", r); }), 0x8CCC0080u);
  EXPECT_EQ(t.CountSent(141), parks);
  auto parked = std::make_shared<Outcome>();
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallParkRequest(line, call, 1, "7000", r); }, parked), 0u);
  View pk(t.Last(141));
  // 64 bytes of fixed part plus "7000" with its closing zero, 69 in all. The word at 0 leaves out
  // the first 8 bytes of the frame and so holds 61.
  EXPECT_EQ(pk.bytes.size(), 64u + 5);
  EXPECT_EQ(pk.W(0), 64u + 5 - 8);
  EXPECT_EQ(pk.S(56), "7000");

  // The first element is the number of digits, not a digit: 3, followed by the three characters.
  const DWORD digits[4] = {3, '1', '2', '#'};
  EXPECT_EQ(t.Cti().CtiLineCallPlayDTMF(line, call, digits, 100), 0u);
  View dt(t.Last(68));
  // The fixed part is 72 bytes and three digits of 4 bytes follow, 84 in all, so the length word
  // is 76. The four words from 52 describe the array: it starts at 72, takes 12 bytes, and has 3
  // elements of 4 bytes each. The last digit is therefore at 72 + 8 = 80.
  EXPECT_EQ(dt.bytes.size(), 84u);
  EXPECT_EQ(dt.W(0), 76u);
  EXPECT_EQ(dt.W(52), 72u);
  EXPECT_EQ(dt.W(56), 12u);
  EXPECT_EQ(dt.W(60), 3u);
  EXPECT_EQ(dt.W(64), 4u);
  EXPECT_EQ(dt.W(68), 100u);
  EXPECT_EQ(dt.W(80), DWORD('#'));
  // The array holds nothing but a count of 0xFFFFFFFF. The refusal has to come from the count
  // alone, before a single digit is read, since there is none behind it.
  const DWORD tooMany[1] = {0xFFFFFFFF};
  EXPECT_NE(t.Cti().CtiLineCallPlayDTMF(line, call, tooMany, 0), 0u);

  ASSERT_TRUE(t.AwaitOutcome(*parked));
  EXPECT_EQ(parked->Text(), "succeeded");
  EXPECT_EQ(parked->responseApiId, 142);

  auto stopped = std::make_shared<Outcome>();
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallStopRecordingRequest(line, call, r); }, stopped), 0u);
  EXPECT_EQ(View(t.Last(235)).W(48), 3u);
  ASSERT_TRUE(t.AwaitOutcome(*stopped));
  EXPECT_EQ(stopped->responseApiId, 236);
  EXPECT_EQ(SendCallClose(t.Cti(), line, call), 0u);
  EXPECT_EQ(View(t.Last(58)).W(48), 3u);
}

TEST(EnumerationRequestBuilders, GathersDevicesLinesAndParkNumbers) {
  parlowsim::PopulationConfig config;
  config.devices = 250;
  config.linesPerDevice = 3;
  config.parkNumbers = 7;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  DWORD handle = 0;
  ASSERT_EQ(t.Cti().SendGetDeviceInfoRequest(1, &handle), 0u);
  DeviceInfoFetchResult devices;
  DWORD lastIndex = 0;
  // Each fetch appends to the same result, and more says whether another is needed. The result
  // must therefore not be cleared or replaced between rounds.
  do {
    ASSERT_EQ(t.Cti().SendGetDeviceInfoFetchRequest(handle, &devices, &lastIndex), 0u);
  } while (devices.more);
  EXPECT_EQ(t.Cti().SendGetDeviceInfoCloseRequest(handle), 0u);
  ASSERT_EQ(devices.devices.size(), 250u);
  EXPECT_EQ(devices.count, 250);
  EXPECT_EQ(lastIndex, 250u);
  EXPECT_EQ(View(t.Last(94)).W(40), 100u);  // always asks for 100
  // The population gives each device its index as control flags, so the order is checked twice, by
  // name and by number. ASSERT stops at the first mismatch instead of reporting the rest of the
  // list too.
  for (uint32_t i = 0; i < 250; ++i) {
    ASSERT_EQ(std::string(devices.devices[i].DeviceName), parlowsim::SimPopulation::DeviceName(i)) << i;
    ASSERT_EQ(devices.devices[i].dwControlFlags, i);
  }
  DWORD lh = 0;
  ASSERT_EQ(t.Cti().SendDeviceGetLineInfoRequest(devices.devices[42].DeviceName, &lh), 0u);
  LineInfoFetchResult lines;
  do {
    ASSERT_EQ(t.Cti().SendGetLineInfoFetchRequest(lh, &lines), 0u);
  } while (lines.more);
  EXPECT_EQ(t.Cti().SendGetLineInfoCloseRequest(lh), 0u);
  ASSERT_EQ(lines.lines.size(), 3u);
  EXPECT_EQ(std::string(lines.lines[2].DN), parlowsim::SimPopulation::LineDN(42, 2));

  DWORD ph = 0;
  ASSERT_EQ(t.Cti().SendProviderGetMonitorDNInfoRequest(0, &ph), 0u);
  // One word follows the 36 bytes before the fields. The fetch further down has two, and so 44
  // bytes; the close has one again.
  EXPECT_EQ(t.Last(145).size(), 40u);
  std::vector<ParkDNRecord> parks;
  BYTE more = 0;
  // Seven park numbers at 3 a fetch arrive as 3, 3 and 1, added to the same vector.
  do {
    ASSERT_EQ(t.Cti().SendGetMonitorDNFetchRequest(ph, 3, &parks, &more), 0u);
  } while (more);
  EXPECT_EQ(t.Last(147).size(), 44u);
  EXPECT_EQ(t.Cti().SendGetMonitorDNCloseRequest(ph), 0u);
  EXPECT_EQ(t.Last(149).size(), 40u);
  ASSERT_EQ(parks.size(), 7u);
  EXPECT_EQ(std::string(parks[6].ParkDN), parlowsim::SimPopulation::ParkDN(6));

  // The name is longer than the length given, 12, which covers "SEP000000001". The builder must
  // cut it there and leave the caller's buffer as it was.
  char name[16] = "SEP000000001XYZ";
  EXPECT_EQ(t.Cti().CtiAcquireDevice(name, 12), 0u);
  EXPECT_EQ(View(t.Last(212)).S(36), "SEP000000001");
  EXPECT_STREQ(name, "SEP000000001XYZ");
}

TEST(EnumerationRequestBuilders, AServerThatAlwaysSaysMoreEnds) {
  parlowsim::PopulationConfig config;
  config.moreForever = true;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  DWORD handle = 0;
  ASSERT_EQ(t.Cti().SendGetDeviceInfoRequest(1, &handle), 0u);
  DeviceInfoFetchResult devices;
  DWORD lastIndex = 0;
  int rounds = 0;
  // rounds goes up only if more is still set after a fetch, so the expected 0 shows that the very
  // first fetch cleared it although the server said there was more. The bound of 10 keeps a
  // failing run from looping on.
  do {
    ASSERT_EQ(t.Cti().SendGetDeviceInfoFetchRequest(handle, &devices, &lastIndex), 0u);
  } while (devices.more && ++rounds < 10);
  EXPECT_EQ(rounds, 0);
  EXPECT_EQ(devices.more, 0u);
}

// A server that keeps answering "more" with records: each enumeration fails
// once it would pass the settings' record or fetch limit, keeping what it
// had, and asks for nothing more.
TEST(EnumerationRequestBuilders, AServerThatNeverStopsSendingRecordsFailsPastTheLimits) {
  parlowsim::PopulationConfig config;
  config.recordsForever = true;
  config.deviceBatch = 100;
  config.lineBatch = 1;
  Fixture t(config);
  // The limits replace the provider's settings before Start, because Start is what creates the
  // session.
  CtiSessionSettings limits = t.provider.GetSessionSettings();
  limits.enumerationRecordLimit = 1000;
  limits.enumerationFetchLimit = 25;
  t.provider.SetSessionSettings(limits);
  ASSERT_TRUE(t.Start());

  // Devices, 100 a batch: ten fetches reach the record limit, the eleventh fails.
  DeviceInfoFetchResult devices;
  EXPECT_EQ(halvo::test::GatherDevices(t.Cti(), 1, &devices), kResultOutOfMemory);
  EXPECT_EQ(devices.devices.size(), 1000u);
  // The failing fetch is counted and was really sent: its records are dropped after they arrive,
  // so 11 fetches stand beside 1000 devices. more is cleared on failure, which ends a caller's
  // loop that looks at nothing else.
  EXPECT_EQ(devices.fetches, 11u);
  EXPECT_EQ(devices.more, 0u);
  EXPECT_EQ(t.CountSent(94), 11u);

  // Lines, one a batch: the twenty-sixth fetch passes the fetch limit.
  LineInfoFetchResult lines;
  EXPECT_EQ(halvo::test::GatherLines(t.Cti(), "SEP000000000", &lines), kResultOutOfMemory);
  // 25 lines are far below the record limit of 1000, so this failure can come only from the fetch
  // limit.
  EXPECT_EQ(lines.lines.size(), 25u);
  EXPECT_EQ(lines.fetches, 26u);
  EXPECT_EQ(lines.more, 0u);
  EXPECT_EQ(t.CountSent(98), 26u);

  // Park numbers, 3 a batch: 333 fetches hold 999, the next would pass 1000.
  DWORD ph = 0;
  ASSERT_EQ(t.Cti().SendProviderGetMonitorDNInfoRequest(0, &ph), 0u);
  std::vector<ParkDNRecord> parks;
  BYTE more = 0;
  DWORD r = 0;
  int fetches = 0;
  // The caller keeps just a vector and the more flag, and 334 fetches pass here although the fetch
  // limit is 25: for park numbers the record limit is the one that ends it. The bound of 2000
  // stops the loop if no limit does.
  do {
    r = t.Cti().SendGetMonitorDNFetchRequest(ph, 3, &parks, &more);
    ++fetches;
  } while (r == 0 && more && fetches < 2000);
  EXPECT_EQ(r, kResultOutOfMemory);
  EXPECT_EQ(fetches, 334);
  EXPECT_EQ(parks.size(), 999u);
  EXPECT_EQ(more, 0);
}

TEST(EnumerationRequestBuilders, TenThousandDevicesWithTwentyThousandLinesArriveCompleteAndInOrder) {
  parlowsim::PopulationConfig config;
  config.devices = 10000;
  config.linesPerDevice = 2;
  config.lineBatch = 1;  // one line per batch: every device takes two fetches
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  // lines[d] belongs to devices[d]; the checks below use one index for both, so a line list stored
  // under the wrong device fails on its DN.
  halvo::test::GatheredPopulation p = halvo::test::GatherAll(t.Cti());
  ASSERT_EQ(p.result, 0u);
  ASSERT_EQ(p.devices.devices.size(), 10000u);
  size_t lines = 0;
  for (uint32_t d = 0; d < 10000; ++d) {
    ASSERT_EQ(std::string(p.devices.devices[d].DeviceName), parlowsim::SimPopulation::DeviceName(d));
    ASSERT_EQ(p.lines[d].lines.size(), 2u);
    for (uint32_t l = 0; l < 2; ++l) {
      ASSERT_EQ(std::string(p.lines[d].lines[l].DN), parlowsim::SimPopulation::LineDN(d, l));
      ++lines;
    }
  }
  EXPECT_EQ(lines, 20000u);
}

TEST(CallRequestBuilders, AFailedStopRecordingReachesItsCompletionWithTheServersCode) {
  parlowsim::PopulationConfig config;
  // The simulator refuses requests of this number with failCode. The send itself still returns 0,
  // because the refusal arrives later and reaches the caller through the completion alone.
  config.failPdu = 235;
  config.failCode = 0x8CCC00F1;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  auto outcome = std::make_shared<Outcome>();
  EXPECT_EQ(t.SendBuilt(
                [](CtiRequest* r) { return BuildCallStopRecordingRequest(CtiLineHandle{1, 2}, CtiCallHandle{1, 3}, r); },
                outcome),
            0u);
  ASSERT_TRUE(t.AwaitOutcome(*outcome));
  EXPECT_EQ(outcome->Text(), "failed " + std::to_string(0x8CCC00F1u));
}

TEST(LineRequestBuilders, AnAlreadyOpenLineGivesItsHandleBack) {
  parlowsim::PopulationConfig config;
  config.failPdu = 37;
  config.failCode = 0x8CCC0114;
  // The handle {1,42} is set nowhere but in this text. The open still returns the server's error,
  // yet fills the caller's handle, so a caller has to look at both and not take an error to mean
  // that the handle is unset.
  config.failText = "Line already open. Handle= {1,42}";
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  CtiLineHandle line;
  EXPECT_EQ(t.Cti().CtiLineOpenLine("SEP1", "1001", nullptr, &line, nullptr), 0x8CCC0114u);
  EXPECT_EQ(line, (CtiLineHandle{1, 42}));
}

TEST(EnumerationRequestBuilders, LineBatchesLargerThanAskedLoseNothing) {
  parlowsim::PopulationConfig config;
  config.devices = 1;
  config.linesPerDevice = 300;
  // Two batches of 150 make up the 300 lines. Comparing every DN at its own index shows that
  // nothing is lost or moved inside a batch or where they meet, at index 150.
  config.lineBatch = 150;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  LineInfoFetchResult lines;
  ASSERT_EQ(halvo::test::GatherLines(t.Cti(), "SEP000000000", &lines), 0u);
  ASSERT_EQ(lines.lines.size(), 300u);
  EXPECT_EQ(lines.count, 300u);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(std::string(lines.lines[i].DN), parlowsim::SimPopulation::LineDN(0, i));
}

// Every asynchronous builder not covered above: the request it sends, read
// back field by field at the protocol's offsets.
TEST(RequestBuilders, EveryBuilderPutsItsFieldsAtTheirOffsets) {
  // One device, so that the device requests at the end name a known device.
  parlowsim::PopulationConfig config;
  config.devices = 1;
  Fixture t(config);
  ASSERT_TRUE(t.Start());
  CCtiInterface& c = t.Cti();
  // Each handle has its own second word, so a builder that mixes them up puts a recognisable wrong
  // value on the wire. A handle takes two words: the first handle's second word is at 40, that of
  // a call following it at 48, and that of another call at 56.
  const CtiDeviceHandle dev{1, 0x10};
  const CtiLineHandle line{1, 0x20};
  const CtiCallHandle call{1, 0x30};
  const CtiCallHandle other{1, 0x31};
  const CtiGlobalCallHandle global{1, 0x40};
  CtiCallAddressInfo addr;
  std::strcpy(addr.CallingAddress, "1001");
  std::strcpy(addr.DestAddress, "2002");
  // The size is given separately from the text: 3 bytes are to be sent although just one is set
  // here, which the 'n' fields with 3 check.
  addr.dwUserDataSize = 3;
  addr.UserData[0] = 'u';
  addr.dwFeaturePriority = 2;
  IntercomSpeeddialInfo_t intercom;
  std::strcpy(intercom.intercomSpeeddialDN, "3000");
  const BYTE data[4] = {1, 2, 3, 4};
  // One expected value in a request. Kind 'w' and 'n' compare word, kind 's' compares text; the
  // member not used by the kind is left as 0 or nullptr.
  struct Field {
    size_t offset;
    char kind;  // 'w' word, 's' string, 'n' the byte size of the item
    DWORD word;
    const char* text;
  };
  struct Case {
    const char* name;
    DWORD pdu;
    // Runs when the loop reaches the case, not while the table is built, so each request is sent
    // and read back before the next one goes out.
    std::function<DWORD()> send;
    std::vector<Field> fields;
  };
  const std::vector<Case> cases = {
      {"event filter", 20, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildDeviceChangeEventFilterRequest(dev, nullptr, r); }); },
       {{36, 'w', 1, nullptr}, {40, 'w', 0x10, nullptr}, {52, 'w', 31, nullptr}}},
      {"pass-through", 134,
       [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildDeviceDataPassThroughRequest(dev, data, 4, 77, r); }); },
       {{48, 'w', 4, nullptr}, {52, 'w', 77, nullptr}}},
      {"snapshot", 217, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildDeviceGetSnapshotRequest(dev, r); }); },
       {{40, 'w', 0x10, nullptr}}},
      {"line info", 45, [&] { return c.CtiLineLineInfo(line, nullptr, 1); }, {{40, 'w', 0x20, nullptr}}},
      {"line close", 41, [&] { return c.CtiLineCloseLine(line); }, {{40, 'w', 0x20, nullptr}}},
      {"call initiate", 43,
       [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildLineCallInitiateRequest(line, global, addr, "MEDIA", 5, r); }); },
       {{48, 'w', 0x40, nullptr}, {52, 's', 0, "1001"}, {60, 's', 0, "2002"}, {68, 'n', 3, nullptr},
        {76, 's', 0, "MEDIA"}, {84, 'w', 5, nullptr}, {88, 'w', 2, nullptr}}},
      {"global call handle", 11, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildAllocateGlobalCallHandleRequest(r); }); },
       {}},
      {"unpark", 143, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildLineCallUnParkRequest(line, global, addr, r); }); },
       {{48, 'w', 0x40, nullptr}, {52, 's', 0, "1001"}, {60, 's', 0, "2002"}}},
      {"start monitoring", 231,
       [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildLineCallStartMonitoringRequest(line, global, "1001", nullptr, 8, "SEP1", 2, 1, r); }); },
       {{52, 's', 0, "1001"}, {60, 'n', 0, nullptr}, {68, 's', 0, "SEP1"}, {76, 'w', 8, nullptr},
        {80, 'w', 1, nullptr}, {84, 'w', 2, nullptr}}},
      {"intercom", 224, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildLineChangeIntercomSpeeddialRequest(line, intercom, 1, r); }); },
       {{56, 'w', 0xFFFFFFFF, nullptr}}},
      {"accept", 50, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallAcceptRequest(line, call, nullptr, 6, r); }); },
       {{44, 'w', 1, nullptr}, {48, 'w', 0x30, nullptr}, {52, 'n', 0, nullptr}, {60, 'w', 6, nullptr}}},
      {"answer", 52, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallAnswerRequest(line, call, "MEDIA", 6, r); }); },
       {{52, 's', 0, "MEDIA"}, {60, 'w', 6, nullptr}}},
      {"dial", 64, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallDialRequest(line, call, "5000", r); }); }, {{52, 's', 0, "5000"}}},
      {"hold", 74, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallHoldRequest(line, call, r); }); }, {{48, 'w', 0x30, nullptr}}},
      {"retrieve", 78, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallRetrieveRequest(line, call, r); }); }, {{48, 'w', 0x30, nullptr}}},
      {"disconnect", 66, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallDisconnectRequest(line, call, r); }); }, {{48, 'w', 0x30, nullptr}}},
      {"complete conference", 60, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallCompleteConferenceRequest(line, call, other, r); }); },
       {{56, 'w', 0x31, nullptr}}},
      {"complete transfer", 62, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallCompleteTransferRequest(line, call, other, r); }); },
       {{56, 'w', 0x31, nullptr}}},
      {"direct transfer", 172, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallDirectTransferRequest(line, call, other, r); }); },
       {{56, 'w', 0x31, nullptr}}},
      {"drop party", 252, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallRemoveFromConferenceRequest(line, call, other, r); }); },
       {{56, 'w', 0x31, nullptr}}},
      {"setup conference", 80, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallSetupConferenceRequest(line, call, global, addr, r); }); },
       {{56, 'w', 0x40, nullptr}, {60, 's', 0, "1001"}, {68, 's', 0, "2002"}, {76, 'n', 3, nullptr}}},
      {"setup transfer", 82, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallSetupTransferRequest(line, call, global, addr, 1, r); }); },
       {{60, 's', 0, "1001"}, {84, 'w', 0xFFFFFFFF, nullptr}}},
      {"talk back", 228, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallTalkBackRequest(line, call, r); }); }, {{48, 'w', 0x30, nullptr}}},
      {"start recording", 233, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallStartRecordingRequest(line, call, 2, r); }); }, {{52, 'w', 2, nullptr}}},
      {"start media to bridge", 267,
       [&] {
         return t.SendBuilt([&](CtiRequest* r) {
           // The length 5 takes in the closing zero of "1001", and the text read back is still
           // just the digits. The null text with length 0 gives an item of size 0.
           return BuildCallStartSendMediaToBIBRequest(line, call, "1001", 5, nullptr, 0, r);
         });
       },
       {{52, 's', 0, "1001"}, {60, 'n', 0, nullptr}}},
      {"stop media to bridge", 269, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallStopSendMediaToBIBRequest(line, call, r); }); },
       {{48, 'w', 0x30, nullptr}}},
      {"monitor update", 273, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildCallMonitorUpdateRequest(line, call, 3, 4, r); }); },
       {{52, 'w', 3, nullptr}, {56, 'w', 4, nullptr}}},
      {"acquire", 212, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildProviderDeviceAcquireRequest("SEP1XX", 4, r); }); },
       {{36, 's', 0, "SEP1"}}},
      {"single device", 130, [&] { return t.SendBuilt([&](CtiRequest* r) { return BuildGetSingleDeviceInfoRequest("SEP1", 4, r); }); },
       {{36, 's', 0, "SEP1"}}},
      {"register pickup", 259,
       [&] {
         return t.SendBuilt([&](CtiRequest* r) {
           return BuildProviderRegisterPickupNotificationRequest("PG1", 3, "Part", 4, r);
         });
       },
       {{36, 's', 0, "PG1"}, {44, 's', 0, "Part"}}},
      {"unregister pickup", 261,
       [&] {
         return t.SendBuilt([&](CtiRequest* r) {
           // The length 3 cuts "PG1XX" to "PG1", and a null partition with length 0 is sent as an
           // item of size 0.
           return BuildProviderUnRegisterPickupNotificationRequest("PG1XX", 3, nullptr, 0, r);
         });
       },
       {{36, 's', 0, "PG1"}, {44, 'n', 0, nullptr}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(k.send(), 0u);
    View v(t.Last(k.pdu));
    ASSERT_FALSE(v.bytes.empty());
    // Checked for every request: the length word at 0 counts what follows the first 8 bytes, so a
    // builder that gets its variable part wrong fails here even if no listed field shows it.
    EXPECT_EQ(v.W(0), v.bytes.size() - 8);
    for (const Field& f : k.fields) {
      switch (f.kind) {
        case 'w':
          EXPECT_EQ(v.W(f.offset), f.word) << f.offset;
          break;
        case 's':
          EXPECT_EQ(v.S(f.offset), f.text) << f.offset;
          break;
        default:  // the size word of the item
          // An item's descriptor is its offset followed by its size, hence the 4 added here.
          EXPECT_EQ(v.W(f.offset + 4), f.word) << f.offset;
          break;
      }
    }
  }
  // The synchronous ones answered by the simulator.
  LineGetInfoResult info;
  EXPECT_EQ(c.CtiLineLineInfo(line, &info, 0), 0u);
  EXPECT_EQ(c.CtiLineCallPlayTone(line, call, 9, 1), 0u);
  View tone(t.Last(70));
  EXPECT_EQ(tone.bytes.size(), 60u);
  EXPECT_EQ(tone.W(52), 9u);
  EXPECT_EQ(tone.W(56), 1u);
  auto parked = std::make_shared<Outcome>();
  EXPECT_EQ(t.SendBuilt([&](CtiRequest* r) { return BuildCallParkRequest(line, call, 0, nullptr, r); }, parked), 0u);
  // With no park number the request is just its 64-byte fixed part; the same request with "7000"
  // was 69 bytes.
  EXPECT_EQ(t.Last(141).size(), 64u);
  ASSERT_TRUE(t.AwaitOutcome(*parked));
  EXPECT_EQ(parked->responseApiId, 142);
  const std::string known = parlowsim::SimPopulation::DeviceName(0);
  EXPECT_EQ(c.CtiDeAcquireDevice(known.c_str(), DWORD(known.size())), 0u);
  DeviceInfoRecord single;
  EXPECT_EQ(c.SendSingleDeviceInfoFetch(&single, known.c_str(), DWORD(known.size())), 0u);
  EXPECT_EQ(single.dwDNDOption, 1u);
}

TEST(SimulatorScript, EventsFromAScriptArriveAsTypedObjects) {
  // These are declared before the Fixture because onItem refers to them from the consumer thread,
  // which runs until the Fixture is destroyed.
  std::mutex m;
  DWORD dnd = 0;
  std::string display;
  Fixture t;
  // Replaces the Fixture's own callback before anything is started. In this test completions are
  // thus not run and answers not logged, so AwaitOutcome and WaitAnswer cannot be used.
  t.provider.onItem = [&](CTapiApiObject* item) {
    std::lock_guard<std::mutex> lock(m);
    // The script sends 0xFFFFFFFF at 40 and the typed event holds 1: the wire's boolean is turned
    // into a plain 0 or 1 on the way in.
    if (auto* e = dynamic_cast<CTapiApiDeviceDNDStatusChangedEvent*>(item)) dnd = e->m_Data.value;
    if (auto* e = dynamic_cast<CTapiApiCtiDeviceStateEvent*>(item)) display = e->m_Data.display;
  };
  parlowsim::SimScript script;
  std::string error;
  ASSERT_TRUE(script.Parse(
      "# a phone goes into do-not-disturb and shows it\n"
      "wait-open\n"
      "event 244 44\n"
      "handle 32 1 7\n"
      "word 40 0xFFFFFFFF\n"
      "send\n"
      "event 32 64\n"
      "handle 32 1 7\n"
      "string 40 Do not disturb\n"
      "send\n",
      &error))
      << error;
  ASSERT_TRUE(t.Start());
  std::atomic<bool> stop{false};
  script.Run(t.sim, stop);
  // The two events arrive one after the other on the consumer thread, so the wait is for both
  // values together, read under the same lock that the callback takes.
  EXPECT_TRUE(FakeProvider::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        return dnd == 1 && display == "Do not disturb";
      },
      3s));
  parlowsim::SimScript bad;
  // The event is declared with 44 bytes and the word at 60 lies beyond them. Parse must refuse
  // that before anything is sent and name the line of the script at fault, the second.
  EXPECT_FALSE(bad.Parse("event 244 44\nword 60 1\nsend\n", &error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
}

}  // namespace
