#pragma once
// The simulated switch's monitoring and recording sessions and its built-in
// bridge. A monitoring session is asked for on the monitoring line and names
// the monitored line by number and its call leg by id: the switch answers
// with a new call of its own on the monitoring line (origin monitoring,
// connected, with the global call handle the request carries) and tells the
// monitored call that monitoring started. The session ends when the
// monitoring line drops its call or the switch ends it (EndMonitoring): the
// monitored call hears that monitoring ended, the monitoring call goes idle.
// Recording starts and stops on a connected call, refused when it is
// already (or not) recording; the bridge answers and reports its start and
// end on the call.
//
// Use: in front of SimSwitch (it serves the drop and close of its own
// session calls), with the SimSwitch it asks for the lines and legs.
// Thread-safe; it never calls the SimSwitch with its own lock held.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace parlowsim {

class ParlowSimServer;
class SimSwitch;

class MonitoringSwitch {
 public:
  struct Session {
    uint32_t monitoringLine = 0;
    uint32_t monitoringLeg = 0;
    uint32_t globalId = 0;
    uint32_t monitoredLine = 0;
    uint32_t monitoredLeg = 0;
    uint32_t mode = 0;
    uint32_t tone = 0;
    uint32_t monitoringConnection = 0;
    uint32_t monitoredConnection = 0;
  };

  // server: where events for a line opened on another connection than the
  // request's go (null: with the replies).
  MonitoringSwitch(const SimSwitch* lines, ParlowSimServer* server) : m_lines(lines), m_server(server) {}

  // True when the request was answered here.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  // The switch ends the session of the monitoring call leg; false when no
  // session has that leg (or there is no server to tell).
  bool EndMonitoring(uint32_t monitoringLeg);

  std::vector<Session> Sessions() const;
  bool IsRecording(uint32_t legId) const;

 private:
  bool StartMonitoring(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);
  // The events that end a session, without the response: the first for
  // the monitored line, the others for the monitoring line.
  static std::vector<std::vector<uint8_t>> EndEvents(const Session& session);
  // To the replies, or through the server when the line's connection is
  // another than the request's.
  void Deliver(uint32_t connection, uint32_t current, std::vector<uint8_t> event,
               std::vector<std::vector<uint8_t>>* replies);

  const SimSwitch* const m_lines;
  ParlowSimServer* const m_server;
  mutable std::mutex m_mutex;
  uint32_t m_nextLeg = 0x300000;
  std::vector<Session> m_sessions;
  std::vector<uint32_t> m_recording;  // leg ids
};

}  // namespace parlowsim
