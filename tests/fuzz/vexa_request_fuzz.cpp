// Any bytes as a request of the resource controller: the dispatch answers
// every request of 156 bytes or more with exactly one final reply, never
// longer than 474 bytes, while the handlers write the request's own bytes
// through the status, margin, inform and error streams.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Vexa.h"
#include "dae.h"

namespace {

std::string g_text;  // the input as text, for the handlers to write

void writeAll() {
  const size_t third = g_text.size() / 3;
  dae_status_puts(g_text.substr(0, third).c_str());
  dae_margin_puts(static_cast<int>(g_text.size() % 40) - 5, g_text.substr(third, 7).c_str());
  dae_status_printf("%s", g_text.c_str());
  dae_inform_puts(g_text.substr(third).c_str());
  dae_error_puts(g_text.c_str());
  dae_status_short();
  dae_status_flush();
  dae_inform_flush();
}

const dae_req_sock_t kHandlers = {
    [] {},
    [] {},
    nullptr,
    [](int) { writeAll(); },
    [] { writeAll(); },
    [] { writeAll(); },
    [] { writeAll(); },
    [](short, short, short, void* data, int length) {
      if (data != nullptr) g_text.assign(static_cast<char*>(data), static_cast<size_t>(length));
      writeAll();
      return static_cast<int>(length & 1);
    },
};

bool setUp() {
  int wanted = -1;
  dae_init_VEXA_sock(&wanted, &kHandlers, 0);
  return dae_output_init__INTERNAL__() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  if (!ready || size > 2000) return 0;
  vexa_standin::clear();
  std::vector<uint8_t> status(318, 0);
  for (size_t i = 0; i < status.size() && i < size; ++i) status[i] = data[size - 1 - i];
  vexa_standin::StatAnswer answer;
  answer.records.push_back(std::vector<uint8_t>(status.begin() + 118, status.begin() + 218));
  vexa_standin::scriptStatus({answer});
  g_text.assign(reinterpret_cast<const char*>(data), size);
  g_text = g_text.c_str();
  std::vector<char> request(data, data + size);
  request.push_back(0);
  dae_VEXA_dispatch__INTERNAL__(request.data(), static_cast<int>(size));
  int finals = 0;
  for (const auto& r : vexa_standin::replies()) {
    if (r.continued == 0) ++finals;
    if (r.continued != 2 && r.length > 474) __builtin_trap();
    if (r.continued == 2 && (r.length - 118) % 100 != 0) __builtin_trap();
  }
  // A stop answers before its handler runs; every other request once.
  if (size >= 156 && finals != 1) __builtin_trap();
  if (size < 156 && !vexa_standin::replies().empty()) __builtin_trap();
  return 0;
}
