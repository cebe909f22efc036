#pragma once
// The library's allocation wrappers, traced by the "alloc" debug module.
#include <cstddef>

#include "rovido/srtp/kernel/ErrReport.h"

extern debug_module_t mod_alloc;

void* xallocate(size_t size);
void xfree(void* p);
// Wipes size bytes at p through the platform wipe, then frees them.
void xfree_wiped(void* p, size_t size);
