#include "rovido/srtp/SrtpMasterKey.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"

SrtpMasterKey::~SrtpMasterKey() { Clear(); }

void SrtpMasterKey::Clear() {
  halvo::SecureWipe(material_, sizeof material_);
  set_ = false;
}

err_status_t SrtpMasterKey::Set(uint16_t key_len, const uint8_t* key, uint16_t salt_len, const uint8_t* salt) {
  Clear();
  if (key_len != kKeyLength || salt_len != kSaltLength || !key || !salt) return err_status_bad_param;
  std::memcpy(material_, key, kKeyLength);
  std::memcpy(material_ + kKeyLength, salt, kSaltLength);
  set_ = true;
  return err_status_ok;
}

srtp_policy SrtpMasterKey::Policy(bool sending) {
  srtp_policy policy = {};
  policy.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
  policy.ssrc.value = kSrtpTemplateSsrc;
  crypto_policy_set_rtp_default(&policy.rtp);
  crypto_policy_set_rtp_default(&policy.rtcp);
  policy.key = set_ ? material_ : nullptr;
  policy.window_size = 0;
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  return policy;
}
