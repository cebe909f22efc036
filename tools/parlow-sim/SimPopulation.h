#pragma once
// A configurable population of devices, lines and park numbers that the
// simulator enumerates, and plain success answers to the device, line and
// call requests, so that tests and people can watch real traffic.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace parlowsim {

struct PopulationConfig {
  uint32_t devices = 0;
  uint32_t linesPerDevice = 0;
  uint32_t parkNumbers = 0;
  // Records per fetch answer; the client asks for 100, a server may send more.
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
};

class SimPopulation {
 public:
  explicit SimPopulation(const PopulationConfig& config) : m_config(config) {}

  // The request handler of ParlowSimServer::SetRequestHandler.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  static std::string DeviceName(uint32_t index);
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
  };
  Enumeration* Find(uint32_t handle);
  std::vector<uint8_t> DeviceBatch(uint32_t seq, Enumeration& e);
  std::vector<uint8_t> LineBatch(uint32_t seq, Enumeration& e);
  std::vector<uint8_t> ParkBatch(uint32_t seq, Enumeration& e, uint32_t count);

  PopulationConfig m_config;
  std::mutex m_mutex;
  std::vector<Enumeration> m_open;
  uint32_t m_nextHandle = 1;
  uint32_t m_nextObject = 1;
};

}  // namespace parlowsim
