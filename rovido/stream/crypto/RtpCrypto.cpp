/*
 * Encrypts and decrypts RTP packets in place through libsrtp, with one session for one direction.
 * SetInfo only stores the key settings; CreateSrtpSession builds the session from them, and until
 * then Protect and Unprotect refuse packets if protection is wanted. Each successful call may also
 * note the cache lines the session uses, which Prefetch asks for ahead of the next packet.
 */
#include "rovido/stream/crypto/RtpCrypto.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "rovido/base/CacheLines.h"
#include "rovido/base/trace/Trace.h"

namespace RTP {
namespace {
// Room the authentication tag needs after a packet (10 bytes for the default policy).
constexpr uint32_t kTrailerRoom = 16;
}  // namespace

clRtpCrypto::clRtpCrypto() = default;

// Release also runs while a session is being rebuilt and the settings are still needed, so m_info
// is wiped only here.
clRtpCrypto::~clRtpCrypto() {
  Release();
  halvo::SecureWipe(&m_info, sizeof m_info);
}

void clRtpCrypto::SetInfo(const sRTPInfo2& info) {
  std::memcpy(&m_info, &info, sizeof m_info);
}

void clRtpCrypto::Release() {
  if (m_session != nullptr) {
    const err_status_t status = srtp_dealloc(m_session);
    cltrace(RTP_TRACE_INFO, "Closed SRTP session %p (%d)", static_cast<void*>(this), static_cast<int>(status));
  }
  m_session = nullptr;
  m_created = false;
  // The noted addresses lie in the session just freed; Prefetch must find none.
  m_hotCount = 0;
  m_callsSinceNoted = 0;
  m_key.Clear();
  halvo::SecureWipe(&m_sessionInfo, sizeof m_sessionInfo);
  std::memset(&m_policy, 0, sizeof m_policy);
}

int clRtpCrypto::CreateSrtpSession(int direction, bool libraryReady) {
  if (!Wanted()) {
    Release();
    return 0;
  }
  // A fresh session would start its rollover count at 0. Once the sequence number has wrapped from
  // 65535 to 0 the far end counts 1, and authentication would fail.
  if (m_session != nullptr && direction == m_sessionDirection &&
      std::memcmp(&m_sessionInfo, &m_info, sizeof m_info) == 0) {
    m_created = true;  // the same key: go on where the session left off
    return 0;
  }
  // From here on a failure leaves no session, so packets are refused rather than passed in the
  // clear.
  Release();
  if (!libraryReady) {
    clerror("SRTP ERROR %d : Unable to create SRTP session", static_cast<int>(err_status_init_fail));
    return err_status_init_fail;
  }
  if (m_info.wKeyLength != SrtpMasterKey::kKeyLength || m_info.wSaltLength != SrtpMasterKey::kSaltLength) {
    clerror("SRTP ERROR %d : Unable to create SRTP session (key length %u, salt length %u; 16 and 14 needed)",
            static_cast<int>(err_status_bad_param), m_info.wKeyLength, m_info.wSaltLength);
    return err_status_bad_param;
  }
  m_key.Set(m_info.wKeyLength, m_info.key, m_info.wSaltLength, m_info.salt);
  m_policy = m_key.Policy(direction == 2);
  cltrace(RTP_TRACE_DEBUG, "sRTPPolicy Set Successfully");
  srtp_t session = nullptr;
  const err_status_t status = srtp_create(&session, &m_policy);
  if (status != err_status_ok) {
    clerror("SRTP ERROR %d : Unable to create SRTP session", static_cast<int>(status));
    Release();
    return status;
  }
  m_session = session;
  m_sessionDirection = direction;
  // SetInfo may change m_info while the session runs; this copy tells the next call what the
  // session was built with.
  std::memcpy(&m_sessionInfo, &m_info, sizeof m_info);
  m_created = true;
  cltrace(RTP_TRACE_INFO, "Created SRTP session %p", static_cast<void*>(this));
  return 0;
}

// A 172-byte packet needs a capacity of at least 188. On failure *length keeps its old value.
bool clRtpCrypto::Protect(uint8_t* packet, uint32_t* length, uint32_t capacity) {
  if (!m_created || m_session == nullptr) return !Wanted();
  // The tag is written after the packet: there must be room for it.
  if (*length + kTrailerRoom > capacity) return false;
  int n = static_cast<int>(*length);
  const err_status_t status = srtp_protect(m_session, packet, &n);
  if (status != err_status_ok) {
    cltrace(RTP_TRACE_WARNING, "SRTP ERROR %d : Failed to apply SRTP to the RTP packet!!!", static_cast<int>(status));
    return false;
  }
  *length = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  NoteHotState();
  return true;
}

// The length shrinks by the tag: 182 bytes with a 10-byte tag become 172.
bool clRtpCrypto::Unprotect(uint8_t* packet, uint32_t* length, uint32_t capacity) {
  if (!m_created || m_session == nullptr) return !Wanted();
  int n = static_cast<int>(*length);
  const err_status_t status = srtp_unprotect(m_session, packet, &n);
  if (status != err_status_ok) {
    cltrace(RTP_TRACE_DEBUG, "Failed to Decrypt the packet. srtp_unprotect() returned %d", static_cast<int>(status));
    return false;
  }
  *length = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  NoteHotState();
  return true;
}

void clRtpCrypto::NoteHotState() {
  // An empty list is filled at the first successful call; after that only every kNoteEvery-th call
  // reads the spans again.
  if (m_hotCount != 0 && ++m_callsSinceNoted < kNoteEvery) return;
  m_callsSinceNoted = 0;
  // Right after the call that read them these are all in the cache: cheap.
  constexpr int kSpans = 12;
  srtp_hot_span spans[kSpans];
  const int n = srtp_hot_spans(m_session, spans, kSpans);
  unsigned count = 0;
  for (int i = 0; i < n; ++i)
    count = Internal::AddCacheLines(reinterpret_cast<uintptr_t>(spans[i].at), spans[i].bytes, m_hot, count, kHotLines);
  m_hotCount = static_cast<uint16_t>(count);
}

void clRtpCrypto::Prefetch() const {
  for (int i = 0; i < m_hotCount; ++i) __builtin_prefetch(reinterpret_cast<const void*>(m_hot[i]));
}

// Keeps the session and its key, so CreateSrtpSession can resume them if direction and settings
// are unchanged.
void clRtpCrypto::CloseSrtpSession() { m_created = false; }

}  // namespace RTP
