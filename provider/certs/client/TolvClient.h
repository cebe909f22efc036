#pragma once
// The certificate client: enrols, returns or deletes the provider's TLS
// client certificate on the certificate server's command. Each attempt
// refreshes the trust list, connects under TLS and answers the server's
// requests until it ends the session; failed attempts are repeated after an
// interval, and a server that asks to be retried later is retried on the
// client's timer.
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "provider/certs/client/TolvParams.h"
#include "provider/certs/client/TolvTimer.h"

class TOLVmessage;
class TcpClientSock;

enum TOLVState {
  TOLV_IDLE = 0, TOLV_CONNECTING, TOLV_CONNECTED, TOLV_SERVER_BUSY, TOLV_AUTHENTICATING, TOLV_GENERATING_KEY,
  TOLV_ENCRYPTING, TOLV_STORING_CERT, TOLV_DELETING_CERT, TOLV_CERT_FETCH, TOLV_COMPLETE, TOLV_ABORTED,
  TOLV_ERROR_STATE
};

enum TOLVReason {
  TOLV_OKAY = 0, TOLV_GENERAL_ERROR, TOLV_SOCKET_ERROR_2, TOLV_SOCKET_ERROR, TOLV_SOCKET_ERROR_4, TOLV_SSL_ERROR,
  TOLV_AUTH_ERROR, TOLV_SERVER_BUSY_ERROR, TOLV_KEYGEN_ERROR, TOLV_ENCRYPT_ERROR, TOLV_STORE_ERROR,
  TOLV_DELETE_ERROR, TOLV_SOCKET_TIMEOUT, TOLV_FETCH_ERROR
};

class TOLVclient {
 public:
  enum ObjException { OutOfMemory = 0 };
  using Callback = std::function<void(int state, int reason)>;
  // Refreshes the trust list into the certificate directory (by default
  // over TFTP from the client's TFTP server): a positive
  // value when accepted, 0 when it could not be fetched, -2 when its
  // signature is invalid (a permanent failure), -1 otherwise.
  using TrustListFetch = std::function<int(uint32_t tolvAddress, uint32_t tftpAddress, uint16_t tftpPort,
                                           const char* directory)>;

  static constexpr const char* kDefaultPassPhrase = "wQnbRuTyxkElMozGvD";
  static constexpr size_t kPassPhraseSize = 40;
  static constexpr size_t kReceiveBufferSize = 50000;
  static constexpr uint32_t kDefaultIdleLimitMs = 120000;
  static constexpr int kMinKeyBits = 2048, kMaxKeyBits = 4096, kDefaultKeyBits = 2048;
  static constexpr uint16_t kDefaultRetryTimeSeconds = 120;

  // passPhrase: the key file's pass phrase (at most 39 characters), or null
  // for the built-in default. Throws OutOfMemory.
  TOLVclient(const TOLVParams& params, uint32_t tftpAddress, uint32_t retryIntervalSeconds, uint32_t retryCount,
             uint16_t tftpPort, const char* passPhrase);
  ~TOLVclient();
  TOLVclient(const TOLVclient&) = delete;
  TOLVclient& operator=(const TOLVclient&) = delete;

  void RegisterCallBack(Callback callback);
  void SetTrustListFetch(TrustListFetch fetch) { trustListFetch_ = std::move(fetch); }
  // How long an attempt waits for the server's next message before it gives up.
  void SetIdleLimitMs(uint32_t ms) { idleLimitMs_ = ms; }
  void SetConnectTimeoutMs(uint32_t ms) { connectTimeoutMs_ = ms; }

  // Runs the certificate operation: 0 complete, -2 invalid trust list, -1
  // when the only attempt failed otherwise, else the last attempt's reason.
  int initProc(bool asynchronous);
  int startFetch();
  void timerPop();
  void recvTimeout();
  void reset(bool clearState);
  void CleanupSSLCtx();

  int state() const { return state_; }
  int reason() const { return reason_; }
  static const char* stateName(int state);
  static const char* reasonName(int reason);
  const TOLVParams& params() const { return params_; }

  // Handlers of the server's requests (certificate operations).
  int handleAuthReq(const TOLVmessage* message);
  int handleKeyGenReq(const TOLVmessage* message);
  int handleEncryptReq(const TOLVmessage* message);
  int handleStoreCertReq(const TOLVmessage* message);
  int handleFetchCertReq(const TOLVmessage* message);
  int handleDelCertReq(const TOLVmessage* message);
  int handleAbortProcReq(const TOLVmessage* message);
  int handleRetryLaterMsg(const TOLVmessage* message);
  int handleEndSessionMsg(const TOLVmessage* message);
  int sendMsg(const TOLVmessage& message);

 private:
  int runAttempts(bool asynchronous);
  int fetchLoop();
  void processNetMsg();
  // The reply to request carrying one element, or none.
  void setState(int state) { state_ = state; }
  void fail(int reason) {
    state_ = TOLV_ERROR_STATE;
    reason_ = reason;
  }
  void freeKey();
  void onTimer(TOLVtimer::Mode mode);

  TOLVParams params_;
  std::atomic<int> state_{TOLV_IDLE};
  std::atomic<int> reason_{TOLV_OKAY};
  std::unique_ptr<TcpClientSock> socket_;
  SSL_CTX* context_ = nullptr;
  std::unique_ptr<TOLVtimer> timer_;
  EVP_PKEY* key_ = nullptr;
  uint8_t header_[8] = {};
  std::vector<uint8_t> elements_;
  std::vector<uint8_t> receive_;
  bool asynchronous_ = false;
  Callback callback_;
  TrustListFetch trustListFetch_;
  uint32_t tftpAddress_;
  uint16_t tftpPort_;
  HANDLE event_;
  uint32_t retryIntervalSeconds_;
  uint32_t retryCount_;
  uint32_t idleLimitMs_ = kDefaultIdleLimitMs;
  uint32_t connectTimeoutMs_ = 10000;
  char passPhrase_[kPassPhraseSize] = {};
  // Held while an attempt runs, on the caller's thread or the timer's.
  std::mutex run_;
};
