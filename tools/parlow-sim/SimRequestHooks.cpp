// The simulator's hooks for requests beyond the session's own and for closed
// connections, and the raw request frames it keeps for tests.
#include "tools/parlow-sim/ParlowSimServer.h"

namespace parlowsim {

void ParlowSimServer::SetRequestHandler(RequestHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requestHandler = std::move(handler);
}

void ParlowSimServer::SetConnectionClosedHandler(ConnectionClosedHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closedHandler = std::move(handler);
}

std::vector<std::vector<uint8_t>> ParlowSimServer::RawFrames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rawFrames;
}

size_t ParlowSimServer::RawFrameCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rawFrames.size();
}

}  // namespace parlowsim
