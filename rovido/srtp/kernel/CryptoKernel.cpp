#include "rovido/srtp/kernel/CryptoKernel.h"

#include <cstring>

#include "rovido/srtp/crypto/AesCbc.h"
#include "rovido/srtp/crypto/AesIcm.h"
#include "rovido/srtp/crypto/Hmac.h"
#include "rovido/srtp/crypto/NullAuth.h"
#include "rovido/srtp/crypto/NullCipher.h"
#include "rovido/srtp/kernel/Alloc.h"
#include "rovido/srtp/rng/RandSource.h"

debug_module_t mod_crypto_kernel = {0, "crypto kernel"};
debug_module_t mod_auth = {0, "auth func"};
debug_module_t mod_cipher = {0, "cipher"};

namespace {
constexpr uint32_t kStatTrials = 25;
constexpr size_t kModuleNameCompare = 64;

crypto_kernel g_kernel = {crypto_kernel_state_insecure, nullptr, nullptr, nullptr};

bool ModuleLoaded(const debug_module_t* mod) {
  for (auto* entry = g_kernel.debug_module_list; entry; entry = entry->next)
    if (std::strncmp(entry->mod->name, mod->name, kModuleNameCompare) == 0) return true;
  return false;
}

template <class Entry, class Type>
bool Listed(const Entry* list, const Type* type) {
  for (const Entry* entry = list; entry; entry = entry->next)
    if (entry->type == type) return true;
  return false;
}

// Registering a type: checked id, passed self-test, no second entry for the id or the record.
template <class Entry, class Type, class SelfTest>
err_status_t LoadType(Entry*& list, Type* type, uint32_t id, SelfTest selfTest) {
  if (!type || id != type->id) return err_status_bad_param;
  if (err_status_t status = selfTest(type)) return status;
  for (Entry* entry = list; entry; entry = entry->next)
    if (entry->id == id || entry->type == type) return err_status_bad_param;
  auto* entry = static_cast<Entry*>(xallocate(sizeof(Entry)));
  if (!entry) return err_status_alloc_fail;
  *entry = {id, type, list};
  list = entry;
  if (type->debug) crypto_kernel_load_debug_module(type->debug);  // its outcome does not matter
  return err_status_ok;
}

template <class Entry>
Entry* Find(Entry* list, uint32_t id) {
  for (Entry* entry = list; entry; entry = entry->next)
    if (entry->id == id) return entry;
  return nullptr;
}

// Registration that a repeated initialisation may run again: what is already
// registered stays (a type is self-tested again), so a first initialisation
// that failed half-way, or a kernel made insecure by its status report, can be retried.
err_status_t EnsureModule(debug_module_t* mod) {
  return ModuleLoaded(mod) ? err_status_ok : crypto_kernel_load_debug_module(mod);
}
err_status_t EnsureCipherType(cipher_type* ct) {
  return Listed(g_kernel.cipher_type_list, ct) ? cipher_type_self_test(ct) : crypto_kernel_load_cipher_type(ct, ct->id);
}
err_status_t EnsureAuthType(auth_type* at) {
  return Listed(g_kernel.auth_type_list, at) ? auth_type_self_test(at) : crypto_kernel_load_auth_type(at, at->id);
}

// Lists each type of a registry with its instance count and self-test result.
template <class Entry, class SelfTest>
err_status_t ReportTypes(Entry* list, const char* kind, SelfTest selfTest) {
  for (Entry* entry = list; entry; entry = entry->next) {
    err_report_always("%s: %s\n", kind, entry->type->description);
    err_report_always("  instance count: %d\n", int(entry->type->ref_count.load(std::memory_order_relaxed)));
    err_report_always("  self-test: ");
    if (err_status_t status = selfTest(entry->type)) {
      err_report_always("failed with error code %d\n", int(status));
      g_kernel.state = crypto_kernel_state_insecure;
      return status;
    }
    err_report_always("passed\n");
  }
  return err_status_ok;
}
}  // namespace

const crypto_kernel& crypto_kernel_get() { return g_kernel; }

err_status_t crypto_kernel_init() {
  if (g_kernel.state == crypto_kernel_state_secure) return crypto_kernel_status();
  if (err_status_t status = err_reporting_init("crypto")) return status;
  for (debug_module_t* mod : {&mod_crypto_kernel, &mod_auth, &mod_cipher, &mod_stat, &mod_alloc})
    if (err_status_t status = EnsureModule(mod)) return status;
  if (err_status_t status = rand_source_init()) return status;
  if (err_status_t status = stat_test_with_retries(rand_source_get_octet_string, kStatTrials)) return status;
  if (err_status_t status = ctr_prng_init(rand_source_get_octet_string)) return status;
  if (err_status_t status = stat_test_with_retries(ctr_prng_get_octet_string, kStatTrials)) return status;
  for (cipher_type* ct : {&null_cipher, &aes_icm, &aes_cbc})
    if (err_status_t status = EnsureCipherType(ct)) return status;
  for (auth_type* at : {&null_auth, &hmac})
    if (err_status_t status = EnsureAuthType(at)) return status;
  g_kernel.state = crypto_kernel_state_secure;
  return err_status_ok;
}

namespace {
template <class Entry>
void FreeList(Entry*& list) {
  while (Entry* entry = list) {
    list = entry->next;
    xfree(entry);
  }
}
}  // namespace

void crypto_kernel_shutdown() {
  FreeList(g_kernel.cipher_type_list);
  FreeList(g_kernel.auth_type_list);
  FreeList(g_kernel.debug_module_list);
  ctr_prng_release();
  g_kernel.state = crypto_kernel_state_insecure;
}

err_status_t crypto_kernel_status() {
  err_report_always("testing rand_source...");
  if (err_status_t status = stat_test_with_retries(rand_source_get_octet_string, kStatTrials)) {
    err_report_always("failed\n");
    g_kernel.state = crypto_kernel_state_insecure;
    return status;
  }
  err_report_always("passed\n");
  // A failing self-test is returned to the caller; the host process is never ended from here.
  if (err_status_t status = ReportTypes(g_kernel.cipher_type_list, "cipher", cipher_type_self_test)) return status;
  if (err_status_t status = ReportTypes(g_kernel.auth_type_list, "auth func", auth_type_self_test)) return status;
  err_report_always("debug modules loaded:\n");
  for (auto* entry = g_kernel.debug_module_list; entry; entry = entry->next)
    err_report_always("  %s %s", entry->mod->name, entry->mod->on ? "(on)\n" : "(off)\n");
  return err_status_ok;
}

err_status_t crypto_kernel_load_cipher_type(cipher_type* ct, uint32_t id) {
  return LoadType(g_kernel.cipher_type_list, ct, id, cipher_type_self_test);
}

err_status_t crypto_kernel_load_auth_type(auth_type* at, uint32_t id) {
  return LoadType(g_kernel.auth_type_list, at, id, auth_type_self_test);
}

err_status_t crypto_kernel_load_debug_module(debug_module_t* mod) {
  if (!mod || ModuleLoaded(mod)) return err_status_bad_param;
  auto* entry = static_cast<kernel_debug_module_t*>(xallocate(sizeof(kernel_debug_module_t)));
  if (!entry) return err_status_alloc_fail;
  *entry = {mod, g_kernel.debug_module_list};
  g_kernel.debug_module_list = entry;
  return err_status_ok;
}

err_status_t crypto_kernel_alloc_cipher(uint32_t id, cipher** cp, int key_len) {
  if (g_kernel.state != crypto_kernel_state_secure) return err_status_init_fail;
  auto* entry = Find(g_kernel.cipher_type_list, id);
  return entry ? entry->type->alloc(cp, key_len) : err_status_fail;
}

err_status_t crypto_kernel_alloc_auth(uint32_t id, auth** ap, int key_len, int tag_len) {
  if (g_kernel.state != crypto_kernel_state_secure) return err_status_init_fail;
  auto* entry = Find(g_kernel.auth_type_list, id);
  return entry ? entry->type->alloc(ap, key_len, tag_len) : err_status_fail;
}
