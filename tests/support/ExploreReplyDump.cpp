// ExploreReplyDump: see ExploreReplyDump.h.
#include "ExploreReplyDump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

namespace quorl {
namespace test {

namespace {

// Value width of each keyword: 0 text, 2, 4 or 8 raw bytes; -2 is NUMFRUS'
// 2 bytes with no blank after them.
const std::map<std::string, int>& widths() {
  // The table is built on the first call and then shared. The dump stops at a word missing here,
  // because without a width it cannot tell where the next word begins.
  static const std::map<std::string, int> table = {
      {"IDENTIFY", 4},
      {"MODE", 4},
      {"ADMIN", 4},
      {"LMC", 4},
      {"BOXSTATE", 4},
      {"ENVTYPE", 4},
      {"ENVID", 4},
      {"ENVSTATUS", 4},
      {"PWRVOLTAGE", 4},
      {"FANSPEED", 4},
      {"SENSORSLOTID", 4},
      {"SENSORTEMPERATURE", 4},
      {"POSTSTATUS", 4},
      {"TYPE", 4},
      {"IFTYPE", 4},
      {"PORTADMIN", 4},
      {"PHYSSTATE", 4},
      {"PORTSTATE", 4},
      {"WIDTHENABLED", 4},
      {"WIDTHACTIVE", 4},
      {"WIDTHSUPPORTED", 4},
      {"NBRTYPE", 4},
      {"EXPSTATE", 4},
      {"PRIORITY", 2},
      {"NUMNODES", 2},
      {"NUMFRUS", -2},
      {"ID", 2},
      {"INDEX", 2},
      {"NUMPORTS", 2},
      {"NBRID", 2},
      {"CHASSISID", 8},
      {"BOXMODEL", 0},
      {"SN", 0},
      {"PCASN", 0},
      {"PCAASMNUM", 0},
      {"FRUNUM", 0},
      {"MACADR", 0},
      {"BOXNAME", 0},
      {"BOXLOCCODE", 0},
      {"BOXTYPE", 0},
      {"SMMGUID", 0},
      {"PARTITIONS", 0},
      {"SMLOCCODE", 0},
      {"PREFIX", 0},
      {"LOCALTIME", 0},
      {"PWRTYPE", 0},
      {"CURVER", 0},
      {"PREVVER", 0},
      {"FRULOCCODE", 0},
      {"FRUSN", 0},
      {"NODEGUID", 0},
      {"LOCCODE", 0},
      {"SYSIMAGEGUID", 0},
      {"BASELID", 0},
      {"NBRNODEGUID", 0},
      // The service-processor daemon's CEC replies and device events.
      {"STATE", 4},
      {"FRUCCIN", 2},
      {"FRAME", 2},
      {"CAGE", 2},
      {"LPARID", 2},
      {"NUMLHCAS", 2},
      {"P1CONNSTATE", 4},
      {"P2CONNSTATE", 4},
      {"P1EVENTID", 4},
      {"P2EVENTID", 4},
      {"EVENTTYPE", 4},
      {"EVENTID", 4},
      {"ASYNC_DRC_INDEX", 4},
      {"NUM_HCA_CHANGES", 2},
      {"NUM_TOPOLOGY_CHANGES", 2},
      {"HCA_ADAPTER_CHANGES", 1},
      {"FRUPN", 0},
      {"LHCALPAR", 0},
      {"PORTGUID", 0},
      {"PORTPREFIX", 0},
      {"NBRPORTGUID", 0},
      {"NODEPREFIX", 0},
      {"P1NODEGUID", 0},
      {"P2NODEGUID", 0},
  };
  return table;
}

// Quotes, backslashes, control bytes and bytes from 0x7F up become \xNN, so a value stays on one
// line and its end is clear: a quote prints as \x22. The loop variable is unsigned so that high
// bytes do not compare as negative.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Prints the bytes in payload order, then their value in host order: on a little-endian host 03 00
// 00 00 gives "03 00 00 00 (3)". It does no bounds check, so the caller must know that `width`
// bytes are present.
std::string rawInt(const std::string& p, size_t at, int width) {
  std::string out;
  char buf[8];
  for (int i = 0; i < width; ++i) {
    std::snprintf(buf, sizeof(buf), "%02X ", static_cast<unsigned char>(p[at + i]));
    out += buf;
  }
  int64_t value = 0;
  if (width == 1) {
    value = static_cast<unsigned char>(p[at]);
  } else if (width == 2) {
    // memcpy is used because a value can start at any offset, aligned or not. Two-byte values are
    // unsigned and four-byte ones signed: FF FF prints 65535, FF FF FF FF prints -1.
    uint16_t v;
    std::memcpy(&v, p.data() + at, 2);
    value = v;
  } else if (width == 4) {
    int32_t v;
    std::memcpy(&v, p.data() + at, 4);
    value = v;
  } else {
    std::memcpy(&value, p.data() + at, 8);
  }
  return out + "(" + std::to_string(value) + ")";
}

}  // namespace

std::string hexLines(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    // A line ends after 16 bytes or at the last byte, so 18 bytes give lines of 16 and 2. Empty
    // input gives an empty string.
    out += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

// Walks the payload word by word, with `pos` at the start of the next word. Whatever it cannot
// parse is printed with the remaining bytes and ends the dump, since raw values leave no reliable
// place to resume.
std::string dumpExploreReply(const std::string& p, const ExploreReplyDumpOptions& options) {
  std::string out;
  int depth = 0;
  size_t pos = 0;
  auto line = [&](const std::string& text) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + text + "\n";
  };
  while (pos < p.size()) {
    size_t end = p.find(' ', pos);
    if (end == std::string::npos) end = p.size();
    std::string word = p.substr(pos, end - pos);
    // Two blanks in a row yield an empty word. The option only silences the line; either way one
    // blank is skipped, so the walk moves on.
    if (word.empty()) {
      if (!options.blank_runs) line("<empty word>");
      pos = end + 1;
      continue;
    }
    // The heading is printed before depth grows, so only the section's content is indented. The
    // test of word[1] leaves closing marks such as [/X] to the next branch.
    if (word == "BACKPLANE" || word == "<LPAR>" ||
        (word.front() == '[' && word.back() == ']' && word[1] != '/')) {
      line(word);
      ++depth;
      pos = end + 1;
      continue;
    }
    if (word == "/BACKPLANE" || word == "</LPAR>" ||
        (word.size() > 3 && word.compare(0, 2, "[/") == 0)) {
      // Depth drops before printing, which lines the closing mark up with its opening. It stops at
      // 0 because a negative depth would turn into a huge indent in the size_t cast.
      if (depth > 0) --depth;
      line(word);
      pos = end + 1;
      continue;
    }
    auto it = widths().find(word);
    // A known keyword that ends the payload without a blank after it is treated as unknown too,
    // since no value can follow.
    if (it == widths().end() || end >= p.size()) {
      line("?? unknown word " + quoted(word) + ", rest:\n" + hexLines(p.substr(pos)));
      break;
    }
    int width = it->second;
    // The width of ID is not fixed: the caller's option replaces the 2 in the table.
    if (word == "ID") width = options.id_width;
    size_t at = end + 1;
    if (width == 0 && options.quoted_boxname && word == "BOXNAME" && at < p.size() &&
        p[at] == '"') {
      // A quoted name is one value, blanks and all.
      size_t close = p.find('"', at + 1);
      if (close == std::string::npos) {
        line(word + " ?? unclosed quote, rest:\n" + hexLines(p.substr(at)));
        break;
      }
      // In BOXNAME "A B" the opening quote is at 8 and the closing one at 12, so three characters
      // are taken. Adding 2 to `close` skips the quote and the blank, and the next word starts at
      // 14.
      line(word + " " + quoted(p.substr(at + 1, close - at - 1)) + " (quoted)");
      pos = close + 2;
    } else if (width == 0) {
      size_t vend = p.find(' ', at);
      // A text value may be the last thing in the payload, with no blank after it.
      if (vend == std::string::npos) vend = p.size();
      line(word + " " + quoted(p.substr(at, vend - at)));
      pos = vend + 1;
    } else {
      // The sign only says whether a blank follows; the size is the absolute value. NUMFRUS at 0
      // has its 2 bytes at 8 and 9, and the next word starts at 10.
      int bytes = width < 0 ? -width : width;
      // This must come before rawInt(), which reads its bytes unchecked.
      if (at + static_cast<size_t>(bytes) > p.size()) {
        line(word + " ?? truncated value: " + hexLines(p.substr(at)));
        break;
      }
      line(word + " " + rawInt(p, at, bytes) + (width < 0 ? " (no blank)" : ""));
      pos = at + static_cast<size_t>(bytes);
      if (width > 0) {
        // The value was skipped by its width, not by searching for a blank, because a raw byte can
        // itself be 0x20. The payload may end right after the value, as it does after an EXPSTATE
        // added by expState().
        if (pos < p.size() && p[pos] != ' ') {
          line("?? no blank after value, rest:\n" + hexLines(p.substr(pos)));
          break;
        }
        pos += 1;
      }
    }
  }
  return out;
}

}  // namespace test
}  // namespace quorl
