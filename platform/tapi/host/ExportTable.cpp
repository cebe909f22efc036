#include "platform/tapi/host/ExportTable.h"

namespace halvo::tapi {

std::vector<std::string> ResolveExports(HMODULE module, TspiTable* table) {
  std::vector<std::string> missing;
  // The pointer types come from the declarations the provider is built against.
#define HALVO_TSPI_RESOLVE(ordinal, name)                                                  \
  table->name = reinterpret_cast<PFN_##name>(GetProcAddress(module, #name));               \
  if (table->name == nullptr) missing.emplace_back(#name);
  HALVO_TSPI_EXPORTS(HALVO_TSPI_RESOLVE)
#undef HALVO_TSPI_RESOLVE
  return missing;
}

bool HasStartExports(const TspiTable& t) {
  return t.TSPI_lineNegotiateTSPIVersion && t.TSPI_providerEnumDevices && t.TSPI_providerInit &&
         t.TSPI_providerShutdown;
}

}  // namespace halvo::tapi
