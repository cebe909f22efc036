#!/usr/bin/env bash
# In the sanitizer builds, no loadable module of the build may reach its
# thread-locals through __tls_get_addr (a dynamic TLS module relocation): the
# runtimes' hook there misreads a block that begins 16 bytes into a page, and
# the leak check at exit then dies in its tracer (see cmake/Halvo.cmake).
#   module-tls-model.sh BUILD_DIR
set -euo pipefail
build=$1
checked=0
offenders=()
while IFS= read -r -d '' module; do
  # Only ELF shared objects: a build tree also holds scripts and data named *.so.
  readelf -h "$module" >/dev/null 2>&1 || continue
  checked=$((checked + 1))
  # Counted, not merely matched: an early exit of grep would fail readelf's pipe.
  dynamic=$(readelf -rW "$module" | grep -c 'DTPMOD' || true)
  if [ "$dynamic" -gt 0 ]; then offenders+=("${module#"$build"/}"); fi
done < <(find "$build" \( -name CMakeFiles -o -name testtmp \) -prune -o -type f \( -name '*.so' -o -name '*.so.*' -o -name '*.tsp' \) -print0)
echo "module-tls-model: $checked modules checked"
if [ "$checked" -eq 0 ]; then
  echo "module-tls-model: no module found under $build" >&2
  exit 1
fi
if [ ${#offenders[@]} -gt 0 ]; then
  echo "module-tls-model: thread-locals reached through __tls_get_addr in:" >&2
  printf '  %s\n' "${offenders[@]}" >&2
  exit 1
fi
