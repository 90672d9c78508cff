// Quorlfspd CEC event table: the loader of the CEC event file (a two-line
// header, CEC-state rows, a "<!-- " separator line, HCA-state rows) and the
// two event-id lookups over its rows. See Quorlfspd.h.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Quorlfspd.h"
#include "QuorlfspdTrace.h"
#include "Settings.h"

namespace {

// The longest field a row may hold; a longer one ends the reading.
constexpr size_t MAX_FIELD = 254;
// The longest stretch the header's skips pass over.
constexpr size_t MAX_HEADER_SKIP = 255;
// The event file is a small table; anything beyond this is not read.
constexpr std::streamsize MAX_FILE_BYTES = 4 * 1024 * 1024;

// Reads the table text front to back. Every read reports whether it
// succeeded; a field that is too long or a text that ends inside a field it
// needs fails, and the loader then keeps the rows read so far.
class TableReader {
 public:
  explicit TableReader(const std::string& text) : text_(text) {}
  bool atEnd() const { return pos_ >= text_.size(); }

  // Discards up to and including `c`, at most `limit` characters.
  bool skipPast(char c, size_t limit) {
    size_t n = 0;
    while (pos_ < text_.size() && n < limit) {
      ++n;
      if (text_[pos_++] == c) return true;
    }
    return false;
  }
  // Discards to and including `c` without a limit; false at the end.
  bool skipPast(char c) { return skipPast(c, std::string::npos); }

  // The characters up to `end` (consumed, not returned), or to the end of
  // the text; false when the field is longer than MAX_FIELD.
  bool field(char end, std::string& out) {
    out.clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == end) return true;
      if (out.size() == MAX_FIELD) return false;
      out.push_back(c);
    }
    return true;
  }
  // A quoted text: everything up to the next '"' is discarded, the text runs
  // to the following '"'. False when a quote is missing or the text is too
  // long.
  bool quoted(std::string& out) {
    if (!skipPast('"')) return false;
    out.clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (out.size() == MAX_FIELD) return false;
      out.push_back(c);
    }
    return false;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// An unsigned hexadecimal field: leading white space, an optional 0x, digits
// of either case up to the first other character; no digits give 0, a value
// beyond 32 bits gives 0xFFFFFFFF.
uint32_t hexValue(const std::string& s) {
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 16);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// "x" (any state) stands for 0.
uint32_t stateValue(const std::string& s) {
  return s == "x" ? 0 : hexValue(s);
}
// "NA_EI" (no event) stands for 0.
uint32_t eventValue(const std::string& s) {
  return s == "NA_EI" ? 0 : hexValue(s);
}

}  // namespace

int Quorlfspd::getELAEventData() {
  std::ifstream in(quorl::settings::path(quorl::settings::CEC_EVENTS_FILE), std::ios::binary);
  if (!in.is_open()) {
    FSPD_TRACE(appl_name, "Cannot open configuration file.");
    return -1;
  }
  FSPD_TRACE(appl_name, "Reading ElaCecEvents configuration file.");
  std::string text(static_cast<size_t>(MAX_FILE_BYTES), '\0');
  in.read(&text[0], MAX_FILE_BYTES);
  text.resize(static_cast<size_t>(in.gcount()));
  parseElaEventText(text);
  return 0;
}

void Quorlfspd::parseElaEventText(const std::string& text) {
  TableReader r(text);
  std::string rest;
  if (!r.skipPast('>', MAX_HEADER_SKIP) || !r.skipPast('>', MAX_HEADER_SKIP) ||
      !r.field('\n', rest)) {
    FSPD_TRACE(appl_name, "ElaCecEvents: no complete header. No rows loaded.");
    return;
  }
  bool in_hca_table = false;
  while (!r.atEnd()) {
    std::string first;
    if (!r.field(' ', first)) {
      FSPD_TRACE(appl_name, "ElaCecEvents: a field is longer than %zu characters. Reading ends.",
                 MAX_FIELD);
      return;
    }
    if (first == "<!--") {
      if (!r.field('\n', rest)) {
        // A long comment on the separator line is still a separator.
        r.skipPast('\n');
      }
      in_hca_table = true;
      continue;
    }
    bool ok = true;
    if (!in_hca_table) {
      cecState row;
      std::string power, run, event_id;
      ok = r.field(' ', power) && r.field(' ', run) && r.quoted(row.stateString) &&
           r.skipPast(' ') && r.field('\n', event_id);
      if (!ok) {
        FSPD_TRACE(appl_name, "ElaCecEvents: incomplete or over-long CEC row. Reading ends.");
        return;
      }
      row.summaryState = static_cast<uint16_t>(hexValue(first));
      row.powerState = static_cast<uint8_t>(stateValue(power));
      row.runState = static_cast<uint8_t>(stateValue(run));
      row.eventID = eventValue(event_id);
      cecStateChangeTable.push_back(row);
    } else {
      hcaInfo row;
      if (!r.quoted(row.hcaStateString) || row.hcaStateString.empty()) {
        // An empty state text, or none before the end, ends the table.
        return;
      }
      std::string conn, event_id;
      ok = r.skipPast(' ') && r.field(' ', conn) && r.quoted(row.connectionStateString) &&
           r.skipPast(' ') && r.field('\n', event_id);
      if (!ok) {
        FSPD_TRACE(appl_name, "ElaCecEvents: incomplete or over-long HCA row. Reading ends.");
        return;
      }
      row.hcaState = static_cast<uint8_t>(hexValue(first));
      row.connectionState = static_cast<uint8_t>(stateValue(conn));
      row.eventID = eventValue(event_id);
      hcaInfoChangeTable.push_back(row);
    }
  }
}

int Quorlfspd::getEventID(int status, unsigned char pwr_state, unsigned char run_state,
                          unsigned int& eventID) {
  FSPD_TRACE(appl_name, "status = %#x, pwr_state = %#x, run_state = %#x.",
             static_cast<unsigned>(status), static_cast<unsigned>(pwr_state),
             static_cast<unsigned>(run_state));
  eventID = 0;
  // The status is the service processor's 16-bit field; compared as such, so
  // rows of 0x8000 and above match too.
  const uint16_t st = static_cast<uint16_t>(status);
  for (size_t i = 0; i < cecStateChangeTable.size(); ++i) {
    const cecState& row = cecStateChangeTable[i];
    bool match = row.summaryState == st;
    if (i >= 1) match = match && row.powerState == pwr_state;
    if (i >= 2) match = match && row.runState == run_state;
    if (!match) continue;
    if (i >= 2) FSPD_TRACE(appl_name, "CEC state = %s.", row.stateString.c_str());
    eventID = row.eventID;
    return 0;
  }
  return -1;
}

int Quorlfspd::getEventID(unsigned char hcaState, unsigned char connState, unsigned int& eventID) {
  FSPD_TRACE(appl_name, "\thcaState = %#x, connState = %#x.", static_cast<unsigned>(hcaState),
             static_cast<unsigned>(connState));
  eventID = 0;
  if (hcaInfoChangeTable.empty()) return -1;
  if (hcaInfoChangeTable[0].hcaState == hcaState) {
    eventID = hcaInfoChangeTable[0].eventID;
    return 0;
  }
  for (const hcaInfo& row : hcaInfoChangeTable) {
    if (row.hcaState == hcaState && row.connectionState == connState) {
      FSPD_TRACE(appl_name, "HCA state = %s. Connection state = %s.", row.hcaStateString.c_str(),
                 row.connectionStateString.c_str());
      eventID = row.eventID;
      return 0;
    }
  }
  return -1;
}
