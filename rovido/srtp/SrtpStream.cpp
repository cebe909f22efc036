// Streams of a session: allocation from a policy, key derivation, cloning from
// the template, lookup by SSRC and release.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/memory/SecureWipe.h"
#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/crypto/AesIcm.h"
#include "rovido/srtp/crypto/Hmac.h"
#include "rovido/srtp/kernel/Alloc.h"
#include "rovido/srtp/kernel/CryptoKernel.h"

namespace {
constexpr uint32_t kDefaultWindow = 128;
constexpr uint32_t kMinWindow = 64;
constexpr uint32_t kMaxWindow = 32767;
constexpr int kMinDerivationKey = 30;
constexpr int kMaxDerivedKey = 64;  // the working buffer of the key derivation
constexpr int kSaltLength = 14;

enum kdf_label : uint8_t {
  label_rtp_encryption = 0,
  label_rtp_msg_auth = 1,
  label_rtp_salt = 2,
  label_rtcp_encryption = 3,
  label_rtcp_msg_auth = 4,
  label_rtcp_salt = 5,
};

// Releases what the stream owns: everything but what it shares with `shared` (its template).
void ReleaseStream(srtp_stream* stream, const srtp_stream* shared) {
  const bool clone = shared && shared != stream;
  if (stream->rtp_cipher && !(clone && stream->rtp_cipher == shared->rtp_cipher)) cipher_dealloc(stream->rtp_cipher);
  if (stream->rtp_auth && !(clone && stream->rtp_auth == shared->rtp_auth)) auth_dealloc(stream->rtp_auth);
  if (stream->limit && !(clone && stream->limit == shared->limit)) xfree_wiped(stream->limit, sizeof(key_limit));
  if (stream->rtcp_cipher && !(clone && stream->rtcp_cipher == shared->rtcp_cipher))
    cipher_dealloc(stream->rtcp_cipher);
  if (stream->rtcp_auth && !(clone && stream->rtcp_auth == shared->rtcp_auth)) auth_dealloc(stream->rtcp_auth);
  rdbx_dealloc(&stream->rtp_rdbx);
  xfree_wiped(stream, sizeof *stream);
}

// The session-key part of a cipher's key; the rest is its salt.
int BaseKeyLength(const cipher* c) {
  if (c->type->id == AES_ICM) return c->key_len > 16 && c->key_len < 30 ? 16 : c->key_len - kSaltLength;
  return c->key_len;
}

err_status_t srtp_kdf_generate(cipher* kdf, kdf_label label, uint8_t* key, int length) {
  v128 iv = {};
  iv.v8[7] = label;
  if (err_status_t status = cipher_set_iv(kdf, iv.v8)) return status;
  return cipher_output(kdf, key, length);
}

// Session cipher key (and salt) and authentication key of one of RTP and RTCP.
err_status_t DeriveKeys(cipher* kdf, cipher* c, auth* a, kdf_label keyLabel, kdf_label saltLabel,
                        kdf_label authLabel, uint8_t* buffer) {
  const int base = BaseKeyLength(c);
  const int salt = c->key_len - base;
  if (base < 0 || salt < 0 || c->key_len > kMaxDerivedKey || a->key_len > kMaxDerivedKey) return err_status_init_fail;
  if (srtp_kdf_generate(kdf, keyLabel, buffer, base)) return err_status_init_fail;
  if (salt > 0 && srtp_kdf_generate(kdf, saltLabel, buffer + base, salt)) return err_status_init_fail;
  if (cipher_init(c, buffer, direction_any)) return err_status_init_fail;
  if (srtp_kdf_generate(kdf, authLabel, buffer, a->key_len)) return err_status_init_fail;
  if (auth_init(a, buffer)) return err_status_init_fail;
  return err_status_ok;
}

// RFC 3711 section 4.3 with key derivation rate 0.
err_status_t DeriveStreamKeys(srtp_stream* srtp, const uint8_t* master) {
  const int length = std::max({kMinDerivationKey, srtp->rtp_cipher->key_len, srtp->rtcp_cipher->key_len});
  cipher* kdf = nullptr;
  if (aes_icm_alloc(&kdf, length) != err_status_ok) return err_status_init_fail;
  uint8_t buffer[kMaxDerivedKey];
  err_status_t status = cipher_init(kdf, master, direction_encrypt) ? err_status_init_fail : err_status_ok;
  if (status == err_status_ok)
    status = DeriveKeys(kdf, srtp->rtp_cipher, srtp->rtp_auth, label_rtp_encryption, label_rtp_salt,
                        label_rtp_msg_auth, buffer);
  if (status == err_status_ok)
    status = DeriveKeys(kdf, srtp->rtcp_cipher, srtp->rtcp_auth, label_rtcp_encryption, label_rtcp_salt,
                        label_rtcp_msg_auth, buffer);
  halvo::SecureWipe(buffer, sizeof buffer);
  cipher_dealloc(kdf);
  return status;
}
}  // namespace

err_status_t srtp_stream_alloc(srtp_stream** str_ptr, const srtp_policy* p) {
  // A padding cipher would grow the packet past the room left for the tag.
  if (p->rtp.cipher_type == int32_t(AES_CBC) || p->rtcp.cipher_type == int32_t(AES_CBC)) return err_status_bad_param;
  auto* str = static_cast<srtp_stream*>(xallocate(sizeof(srtp_stream)));
  if (!str) return err_status_alloc_fail;
  std::memset(str, 0, sizeof *str);
  err_status_t status =
      crypto_kernel_alloc_cipher(uint32_t(p->rtp.cipher_type), &str->rtp_cipher, p->rtp.cipher_key_len);
  if (status == err_status_ok)
    status = crypto_kernel_alloc_auth(uint32_t(p->rtp.auth_type), &str->rtp_auth, p->rtp.auth_key_len,
                                      p->rtp.auth_tag_len);
  if (status == err_status_ok) {
    str->limit = static_cast<key_limit*>(xallocate(sizeof(key_limit)));
    if (!str->limit) status = err_status_alloc_fail;
  }
  if (status == err_status_ok)
    status = crypto_kernel_alloc_cipher(uint32_t(p->rtcp.cipher_type), &str->rtcp_cipher, p->rtcp.cipher_key_len);
  if (status == err_status_ok)
    status = crypto_kernel_alloc_auth(uint32_t(p->rtcp.auth_type), &str->rtcp_auth, p->rtcp.auth_key_len,
                                      p->rtcp.auth_tag_len);
  if (status != err_status_ok) {
    ReleaseStream(str, nullptr);
    return status;
  }
  *str_ptr = str;
  return err_status_ok;
}

err_status_t srtp_stream_init(srtp_stream* srtp, const srtp_policy* p) {
  if (p->window_size != 0 && (p->window_size < kMinWindow || p->window_size > kMaxWindow))
    return err_status_bad_param;
  if (err_status_t status = rdbx_init(&srtp->rtp_rdbx, p->window_size ? p->window_size : kDefaultWindow))
    return status;
  key_limit_set(srtp->limit, kKeyLimitMax);
  srtp->ssrc = htonl(p->ssrc.value);
  srtp->rtp_services = p->rtp.sec_serv;
  srtp->rtcp_services = p->rtcp.sec_serv;
  srtp->direction = dir_unknown;
  rdb_init(&srtp->rtcp_rdb);
  if (p->allow_repeat_tx != 0 && p->allow_repeat_tx != 1) {
    rdbx_dealloc(&srtp->rtp_rdbx);
    return err_status_bad_param;
  }
  srtp->allow_repeat_tx = p->allow_repeat_tx;
  if (DeriveStreamKeys(srtp, p->key) != err_status_ok) {
    rdbx_dealloc(&srtp->rtp_rdbx);
    return err_status_init_fail;
  }
  return err_status_ok;
}

err_status_t srtp_stream_clone(const srtp_stream* stream_template, uint32_t ssrc, srtp_stream** str_ptr) {
  auto* str = static_cast<srtp_stream*>(xallocate(sizeof(srtp_stream)));
  if (!str) return err_status_alloc_fail;
  std::memset(str, 0, sizeof *str);
  if (err_status_t status = rdbx_init(&str->rtp_rdbx, rdbx_get_window_size(&stream_template->rtp_rdbx))) {
    xfree(str);
    return status;
  }
  str->rtp_cipher = stream_template->rtp_cipher;
  str->rtp_auth = stream_template->rtp_auth;
  str->rtcp_cipher = stream_template->rtcp_cipher;
  str->rtcp_auth = stream_template->rtcp_auth;
  key_limit_clone(stream_template->limit, &str->limit);
  rdb_init(&str->rtcp_rdb);
  str->ssrc = ssrc;
  str->rtp_services = stream_template->rtp_services;
  str->rtcp_services = stream_template->rtcp_services;
  str->direction = stream_template->direction;
  str->allow_repeat_tx = stream_template->allow_repeat_tx;
  str->next = nullptr;
  *str_ptr = str;
  return err_status_ok;
}

err_status_t srtp_stream_dealloc(srtp_session* session, srtp_stream* stream) {
  ReleaseStream(stream, session ? session->stream_template : nullptr);
  return err_status_ok;
}

struct srtp_stream_index {
  std::unordered_map<uint32_t, srtp_stream*> bySsrc;
};

srtp_stream* srtp_get_stream(srtp_session* srtp, uint32_t ssrc) {
  // The newest stream is the usual one (a media stream's session holds one):
  // found without the index, whose look-up costs two cache misses a packet.
  if (srtp->stream_list && srtp->stream_list->ssrc == ssrc) return srtp->stream_list;
  if (srtp->stream_index) {
    auto found = srtp->stream_index->bySsrc.find(ssrc);
    return found == srtp->stream_index->bySsrc.end() ? nullptr : found->second;
  }
  for (srtp_stream* stream = srtp->stream_list; stream; stream = stream->next)
    if (stream->ssrc == ssrc) return stream;
  return nullptr;
}

bool srtp_add_stream(srtp_session* session, srtp_stream* stream) {
  try {
    if (!session->stream_index) session->stream_index = new srtp_stream_index;
    // The newest stream of an SSRC is the one found, as at the head of the list.
    session->stream_index->bySsrc[stream->ssrc] = stream;
  } catch (const std::bad_alloc&) {
    return false;
  }
  stream->next = session->stream_list;
  session->stream_list = stream;
  ++session->stream_count;
  return true;
}

int srtp_hot_spans(const srtp_session* session, srtp_hot_span* out, int max) {
  int n = 0;
  const auto add = [&](const void* at, size_t bytes) {
    if (at != nullptr && n < max) out[n++] = {at, static_cast<uint32_t>(bytes)};
  };
  if (session == nullptr) return 0;
  add(session, sizeof *session);
  const srtp_stream* stream = session->stream_list != nullptr ? session->stream_list : session->stream_template;
  if (stream == nullptr) return n;
  add(stream, sizeof *stream);
  if (const cipher* c = stream->rtp_cipher) {
    add(c, sizeof *c);
    if (c->type->id == AES_ICM) {
      const auto* ctx = static_cast<const aes_icm_ctx_t*>(c->state);
      add(ctx, sizeof *ctx);
      add(ctx->evp, 2 * 64);  // the cipher library's context: opaque, its head
    }
  }
  if (const auth* a = stream->rtp_auth) {
    add(a, sizeof *a);
    if (a->type->id == HMAC_SHA1) add(a->state, sizeof(hmac_ctx_t));
  }
  add(stream->limit, sizeof(key_limit));
  add(stream->rtp_rdbx.bitmask.word, stream->rtp_rdbx.bitmask.length / 8);
  return n;
}

void srtp_release_index(srtp_session* session) {
  delete session->stream_index;
  session->stream_index = nullptr;
}
