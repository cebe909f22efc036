#pragma once
// The short names most provider sources trace with: the general category of their scopes and the detailed
// level of their lines. One definition serves every source; a source pulls the names it uses into its own
// anonymous namespace with a using-declaration, which may repeat when sources compile together.
#include "provider/trace/TraceMasks.h"

namespace halvo::trace::shorthands {

inline constexpr int kCategory = static_cast<int>(kCategoryGeneral);
inline constexpr unsigned kDetailed = kLevelDetailed;

}  // namespace halvo::trace::shorthands
