// Settings: paths, ports and wait scale, read once from the environment.
#include "Settings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace quorl {
namespace settings {
namespace {

struct Values {
  std::string root;
  uint16_t nm = DEFAULT_PORT_NM;
  uint16_t io = DEFAULT_PORT_IO;
  uint16_t hws = DEFAULT_PORT_HWS;
  uint16_t trace = DEFAULT_PORT_TRACE;
  uint16_t trap = DEFAULT_PORT_TRAP;
  uint16_t snmp = DEFAULT_PORT_SNMP;
  double scale = 1.0;
  std::string hws_host;
  bool traceit_file_sink = false;
};

uint16_t portFromEnv(const char* name, uint16_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

Values readEnvironment() {
  Values v;
  if (const char* r = std::getenv("QUORL_ROOT")) {
    v.root = r;
    while (v.root.size() > 1 && v.root.back() == '/') v.root.pop_back();
    if (v.root == "/") v.root.clear();
  }
  v.nm = portFromEnv("QUORL_PORT_NM", DEFAULT_PORT_NM);
  v.io = portFromEnv("QUORL_PORT_IO", DEFAULT_PORT_IO);
  v.hws = portFromEnv("QUORL_PORT_HWS", DEFAULT_PORT_HWS);
  v.trace = portFromEnv("QUORL_PORT_TRACE", DEFAULT_PORT_TRACE);
  v.trap = portFromEnv("QUORL_PORT_TRAP", DEFAULT_PORT_TRAP);
  v.snmp = portFromEnv("QUORL_PORT_SNMP", DEFAULT_PORT_SNMP);
  if (const char* h = std::getenv("QUORL_HWS_HOST")) v.hws_host = h;
  if (const char* k = std::getenv("QUORL_TRACEIT_SINK")) v.traceit_file_sink = std::string(k) == "file";
  if (const char* s = std::getenv("QUORL_TIME_SCALE")) {
    char* end = nullptr;
    double scale = std::strtod(s, &end);
    if (end != s && *end == '\0' && scale > 0.0) v.scale = scale;
  }
  return v;
}

std::mutex& valuesMutex() {
  static std::mutex m;
  return m;
}

Values& values() {
  static Values v = readEnvironment();
  return v;
}

}  // namespace

const std::string& root() {
  return values().root;
}

std::string path(const std::string& absolute) {
  if (absolute.empty() || absolute[0] != '/') return absolute;
  const std::string& r = values().root;
  // A path already under the root is kept, so that passing a path through
  // twice (a caller and the class it hands it to) moves it only once.
  if (!r.empty() && absolute.compare(0, r.size(), r) == 0 &&
      (absolute.size() == r.size() || absolute[r.size()] == '/')) {
    return absolute;
  }
  return r + absolute;
}

uint16_t nmPort() {
  return values().nm;
}
uint16_t ioPort() {
  return values().io;
}
uint16_t hwsPort() {
  return values().hws;
}
uint16_t tracePort() {
  return values().trace;
}
uint16_t trapPort() {
  return values().trap;
}
uint16_t snmpPort() {
  return values().snmp;
}
const std::string& hwsHost() {
  return values().hws_host;
}
bool traceitFileSink() {
  return values().traceit_file_sink;
}
double timeScale() {
  return values().scale;
}

int64_t scaledMillis(double seconds) {
  if (seconds <= 0.0) return 0;
  double ms = seconds * 1000.0 * timeScale();
  return ms < 1.0 ? 1 : static_cast<int64_t>(ms);
}

void reload() {
  std::lock_guard<std::mutex> lock(valuesMutex());
  values() = readEnvironment();
}

}  // namespace settings
}  // namespace quorl
