#include "provider/certs/protocol/TolvMessage.h"

#include <cstring>
#include <new>

namespace {

const char* const kTypeNames[] = {"Invalid",      "AuthReq",      "AuthRes",    "KeyGenReq",   "KeyGenRes",
                                  "EncrptReq",    "EncrptRes",    "DecrptReq",  "DecrptRes",   "StoreCertReq",
                                  "StoreCertRes", "FetchCertReq", "FetchCertRes", "DelCertReq", "DelCertRes",
                                  "EndSession",   "RetryLater",   "ReqInProg",  "StatusEnqr",  "Status",
                                  "AbortProcReq", "AbortProcRes"};

bool validTag(int tag) { return tag >= TOLVmessage::kFirstTag && tag <= TOLVmessage::kLastTag; }

uint16_t readWord(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace

TOLVmessage::TOLVmessage(int type, uint32_t sessionId) : type_(type), sessionId_(sessionId) {
  if (!validType(type)) throw InvalidMessage;
  try {
    buffer_.reserve(64);
    buffer_.resize(kHeaderSize);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory;
  }
  buffer_[0] = kMarker;
  buffer_[1] = uint8_t(type);
  buffer_[2] = uint8_t(sessionId >> 24);
  buffer_[3] = uint8_t(sessionId >> 16);
  buffer_[4] = uint8_t(sessionId >> 8);
  buffer_[5] = uint8_t(sessionId);
}

TOLVmessage::TOLVmessage(const uint8_t* header, const uint8_t* elements) : header_(header), elements_(elements) {
  if (!header || header[0] != kMarker || !validType(header[1])) throw InvalidMessage;
  type_ = header[1];
  sessionId_ = (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) | (uint32_t(header[4]) << 8) | header[5];
  length_ = readWord(header + 6);
  if (length_ != 0 && !elements) throw InvalidMessage;
}

bool TOLVmessage::append(const uint8_t* bytes, size_t count) {
  if (header_ || count > size_t(0xFFFF) - length_) return false;
  try {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  length_ = uint16_t(length_ + count);
  buffer_[6] = uint8_t(length_ >> 8);
  buffer_[7] = uint8_t(length_);
  return true;
}

int TOLVmessage::addIE(int tag, uint8_t value) {
  if (!validTag(tag)) return -1;
  const uint8_t element[4] = {uint8_t(tag), 0, 1, value};
  return append(element, sizeof element) ? 4 : -1;
}

int TOLVmessage::addIE(int tag, const void* value, size_t length) {
  if (!validTag(tag) || length > 0xFFFF || (length && !value)) return -1;
  if (length + 3 > size_t(0xFFFF) - length_) return -1;
  const uint8_t head[3] = {uint8_t(tag), uint8_t(length >> 8), uint8_t(length)};
  if (!append(head, 3)) return -1;
  if (length && !append(static_cast<const uint8_t*>(value), length)) return -1;
  return int(length + 3);
}

int TOLVmessage::addCertList(const CertOut* entries, size_t count) {
  if (count > 255 || (count && !entries)) return -1;
  size_t valueLength = 1;
  for (size_t i = 0; i < count; ++i) {
    if (size_t(entries[i].length) + 2 > 0xFFFF) return -1;
    valueLength += size_t(entries[i].length) + 4;
  }
  if (valueLength > 0xFFFF || valueLength + 3 > size_t(0xFFFF) - length_) return -1;
  std::vector<uint8_t> value;
  try {
    value.reserve(valueLength);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  value.push_back(uint8_t(count));
  for (size_t i = 0; i < count; ++i) {
    // The sent length counts the two bytes that follow it.
    uint16_t field = uint16_t(entries[i].length + 2);
    value.push_back(uint8_t(field >> 8));
    value.push_back(uint8_t(field));
    value.push_back(0);
    value.push_back(entries[i].type);
    value.insert(value.end(), entries[i].data, entries[i].data + entries[i].length);
  }
  return addIE(IE_CertList, value.data(), value.size());
}

const uint8_t* TOLVmessage::findIE(int tag) const {
  if (!validTag(tag)) return nullptr;
  const uint8_t* area = header_ ? elements_ : buffer_.data() + kHeaderSize;
  if (!area || length_ == 0) return nullptr;
  size_t offset = 0;
  while (length_ - offset >= 3) {
    size_t valueLength = readWord(area + offset + 1);
    if (valueLength > length_ - offset - 3) return nullptr;
    if (area[offset] == tag) return area + offset;
    offset += valueLength + 3;
  }
  return nullptr;
}

int TOLVmessage::getByte(int tag) const {
  const uint8_t* e = findIE(tag);
  if (!e || readWord(e + 1) < 1) return -1;
  return e[3];
}

int TOLVmessage::getWord(int tag) const {
  const uint8_t* e = findIE(tag);
  if (!e || readWord(e + 1) < 2) return -1;
  return readWord(e + 3);
}

bool TOLVmessage::getDataBlock(const uint8_t** data, uint16_t* length) const {
  const uint8_t* e = findIE(IE_DataBlock);
  if (!e) return false;
  if (data) *data = e + 3;
  if (length) *length = readWord(e + 1);
  return true;
}

std::vector<TOLVmessage::CertIn> TOLVmessage::getCertList() const {
  std::vector<CertIn> list;
  const uint8_t* e = findIE(IE_CertList);
  if (!e) return list;
  size_t valueLength = readWord(e + 1);
  if (valueLength < 1) return list;
  const uint8_t* value = e + 3;
  size_t count = value[0];
  size_t offset = 1;
  for (size_t i = 0; i < count; ++i) {
    if (valueLength - offset < 4) return {};
    size_t n = readWord(value + offset);
    if (n > valueLength - offset - 4) return {};
    list.push_back(CertIn{value + offset + 4, uint16_t(n), value[offset + 2], value[offset + 3]});
    offset += n + 4;
  }
  return list;
}

const char* TOLVmessage::typeName(int type) { return validType(type) ? kTypeNames[type] : kTypeNames[0]; }
