#include "provider/certs/trustlist/EnvData.h"

#include <cstdio>

#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kLevelDetailed;

void EnvData::FreeBuffers() {
  outputFileName.clear();
  outputFileName.shrink_to_fit();
  signerName.clear();
  signerName.shrink_to_fit();
  serialNum = {};
  caName = {};
  signatureBlock = {};
}

namespace {
std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}
}  // namespace

void DumpEnvData(const EnvData& e) {
  OVQScope scope("DumpEnvData()", halvo::trace::kCategoryGeneral);
  scope.Trace(kLevelDetailed, "---Envelope Data---");
  scope.Trace(kLevelDetailed, "outputFileName        = %s", e.outputFileName.c_str());
  scope.Trace(kLevelDetailed, "versionMajor          = %d", e.versionMajor);
  scope.Trace(kLevelDetailed, "versionMinor          = %d", e.versionMinor);
  scope.Trace(kLevelDetailed, "signerName            = %s", e.signerName.c_str());
  scope.Trace(kLevelDetailed, "serialNumLength       = %d", e.serialNumLength);
  scope.Trace(kLevelDetailed, "serialNum             = %s",
              Hex(e.serialNum, 0, e.serialNum.size()).c_str());
  const std::string ca(e.caName.begin(), e.caName.end());
  scope.Trace(kLevelDetailed, "caName                = %s", ca.c_str());
  scope.Trace(kLevelDetailed, "digestAlgorithm       = %d", e.digestAlgorithm);
  scope.Trace(kLevelDetailed, "signatureAlgorithm    = %d", e.signatureAlgorithm);
  scope.Trace(kLevelDetailed, "signatureModulus      = %d", e.signatureModulus);
  scope.Trace(kLevelDetailed, "sigBlockLength        = %d", e.sigBlockLength);
  scope.Trace(kLevelDetailed, "signatureBlock        =");
  for (size_t line = 0; line < e.signatureBlock.size(); line += 16) {
    std::string text;
    for (size_t group = line; group < line + 16 && group < e.signatureBlock.size(); group += 4)
      text += Hex(e.signatureBlock, group, 4) + " ";
    scope.Trace(kLevelDetailed, "    %s", text.c_str());
  }
  scope.Trace(kLevelDetailed, "timeStamp             = %u", e.timeStamp);
  scope.Trace(kLevelDetailed, "totalHeaderLength     = %d", static_cast<int>(e.totalHeaderLength));
  scope.Trace(kLevelDetailed, "-------------\n");
}
