#pragma once
// A stream's tie to the SRTP library: its 40-byte key record, and the SRTP
// session built from it when the stream starts.
//
// A session is kept across a stop and start while the key record stays the
// same, so a restarted stream goes on with its rollover counter and replay
// window and never encrypts two packets with one keystream. A new key record
// takes effect at the next start. A record that asks for SRTP with key or
// salt lengths the policy cannot use (16 and 14) is refused: the stream then
// does not start rather than carry clear audio.
#include <cstddef>
#include <cstdint>

#include "rovido/base/Export.h"
#include "rovido/records/MediaParams.h"
#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/SrtpMasterKey.h"

namespace RTP {

class ROVIDO_API clRtpCrypto {
 public:
  clRtpCrypto();
  clRtpCrypto(const clRtpCrypto&) = delete;
  clRtpCrypto& operator=(const clRtpCrypto&) = delete;
  virtual ~clRtpCrypto();

  bool Wanted() const { return m_info.dwAlgId != 0; }
  // The key record; a new one is used from the next session creation on.
  const sRTPInfo2& Info() const { return m_info; }
  sRTPInfo2* InfoPtr() { return &m_info; }
  void SetInfo(const sRTPInfo2& info);

  // Builds the session when the record asks for SRTP and none is in force
  // (or the one in force was made from another record). libraryReady tells
  // whether the SRTP library was initialised. 0 on success or when no SRTP is
  // wanted; otherwise the SRTP status (err_status_bad_param for unusable
  // lengths, err_status_init_fail when the library is not ready).
  int CreateSrtpSession(int direction, bool libraryReady = true);
  // Protects the packet in place: false (and the packet must not be sent)
  // when it could not be protected. capacity bounds the growth.
  bool Protect(uint8_t* packet, uint32_t* length, uint32_t capacity);
  // Unprotects in place: false when the packet is to be dropped.
  bool Unprotect(uint8_t* packet, uint32_t* length, uint32_t capacity);
  // Asks the cache for what the next protect or unprotect reads, as the last
  // one found it: the session's state is spread over several allocations,
  // each a cold miss the packet would otherwise wait for one after another.
  void Prefetch() const;
  // Stops using the session. It is kept for the next start under the same key.
  void CloseSrtpSession();
  bool Created() const { return m_created; }
  bool HasSession() const { return m_session != nullptr; }
  // Bytes from the object's start that hold what a protect or unprotect reads
  // of it (the timer's look-ahead asks the cache for them).
  size_t HotBytes() const {
    return static_cast<size_t>(reinterpret_cast<const char*>(m_hot + kHotLines) - reinterpret_cast<const char*>(this));
  }

 private:
  void Release();

  // What each protect or unprotect reads first, together: the key record's
  // algorithm, the session and the spans Prefetch walks.
  sRTPInfo2 m_info{};
  srtp_t m_session = nullptr;
  bool m_created = false;
  // The cache lines the last noting found the session's state in, each once.
  uint16_t m_hotCount = 0;
  uint16_t m_callsSinceNoted = 0;
  static constexpr unsigned kHotLines = 24;
  uintptr_t m_hot[kHotLines] = {};

  SrtpMasterKey m_key;
  sRTPInfo2 m_sessionInfo{};  // the record the session was made from
  int m_sessionDirection = 0;
  srtp_policy m_policy{};
  // Notes the lines a protect or unprotect reads, for Prefetch: after the
  // session's first call and then every kNoteEvery calls (the session's
  // streams change only in its calls, and seldom after its first packet; a
  // line noted before a change is a harmless prefetch).
  static constexpr uint16_t kNoteEvery = 256;
  void NoteHotState();
};

}  // namespace RTP
