#pragma once
// The trace scope and the masks the line code writes with.
#include "provider/trace/OVQScope.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using halvo::trace::kLevelSpecial;
