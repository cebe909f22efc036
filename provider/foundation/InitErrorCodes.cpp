/*
 * Turns the error value of a provider start into two fixed texts, a short name and what to check.
 * Values that need a text of their own are matched whole first; the others lose their top bit and
 * are looked up by failure number, so a temporary failure and a lasting one with the same number
 * read alike. The texts are string literals, so the caller frees nothing.
 */
#include "provider/foundation/InitErrorCodes.h"

namespace {

// Provider-open failure numbers; temporary ones arrive with bit 0x80000000 set.
InitErrorMeaning ByFailureNumber(DWORD number) {
  switch (number) {
    case 2:
      return {"no server can be reached",
              "PrimaryParlowAddressType and the server address, that the server runs and listens on port 2748 "
              "(2749 in secure mode), and the network between"};
    case 3: return {"server busy", "try again later; the provider retries by itself"};
    case 4: return {"server not ready", "the server's CTI service; the provider retries by itself"};
    case 5:
      return {"server did not answer in time",
              "ProviderOpenCompletedEventTimeout and SynchronousMsgTimeout, and the server's load"};
    case 6: return {"server refused for the moment", "the server's CTI service; the provider retries by itself"};
    case 7: return {"login refused", "UserName and the password (PasswordFile) of this instance"};
    case 8: return {"user not allowed to use CTI", "the user's CTI permission on the server"};
    case 9: return {"server did not understand the request", "that the server's version supports this provider"};
    case 10: return {"protocol versions differ", "the provider's and the server's versions; update the provider"};
    case 11:
      return {"certificate or TLS set-up refused",
              "EnableSecureConnection, the client certificate (FetchCertificate, AuthStringFile, TOLVIPAddress) and "
              "the trust list (TFTPIPAddress)"};
    case 13: return {"connected on the wrong port", "EnableSecureConnection: secure mode uses port 2749, plain 2748"};
    case 14: return {"user not allowed a secure connection", "the user's security settings on the server"};
    case 15: return {"server refused for the moment", "the server's CTI service; the provider retries by itself"};
    case 17: return {"certificate compromised", "enrol a new client certificate (FetchCertificate, AuthStringFile)"};
    // Numbers without a case, such as 1, 12 or 16, end here, so both fields are set for every
    // input.
    default: return {"unknown failure", "the provider's trace (TraceOn, TraceMask) and the event log"};
  }
}

}  // namespace

InitErrorMeaning DescribeInitErrorCode(DWORD code) {
  switch (code) {
    case 0: return {"none", "nothing: the last start succeeded"};
    // Without this case the value would be masked to 1, which has no entry, and read as an unknown
    // failure.
    case 0x80000001:
      return {"provider open failed", "the server's CTI service and the provider's trace (TraceOn, TraceMask)"};
    // Matched before the mask, which would make it 2 and lose the advice that the provider keeps
    // retrying.
    case 0x80000002:
      return {"no server reached yet",
              "PrimaryParlowAddressType and the server address, that the server runs and listens on port 2748 "
              "(2749 in secure mode); the provider keeps retrying every ConnectRetryInterval"};
    // 0x80000007 becomes 7 and gives "login refused", just as a plain 7 does.
    default: return ByFailureNumber(code & 0x7FFFFFFF);
  }
}
