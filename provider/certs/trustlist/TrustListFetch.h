#pragma once
// Fetches the cluster's signed trust list over TFTP, checks its signature and
// fills the trusted-certificate folder with the certificates it lists.
#include <cstddef>
#include <cstdint>
#include <string>

// What a first list, fetched into a folder without a signing authority, must meet.
struct TrustListPolicy {
  // The SHA-256 fingerprint of the signer's certificate (hex, colons and case
  // ignored) that an administrator provisioned. Empty: the first list is trusted
  // on its own signer record, the only anchor the cluster offers.
  std::string pinnedSignerSha256;
};

// "CTLTOLV<address in upper-case hex>.tlv"; tolvAddress in network byte order.
std::string TrustListFileName(uint32_t tolvAddress);

// Parses, checks and writes the list held in bytes: 1 when it was accepted and
// its certificates written, -2 when its signature does not check or nothing in
// it can be used, -1 when its envelope does not parse or the folder cannot be made.
int AcceptTrustList(const uint8_t* bytes, size_t length, const std::string& certificateDirectory,
                    const TrustListPolicy& policy = {});

// The whole procedure: addresses in network byte order, tftpPort in host order
// (0: 69). As AcceptTrustList, and 0 when the file could not be downloaded, -1
// for a missing address.
int GetCTLFromTFTP(uint32_t tolvAddress, uint32_t tftpAddress, uint16_t tftpPort,
                   const std::string& certificateDirectory, const TrustListPolicy& policy = {});
