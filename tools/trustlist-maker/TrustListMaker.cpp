#include "tools/trustlist-maker/TrustListMaker.h"

#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace trustlist_maker {

namespace {

void PutU16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutElement(std::vector<uint8_t>& out, uint8_t tag, const void* value, size_t length) {
  out.push_back(tag);
  PutU16(out, length);
  const auto* bytes = static_cast<const uint8_t*>(value);
  out.insert(out.end(), bytes, bytes + length);
}

void PutText(std::vector<uint8_t>& out, uint8_t tag, const std::string& text) {
  PutElement(out, tag, text.data(), text.size());
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string SubjectText(X509* certificate) {
  char buffer[512] = "";
  X509_NAME_oneline(X509_get_subject_name(certificate), buffer, sizeof buffer);
  return buffer;
}

Entry EntryFor(X509* certificate, uint16_t function) {
  Entry entry;
  entry.function = function;
  entry.subject = SubjectText(certificate);
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length > 0) entry.der.assign(der, der + length);
  OPENSSL_free(der);
  return entry;
}

std::vector<uint8_t> BuildPayload(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    out.push_back(1);
    PutU16(out, 2);
    PutU16(out, 0);
    if (!e.text2.empty()) PutText(out, 2, e.text2);
    PutText(out, 3, e.subject);
    out.push_back(4);
    PutU16(out, 2);
    PutU16(out, e.function);
    if (!e.text5.empty()) PutText(out, 5, e.text5);
    PutElement(out, 9, e.der.data(), e.der.size());
    if (e.ipv4 != 0) PutElement(out, 10, &e.ipv4, 4);
  }
  return out;
}

std::vector<uint8_t> BuildSignedList(const Options& o, EVP_PKEY* key, std::string* error,
                                     std::vector<uint8_t>* signedData) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return std::vector<uint8_t>{};
  };
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return fail("an RSA key is needed");
  const size_t signatureLength = static_cast<size_t>(EVP_PKEY_get_size(key));
  const size_t signerPart = 3 + o.signerName.size() + 3 + o.serialNumber.size() + 3 + o.caName.size();
  const size_t infoPart = 4 + 3 + 4 + 4 + 3 + signatureLength;
  if (signerPart > 0xFFFF || infoPart > 0xFFFF || o.fileName.size() > 0xFFFF)
    return fail("an envelope element is too long");

  std::vector<uint8_t> h;
  const uint8_t version[2] = {o.versionMajor, o.versionMinor};
  PutElement(h, 1, version, 2);
  const size_t headerLengthAt = h.size() + 3;
  const uint8_t placeholder[2] = {0, 0};
  PutElement(h, 2, placeholder, 2);
  h.push_back(3);
  PutU16(h, signerPart);
  PutText(h, 4, o.signerName);
  PutElement(h, 5, o.serialNumber.data(), o.serialNumber.size());
  PutText(h, 6, o.caName);
  h.push_back(7);
  PutU16(h, infoPart);
  const uint8_t sha1 = 1, rsa = 1;
  const uint8_t modulus = static_cast<uint8_t>(EVP_PKEY_get_bits(key) / 512);
  PutElement(h, 8, &sha1, 1);
  h.push_back(9);
  PutU16(h, 8);
  PutElement(h, 10, &rsa, 1);
  PutElement(h, 11, &modulus, 1);
  const size_t signatureAt = h.size();
  std::vector<uint8_t> zeros(signatureLength, 0);
  PutElement(h, 12, zeros.data(), zeros.size());
  const size_t signatureEnd = h.size();
  PutText(h, 14, o.fileName);
  if (o.versionMajor >= 1 && o.versionMinor >= 2) {
    const uint8_t time[4] = {static_cast<uint8_t>(o.timeStamp >> 24), static_cast<uint8_t>(o.timeStamp >> 16),
                             static_cast<uint8_t>(o.timeStamp >> 8), static_cast<uint8_t>(o.timeStamp)};
    PutElement(h, 15, time, 4);
  }
  while (h.size() % 4 != 0) h.push_back(0);
  if (h.size() > 0xFFFF) return fail("the envelope is too long");
  h[headerLengthAt] = static_cast<uint8_t>(h.size() >> 8);
  h[headerLengthAt + 1] = static_cast<uint8_t>(h.size());

  const std::vector<uint8_t> payload = BuildPayload(o.entries);
  std::vector<uint8_t> covered(h.begin(), h.begin() + static_cast<long>(signatureAt));
  covered.insert(covered.end(), h.begin() + static_cast<long>(signatureEnd), h.end());
  covered.insert(covered.end(), payload.begin(), payload.end());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  size_t length = signatureLength;
  std::vector<uint8_t> signature(signatureLength);
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha1(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(md.get(), signature.data(), &length, covered.data(), covered.size()) != 1 ||
      length != signatureLength)
    return fail("signing failed");
  memcpy(h.data() + signatureAt + 3, signature.data(), signatureLength);
  if (signedData != nullptr) *signedData = std::move(covered);
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

}  // namespace trustlist_maker
