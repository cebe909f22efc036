// The trust-list refresh that precedes a secure connect.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "provider/certs/trustlist/TrustListFetch.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/trace/OVQScope.h"

int CJYRHelperBase::GetCTLFileFromTFTP(DWORD tftpAddress, DWORD tftpPort, DWORD tolvAddress,
                                       const char* trustDirectory) {
  OVQScope scope("CJYRHelperBase::GetCTLFileFromTFTP()", halvo::trace::kCategoryGeneral);
  if (tftpAddress == 0 || tolvAddress == 0) {
    scope.Error("Invalid tftpip = 0x%08X or tolvip = 0x%08X ", unsigned(ntohl(tftpAddress)), unsigned(ntohl(tolvAddress)));
    return -1;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "tftpIp = 0x%08X, tolvip= 0x%08X", unsigned(ntohl(tftpAddress)),
              unsigned(ntohl(tolvAddress)));
  // A port beyond 16 bits is a broken setting, not a port to truncate into.
  if (tftpPort > 0xFFFF) {
    scope.Error("Invalid tftp port %u", unsigned(tftpPort));
    return -1;
  }
  return GetCTLFromTFTP(tolvAddress, tftpAddress, uint16_t(tftpPort), trustDirectory ? trustDirectory : "");
}

void CJYRHelperBase::RefreshTlsMaterial() {
  OVQScope scope("CJYRHelperBase::RefreshTlsMaterial()", halvo::trace::kCategoryGeneral);
  for (auto& record : m_TftpServers) record = TftpServerRecord{};
  m_TolvServer = TftpServerRecord{};
  ReadTFTPParams(m_TftpServers, &m_TolvServer, m_pathForCTLRecords);
  m_pathForCTLRecords[sizeof m_pathForCTLRecords - 1] = 0;
  // Settings may end the folder with a separator; file names add their own.
  size_t len = std::strlen(m_pathForCTLRecords);
  if (len > 1 && (m_pathForCTLRecords[len - 1] == '/' || m_pathForCTLRecords[len - 1] == '\\')) {
    m_pathForCTLRecords[len - 1] = 0;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "TFTPIP = 0x%08X, TOLVIP = 0x%08X, pathforCTLRecords = %s",
              unsigned(ntohl(m_TftpServers[0].ipv4Address)), unsigned(ntohl(m_TolvServer.ipv4Address)),
              m_pathForCTLRecords);
  for (const auto& record : m_TftpServers) {
    if (!record.configured) continue;
    int rc = GetCTLFileFromTFTP(record.ipv4Address, record.port, m_TolvServer.ipv4Address, m_pathForCTLRecords);
    if (rc < 1) {
      // The certificates already trusted still serve; the connect goes on.
      scope.Trace(halvo::trace::kLevelDetailed,
                  "CTLFile download failed - rc = 0x%08X. Continue with TLS with existing set of certs", unsigned(rc));
    }
    break;
  }
  createSSLctx();
}
