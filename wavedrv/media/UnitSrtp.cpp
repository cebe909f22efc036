/*
 * Keeps one SRTP session for a unit's stream. Create checks the start block's keys, initialises
 * the library if need be, and builds the session from the policy that RTP and RTCP share here;
 * Protect and Unprotect work on that session until Release ends it. Without a session both refuse
 * every packet.
 */
#include "wavedrv/media/UnitSrtp.h"

#include <cstring>
#include <mutex>

#include "platform/memory/SecureWipe.h"

namespace halvo::wavedrv {

namespace {

// The library is initialised once per process, by the first stream that needs it.
err_status_t EnsureSrtpInitialised() {
  // Units may start streams at the same time, so the lock lets one caller run srtp_init while the
  // others wait. A failure leaves the flag false, and the next start tries again.
  static std::mutex lock;
  static bool initialised = false;
  std::lock_guard guard(lock);
  if (initialised) return err_status_ok;
  const err_status_t status = srtp_init();
  if (status == err_status_ok) initialised = true;
  return status;
}

}  // namespace

void DriverRtpPolicy(crypto_policy* policy) {
  crypto_policy_set_rtp_default(policy);
  policy->auth_tag_len = kDriverTagLength;
}

NTSTATUS CheckStartKeys(const UdpAddr& block, bool* wantsSrtp) {
  const bool keys = block.keyLength + block.saltLength > 0;
  *wantsSrtp = keys || block.srtpAlgorithm != 0;
  if (!*wantsSrtp) return STATUS_SUCCESS;
  // An algorithm without keys, keys without an algorithm, or keys shorter
  // than the policy reads would protect with bytes nobody gave.
  if (block.srtpAlgorithm == 0 || !keys) return STATUS_INVALID_PARAMETER;
  if (block.keyLength != kMasterKeyLength || block.saltLength < kMasterSaltLength || block.saltLength > 16)
    return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS UnitSrtp::Create(const UdpAddr& block, bool sendUnit) {
  Release();
  bool wanted = false;
  // Success can mean no session: a block that asks for no SRTP ends here, and Active then tells
  // the two apart. The earlier session is gone by now even when the check fails.
  if (const NTSTATUS status = CheckStartKeys(block, &wanted); !NT_SUCCESS(status) || !wanted) return status;
  if (EnsureSrtpInitialised() != err_status_ok) return STATUS_UNSUCCESSFUL;
  // The library reads key and salt as one 30-byte string, 16 bytes of key and then 14 of salt.
  std::memcpy(keySalt_, block.key, kMasterKeyLength);
  std::memcpy(keySalt_ + kMasterKeyLength, block.salt, kMasterSaltLength);
  srtp_policy policy{};
  DriverRtpPolicy(&policy.rtp);
  DriverRtpPolicy(&policy.rtcp);
  policy.ssrc.type = sendUnit ? ssrc_any_outbound : ssrc_any_inbound;
  policy.ssrc.value = kSrtpTemplateSsrc;
  policy.key = keySalt_;
  policy.window_size = 0;  // 128 packets
  srtp_t session = nullptr;
  const err_status_t status = srtp_create(&session, &policy);
  SecureWipe(keySalt_, sizeof keySalt_);  // the session holds derived keys only
  if (status != err_status_ok) return STATUS_UNSUCCESSFUL;
  session_ = session;
  return STATUS_SUCCESS;
}

void UnitSrtp::Release() {
  if (session_ != nullptr) srtp_dealloc(session_);
  session_ = nullptr;
  SecureWipe(keySalt_, sizeof keySalt_);
}

// The library appends the tag in place, so the buffer needs 4 free bytes past *length, which grows
// by as much.
bool UnitSrtp::Protect(uint8_t* packet, int* length) {
  return session_ != nullptr && srtp_protect(session_, packet, length) == err_status_ok;
}

bool UnitSrtp::Unprotect(uint8_t* packet, int* length, err_status_t* status) {
  const err_status_t result = session_ != nullptr ? srtp_unprotect(session_, packet, length) : err_status_no_ctx;
  if (status != nullptr) *status = result;
  return result == err_status_ok;
}

}  // namespace halvo::wavedrv
