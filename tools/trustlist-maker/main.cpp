// halvo-trustlist-maker: writes a signed trust list for tests and people.
//   halvo-trustlist-maker --key signer.key --signer signer.pem --cert ca.pem:1 --out CTLTOLV7F000001.tlv
// The key is an RSA key in PEM (for instance from `openssl genrsa`); the signer's
// certificate is listed first as a signer record (function 0).
#include <openssl/pem.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/cli/Cli11Usage.h"
#include "tools/trustlist-maker/TrustListMaker.h"

namespace {

X509* ReadCertificate(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return cert;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a signed certificate trust list"};
  const std::string usage =
      "usage: halvo-trustlist-maker --key KEY --signer CERT --out FILE [--cert FILE[:FUNCTION]]... [options]";
  halvo::cli::SetUsage(app, usage);
  std::string keyPath, signerPath, outPath, coveredPath, version = "1.2", caName = "HalvoTest CA";
  std::vector<std::string> certs;
  uint32_t timeStamp = static_cast<uint32_t>(time(nullptr));
  app.add_option("--key", keyPath, "RSA private key (PEM) that signs the list")->required();
  app.add_option("--signer", signerPath, "the signer's certificate (PEM), listed with function 0")->required();
  app.add_option("--cert", certs, "a certificate to list, as FILE[:FUNCTION] (function 1 when absent)");
  app.add_option("--out", outPath, "the list file to write")->required();
  app.add_option("--version", version, "envelope version MAJOR.MINOR (a time stamp from 1.2 on)");
  app.add_option("--time", timeStamp, "time stamp written into the envelope");
  app.add_option("--ca-name", caName, "the CA name written into the envelope");
  app.add_option("--covered-out", coveredPath, "also write the bytes the signature covers");
  bool foreignKey = false;
  app.add_flag("--foreign-key", foreignKey,
               "sign with a key that does not belong to the signer's certificate (a list every reader must refuse)");
  app.footer("Exit status: 0 when the list is written; 1 when a file cannot be read or written, or the key does\n"
             "not belong to the signer; 2 for a bad command line.");
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;

  trustlist_maker::Options options;
  unsigned major = 1, minor = 2;
  if (sscanf(version.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255) {
    halvo::cli::RefuseCommandLine(usage, "--version takes MAJOR.MINOR (numbers up to 255), not \"" + version + "\"");
  }
  options.versionMajor = static_cast<uint8_t>(major);
  options.versionMinor = static_cast<uint8_t>(minor);
  options.timeStamp = timeStamp;
  options.caName = caName;

  FILE* keyFile = fopen(keyPath.c_str(), "r");
  EVP_PKEY* key = keyFile != nullptr ? PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr) : nullptr;
  if (keyFile != nullptr) fclose(keyFile);
  X509* signer = ReadCertificate(signerPath);
  if (key == nullptr || signer == nullptr) {
    std::cerr << "halvo-trustlist-maker: cannot read " << (key == nullptr ? keyPath : signerPath)
              << (key == nullptr ? ": check that it is a PEM private key" : ": check that it is a PEM certificate")
              << "\n";
    EVP_PKEY_free(key);
    X509_free(signer);
    return 1;
  }
  // A list signed by another key than the signer's is one no reader accepts.
  if (!foreignKey && X509_check_private_key(signer, key) != 1) {
    std::cerr << "halvo-trustlist-maker: the key " << keyPath << " does not belong to the certificate " << signerPath
              << ": check that --key is the signer's private key\n";
    EVP_PKEY_free(key);
    X509_free(signer);
    return 1;
  }
  options.signerName = trustlist_maker::SubjectText(signer);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(signer);
  options.serialNumber.assign(serial->data, serial->data + serial->length);
  options.entries.push_back(trustlist_maker::EntryFor(signer, 0));
  X509_free(signer);
  for (const auto& certArg : certs) {
    const size_t colon = certArg.rfind(':');
    uint16_t function = 1;
    std::string path = certArg;
    if (colon != std::string::npos && colon + 1 < certArg.size() &&
        certArg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      function = static_cast<uint16_t>(std::stoul(certArg.substr(colon + 1)));
      path = certArg.substr(0, colon);
    }
    X509* cert = ReadCertificate(path);
    if (cert == nullptr) {
      std::cerr << "halvo-trustlist-maker: cannot read " << path << ": check that it is a PEM certificate\n";
      EVP_PKEY_free(key);
      return 1;
    }
    options.entries.push_back(trustlist_maker::EntryFor(cert, function));
    X509_free(cert);
  }
  const size_t slash = outPath.find_last_of('/');
  options.fileName = slash == std::string::npos ? outPath : outPath.substr(slash + 1);

  std::string error;
  std::vector<uint8_t> covered;
  const auto list = trustlist_maker::BuildSignedList(options, key, &error, &covered);
  EVP_PKEY_free(key);
  if (list.empty()) {
    std::cerr << "halvo-trustlist-maker: " << error << "\n";
    return 1;
  }
  if (!WriteFile(outPath, list) || (!coveredPath.empty() && !WriteFile(coveredPath, covered))) {
    std::cerr << "halvo-trustlist-maker: cannot write " << outPath << ": check that its folder exists and is writable\n";
    return 1;
  }
  return 0;
}
