#pragma once
// One message of the certificate enrolment protocol: an 8-byte header
// (marker 0x55, type, session id, element-area length) followed by
// information elements (tag, 16-bit length, value), all in network order.
// An outgoing message owns the buffer it builds; an incoming one reads the
// caller's buffers and never past the element area the header announces.
#include <cstddef>
#include <cstdint>
#include <vector>

// Message types.
enum TOLVMessageType : uint8_t {
  AuthReq = 1, AuthRes, KeyGenReq, KeyGenRes, EncrptReq, EncrptRes, DecrptReq, DecrptRes,
  StoreCertReq, StoreCertRes, FetchCertReq, FetchCertRes, DelCertReq, DelCertRes, EndSession,
  RetryLater, ReqInProg, StatusEnqr, Status, AbortProcReq
};

// Information element tags.
enum TOLVElementTag : uint8_t {
  IE_Reason = 1, IE_CertType = 3, IE_CertList = 4, IE_DataBlock = 6, IE_Version = 7,
  IE_PublicKey = 9, IE_KeySize = 10, IE_AuthString = 11, IE_RetryTime = 12, IE_DeviceId = 13
};

class TOLVmessage {
 public:
  enum ObjException { OutOfMemory = 0, InvalidMessage = 1 };

  static constexpr uint8_t kMarker = 0x55;
  static constexpr size_t kHeaderSize = 8;
  static constexpr int kFirstType = 1, kLastType = 20;
  static constexpr int kFirstTag = 1, kLastTag = 13;

  // An entry of a certificate list to send.
  struct CertOut {
    const uint8_t* data;
    uint16_t length;
    uint8_t type;
  };
  // An entry of a received certificate list; data points into the message.
  struct CertIn {
    const uint8_t* data;
    uint16_t length;
    uint8_t reserved;
    uint8_t type;
  };

  // Outgoing: a header-only message; throws InvalidMessage for a type outside 1 to 20.
  TOLVmessage(int type, uint32_t sessionId);
  // Incoming: header points at 8 bytes, elements at the header's length of
  // bytes (may be null when that length is 0). Throws InvalidMessage for a
  // missing header, a wrong marker or a type outside 1 to 20.
  TOLVmessage(const uint8_t* header, const uint8_t* elements);
  TOLVmessage(const TOLVmessage&) = delete;
  TOLVmessage& operator=(const TOLVmessage&) = delete;
  TOLVmessage(TOLVmessage&&) = default;

  // Appends a 1-byte element: 4, or -1 for a bad tag or a full message.
  int addIE(int tag, uint8_t value);
  // Appends an element of length bytes: length + 3, or -1.
  int addIE(int tag, const void* value, size_t length);
  // Appends the certificate list (sent layout): its total size, or -1.
  int addCertList(const CertOut* entries, size_t count);

  // The first element with the tag (pointing at its tag byte), or null.
  const uint8_t* findIE(int tag) const;
  // Typed readers: -1 when the element is absent or too short for its value.
  int getReason() const { return getByte(IE_Reason); }
  int getVersion() const { return getByte(IE_Version); }
  int getKeySize() const { return getWord(IE_KeySize); }
  int getRetryTime() const { return getWord(IE_RetryTime); }
  // The data block's bytes and length; false when absent.
  bool getDataBlock(const uint8_t** data, uint16_t* length) const;
  // The received certificate list; empty when absent, empty of entries, or
  // when any entry would run past the element (the list is refused whole).
  std::vector<CertIn> getCertList() const;

  static const char* typeName(int type);
  static bool validType(int type) { return type >= kFirstType && type <= kLastType; }

  int type() const { return type_; }
  uint32_t sessionId() const { return sessionId_; }
  uint16_t length() const { return length_; }
  // The outgoing message's bytes (header and elements).
  const uint8_t* buffer() const { return buffer_.data(); }
  size_t size() const { return buffer_.size(); }

 private:
  int getByte(int tag) const;
  int getWord(int tag) const;
  // Appends raw bytes and adds their count to the header's length; false when it would pass 65535.
  bool append(const uint8_t* bytes, size_t count);

  int type_ = 0;
  uint32_t sessionId_ = 0;
  uint16_t length_ = 0;
  std::vector<uint8_t> buffer_;       // outgoing only
  const uint8_t* header_ = nullptr;   // incoming only
  const uint8_t* elements_ = nullptr; // incoming only
};
