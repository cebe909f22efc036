#pragma once
// A configurable population of devices, lines and park numbers that the
// simulator enumerates, and plain success answers to the device, line and
// call requests, so that tests and people can watch real traffic.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/parlow-sim/DeviceEventCommand.h"

namespace parlowsim {

struct PopulationConfig {
  uint32_t devices = 0;
  uint32_t linesPerDevice = 0;
  uint32_t parkNumbers = 0;
  // The devices (by index) the application acquired: what an enumeration
  // of device group 3 lists. Group 1 lists every device; other groups none.
  std::vector<uint32_t> acquiredDevices;
  // Devices (by index) that register while the device list is fetched: one
  // registration event follows each device fetch answer, in this order.
  std::vector<uint32_t> registerDuringFetch;
  // Devices (by index) that are CTI ports (device type 72) and CTI route
  // points (73); the others are phones (7).
  std::vector<uint32_t> ctiPorts;
  std::vector<uint32_t> routePoints;
  // Devices (by index) whose lines are intercom lines.
  std::vector<uint32_t> intercomDevices;
  // Records per fetch answer; the client asks for 100, a server may send more.
  // A device the provider opens is reported in service at once (locale 0,
  // encoding 1), as a registered phone is; otherwise a script or a person
  // reports it (device-event NAME 112 0 1 0 0 0 0).
  bool devicesInService = false;
  uint32_t deviceBatch = 100;
  uint32_t lineBatch = 100;
  // Fault: every fetch answers "more" with no records.
  bool moreForever = false;
  // Fault: every fetch answers "more" with a full batch of records, without end.
  bool recordsForever = false;
  // Answer every other request N with a plain success response N + 1.
  bool answerEverything = true;
  // Fault: answer this request number with a FailureResponse of this code
  // and text.
  uint32_t failPdu = 0xFFFFFFFF;
  uint32_t failCode = 0x8CCC0002;
  std::string failText = "Request refused by the simulator";
  // The refusal of an acquire, de-acquire or single device request that
  // names no device of the population.
  uint32_t unknownDeviceCode = 0x8CCC0005;
};

// What the provider last set on one opened device, kept so that a test can
// read it back.
struct SimDeviceState {
  std::string name;
  bool open = false;
  uint32_t opens = 0;
  std::string display;
  std::u16string unicodeDisplay;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> lamps;  // {lamp, instance} -> mode
  bool doNotDisturb = false;
  uint32_t passThroughCount = 0;
  std::vector<uint8_t> lastPassThrough;
};

class SimPopulation {
 public:
  explicit SimPopulation(const PopulationConfig& config) : m_config(config) {}

  // The devices and lines enumerations opened from now on list (a server
  // whose inventory changed while the provider was away).
  void SetInventory(uint32_t devices, uint32_t linesPerDevice);
  // The park numbers enumerations opened from now on list.
  void SetParkNumbers(uint32_t parkNumbers);
  // IsLineDN of the inventory as it is now.
  bool IsLine(const std::string& number) const;
  // The state of the device of that name, or none when it was never opened.
  std::optional<SimDeviceState> Device(const std::string& name) const;
  // The device handle's second word the server gave the device's last open
  // (0 when never opened); events about the device carry it.
  uint32_t DeviceHandle(const std::string& name) const;
  // The message a device command sends: device-event for an opened device,
  // the provider events for a device of the population; none otherwise.
  std::optional<std::vector<uint8_t>> MakeEvent(const DeviceEventCommand& command) const;
  // Carries out a setting (snapshot-calls, inventory); false for an event.
  bool Apply(const DeviceEventCommand& command);
  // The call legs (of server 1) the device's next snapshot reports.
  void SetSnapshotCalls(const std::string& name, std::vector<uint32_t> callLegs);
  // The devices acquired now (acquire and de-acquire requests change them).
  std::vector<uint32_t> AcquiredDevices() const;

  // The request handler of ParlowSimServer::SetRequestHandler.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  static std::string DeviceName(uint32_t index);
  static constexpr uint32_t kPhoneType = 7, kCtiPortType = 72, kRoutePointType = 73;
  // The device type its records give the device.
  uint32_t DeviceType(uint32_t index) const;
  // The index of a device named DeviceName(index) of the configuration.
  static bool DeviceIndex(const PopulationConfig& config, const std::string& name, uint32_t* index);
  static std::string LineDN(uint32_t device, uint32_t line);
  static std::string ParkDN(uint32_t index);
  // Whether the number is LineDN(d, l) of a device and line the
  // configuration enumerates (numbers written without leading zeros).
  static bool IsLineDN(const PopulationConfig& config, const std::string& number);

 private:
  struct Enumeration {
    uint32_t handle;
    uint32_t kind;    // 0 devices, 1 lines, 2 park numbers
    uint32_t device;  // lines: the device index
    uint32_t next;    // next record
    uint32_t group;   // devices: the group asked for
  };
  Enumeration* Find(uint32_t handle);
  uint32_t GroupSize(uint32_t group) const;
  uint32_t GroupMember(uint32_t group, uint32_t position) const;
  // Keeps what a device request sets; the plain success answers it after.
  void RecordDeviceRequest(uint32_t pdu, const std::vector<uint8_t>& m);
  std::vector<uint8_t> RegisteredEvent(uint32_t index, const std::string& user) const;
  // The snapshot request's response, the device's calls and the end.
  void SnapshotAnswer(uint32_t seq, const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out);
  // Acquire, de-acquire and single device requests; false for others.
  bool HandleAcquisition(uint32_t pdu, uint32_t seq, const std::vector<uint8_t>& m,
                         std::vector<std::vector<uint8_t>>* out);
  std::vector<uint8_t> DeviceBatch(uint32_t seq, Enumeration& e);
  std::vector<uint8_t> LineBatch(uint32_t seq, Enumeration& e);
  std::vector<uint8_t> ParkBatch(uint32_t seq, Enumeration& e, uint32_t count);

  PopulationConfig m_config;
  mutable std::mutex m_mutex;
  std::vector<Enumeration> m_open;
  uint32_t m_nextHandle = 1;
  uint32_t m_nextObject = 1;
  std::map<uint32_t, SimDeviceState> m_devices;  // by the handle's second word
  std::map<std::string, uint32_t> m_deviceHandles;  // name -> last open's handle
  std::map<std::string, std::vector<uint32_t>> m_snapshotCalls;
  size_t m_registeredDuringFetch = 0;
};

}  // namespace parlowsim
