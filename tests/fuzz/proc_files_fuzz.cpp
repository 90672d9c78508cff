// Any bytes as a process's stat and status texts (split at the first NUL):
// the parser fills a record or fails with its detail, never beyond either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dae.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string stat = all.substr(0, nul);
  const std::string status = nul == std::string::npos ? "" : all.substr(nul + 1);
  dae_error_detail_t d;
  dae_detail_init__INTERNAL__(&d, "dae_getprocs");
  dae_procinfo_t r = {};
  int rc = dae_parse_procfiles__INTERNAL__(stat, status, &r);
  if (rc == 1 && strnlen(r.name, sizeof r.name) > 15) __builtin_trap();
  if (rc != 1 && d.dae_fileline == 0) __builtin_trap();
  return 0;
}
