#include "tools/parlow-sim/switch/WireMessage.h"

#include <cstring>

namespace parlowsim {

namespace {

// Zeroed buffers of the message size this thread built messages in and let go.
std::vector<std::unique_ptr<uint8_t[]>>& SpareBuffers() {
  thread_local std::vector<std::unique_ptr<uint8_t[]>> spare;
  return spare;
}

std::unique_ptr<uint8_t[]> TakeZeroedBuffer() {
  auto& spare = SpareBuffers();
  if (spare.empty()) return std::make_unique<uint8_t[]>(JYR_MESSAGE_BUFFER_SIZE);  // value-initialised: zeroed
  std::unique_ptr<uint8_t[]> buffer = std::move(spare.back());
  spare.pop_back();
  return buffer;
}

}  // namespace

WireMessage::WireMessage(uint32_t pdu, size_t fixedEnd)
    : m_buffer(TakeZeroedBuffer()),
      m_out(m_buffer.get(), JYR_MESSAGE_BUFFER_SIZE),
      m_header(pdu, static_cast<DWORD>(fixedEnd - JYR_HEADER_SIZE)),
      m_fixedEnd(fixedEnd) {
  jyrPutHeader(m_header, m_out);
  m_out.SetNext(fixedEnd);
}

WireMessage::~WireMessage() {
  if (!m_buffer) return;  // moved from
  const size_t written = std::min(std::max(m_dirtyEnd, m_out.Next()), JYR_MESSAGE_BUFFER_SIZE);
  std::memset(m_buffer.get(), 0, written);
  SpareBuffers().push_back(std::move(m_buffer));
}

std::vector<uint8_t> WireMessage::Finish() {
  // What the switch sends is bounded well below the buffer: a message always fits.
  jyrFinishMessage(m_header, m_out, m_fixedEnd);
  return std::vector<uint8_t>(m_buffer.get(), m_buffer.get() + m_out.Next());
}

}  // namespace parlowsim
