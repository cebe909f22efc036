#pragma once
// Bits of a trace mask: categories in bits 0 to 15, levels in bits 16 to 25.
#include <cstdint>

namespace halvo::trace {

// Levels.
constexpr uint32_t kLevelError = 0x10000;
constexpr uint32_t kLevelSpecial = 0x20000;
constexpr uint32_t kLevelStateTransition = 0x40000;
constexpr uint32_t kLevelSignificant = 0x80000;
constexpr uint32_t kLevelEntryExit = 0x100000;
constexpr uint32_t kLevelArbitrary = 0x200000;
constexpr uint32_t kLevelDetailed = 0x400000;

// Categories of the provider's scopes.
constexpr uint32_t kCategoryGeneral = 0x1;         // every function
constexpr uint32_t kCategorySignatureCheck = 0x80;  // the call-signature check
constexpr uint32_t kCategoryMessageDump = 0x200;   // CTI message dumps (and the link's message trace)
constexpr uint32_t kCategoryTspi = 0x400;          // TSPI_ entry points and completion reports

constexpr uint32_t kCategoryBits = 0xFFFF;
constexpr uint32_t kLevelBits = 0x3FF0000;
constexpr uint32_t kStoredMaskBits = kCategoryBits | kLevelBits;

}  // namespace halvo::trace
