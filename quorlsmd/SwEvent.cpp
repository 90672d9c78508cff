// SwEvent: parsing and matching of one switch event table row.
#include "SwEvent.h"

#include <cstdlib>

namespace {
// A field holds at most this many characters; a longer one is cut.
constexpr size_t MAX_FIELD = 255;

// The next field of `line` from `pos` up to a single blank (or the end of
// the line when `to_end`).
std::string field(const std::string& line, size_t& pos, bool to_end) {
  if (pos > line.size()) return std::string();
  size_t end = to_end ? line.size() : line.find(' ', pos);
  if (end == std::string::npos) end = line.size();
  std::string f = line.substr(pos, end - pos);
  pos = end + 1;
  if (f.size() > MAX_FIELD) f.resize(MAX_FIELD);
  return f;
}

// Decimal as far as the text is a number; "NA_ET" and other words read 0.
int leniently(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}
}  // namespace

bool SwEvent::parseLine(const std::string& raw, SwEvent& row) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line[0] == '#' || line[0] == ' ') return false;
  size_t pos = 0;
  std::string oid = field(line, pos, false);
  if (pos > line.size()) return false;
  std::string type = field(line, pos, false);
  if (pos > line.size()) return false;
  std::string subtype = field(line, pos, false);
  if (pos > line.size()) return false;
  std::string temp = field(line, pos, false);
  if (pos > line.size()) return false;
  std::string id = field(line, pos, true);
  row = SwEvent(oid, leniently(type), leniently(subtype), temp,
                static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16)));
  return true;
}

bool SwEvent::matches(const std::string& oid, int type, int subtype,
                      const std::string& temp) const {
  return trap_oid == oid && (event_type == 0 || event_type == type) &&
         (event_subtype == 0 || event_subtype == subtype) &&
         (dev_sensor_temp == ANY_SENSOR_TEMP || dev_sensor_temp == temp);
}
