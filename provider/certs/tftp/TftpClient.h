#pragma once
// Downloads one file from a TFTP server (read request, octet mode, 512-byte
// blocks) into memory; the trust list is parsed and checked from there and
// never reaches the disk as downloaded. IPv4 only, as the cluster's servers are.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct SignedFile;
struct CTLRecord;
typedef struct x509_st X509;

class TftpClient {
 public:
  enum State : int {
    kInitial = 0,
    kDone = 1,
    kError = 2,
    kOutOfMemory = 3,
    kRequestSent = 4,
    kAckSent = 5,
  };
  static constexpr size_t kBlockSize = 512;
  static constexpr size_t kHeaderSize = 4;
  static constexpr size_t kPacketSize = kHeaderSize + kBlockSize;
  static constexpr size_t kInitialFileSize = 32768;
  static constexpr size_t kMaxFileSize = 65536;
  static constexpr size_t kMaxFileName = 63;
  static constexpr int kAttempts = 3;
  static constexpr uint32_t kReceiveTimeoutMs = 10000;
  // Retransmitted blocks tolerated in one attempt before the peer is given up on,
  // so a peer that only repeats itself cannot hold the download open.
  static constexpr int kMaxDuplicates = 16;

  // Thrown when the socket cannot be made; carries the socket error number.
  struct SocketError : std::runtime_error {
    explicit SocketError(int code);
    int code;
  };

  // localAddress in network byte order, localPort in host order (callers pass 0, 0).
  TftpClient(uint32_t localAddress, uint16_t localPort);
  ~TftpClient();
  TftpClient(const TftpClient&) = delete;
  TftpClient& operator=(const TftpClient&) = delete;

  // Downloads fileName from serverAddress (network byte order) and port (host order).
  // 0 when the whole file arrived; -1 for an empty name or a socket failure; -2 when
  // memory ran out; -3 when every attempt ended by time-out, error packet or
  // protocol error.
  int sendFileRequest(const char* fileName, uint32_t serverAddress, uint16_t port);
  void setRemote(uint32_t address, uint16_t port);
  int sendTFTP(const uint8_t* packet, size_t length);
  // Waits for one datagram from the transfer's peer and handles it: its size when
  // accepted, 0 on time-out or when it ended the attempt, -1 on a socket failure.
  // Datagrams from anyone else are dropped without ending the wait early or late.
  int ReceiveData(int socket);
  // Handles one datagram: 1 accepted, 0 attempt over (the state says why), -1
  // when its acknowledgement could not be sent.
  int processRecvEvent(const uint8_t* packet, size_t size);

  // The trust list carried by the download (see the trust-list code).
  bool parseSignedFile(SignedFile* out, const uint8_t* bytes = nullptr, size_t length = 0);
  bool ValidateSignature(X509* certificate);
  bool ValidateSignature(const std::vector<std::unique_ptr<CTLRecord>>& records, int mode);

  const uint8_t* Data() const { return file_.data(); }
  size_t DataSize() const { return byteCount_; }
  int GetState() const { return state_; }
  uint16_t RemotePort() const { return ntohs(remote_.sin_port); }
  const std::string& LatestFile() const { return latestFile_; }

 private:
  void ResetTransfer(uint32_t serverAddress, uint16_t port);
  bool FromPeer(const sockaddr_in& source) const;
  int SendAck(uint16_t block);
  void SendError(uint16_t code, const char* text);
  // Stores data at the block's place; false (state set) when it cannot.
  bool Store(uint16_t block, const uint8_t* data, size_t length);

  int socket_ = -1;
  sockaddr_in remote_{};
  sockaddr_in lastSource_{};
  uint32_t serverAddress_ = 0;
  int state_ = kInitial;
  uint16_t nextBlock_ = 1;
  size_t byteCount_ = 0;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> packet_;
  int retries_ = kAttempts;
  int duplicates_ = 0;
  bool lastBlock_ = false;
  bool peerBound_ = false;  // the server's transfer port is known
  std::string latestFile_;
};
