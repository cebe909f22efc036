#include "provider/certs/client/TolvClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/memory/SecureWipe.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/timers/Clock.h"
#include "provider/certs/protocol/TolvMessage.h"
#include "provider/certs/tls/SslHelper.h"
#include "provider/certs/tls/TcpClientSock.h"
#include "provider/certs/trustlist/TrustListFetch.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;

const char* const kStateNames[] = {"idle",           "connecting",          "connected",
                                   "server busy",    "authenticating",      "generating key",
                                   "encrypting",     "storing certificate", "deleting certificate",
                                   "certificate fetch", "complete",         "aborted",
                                   "error state"};

const char* const kReasonNames[] = {"okay",
                                    "general error",
                                    "socket error",
                                    "socket error",
                                    "socket error",
                                    "SSL error",
                                    "authentication error",
                                    "server busy process error",
                                    "key generation error",
                                    "encryption error",
                                    "certificate store error",
                                    "delete certificate error",
                                    "socket timeout",
                                    "fetch certificate error"};

bool mayStart(int state) {
  return state == TOLV_IDLE || state == TOLV_SERVER_BUSY || state == TOLV_COMPLETE || state == TOLV_ABORTED ||
         state == TOLV_ERROR_STATE;
}

}  // namespace

const char* TOLVclient::stateName(int state) {
  return state >= 0 && state <= TOLV_ERROR_STATE ? kStateNames[state] : "unknown";
}

const char* TOLVclient::reasonName(int reason) {
  return reason >= 0 && reason <= TOLV_FETCH_ERROR ? kReasonNames[reason] : "unknown";
}

TOLVclient::TOLVclient(const TOLVParams& params, uint32_t tftpAddress, uint32_t retryIntervalSeconds,
                       uint32_t retryCount, uint16_t tftpPort, const char* passPhrase)
    : tftpAddress_(tftpAddress),
      tftpPort_(tftpPort),
      event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      retryIntervalSeconds_(retryIntervalSeconds),
      retryCount_(retryCount) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  try {
    receive_.resize(kReceiveBufferSize);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory;
  }
  if (!event_ || !params_.copyFrom(params)) {
    if (event_) CloseHandle(event_);
    throw OutOfMemory;
  }
  trustListFetch_ = [](uint32_t tolvAddress, uint32_t tftpAddress, uint16_t tftpPort, const char* directory) {
    return GetCTLFromTFTP(tolvAddress, tftpAddress, tftpPort, directory);
  };
  const char* phrase = passPhrase ? passPhrase : kDefaultPassPhrase;
  std::strncpy(passPhrase_, phrase, kPassPhraseSize - 1);
}

TOLVclient::~TOLVclient() {
  // The timer first: its thread may be running an attempt that uses the
  // rest, the timer included, so the object stays until that thread is gone.
  if (timer_) timer_->stop();
  timer_.reset();
  socket_.reset();
  CleanupSSLCtx();
  freeKey();
  callback_ = nullptr;
  halvo::SecureWipe(passPhrase_, sizeof passPhrase_);
  if (!receive_.empty()) halvo::SecureWipe(receive_.data(), receive_.size());
  if (event_) CloseHandle(event_);
}

void TOLVclient::RegisterCallBack(Callback callback) { callback_ = std::move(callback); }

void TOLVclient::freeKey() {
  if (key_) EVP_PKEY_free(key_);
  key_ = nullptr;
}

int TOLVclient::initProc(bool asynchronous) {
  OVQScope scope("TOLVclient::initProc()", 1);
  std::unique_lock<std::mutex> run(run_, std::try_to_lock);
  if (!run.owns_lock() || !mayStart(state_)) {
    scope.Trace(kDetailed, "[%s] TOLV attempt to init process while in progress", "client");
    return -1;
  }
  asynchronous_ = asynchronous;
  scope.Trace(kDetailed, "TOLV client initProc: addr 0x%x, port %d, authmode = %d, keygen = %d",
              unsigned(ntohl(params_.address)), int(params_.port), int(params_.authMode), int(params_.keyGen));
  // A new run supersedes a retry that an earlier run's server asked for.
  if (timer_) timer_->cancel();
  int result = startFetch();
  uint32_t attempts = 1;
  scope.Trace(kDetailed, "startFetch returned - %d, m_state = %d, nAttempts = %d", result, int(state_),
              int(attempts));
  const bool withCallback = asynchronous && callback_;
  const uint64_t intervalMs = uint64_t(retryIntervalSeconds_) * 1000;
  const DWORD waitMs = DWORD(std::min<uint64_t>(intervalMs, INFINITE - 1));
  for (uint32_t attempt = 1; result != -2 && attempt <= retryCount_ && state_ != TOLV_COMPLETE; ++attempt) {
    if (withCallback) break;
    scope.Trace(kDetailed, "inside while and attempting more startFetch()");
    if (WaitForSingleObject(event_, waitMs) != WAIT_TIMEOUT) break;
    result = startFetch();
    ++attempts;
    scope.Trace(kDetailed, "startFetch returned - %d, m_state = %d, nAttempts = %d", result, int(state_),
                int(attempts));
    if (result < 0 && result != -2) result = reason_;
  }
  if (result == -2) {
    // An invalid signature does not get better by asking again, in any attempt.
    scope.Error(
        "ValidateSignature failure during CTLFile download. Do not reconnect to TOLV. StartFetch Aborted due "
        "permanent failure");
  }
  if (withCallback) callback_(state_, reason_);
  return result;
}

int TOLVclient::startFetch() {
  OVQScope scope("TOLVclient::startFetch()", 1);
  reason_ = TOLV_OKAY;
  state_ = TOLV_IDLE;
  socket_.reset();
  const char* directory = params_.certDirectory.text ? params_.certDirectory.text : ".";
  if (trustListFetch_) {
    int r = trustListFetch_(params_.address, tftpAddress_, tftpPort_, directory);
    if (r == -2) {
      scope.Error("TOLV client initProc: failed in GetCTLFromTFTP due to invalid signature");
      fail(TOLV_FETCH_ERROR);
      return -2;
    }
  }
  if (globalSSLHelper.createSSLctx(directory, CSSLHelper::kVerifyPeer, &context_) != 0) {
    scope.Error("TOLV client initProc: failed creating SSLctx");
    fail(TOLV_SSL_ERROR);
    return -1;
  }
  try {
    socket_ = std::make_unique<TcpClientSock>(context_);
  } catch (...) {
    socket_.reset();
    return -1;
  }
  socket_->setConnectTimeoutMs(connectTimeoutMs_);
  int r = socket_->conn(params_.address, params_.port);
  scope.Trace(kDetailed, "connect res: %d", r);
  if (r < 0) {
    scope.Error("TOLV client failed connecting to server = %d", r);
    socket_.reset();
    CleanupSSLCtx();
    fail(TOLV_SOCKET_ERROR);
    return -1;
  }
  state_ = TOLV_CONNECTED;
  return fetchLoop();
}

int TOLVclient::fetchLoop() {
  OVQScope scope("TOLVclient::startFetch()", 1);
  // A server that goes quiet for the idle limit ends the attempt: nothing
  // else would, and the caller may be the provider starting up.
  std::optional<halvo::timers::Deadline> idle;
  idle.emplace(idleLimitMs_);
  while (true) {
    if (!socket_) return -1;
    uint32_t wait = std::min(TcpClientSock::kReadWaitMs, idle->RemainingMs());
    int n = socket_->recvSSL(receive_.data(), receive_.size(), wait);
    if (n < 0) return -1;
    if (n < int(TOLVmessage::kHeaderSize)) {
      if (idle->Passed()) {
        recvTimeout();
        return state_ == TOLV_COMPLETE ? 0 : int(reason_);
      }
      continue;
    }
    std::memcpy(header_, receive_.data(), TOLVmessage::kHeaderSize);
    size_t length = size_t(n) - TOLVmessage::kHeaderSize;
    try {
      elements_.assign(receive_.begin() + TOLVmessage::kHeaderSize, receive_.begin() + n);
    } catch (const std::bad_alloc&) {
      scope.Error("TOLV client failed buffer alloc");
      return -1;
    }
    (void)length;
    processNetMsg();
    idle.emplace(idleLimitMs_);
    int s = state_;
    if (s == TOLV_SERVER_BUSY || s == TOLV_ERROR_STATE) {
      reset(false);
      return reason_;
    }
    if (s == TOLV_COMPLETE) {
      reset(false);
      return 0;
    }
  }
}

void TOLVclient::processNetMsg() {
  OVQScope scope("TOLVclient::processNetMsg()", 1);
  std::unique_ptr<TOLVmessage> message;
  try {
    message = std::make_unique<TOLVmessage>(header_, elements_.empty() ? nullptr : elements_.data());
  } catch (...) {
    scope.ErrorText("Invalid TOLV protocol message");
    return;
  }
  const int type = message->type();
  const int state = state_;
  scope.Trace(kDetailed, "TOLV client processing protocol message: %s state: %s", TOLVmessage::typeName(type),
              stateName(state));
  const TOLVmessage* m = message.get();
  // Runs the handler: on success moves to next, on failure to the error state with the reason.
  auto step = [&](int (TOLVclient::*handler)(const TOLVmessage*), int next, int failReason) {
    if ((this->*handler)(m) < 0) {
      fail(failReason);
    } else {
      state_ = next;
    }
  };
  auto abort = [&] {
    handleAbortProcReq(m);
    state_ = TOLV_ABORTED;
  };
  switch (state) {
    case TOLV_CONNECTED:
      if (type == AuthReq) return step(&TOLVclient::handleAuthReq, TOLV_AUTHENTICATING, TOLV_AUTH_ERROR);
      if (type == RetryLater) return step(&TOLVclient::handleRetryLaterMsg, TOLV_SERVER_BUSY, TOLV_SERVER_BUSY_ERROR);
      if (type == AbortProcReq) return abort();
      break;
    case TOLV_AUTHENTICATING:
      if (type == KeyGenReq) return step(&TOLVclient::handleKeyGenReq, TOLV_GENERATING_KEY, TOLV_KEYGEN_ERROR);
      if (type == FetchCertReq) return step(&TOLVclient::handleFetchCertReq, TOLV_CERT_FETCH, TOLV_FETCH_ERROR);
      if (type == DelCertReq) return step(&TOLVclient::handleDelCertReq, TOLV_DELETING_CERT, TOLV_DELETE_ERROR);
      if (type == EndSession) {
        int reason = m->getReason();
        if (reason > 0) scope.Trace(kDetailed, "TOLV client: EndSession reason: %d", reason);
        handleEndSessionMsg(m);
        return fail(TOLV_AUTH_ERROR);
      }
      if (type == AbortProcReq) return abort();
      break;
    case TOLV_GENERATING_KEY:
    case TOLV_ENCRYPTING:
      if (type == EncrptReq) return step(&TOLVclient::handleEncryptReq, TOLV_ENCRYPTING, TOLV_ENCRYPT_ERROR);
      if (type == StoreCertReq) return step(&TOLVclient::handleStoreCertReq, TOLV_STORING_CERT, TOLV_STORE_ERROR);
      if (type == AbortProcReq) return abort();
      break;
    case TOLV_STORING_CERT:
    case TOLV_DELETING_CERT:
    case TOLV_CERT_FETCH:
      if (type == EndSession) {
        handleEndSessionMsg(m);
        state_ = TOLV_COMPLETE;
        return;
      }
      break;
    case TOLV_ABORTED:
      if (type == EndSession) {
        handleEndSessionMsg(m);
        return;
      }
      break;
    default:
      break;
  }
  scope.Trace(kDetailed, "TOLV client, unexpected message");
}

void TOLVclient::onTimer(TOLVtimer::Mode mode) {
  if (mode == TOLVtimer::ReceiveTimeout) {
    recvTimeout();
  } else {
    timerPop();
  }
}

// The retry the server asked for. Its outcome goes to the callback as the
// first attempt's did, since the caller has no other way to learn it.
void TOLVclient::timerPop() {
  OVQScope scope("TOLVclient::timerPop()", 1);
  scope.Trace(kDetailed, "TOLV client: timer expired");
  std::unique_lock<std::mutex> run(run_, std::try_to_lock);
  if (!run.owns_lock() || state_ != TOLV_SERVER_BUSY) {
    scope.Trace(kDetailed, "TOLV client: timer event while in %s state", stateName(state_));
    return;
  }
  startFetch();
  if (callback_) callback_(state_, reason_);
}

void TOLVclient::recvTimeout() {
  OVQScope scope("TOLVclient::recvTimeout()", 1);
  int value = 0;
  int ret = socket_ ? socket_->pendingError(&value) : -1;
  scope.Trace(kDetailed, "TOLV client: recv timeout. getsockopt ret= %d val = %d", ret, value);
  switch (state_) {
    case TOLV_AUTHENTICATING:
      fail(TOLV_AUTH_ERROR);
      break;
    case TOLV_GENERATING_KEY:
      fail(TOLV_KEYGEN_ERROR);
      break;
    case TOLV_ENCRYPTING:
      fail(TOLV_ENCRYPT_ERROR);
      break;
    case TOLV_STORING_CERT:
    case TOLV_DELETING_CERT:
    case TOLV_CERT_FETCH:
      state_ = TOLV_COMPLETE;
      break;
    default:
      fail(TOLV_SOCKET_TIMEOUT);
      break;
  }
  reset(false);
}

void TOLVclient::reset(bool clearState) {
  OVQScope scope("TOLVclient::reset()", 1);
  socket_.reset();
  // A retry the server asked for outlives the attempt that armed it; the
  // timer's own thread never tears the timer down.
  bool keepTimer = timer_ && (timer_->onTimerThread() || (state_ == TOLV_SERVER_BUSY && timer_->armed()));
  if (!keepTimer) timer_.reset();
  CleanupSSLCtx();
  freeKey();
  if (!receive_.empty()) halvo::SecureWipe(receive_.data(), receive_.size());
  if (clearState) {
    state_ = TOLV_IDLE;
    reason_ = TOLV_OKAY;
  }
}

void TOLVclient::CleanupSSLCtx() {
  OVQScope scope("TOLVclient::CleanupSSLCtx()", 1);
  {
    std::lock_guard<std::mutex> guard(globalSSLHelper.lock());
    scope.Trace(kDetailed, "globalSSLHelper.m_bSSLConnectThreadStopped = %d",
                int(globalSSLHelper.m_bSSLConnectThreadStopped));
  }
  if (context_) SSL_CTX_free(context_);
  context_ = nullptr;
}
