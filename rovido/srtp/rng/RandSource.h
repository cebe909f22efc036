#pragma once
// The entropy source (the kernel's generator), the counter-mode pseudo-random
// generator keyed from it, and the statistical tests run on both.
#include <cstdint>

#include "rovido/srtp/SrtpStatus.h"
#include "rovido/srtp/kernel/ErrReport.h"

using rand_source_func_t = err_status_t (*)(void* dest, uint32_t length);

err_status_t rand_source_init();
err_status_t rand_source_get_octet_string(void* dest, uint32_t length);
// The readiness marker: -1 until prepared, then 17.
int32_t rand_source_marker();

err_status_t ctr_prng_init(rand_source_func_t source);
err_status_t ctr_prng_get_octet_string(void* dest, uint32_t length);
// Frees the generator's cipher state (its key wiped); a later init keys it again.
void ctr_prng_release();

extern debug_module_t mod_stat;

// 2500 octets of the source against the monobit, poker, runs and long-run bounds.
err_status_t stat_test_rand_source(rand_source_func_t source);
err_status_t stat_test_with_retries(rand_source_func_t source, uint32_t num_trials);
