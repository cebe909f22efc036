#include "rovido/srtp/kernel/Alloc.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory/SecureWipe.h"

debug_module_t mod_alloc = {0, "alloc"};

void* xallocate(size_t size) {
  void* p = std::malloc(size);
  if (p)
    debug_print(mod_alloc, "(location: %p) allocated\n", p);
  else
    debug_print(mod_alloc, "allocation failed (asked for %d bytes)\n\n", static_cast<int>(size));
  return p;
}

void xfree(void* p) {
  if (!p) return;
  debug_print(mod_alloc, "(location: %p) freed\n", p);
  std::free(p);
}

void xfree_wiped(void* p, size_t size) {
  if (!p) return;
  halvo::SecureWipe(p, size);
  xfree(p);
}

cipher* cipher_instance_alloc(cipher_type* type, int key_len, size_t state_size) {
  auto* record = static_cast<uint8_t*>(xallocate(sizeof(cipher) + state_size));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof(cipher) + state_size);
  auto* c = reinterpret_cast<cipher*>(record);
  c->type = type;
  c->state = state_size ? record + sizeof(cipher) : nullptr;
  c->key_len = key_len;
  type->ref_count.fetch_add(1, std::memory_order_relaxed);
  return c;
}

auth* auth_instance_alloc(auth_type* type, int key_len, int out_len, int prefix_len, size_t state_size) {
  auto* record = static_cast<uint8_t*>(xallocate(sizeof(auth) + state_size));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof(auth) + state_size);
  auto* a = reinterpret_cast<auth*>(record);
  a->type = type;
  a->state = state_size ? record + sizeof(auth) : nullptr;
  a->out_len = out_len;
  a->key_len = key_len;
  a->prefix_len = prefix_len;
  type->ref_count.fetch_add(1, std::memory_order_relaxed);
  return a;
}

void cipher_instance_free(cipher* c, size_t state_size) {
  c->type->ref_count.fetch_sub(1, std::memory_order_relaxed);
  xfree_wiped(c, sizeof(cipher) + state_size);
}

void auth_instance_free(auth* a, size_t state_size) {
  a->type->ref_count.fetch_sub(1, std::memory_order_relaxed);
  xfree_wiped(a, sizeof(auth) + state_size);
}
