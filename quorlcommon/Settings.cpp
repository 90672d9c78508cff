// Settings: paths, ports and wait scale, read once from the environment.
#include "Settings.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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
  std::string problem;  // the first refused value, "" when none
  bool traceit_file_sink = false;
};

const struct {
  const char* name;
  uint16_t Values::*field;
} kPorts[] = {{"QUORL_PORT_NM", &Values::nm},     {"QUORL_PORT_IO", &Values::io},
              {"QUORL_PORT_HWS", &Values::hws},   {"QUORL_PORT_TRACE", &Values::trace},
              {"QUORL_PORT_TRAP", &Values::trap}, {"QUORL_PORT_SNMP", &Values::snmp}};

// The variable's value, or nullptr when it is unset or empty.
const char* envValue(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? nullptr : text;
}

void refuse(Values& v, const char* name, const char* text, const char* why) {
  if (v.problem.empty()) v.problem = std::string(name) + "=" + text + ": " + why;
}

// Decimal digits only: no sign, no blanks, no hexadecimal, no trailing text.
bool parsePort(const char* text, uint16_t* port) {
  unsigned long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*c - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

Values readEnvironment() {
  Values v;
  if (const char* r = envValue("QUORL_ROOT")) {
    if (r[0] != '/') {
      refuse(v, "QUORL_ROOT", r, "not an absolute path");
    } else {
      v.root = r;
      while (v.root.size() > 1 && v.root.back() == '/') v.root.pop_back();
      if (v.root == "/") v.root.clear();
    }
  }
  for (const auto& p : kPorts) {
    const char* text = envValue(p.name);
    if (text != nullptr && !parsePort(text, &(v.*p.field))) {
      refuse(v, p.name, text, "not a port number from 1 to 65535");
    }
  }
  if (const char* h = envValue("QUORL_HWS_HOST")) v.hws_host = h;
  if (const char* k = envValue("QUORL_TRACEIT_SINK")) v.traceit_file_sink = std::string(k) == "file";
  if (const char* s = envValue("QUORL_TIME_SCALE")) {
    char* end = nullptr;
    errno = 0;
    double scale = std::strtod(s, &end);
    if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(scale) || scale <= 0.0 ||
        std::isspace(static_cast<unsigned char>(*s))) {
      refuse(v, "QUORL_TIME_SCALE", s, "not a positive number");
    } else if (scale > MAX_TIME_SCALE) {
      char why[64];
      std::snprintf(why, sizeof why, "above the largest time scale %g", MAX_TIME_SCALE);
      refuse(v, "QUORL_TIME_SCALE", s, why);
    } else {
      v.scale = scale;
    }
  }
  return v;
}

std::mutex& valuesMutex() {
  static std::mutex m;
  return m;
}

int& refusalExitCode() {
  static int code = 2;
  return code;
}

// Set while reload() reads the environment, which never ends the program.
bool& reloading() {
  static bool flag = false;
  return flag;
}

// The first read of a program refuses what cannot be meant; it ends the
// program outside the static's initialisation, so that whatever runs at
// exit may still use the settings.
Values& values() {
  static Values v = readEnvironment();
  static std::atomic<bool> checked{false};
  if (!checked.load(std::memory_order_relaxed) && !checked.exchange(true) && !reloading() &&
      !v.problem.empty()) {
    std::fprintf(stderr, "%s: refused setting %s\n", program_invocation_short_name,
                 v.problem.c_str());
    std::exit(refusalExitCode());
  }
  return v;
}

}  // namespace

const std::vector<Variable>& variables() {
  static const std::vector<Variable> kVariables = {
      {"QUORL_ROOT", "", "absolute folder put in front of every console path"},
      {"QUORL_PORT_NM", "9294", "port of the central daemon"},
      {"QUORL_PORT_IO", "9295", "port of the I/O gateway"},
      {"QUORL_PORT_HWS", "8877", "port of the hardware server"},
      {"QUORL_HWS_HOST", "(own host name)", "host the hardware server is dialled on"},
      {"QUORL_PORT_TRACE", "9318", "port of the trace records"},
      {"QUORL_PORT_TRAP", "162", "port the switch traps are sent to"},
      {"QUORL_PORT_SNMP", "161", "the switches' SNMP agent port"},
      {"QUORL_TIME_SCALE", "1", "factor applied to every wait"},
  };
  return kVariables;
}

std::string problem() {
  return values().problem;
}

void check(int exit_code) {
  refusalExitCode() = exit_code;
  values();
}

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
  // A huge wait must not overflow where it becomes a duration in nanoseconds
  // added to a clock's reading; some seventy years are as good as forever.
  constexpr double kLongest =
      static_cast<double>(std::numeric_limits<int64_t>::max() / 1000000 / 4);
  if (ms >= kLongest) return static_cast<int64_t>(kLongest);
  return ms < 1.0 ? 1 : static_cast<int64_t>(ms);
}

void reload() {
  std::lock_guard<std::mutex> lock(valuesMutex());
  reloading() = true;
  values() = readEnvironment();
  reloading() = false;
}

}  // namespace settings
}  // namespace quorl
