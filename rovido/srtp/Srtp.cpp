#include "rovido/srtp/Srtp.h"

#include <arpa/inet.h>
#include <endian.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "rovido/srtp/crypto/NullAuth.h"
#include "rovido/srtp/kernel/Alloc.h"
#include "rovido/srtp/kernel/CryptoKernel.h"

debug_module_t mod_srtp = {0, "srtp"};
srtp_event_handler_func_t srtp_event_handler = srtp_event_reporter;

namespace {
constexpr int kFixedHeader = 12;

void RaiseEvent(srtp_session* session, srtp_stream* stream, srtp_event_t event) {
  if (srtp_event_handler_func_t handler = srtp_event_handler) {
    srtp_event_data data = {session, stream, event};
    handler(&data);
  }
}

uint32_t HeaderSsrc(const uint8_t* packet) {
  uint32_t ssrc;
  std::memcpy(&ssrc, packet + 8, sizeof ssrc);
  return ssrc;  // network order, as streams keep it
}

uint16_t HeaderSequence(const uint8_t* packet) { return uint16_t((packet[2] << 8) | packet[3]); }

// Offset of what follows the fixed header, the CSRC list and the extension, or
// -1 when they reach past `end`; nothing at or after `end` is read.
int PayloadOffset(const uint8_t* packet, int end) {
  int offset = kFixedHeader + 4 * (packet[0] & 0x0F);
  if (packet[0] & 0x10) {
    if (offset + 4 > end) return -1;
    offset += 4 + 4 * ((packet[offset + 2] << 8) | packet[offset + 3]);
  }
  return offset <= end ? offset : -1;
}

err_status_t SetIv(srtp_stream* stream, uint32_t ssrc, xtd_seq_num_t index) {
  v128 iv = {};
  if (stream->rtp_cipher->type->id == AES_ICM) {
    iv.v32[1] = ssrc;
    iv.v64[1] = htobe64(index << 16);
  } else {
    iv.v64[1] = htobe64(index);
  }
  return cipher_set_iv(stream->rtp_cipher, iv.v8) ? err_status_cipher_fail : err_status_ok;
}

// A clone of the template for the SSRC, pushed at the head of the stream list.
err_status_t PushClone(srtp_session* session, uint32_t ssrc, srtp_stream** stream) {
  srtp_stream* clone = nullptr;
  if (err_status_t status = srtp_stream_clone(session->stream_template, ssrc, &clone)) return status;
  if (!srtp_add_stream(session, clone)) {
    srtp_stream_dealloc(session, clone);
    return err_status_alloc_fail;
  }
  *stream = clone;
  return err_status_ok;
}

// The first packet fixes a stream's direction; one in the other direction is a collision, and goes on.
void NoteDirection(srtp_session* session, srtp_stream* stream, direction_t direction) {
  if (stream->direction == dir_unknown)
    stream->direction = direction;
  else if (stream->direction != direction)
    RaiseEvent(session, stream, event_ssrc_collision);
}

// Counts the packet against the stream's key; false when the key is used up.
bool CountKeyUse(srtp_session* session, srtp_stream* stream) {
  switch (key_limit_update(stream->limit)) {
    case key_event_soft_limit:
      RaiseEvent(session, stream, event_key_soft_limit);
      return true;
    case key_event_hard_limit:
      RaiseEvent(session, stream, event_key_hard_limit);
      return false;
    default:
      return true;
  }
}
}  // namespace

err_status_t srtp_init() {
  if (err_status_t status = crypto_kernel_init()) return status;
  return crypto_kernel_load_debug_module(&mod_srtp);
}

void crypto_policy_set_rtp_default(crypto_policy* p) {
  p->cipher_type = AES_ICM;
  p->cipher_key_len = 30;
  p->auth_type = HMAC_SHA1;
  p->auth_key_len = 20;
  p->auth_tag_len = 10;
  p->sec_serv = sec_serv_conf_and_auth;
}

err_status_t srtp_create(srtp_t* session, const srtp_policy* policy) {
  if (!session) return err_status_bad_param;
  auto* ctx = static_cast<srtp_session*>(xallocate(sizeof(srtp_session)));
  if (!ctx) return err_status_alloc_fail;
  ctx->stream_list = nullptr;
  ctx->stream_template = nullptr;
  ctx->stream_index = nullptr;
  ctx->stream_count = 0;
  ctx->streams_refused = 0;
  for (const srtp_policy* p = policy; p; p = p->next) {
    err_status_t status = p->key ? err_status_ok : err_status_bad_param;
    srtp_stream* stream = nullptr;
    if (status == err_status_ok) status = srtp_stream_alloc(&stream, p);
    if (status == err_status_ok) {
      status = srtp_stream_init(stream, p);
      if (status != err_status_ok) srtp_stream_dealloc(nullptr, stream);
    }
    if (status == err_status_ok) {
      switch (p->ssrc.type) {
        case ssrc_specific:
          if (!srtp_add_stream(ctx, stream)) status = err_status_alloc_fail;
          break;
        case ssrc_any_inbound:
        case ssrc_any_outbound:
          if (ctx->stream_template) {
            status = err_status_bad_param;
            break;
          }
          ctx->stream_template = stream;
          stream->direction = p->ssrc.type == ssrc_any_inbound ? dir_srtp_receiver : dir_srtp_sender;
          break;
        default:
          status = err_status_bad_param;
          break;
      }
      if (status != err_status_ok) srtp_stream_dealloc(nullptr, stream);
    }
    if (status != err_status_ok) {
      srtp_dealloc(ctx);
      return status;
    }
  }
  *session = ctx;
  return err_status_ok;
}

err_status_t srtp_dealloc(srtp_t session) {
  if (!session) return err_status_bad_param;
  srtp_stream* stream = session->stream_list;
  while (stream) {
    srtp_stream* next = stream->next;
    if (err_status_t status = srtp_stream_dealloc(session, stream)) return status;
    stream = next;
  }
  session->stream_list = nullptr;
  session->stream_count = 0;
  srtp_release_index(session);
  if (session->stream_template) {
    if (err_status_t status = srtp_stream_dealloc(nullptr, session->stream_template)) return status;
    session->stream_template = nullptr;
  }
  xfree_wiped(session, sizeof *session);
  return err_status_ok;
}

err_status_t srtp_protect(srtp_t ctx, void* rtp_hdr, int* pkt_octet_len) {
  auto* packet = static_cast<uint8_t*>(rtp_hdr);
  if (!ctx || !packet || !pkt_octet_len || *pkt_octet_len < kFixedHeader) return err_status_bad_param;
  const uint32_t ssrc = HeaderSsrc(packet);

  srtp_stream* stream = srtp_get_stream(ctx, ssrc);
  if (!stream) {
    if (!ctx->stream_template) return err_status_no_ctx;
    if (err_status_t status = PushClone(ctx, ssrc, &stream)) return status;
    stream->direction = dir_srtp_sender;
  }
  NoteDirection(ctx, stream, dir_srtp_sender);

  if (!CountKeyUse(ctx, stream)) return err_status_key_expired;

  const bool confidential = stream->rtp_services & sec_serv_conf;
  const bool authenticated = stream->rtp_services & sec_serv_auth;
  const int tagLength = auth_get_tag_length(stream->rtp_auth);
  if (authenticated && *pkt_octet_len > INT_MAX - tagLength) return err_status_bad_param;

  int encStart = 0;
  if (confidential) {
    encStart = PayloadOffset(packet, *pkt_octet_len);
    if (encStart < 0) return err_status_cipher_fail;
  }
  uint8_t* tag = packet + *pkt_octet_len;

  xtd_seq_num_t index = 0;
  const int32_t delta = rdbx_estimate_index(&stream->rtp_rdbx, &index, HeaderSequence(packet));
  err_status_t status = rdbx_check(&stream->rtp_rdbx, delta);
  if (status == err_status_ok)
    rdbx_add_index(&stream->rtp_rdbx, delta);
  else if (!(status == err_status_replay_fail && stream->allow_repeat_tx))
    return status;

  if (SetIv(stream, ssrc, index)) return err_status_cipher_fail;
  const int prefix = auth_get_prefix_length(stream->rtp_auth);
  if (authenticated && prefix > 0 && cipher_output(stream->rtp_cipher, tag, prefix))
    return err_status_cipher_fail;
  if (confidential) {
    unsigned encOctets = unsigned(*pkt_octet_len - encStart);
    if (cipher_encrypt(stream->rtp_cipher, packet + encStart, &encOctets)) return err_status_cipher_fail;
  }
  if (authenticated) {
    if ((status = auth_start(stream->rtp_auth))) return status;
    if ((status = auth_update(stream->rtp_auth, packet, *pkt_octet_len))) return status;
    const uint32_t roc = htonl(uint32_t(index >> 16));
    if (auth_compute(stream->rtp_auth, reinterpret_cast<const uint8_t*>(&roc), sizeof roc, tag))
      return err_status_auth_fail;
    *pkt_octet_len += tagLength;
  }
  return err_status_ok;
}

err_status_t srtp_unprotect(srtp_t ctx, void* srtp_hdr, int* pkt_octet_len) {
  auto* packet = static_cast<uint8_t*>(srtp_hdr);
  if (!ctx || !packet || !pkt_octet_len || *pkt_octet_len < kFixedHeader) return err_status_bad_param;
  const uint32_t ssrc = HeaderSsrc(packet);

  srtp_stream* stream = srtp_get_stream(ctx, ssrc);
  xtd_seq_num_t index = 0;
  int32_t delta = 0;
  if (stream) {
    delta = rdbx_estimate_index(&stream->rtp_rdbx, &index, HeaderSequence(packet));
    if (err_status_t status = rdbx_check(&stream->rtp_rdbx, delta)) return status;
  } else {
    if (!ctx->stream_template) return err_status_no_ctx;
    stream = ctx->stream_template;  // provisionally, until the tag verifies
    // Without a tag to verify, every new SSRC would cost a stream.
    if (!(stream->rtp_services & sec_serv_auth) && ctx->stream_count >= kSrtpMaxUnauthenticatedStreams) {
      ++ctx->streams_refused;
      return err_status_no_ctx;
    }
    index = HeaderSequence(packet);
    delta = int32_t(index);
  }

  const bool confidential = stream->rtp_services & sec_serv_conf;
  const bool authenticated = stream->rtp_services & sec_serv_auth;
  // Protection appends a tag only with the authentication service, so only then is one stripped.
  const int tagLength = authenticated ? auth_get_tag_length(stream->rtp_auth) : 0;
  if (*pkt_octet_len < kFixedHeader + tagLength) return err_status_bad_param;
  const int end = *pkt_octet_len - tagLength;

  if (SetIv(stream, ssrc, index)) return err_status_cipher_fail;
  int encStart = 0;
  if (confidential) {
    encStart = PayloadOffset(packet, end);
    if (encStart < 0) return err_status_cipher_fail;
  }
  if (authenticated) {
    const uint8_t* tag = packet + end;
    uint8_t computed[kMaxTagLength] = {};
    const int prefix = auth_get_prefix_length(stream->rtp_auth);
    if (prefix > 0 && cipher_output(stream->rtp_cipher, computed, prefix)) return err_status_cipher_fail;
    if (err_status_t status = auth_start(stream->rtp_auth)) return status;
    if (err_status_t status = auth_update(stream->rtp_auth, packet, end)) return status;
    const uint32_t roc = htonl(uint32_t(index >> 16));
    if (auth_compute(stream->rtp_auth, reinterpret_cast<const uint8_t*>(&roc), sizeof roc, computed))
      return err_status_auth_fail;
    if (CRYPTO_memcmp(computed, tag, size_t(tagLength)) != 0) return err_status_auth_fail;
  }

  if (!CountKeyUse(ctx, stream)) return err_status_key_expired;

  if (confidential) {
    unsigned encOctets = unsigned(end - encStart);
    if (cipher_decrypt(stream->rtp_cipher, packet + encStart, &encOctets)) return err_status_cipher_fail;
  }
  NoteDirection(ctx, stream, dir_srtp_receiver);
  if (stream == ctx->stream_template) {
    if (err_status_t status = PushClone(ctx, ssrc, &stream)) return status;
  }
  rdbx_add_index(&stream->rtp_rdbx, delta);
  *pkt_octet_len -= tagLength;
  return err_status_ok;
}

void srtp_event_reporter(srtp_event_data* data) {
  const char* text;
  switch (data->event) {
    case event_ssrc_collision:
      text = "\tSSRC collision\n";
      break;
    case event_key_soft_limit:
      text = "\tkey usage soft limit reached\n";
      break;
    case event_key_hard_limit:
      text = "\tkey usage hard limit reached\n";
      break;
    case event_packet_index_limit:
      text = "\tpacket index limit reached\n";
      break;
    default:
      text = "\tunknown event reported to handler\n";
      break;
  }
  // One write, so that a line-based sink gets the stream and its event together.
  err_report(err_level_warning, "srtp: in stream 0x%x: %s", ntohl(data->stream->ssrc), text);
}
