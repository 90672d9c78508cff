// QuorltopodElaTable: the topology event table, read once into ela_events
// and looked up by the event-id text. See Quorltopod.h.
//
// The table comes with the console's installation and is only read. A line
// too long for the reader's buffer, or a quoted field left open, must never
// hold the load up or leak into the next entry: the long line is skipped
// whole with a trace, the open field ends with its line.
#include <cstdio>
#include <sstream>

#include "Quorltopod.h"
#include "QuorltopodTrace.h"
#include "Settings.h"

namespace {
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}
}  // namespace

bool Quorltopod::parseElaLine(const std::string& line, std::vector<std::string>& entry) {
  entry.clear();
  if (line.empty() || line[0] == '#' || line[0] == ' ') return false;
  std::vector<std::string> words = splitWords(line);
  if (words.empty() || words[0].compare(0, 2, "0x") != 0) return false;
  entry.push_back(words[0]);
  size_t w = 1;
  while (entry.size() < ELA_FIELDS && w < words.size()) {
    std::string field = words[w++];
    if (field[0] == '"') {
      // The first token counts: a lone quote, or "x", is a whole field.
      bool closed = field.size() > 1 && field.back() == '"';
      if (field == "\"") closed = true;
      while (!closed && w < words.size()) {
        field += ' ';
        field += words[w++];
        closed = field.back() == '"';
      }
    }
    entry.push_back(field);
  }
  entry.resize(ELA_FIELDS);
  return true;
}

bool Quorltopod::loadElaEvent() {
  const std::string path = quorl::settings::path(TOPO_EVENTS_CONFIG.c_str());
  topo_events_config.clear();
  if (!topo_events_config.is_open()) {
    topo_events_config.open(path);
    if (!topo_events_config.is_open()) {
      TOPO_TRACE(in_nm_appl_name, "Failed opening topo ela config file: %s", path.c_str());
      return false;
    }
    TOPO_TRACE(in_nm_appl_name, "Ela config file: %s is successfully opened", path.c_str());
  } else {
    TOPO_TRACE(in_nm_appl_name, "Ela config file: %s already opened", path.c_str());
  }
  topo_events_config.seekg(0);
  const std::streamoff pos = topo_events_config.tellg();
  if (pos < 0) {
    TOPO_TRACE(in_nm_appl_name, "failed to return to bof of Ela config %s after seekg, tellg=%d",
               path.c_str(), static_cast<int>(pos));
    topo_events_config.clear();
    return false;
  }
  std::string line;
  while (std::getline(topo_events_config, line)) {
    if (line.size() > ELA_LINE_MAX) {
      TOPO_TRACE(in_nm_appl_name, "line of %zu characters in %s is longer than %zu: skipped",
                 line.size(), path.c_str(), ELA_LINE_MAX);
      continue;
    }
    std::vector<std::string> entry;
    if (!parseElaLine(line, entry)) continue;
    TOPO_TRACE(in_nm_appl_name, "reading event_id=%s", entry[0].c_str());
    ela_events.insert(std::make_pair(entry[0], entry));
  }
  topo_events_config.clear();
  return !ela_events.empty();
}

std::vector<std::string> Quorltopod::getElaEvent(const std::string& eventID) {
  TOPO_TRACE(in_nm_appl_name, "begin search for event_id=%s", eventID.c_str());
  if (ela_events.empty()) {
    TOPO_TRACE(in_nm_appl_name, "ela_events had not been loaded");
    if (!loadElaEvent()) {
      TOPO_TRACE(in_nm_appl_name, "failed to load ElaTopoEvents. return");
      return {};
    }
    TOPO_TRACE(in_nm_appl_name, "load ElaTopoEvents successfull");
  }
  TOPO_TRACE(in_nm_appl_name, "begin search for event_id=%s", eventID.c_str());
  auto it = ela_events.find(eventID);
  if (it == ela_events.end()) {
    TOPO_TRACE(in_nm_appl_name, "did not find event_id=%s in ela_events map.", eventID.c_str());
    return {};
  }
  TOPO_TRACE(in_nm_appl_name, "found event_id=%s in cfg file.", eventID.c_str());
  return it->second;
}

std::string Quorltopod::elaEventIdText(uint32_t event_id) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", event_id);
  return buf;
}
