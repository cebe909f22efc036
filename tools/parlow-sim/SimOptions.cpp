#include "tools/parlow-sim/SimOptions.h"

#include <cstdlib>

#include "tools/parlow-sim/ParlowSimServer.h"

namespace parlowsim {

namespace {
uint32_t Count(const char* text) { return uint32_t(std::strtoul(text ? text : "0", nullptr, 0)); }
}  // namespace

bool SimExtras::ParseOption(const std::string& a, const std::function<const char*()>& next) {
  if (a == "--devices") {
    m_config.devices = Count(next());
  } else if (a == "--lines-per-device") {
    m_config.linesPerDevice = Count(next());
  } else if (a == "--park-numbers") {
    m_config.parkNumbers = Count(next());
  } else if (a == "--device-batch") {
    m_config.deviceBatch = Count(next());
  } else if (a == "--line-batch") {
    m_config.lineBatch = Count(next());
  } else if (a == "--more-forever") {
    m_config.moreForever = true;
  } else if (a == "--records-forever") {
    m_config.recordsForever = true;
  } else if (a == "--script") {
    m_scriptPath = next();
    return true;
  } else {
    return false;
  }
  m_population = true;
  return true;
}

const char* SimExtras::Usage() {
  return "  --devices N            enumerate N devices (SEP000000000, ...)\n"
         "  --lines-per-device N   lines of each device\n"
         "  --park-numbers N       call park numbers\n"
         "  --device-batch N       devices per fetch answer (100)\n"
         "  --line-batch N         lines per fetch answer (100; more than 100 is allowed)\n"
         "  --more-forever         every fetch answers \"more\" with no records\n"
         "  --records-forever      every fetch answers \"more\" with a full batch, without end\n"
         "  --script F             send the events of script F (see SimScript.h)\n";
}

bool SimExtras::Start(ParlowSimServer& server, std::string* error) {
  if (m_population) {
    m_handler = std::make_unique<SimPopulation>(m_config);
    SimPopulation* handler = m_handler.get();
    server.SetRequestHandler([handler](const auto& m, auto* out) { return handler->Handle(m, out); });
  }
  if (!m_scriptPath.empty()) {
    if (!m_script.LoadFile(m_scriptPath, error)) return false;
    m_thread = std::thread([this, &server] { m_script.Run(server, m_stop); });
  }
  return true;
}

void SimExtras::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace parlowsim
