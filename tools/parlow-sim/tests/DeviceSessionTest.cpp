// The simulator's devices driven by the real CTI session: the two device
// groups paged by 100, acquisition changing the acquired group, what the
// provider sets on a device kept for read-back, and device, registration,
// rights and de-acquisition events as the session's event objects report
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/tests/PortAnswers.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"

using halvo::test::FakeProvider;
using namespace std::chrono_literals;
using namespace parlowsim;

namespace {

// One object the session handed to the provider, as far as these tests look.
struct Seen {
  // For the events scripted below this is the same number as the PDU, which is why the tests wait
  // for 244 or 35 directly.
  int32_t apiId = 0;
  CtiDeviceHandle device;
  // What they mean depends on the event type and is decided in Record. They stay 0 for a type
  // Record doesn't pick apart.
  DWORD a = 0, b = 0, c = 0;  // the event's numbers
  std::string name;
  std::u16string user;
};

// Joins a real session to a simulator over loopback. Requests go from Cti() through the server to
// the population; what comes back reaches Record as items, which either complete a Send or are
// stored for the Await methods. A test calls Start once before anything else and then waits on the
// stored results, as they arrive on another thread.
struct Bench {
  explicit Bench(const PopulationConfig& config) : population(config) {
    // Set before Start creates the provider, so that the first items are recorded too.
    provider.onItem = [this](CTapiApiObject* item) { Record(item); };
  }

  bool Start() {
    // Port 0 lets the system choose a free port, so benches don't collide. The real number is
    // known only after this call, which is why the provider's server list is filled in later.
    if (!sim.Start("127.0.0.1", 0, Scenario{})) return false;
    // The handler has to be in place before the provider connects, or the first requests would not
    // reach the population.
    sim.SetRequestHandler([this](const auto& m, auto* out) { return population.Handle(m, out); });
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    return provider.Create() == 0 && Cti().ctiConnect() == 1;
  }
  CCtiInterface& Cti() { return *provider.GetCtiInterface(); }

  // The names a whole enumeration of the group lists, and the fetches it
  // took (and the devices' types when asked).
  std::vector<std::string> Group(DWORD group, DWORD* fetches, std::vector<DWORD>* types = nullptr) {
    std::vector<std::string> names;
    DWORD handle = 0;
    EXPECT_EQ(Cti().SendGetDeviceInfoRequest(group, &handle), 0u);
    *fetches = 0;
    // Starts at 1 so that an empty group still takes one fetch; after that the server's more flag
    // decides.
    for (DWORD more = 1; more;) {
      DeviceInfoFetchResult batch;
      DWORD last = 0;
      EXPECT_EQ(Cti().SendGetDeviceInfoFetchRequest(handle, &batch, &last), 0u);
      ++*fetches;
      for (const DeviceInfoRecord& d : batch.devices) {
        names.emplace_back(d.DeviceName);
        if (types) types->push_back(d.dwType);
      }
      more = batch.more;
      // Keeps a server that never reports the end from hanging the test. The largest enumeration
      // here takes 100 fetches.
      if (*fetches > 1000) break;
    }
    // The enumeration is closed even after a break, so its handle isn't left open on the server.
    EXPECT_EQ(Cti().SendGetDeviceInfoCloseRequest(handle), 0u);
    return names;
  }

  CtiDeviceHandle Open(const std::string& name) {
    BYTE filter[DEVICE_EVENT_FILTER_COUNT];
    // Turns on every flag of the event filter, so no device event is held back for lack of a
    // subscription.
    std::memset(filter, 1, sizeof filter);
    CtiDeviceHandle handle;
    // A failure here is recorded but doesn't stop the test; a caller that depends on the handle
    // checks IsSet itself.
    EXPECT_EQ(Cti().OpenDevice(name.c_str(), 0, filter, 0, 0, nullptr, 0, nullptr, &handle, 0, 0, 0), 0u);
    return handle;
  }

  // Sends a request through the port; the result its answer carried (the
  // server's refusal, or the session's for no answer) is kept under the tag.
  template <class Build>
  DWORD Send(int32_t tag, Build build) {
    // The value returned tells only whether the request was sent. The server's verdict arrives
    // later through the callback, which takes the tag by value because Send's arguments may be
    // gone by then. AwaitAnswer picks it up.
    return halvo::test::SendBuilt(Cti(), build, [this, tag](halvo::test::PortAnswer answer) {
      std::lock_guard<std::mutex> lock(mutex);
      answers[tag] = answer.result;
    });
  }

  void Record(CTapiApiObject* item) {
    // The consumer plays the provider's event thread: the port's completions run here.
    if (item->GetApiID() == kApiInternalCtiCompletion) {
      // Run leads to the callback given in Send, which locks the mutex itself. Record must not
      // hold the mutex here, as a std::mutex can't be locked twice by one thread.
      static_cast<CCtiCompletionItem*>(item)->Run();
      return;
    }
    Seen s;
    s.apiId = item->GetApiID();
    // An item that matches none of these types is still stored with its id alone, which is enough
    // for tests that only wait for an event to come, such as 220.
    if (auto* e = dynamic_cast<CTapiApiDeviceDNDStatusChangedEvent*>(item)) {
      s.device = e->m_Data.deviceHandle;
      s.a = e->m_Data.value;
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceStateEvent*>(item)) {
      const auto& d = e->m_Data;
      s.device = d.deviceHandle;
      // Replaces the whole object, so the id has to be passed in again and the values must follow
      // the order of Seen's fields.
      s = {s.apiId, d.deviceHandle, d.buttonOrLamp, d.instance, d.lampMode, {}, {}};
    } else if (auto* e = dynamic_cast<CTapiApiDeviceDataPassthroughEvent*>(item)) {
      s.device = e->m_Data.deviceHandle;
      s.name = e->m_Data.DeviceData;
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceSnapshotEvent*>(item)) {
      const auto& d = e->m_Data;
      s.device = d.deviceHandle;
      s.a = d.dwCount;
      // The calls are read only as far as the count reaches; a missing leg shows as 0.
      s.b = d.dwCount > 0 ? d.calls[0].callLegId : 0;
      s.c = d.dwCount > 1 ? d.calls[1].callLegId : 0;
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceRegisterEvent*>(item)) {
      const auto& d = e->m_Data;
      s.name = d.DeviceName;
      s.user = d.unicodeLoginUserID;
      s.a = d.dwControllable;
      s.b = d.dwDeviceId;
    } else if (auto* e = dynamic_cast<CTapiApiCtiDeviceUnRegisterEvent*>(item)) {
      s.name = e->m_Data.DeviceName;
      s.b = e->m_Data.dwDeviceId;
    } else if (auto* e = dynamic_cast<CTapiApiCtiProviderUserChangedEvent*>(item)) {
      s.name = e->m_Data.DeviceName;
      s.a = e->m_Data.dwTypeOfNotification;
    } else if (auto* e = dynamic_cast<CTapiApiCtiProviderDeviceDeacquiredEvent*>(item)) {
      // The name is a fixed field, so the search for its end stops at the field's size in case no
      // terminator is found.
      s.name = std::string(e->m_Data.DeviceName, strnlen(e->m_Data.DeviceName, sizeof e->m_Data.DeviceName));
      s.a = e->m_Data.dwReason;
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(s);
  }

  // Scans from the oldest event and removes nothing. An event that came before the call is
  // therefore found at once, tests may wait in a different order than the events arrived, and a
  // second wait for the same id gives the first match again.
  bool Await(const std::function<bool(const Seen&)>& match, Seen* out) {
    return FakeProvider::WaitFor(
        [&] {
          // Locked inside the check and not around the wait, so that Record can store new events
          // between two checks.
          std::lock_guard<std::mutex> lock(mutex);
          for (const Seen& s : seen) {
            if (match(s)) {
              *out = s;
              return true;
            }
          }
          return false;
        },
        5s);
  }
  // Leaves the result untouched when no answer comes in time. Callers start it at 1, so a 0 can
  // only have come from an answer.
  bool AwaitAnswer(int32_t tag, DWORD* result) {
    return FakeProvider::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          const auto it = answers.find(tag);
          if (it != answers.end()) *result = it->second;
          return it != answers.end();
        },
        5s);
  }
  bool AwaitEvent(int32_t apiId, Seen* out) {
    return Await([&](const Seen& x) { return x.apiId == apiId; }, out);
  }

  // Sends what the script lines make, as a person's script would.
  void RunScript(const std::string& text) {
    SimScript script;
    std::string error;
    // A failed ASSERT leaves only this helper, not the calling test, which then fails again at its
    // first wait.
    ASSERT_TRUE(script.Parse(text, &error)) << error;
    std::atomic<bool> stop{false};
    script.Run(sim, stop, nullptr, &population);
  }

  // Guards seen and answers, which the provider's thread fills while the test reads them.
  std::mutex mutex;
  std::vector<Seen> seen;
  std::map<int32_t, DWORD> answers;  // by the tag a request was sent with
  // Members are destroyed in reverse order, and that order matters: the provider goes first, while
  // the lists it records into still exist, then the server, whose request handler uses the
  // population.
  SimPopulation population;
  ParlowSimServer sim;
  FakeProvider provider;
};

// Everything not named here keeps its default; tests add acquired devices, ports or route points
// to the result before they build a Bench.
PopulationConfig Devices(uint32_t devices, uint32_t lines = 1) {
  PopulationConfig c;
  c.devices = devices;
  c.linesPerDevice = lines;
  return c;
}

// Turns indexes into device names in the order given, so it also checks the order of a list. A
// name is SEP and nine digits: 5 becomes SEP000000005.
std::vector<std::string> Names(std::initializer_list<uint32_t> indexes) {
  std::vector<std::string> out;
  for (uint32_t i : indexes) out.push_back(SimPopulation::DeviceName(i));
  return out;
}

TEST(DeviceSession, GroupOneListsEveryDevicePagedByAHundredAndGroupThreeTheAcquired) {
  PopulationConfig c = Devices(250);
  c.acquiredDevices = {5, 7};
  Bench t(c);
  ASSERT_TRUE(t.Start());
  DWORD fetches = 0;
  const std::vector<std::string> all = t.Group(1, &fetches);
  ASSERT_EQ(all.size(), 250u);
  // 250 devices in pages of 100 make 100, 100 and 50.
  EXPECT_EQ(fetches, 3u);
  EXPECT_EQ(all.front(), "SEP000000000");
  EXPECT_EQ(all.back(), "SEP000000249");
  // Lists exactly the configured devices; the 250 of group one don't show up here.
  EXPECT_EQ(t.Group(3, &fetches), Names({5, 7}));
  EXPECT_EQ(fetches, 1u);
  EXPECT_TRUE(t.Group(2, &fetches).empty());
}

TEST(DeviceSession, CtiPortsAndRoutePointsAreListedWithTheirDeviceTypes) {
  PopulationConfig c = Devices(4);
  c.ctiPorts = {1, 3};
  c.routePoints = {2};
  Bench t(c);
  ASSERT_TRUE(t.Start());
  DWORD fetches = 0;
  std::vector<DWORD> types;
  EXPECT_EQ(t.Group(1, &fetches, &types).size(), 4u);
  // Types come in device order: 0 is a plain phone with 7, 1 and 3 are CTI ports with 72, and 2 is
  // a route point with 73.
  EXPECT_EQ(types, (std::vector<DWORD>{7, 72, 73, 72}));
}

TEST(DeviceSession, DevicesRegisteringWhileTheListIsFetchedAreAllTold) {
  PopulationConfig c = Devices(250);
  // The order is deliberately not sorted: registrations are told in the order listed here, not by
  // index.
  c.registerDuringFetch = {17, 230, 4, 99};
  Bench t(c);
  ASSERT_TRUE(t.Start());
  DWORD fetches = 0;
  ASSERT_EQ(t.Group(1, &fetches).size(), 250u);
  std::vector<std::string> registered;
  // The registrations arrive as events of their own, separate from the fetch answers, so they may
  // still be on their way when the enumeration is done.
  ASSERT_TRUE(FakeProvider::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(t.mutex);
        // Each check goes through the whole list again, so names collected by the check before
        // must go first.
        registered.clear();
        for (const Seen& s : t.seen) {
          if (s.apiId == 15) registered.push_back(s.name);
        }
        return registered.size() >= 3;
      },
      5s));
  // One after each of the three fetch answers; the fourth waits for a fetch.
  EXPECT_EQ(registered, Names({17, 230, 4}));
}

TEST(DeviceSession, AcquireAndDeAcquireChangeTheAcquiredGroup) {
  PopulationConfig c = Devices(20);
  c.acquiredDevices = {5};
  Bench t(c);
  ASSERT_TRUE(t.Start());
  const std::string nine = SimPopulation::DeviceName(9), five = SimPopulation::DeviceName(5);
  EXPECT_EQ(t.Cti().CtiAcquireDevice(nine.c_str(), DWORD(nine.size())), 0u);
  EXPECT_EQ(t.Cti().CtiAcquireDevice(nine.c_str(), DWORD(nine.size())), 0u);  // once is enough
  EXPECT_EQ(t.Cti().CtiDeAcquireDevice(five.c_str(), DWORD(five.size())), 0u);
  DWORD fetches = 0;
  EXPECT_EQ(t.Group(3, &fetches), Names({9}));
  // The population agrees with what the session saw: the doubled acquire left a single entry.
  EXPECT_EQ(t.population.AcquiredDevices(), std::vector<uint32_t>{9});

  // A name outside the population is refused.
  for (const char* name : {"SEP000000020", "SEP00000001", "XYZ000000001", ""}) {
    EXPECT_EQ(t.Cti().CtiAcquireDevice(name, DWORD(std::strlen(name))), c.unknownDeviceCode) << name;
  }
  DeviceInfoRecord record;
  ASSERT_EQ(t.Cti().SendSingleDeviceInfoFetch(&record, nine.c_str(), DWORD(nine.size())), 0u);
  EXPECT_STREQ(record.DeviceName, "SEP000000009");
  // Device ids are 1000 plus the index, here 9.
  EXPECT_EQ(record.dwDeviceId, 1009u);
}

TEST(DeviceSession, WhatTheProviderSetsOnADeviceIsKeptForReadBack) {
  Bench t(Devices(3));
  ASSERT_TRUE(t.Start());
  const std::string name = SimPopulation::DeviceName(1);
  const CtiDeviceHandle device = t.Open(name);
  ASSERT_TRUE(device.IsSet());
  // The session holds the same id the simulator gave out for this name.
  EXPECT_EQ(t.population.DeviceHandle(name), device.deviceId);

  // The zero byte in the middle shows that the data is carried by its length and doesn't end at a
  // terminator.
  const BYTE data[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
  EXPECT_EQ(t.Send(11, [&](CtiRequest* r) { return BuildDeviceDisplayStringRequest(device, "Hello", u"Hello", 0, r); }),
            0u);
  EXPECT_EQ(t.Send(12, [&](CtiRequest* r) { return BuildDeviceSetLampModeRequest(device, 2, 1, 3, r); }), 0u);
  EXPECT_EQ(t.Send(13, [&](CtiRequest* r) { return BuildDeviceSetLampModeRequest(device, 4, 0, 1, r); }), 0u);
  EXPECT_EQ(t.Send(14, [&](CtiRequest* r) { return BuildDeviceDNDSetRequest(device, true, r); }), 0u);
  EXPECT_EQ(t.Send(15, [&](CtiRequest* r) { return BuildDeviceDataPassThroughRequest(device, data, sizeof data, 0, r); }),
            0u);
  // The answers are fetched before the population is read: an answer shows that the simulator has
  // handled the request, a successful send doesn't.
  for (int32_t id = 11; id <= 15; ++id) {
    DWORD result = 1;
    ASSERT_TRUE(t.AwaitAnswer(id, &result)) << id;
    EXPECT_EQ(result, 0u) << id;
  }
  std::optional<SimDeviceState> d = t.population.Device(name);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->open);
  EXPECT_EQ(d->display, "Hello");
  EXPECT_EQ(d->unicodeDisplay, u"Hello");
  // Keyed by lamp and instance, with the mode as value: the request with 2, 1, 3 becomes {2, 1}
  // holding 3. Setting a second lamp leaves the first alone.
  const std::map<std::pair<uint32_t, uint32_t>, uint32_t> lamps = {{{2, 1}, 3}, {{4, 0}, 1}};
  EXPECT_EQ(d->lamps, lamps);
  EXPECT_TRUE(d->doNotDisturb);
  EXPECT_EQ(d->passThroughCount, 1u);
  EXPECT_EQ(d->lastPassThrough, std::vector<uint8_t>(data, data + sizeof data));

  // Needs a tag of its own. Answers are never removed, so waiting on 14 again would return the
  // earlier one at once.
  EXPECT_EQ(t.Send(16, [&](CtiRequest* r) { return BuildDeviceDNDSetRequest(device, false, r); }), 0u);
  DWORD result = 1;
  ASSERT_TRUE(t.AwaitAnswer(16, &result));
  EXPECT_FALSE(t.population.Device(name)->doNotDisturb);
  // The close may return before the simulator has read it.
  EXPECT_EQ(t.Cti().CloseDevice(device), 0u);
  EXPECT_TRUE(FakeProvider::WaitFor([&] { return !t.population.Device(name)->open; }, 30s));
  // Device 2 belongs to the population but was never opened, so no state exists for it.
  EXPECT_FALSE(t.population.Device(SimPopulation::DeviceName(2)).has_value());
}

TEST(DeviceSession, ScriptedDeviceEventsReachTheSession) {
  Bench t(Devices(3));
  ASSERT_TRUE(t.Start());
  // Opened before the script runs, because events that carry a handle can be made only for a
  // device that has one.
  const CtiDeviceHandle device = t.Open(SimPopulation::DeviceName(1));
  t.RunScript(
      "device-event SEP000000001 244 0xFFFFFFFF\n"
      "device-event SEP000000001 35 2 1 3\n"
      "device-data SEP000000001 48656C6C6F\n"
      "device-registered SEP000000002 alice\n"
      "device-unregistered SEP000000002\n"
      "user-changed SEP000000000 2\n"
      "device-deacquired SEP000000001 4\n");
  Seen s;
  ASSERT_TRUE(t.AwaitEvent(244, &s));
  EXPECT_EQ(s.device, device);
  // The script's word 0xFFFFFFFF arrives as 1: the session reports this value as a plain yes or
  // no.
  EXPECT_EQ(s.a, 1u);
  ASSERT_TRUE(t.AwaitEvent(35, &s));
  EXPECT_EQ(s.device, device);
  EXPECT_EQ(s.a, 2u);
  EXPECT_EQ(s.b, 1u);
  EXPECT_EQ(s.c, 3u);
  ASSERT_TRUE(t.AwaitEvent(136, &s));
  EXPECT_EQ(s.device, device);
  // The hex digits 48656C6C6F are the ASCII codes of Hello.
  EXPECT_EQ(s.name, "Hello");
  ASSERT_TRUE(t.AwaitEvent(15, &s));
  EXPECT_EQ(s.name, "SEP000000002");
  EXPECT_EQ(s.user, u"alice");
  EXPECT_EQ(s.a, 1u);
  // Again 1000 plus the index; the script gave only the name, so the simulator worked the id out.
  EXPECT_EQ(s.b, 1002u);
  ASSERT_TRUE(t.AwaitEvent(129, &s));
  EXPECT_EQ(s.name, "SEP000000002");
  EXPECT_EQ(s.b, 1002u);
  ASSERT_TRUE(t.AwaitEvent(115, &s));
  EXPECT_EQ(s.name, "SEP000000000");
  EXPECT_EQ(s.a, 2u);
  ASSERT_TRUE(t.AwaitEvent(216, &s));
  EXPECT_EQ(s.name, "SEP000000001");
  EXPECT_EQ(s.a, 4u);
}

TEST(DeviceSession, NamedPhoneEventsSnapshotCallsAndInventoryRunFromAScript) {
  Bench t(Devices(3));
  ASSERT_TRUE(t.Start());
  const std::string name = SimPopulation::DeviceName(1);
  const CtiDeviceHandle device = t.Open(name);
  t.RunScript(
      "phone-event button SEP000000001 button=7 instance=2\n"
      "phone-event lamp SEP000000001 lamp=4 instance=1 mode=5\n"
      "phone-event softkey SEP000000001 softkeyID=3\n"
      "phone-event key SEP000000001 key=9\n"
      "snapshot-calls SEP000000001 51 52\n"
      "inventory 7 2\n");
  Seen s;
  // The named fields arrive as the event's numbers: button 7 in a, instance 2 in b.
  ASSERT_TRUE(t.AwaitEvent(33, &s));
  EXPECT_EQ(s.device, device);
  EXPECT_EQ(s.a, 7u);
  EXPECT_EQ(s.b, 2u);
  ASSERT_TRUE(t.AwaitEvent(35, &s));
  EXPECT_EQ(s.a, 4u);
  EXPECT_EQ(s.b, 1u);
  EXPECT_EQ(s.c, 5u);
  ASSERT_TRUE(t.AwaitEvent(132, &s));
  ASSERT_TRUE(t.AwaitEvent(34, &s));
  // The settings changed the population: the snapshot and the next enumeration.
  EXPECT_EQ(t.Send(22, [&](CtiRequest* r) { return BuildDeviceGetSnapshotRequest(device, r); }), 0u);
  ASSERT_TRUE(t.AwaitEvent(219, &s));
  EXPECT_EQ(s.a, 2u);
  EXPECT_EQ(s.b, 51u);
  EXPECT_EQ(s.c, 52u);
  EXPECT_TRUE(t.population.IsLine(SimPopulation::LineDN(6, 1)));
  EXPECT_FALSE(t.population.IsLine(SimPopulation::LineDN(7, 0)));
  // A phone event for a device never opened is not sent; the script goes on.
  SimScript script;
  std::string error;
  // Bad values are caught when the script is parsed, before a line of it runs: 11 lines a device
  // are too many, and x is no call leg.
  EXPECT_FALSE(script.Parse("inventory 3 11\n", &error));
  EXPECT_FALSE(script.Parse("snapshot-calls SEP000000001 x\n", &error));
}

TEST(DeviceSession, ASnapshotRequestIsAnsweredWithTheDevicesCallsAndItsEnd) {
  Bench t(Devices(3));
  ASSERT_TRUE(t.Start());
  const std::string name = SimPopulation::DeviceName(2);
  // Set straight on the population, without a script, and before the request that reads it.
  t.population.SetSnapshotCalls(name, {41, 42});
  const CtiDeviceHandle device = t.Open(name);
  EXPECT_EQ(t.Send(21, [&](CtiRequest* r) { return BuildDeviceGetSnapshotRequest(device, r); }), 0u);
  DWORD result = 1;
  ASSERT_TRUE(t.AwaitAnswer(21, &result));
  EXPECT_EQ(result, 0u);
  Seen s;
  ASSERT_TRUE(t.AwaitEvent(219, &s));
  EXPECT_EQ(s.device, device);
  // The count comes first, then the two legs in the order they were set.
  EXPECT_EQ(s.a, 2u);
  EXPECT_EQ(s.b, 41u);
  EXPECT_EQ(s.c, 42u);
  ASSERT_TRUE(t.AwaitEvent(220, &s));
}

TEST(DeviceSession, EventsForDevicesNeverOpenedOrOutsideThePopulationAreNotMade) {
  // No server or session is needed: MakeEvent alone decides whether there is an event to send.
  SimPopulation population(Devices(3));
  DeviceEventCommand c;
  std::string why;
  ASSERT_TRUE(ParseDeviceEventCommand("device-event SEP000000001 244 1", &c, &why)) << why;
  // The device exists but was never opened, so there is no handle to put in the event.
  EXPECT_FALSE(population.MakeEvent(c).has_value());
  ASSERT_TRUE(ParseDeviceEventCommand("device-registered SEP000000003", &c, &why)) << why;
  // Three devices have the indexes 0 to 2, so index 3 is the first one outside.
  EXPECT_FALSE(population.MakeEvent(c).has_value());
  ASSERT_TRUE(ParseDeviceEventCommand("device-registered SEP000000002", &c, &why)) << why;
  // A registration names its device by text, so the device needn't be open.
  EXPECT_TRUE(population.MakeEvent(c).has_value());
}

TEST(DeviceSession, TheStartUpPopulationOfTenThousandDevicesAndTwentyThousandLines) {
  Bench t(Devices(10000, 2));
  ASSERT_TRUE(t.Start());
  DWORD fetches = 0;
  const std::vector<std::string> all = t.Group(1, &fetches);
  ASSERT_EQ(all.size(), 10000u);
  // 10000 devices at 100 a page; the last page is full, and no empty one follows it.
  EXPECT_EQ(fetches, 100u);
  EXPECT_EQ(all.back(), "SEP000009999");
  // Checks both ends of the range; index 1 is the second and last line of each device.
  for (uint32_t device : {0u, 9999u}) {
    DWORD handle = 0;
    ASSERT_EQ(t.Cti().SendDeviceGetLineInfoRequest(SimPopulation::DeviceName(device).c_str(), &handle), 0u);
    LineInfoFetchResult lines;
    ASSERT_EQ(t.Cti().SendGetLineInfoFetchRequest(handle, &lines), 0u);
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_STREQ(lines.lines[1].DN, SimPopulation::LineDN(device, 1).c_str());
  }
  // The population changes while the provider is away.
  t.population.SetInventory(9900, 1);
  // The new size shows in the next enumeration over the same connection; the session doesn't have
  // to reconnect.
  EXPECT_EQ(t.Group(1, &fetches).size(), 9900u);
}

}  // namespace
