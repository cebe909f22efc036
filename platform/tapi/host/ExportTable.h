#pragma once
// A provider's exports, resolved by name from its loaded module.
#include <string>
#include <vector>

#include "platform/module/Module.h"
#include "platform/tapi/TspiExports.h"

namespace halvo::tapi {

struct TspiTable {
#define HALVO_TSPI_TABLE_MEMBER(ordinal, name) PFN_##name name = nullptr;
  HALVO_TSPI_EXPORTS(HALVO_TSPI_TABLE_MEMBER)
#undef HALVO_TSPI_TABLE_MEMBER
};

// Fills table with every export module has; returns the names it lacks.
std::vector<std::string> ResolveExports(HMODULE module, TspiTable* table);

// The exports without which the service cannot start a provider.
bool HasStartExports(const TspiTable& table);

}  // namespace halvo::tapi
