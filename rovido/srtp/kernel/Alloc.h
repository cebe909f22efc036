#pragma once
// The library's allocation wrappers, traced by the "alloc" debug module.
#include <cstddef>

#include "rovido/srtp/kernel/CryptoTypes.h"
#include "rovido/srtp/kernel/ErrReport.h"

extern debug_module_t mod_alloc;

void* xallocate(size_t size);
void xfree(void* p);
// Wipes size bytes at p through the platform wipe, then frees them.
void xfree_wiped(void* p, size_t size);

// An instance record with a zeroed state of state_size octets right after it,
// counted by its type; null when memory is exhausted.
cipher* cipher_instance_alloc(cipher_type* type, int key_len, size_t state_size);
auth* auth_instance_alloc(auth_type* type, int key_len, int out_len, int prefix_len, size_t state_size);
// Uncounts the instance, then wipes and frees record and state.
void cipher_instance_free(cipher* c, size_t state_size);
void auth_instance_free(auth* a, size_t state_size);
