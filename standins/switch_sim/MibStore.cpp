// MibStore: fixture parsing, ordered lookups and the all-or-nothing SET.
#include "MibStore.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorl {
namespace switchsim {

// Turns fixture text into a sorted map of objects plus a list of table descriptions, and answers
// look-ups and SETs from them. Because Oid compares element by element, map order is the walk
// order, and the objects under a prefix sit next to each other, which the GETNEXT style look-ups
// rely on. The parse functions return false on bad text and may leave their output partly filled.
// Loading and SET both work on a side copy or overlay first and touch the store's own map at the
// end, so a failure leaves it as it was.
bool parseOid(const std::string& text, Oid& out) {
  out.clear();
  size_t i = 0;
  if (i < text.size() && text[i] == '.') ++i;
  if (i >= text.size()) return false;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') return false;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      // Checked after each digit, so v is at most 32 bits wide before the next multiplication and
      // cannot overflow 64 bits.
      if (v > 0xFFFFFFFFull) return false;
      ++i;
    }
    out.push_back(static_cast<uint32_t>(v));
    if (i < text.size()) {
      // A dot must have something after it, so "1.3." fails here; "1..3" passes here and fails at
      // the digit check of the next round.
      if (text[i] != '.' || i + 1 >= text.size()) return false;
      ++i;
    }
  }
  return out.size() <= 128;
}

std::string formatOid(const Oid& oid) {
  std::string s;
  for (uint32_t v : oid) {
    s += '.';
    s += std::to_string(v);
  }
  return s;
}

// An OID counts as its own prefix, and an empty prefix matches every OID.
bool isPrefix(const Oid& prefix, const Oid& oid) {
  if (prefix.size() > oid.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != oid[i]) return false;
  }
  return true;
}

namespace {

struct TypeName {
  const char* name;
  ValueType type;
};
// Two names can share one type: STRING and HEX are both kOctets but their text is read
// differently, so code that parses text later has to keep the name as well as the type.
const TypeName kTypeNames[] = {
    {"INTEGER", ValueType::kInteger},     {"Gauge32", ValueType::kGauge32},
    {"Unsigned32", ValueType::kGauge32},  {"Counter32", ValueType::kCounter32},
    {"Counter64", ValueType::kCounter64}, {"TimeTicks", ValueType::kTimeTicks},
    {"IpAddress", ValueType::kIpAddress}, {"OID", ValueType::kObjectId},
    {"STRING", ValueType::kOctets},       {"HEX", ValueType::kOctets},
    {"NULL", ValueType::kNull},
};

bool parseDecimal(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parseUnsigned64(const std::string& text, int64_t& out) {
  // strtoull accepts a minus sign and wraps the result round, so the sign is refused first.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // Keeps the 64 bits as they are: 18446744073709551615 is held as -1, and formatValue casts it
  // back to unsigned to print it. Compare or print a Counter64 through the same cast.
  out = static_cast<int64_t>(v);
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex(const std::string& text, std::string& out) {
  out.clear();
  // Holds the first digit of a pair, or -1 between pairs. "0A:ff" gives the two bytes 10 and 255;
  // an odd number of digits leaves one pending and fails, while empty text gives an empty string
  // and succeeds.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    int d = hexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return high < 0;
}

bool parseIp(const std::string& text, std::string& out) {
  out.clear();
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) {
    int64_t v = 0;
    if (!parseDecimal(part, 0, 255, v)) return false;
    out.push_back(static_cast<char>(v));
  }
  // getline yields no empty part after a final dot, so "10.0.0.1." also gives four bytes and has
  // to be refused by its last character.
  return out.size() == 4 && text.back() != '.';
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool isPrintable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool parseValueType(const std::string& name, ValueType& out) {
  for (const TypeName& t : kTypeNames) {
    if (name == t.name) {
      out = t.type;
      return true;
    }
  }
  return false;
}

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      return "INTEGER";
    case ValueType::kGauge32:
      return "Gauge32";
    case ValueType::kCounter32:
      return "Counter32";
    case ValueType::kCounter64:
      return "Counter64";
    case ValueType::kTimeTicks:
      return "TimeTicks";
    case ValueType::kIpAddress:
      return "IpAddress";
    case ValueType::kObjectId:
      return "OID";
    case ValueType::kOctets:
      return "STRING";
    case ValueType::kNull:
      return "NULL";
  }
  return "NULL";
}

bool parseValue(const std::string& typeName, const std::string& rawText, Value& out) {
  ValueType type;
  if (!parseValueType(typeName, type)) return false;
  out = Value{};
  out.type = type;
  // Blanks are part of a STRING value and stay; for the other types they are layout and are
  // trimmed off.
  std::string text = type == ValueType::kOctets && typeName == "STRING" ? rawText : trim(rawText);
  switch (type) {
    case ValueType::kInteger:
      return parseDecimal(text, INT32_MIN, INT32_MAX, out.integer);
    case ValueType::kGauge32:
    case ValueType::kCounter32:
    case ValueType::kTimeTicks:
      return parseDecimal(text, 0, UINT32_MAX, out.integer);
    case ValueType::kCounter64:
      return parseUnsigned64(text, out.integer);
    case ValueType::kIpAddress:
      return parseIp(text, out.octets);
    case ValueType::kObjectId:
      return parseOid(text, out.oid);
    case ValueType::kOctets:
      if (typeName == "HEX") return parseHex(text, out.octets);
      out.octets = text;
      return true;
    case ValueType::kNull:
      // An agent that answers a value-less NULL: no value text.
      return text.empty();
  }
  return false;
}

std::string formatValue(const Value& value) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (value.type) {
    case ValueType::kIpAddress: {
      std::string s = "IpAddress ";
      for (size_t i = 0; i < value.octets.size(); ++i) {
        if (i > 0) s += '.';
        s += std::to_string(static_cast<unsigned char>(value.octets[i]));
      }
      return s;
    }
    case ValueType::kObjectId:
      return "OID " + formatOid(value.oid);
    case ValueType::kOctets: {
      // Text with control or non-ASCII bytes, or with blanks at either end, is written as hex so
      // that nothing is lost or overlooked: " a" becomes "HEX 2061". An empty string passes both
      // tests and stays a STRING.
      if (isPrintable(value.octets) && trim(value.octets) == value.octets) {
        return "STRING " + value.octets;
      }
      std::string s = "HEX ";
      for (unsigned char c : value.octets) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
      }
      return s;
    }
    case ValueType::kCounter64:
      return std::string("Counter64 ") + std::to_string(static_cast<uint64_t>(value.integer));
    case ValueType::kNull:
      return "NULL";
    default:
      return std::string(valueTypeName(value.type)) + " " + std::to_string(value.integer);
  }
}

bool MibStore::loadFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return loadText(s.str(), error);
}

// Missing header fields leave their strings empty, and the number and OID parsers reject those, so
// the extraction itself needs no check. The error text has no line number; loadText puts it in
// front.
bool MibStore::parseTableLine(const std::string& line, Table& table, std::string& error) const {
  std::istringstream in(line);
  std::string word, entry, status, idxlen;
  in >> word >> entry >> status >> idxlen;
  int64_t statusCol = 0, indexLength = 0;
  if (!parseOid(entry, table.entry) || !parseDecimal(status, 1, UINT32_MAX, statusCol) ||
      !parseDecimal(idxlen, 1, 64, indexLength)) {
    error = "bad @table header";
    return false;
  }
  table.statusColumn = static_cast<uint32_t>(statusCol);
  table.indexLength = static_cast<size_t>(indexLength);
  bool sawStatus = false;
  std::string spec;
  while (in >> spec) {
    // COL:ACCESS:TYPE:DEFAULT, the default may itself hold ':' (HEX).
    size_t a = spec.find(':');
    size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
    // Only the first three colons split the column. "3:rw:HEX:00:1F" has them at 1, 4 and 8, which
    // leaves "00:1F" as the default. A missing colon carries npos through to c, so testing c
    // covers all three.
    size_t c = b == std::string::npos ? b : spec.find(':', b + 1);
    if (c == std::string::npos) {
      error = "bad @table column " + spec;
      return false;
    }
    Column col;
    int64_t number = 0;
    std::string access = spec.substr(a + 1, b - a - 1);
    col.typeName = spec.substr(b + 1, c - b - 1);
    std::string def = spec.substr(c + 1);
    if (!parseDecimal(spec.substr(0, a), 1, UINT32_MAX, number) ||
        (access != "ro" && access != "rw") || !parseValueType(col.typeName, col.type)) {
      error = "bad @table column " + spec;
      return false;
    }
    col.number = static_cast<uint32_t>(number);
    col.writable = access == "rw";
    // "=index" builds the value from the row index at creation, and "-" leaves the column absent
    // until a SET writes it. Columns are split at white space, so a default cannot contain a
    // blank.
    if (def == "=index") {
      col.indexDefault = true;
    } else if (def != "-") {
      Value v;
      if (!parseValue(col.typeName, def, v)) {
        error = "bad @table default " + spec;
        return false;
      }
      col.defaultValue = v;
    }
    if (col.number == table.statusColumn) {
      sawStatus = true;
      // applySet compares and stores row states as INTEGER, so the status column gets that type
      // whatever the fixture declares.
      col.type = ValueType::kInteger;
    }
    table.columns.push_back(col);
  }
  if (!sawStatus) {
    error = "@table without its status column";
    return false;
  }
  return true;
}

// Parses into local containers and swaps them in after the last line, so an error halfway leaves
// the old contents in place.
bool MibStore::loadText(const std::string& text, std::string& error) {
  std::map<Oid, Object> objects;
  std::vector<Table> tables;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.compare(0, 7, "@table ") == 0) {
      Table table;
      if (!parseTableLine(t, table, error)) {
        error = "line " + std::to_string(lineNo) + ": " + error;
        return false;
      }
      tables.push_back(table);
      continue;
    }
    // OID ACCESS TYPE VALUE: the value is the rest after one blank.
    size_t p1 = t.find(' ');
    // Fields are parted by exactly one blank; a second blank between them makes an empty field,
    // and the line is rejected.
    size_t p2 = p1 == std::string::npos ? p1 : t.find(' ', p1 + 1);
    size_t p3 = p2 == std::string::npos ? p2 : t.find(' ', p2 + 1);
    std::string oidText = t.substr(0, p1);
    std::string access = p1 == std::string::npos ? "" : t.substr(p1 + 1, p2 - p1 - 1);
    std::string type = p2 == std::string::npos ? "" : t.substr(p2 + 1, p3 - p2 - 1);
    // Cut from the untrimmed line, so a STRING keeps its trailing blanks. line.find(t) is the
    // width of the indentation, which turns a position in t into one in line.
    std::string valueText = p3 == std::string::npos ? "" : line.substr(line.find(t) + p3 + 1);
    Oid name;
    Value value;
    if (!parseOid(oidText, name) || (access != "ro" && access != "rw") ||
        !parseValue(type, valueText, value)) {
      error = "line " + std::to_string(lineNo) + ": malformed object line";
      return false;
    }
    // When an OID occurs twice in the fixture, the later line wins.
    objects[name] = Object{value, access == "rw"};
  }
  objects_.swap(objects);
  tables_.swap(tables);
  return true;
}

// The pointer leads into the map: it survives changes to other objects, but not the erasure of
// this one or a successful load.
const Object* MibStore::find(const Oid& name) const {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : &it->second;
}

const Object* MibStore::findNext(const Oid& name, Oid& next) const {
  // upper_bound is strictly greater and does not need the name to exist, so a walk can go on from
  // an object that has since been erased.
  auto it = objects_.upper_bound(name);
  if (it == objects_.end()) return nullptr;
  next = it->first;
  return &it->second;
}

const Object* MibStore::findNextOutside(const Oid& name, const Oid& skip, Oid& next) const {
  auto it = objects_.upper_bound(name);
  while (it != objects_.end() && isPrefix(skip, it->first)) {
    // Jump past the whole subtree: its successor is skip with the last
    // sub-identifier increased (or the end when that overflows).
    Oid after = skip;
    while (!after.empty() && after.back() == UINT32_MAX) after.pop_back();
    // Skipping 1.3.4294967295 drops the full last part and increases the one before, giving 1.4.
    // Nothing is left when every part is at its maximum or skip is empty, and then no object can
    // follow.
    if (after.empty()) return nullptr;
    ++after.back();
    it = objects_.lower_bound(after);
  }
  if (it == objects_.end()) return nullptr;
  next = it->first;
  return &it->second;
}

bool MibStore::hasUnder(const Oid& prefix) const {
  // Anything below the prefix sorts directly after it, so looking at one neighbour is enough.
  auto it = objects_.upper_bound(prefix);
  return it != objects_.end() && isPrefix(prefix, it->first) && it->first != prefix;
}

bool MibStore::nthUnder(const Oid& prefix, size_t count, Oid& out) const {
  // lower_bound includes an object named exactly by the prefix, and that one counts as the first.
  // A count of 0 matches nothing, since n is 1 at the first comparison.
  auto it = objects_.lower_bound(prefix);
  for (size_t n = 0; it != objects_.end() && isPrefix(prefix, it->first); ++it) {
    if (++n == count) {
      out = it->first;
      return true;
    }
  }
  return false;
}

void MibStore::put(const Oid& name, const Value& value, bool writable) {
  objects_[name] = Object{value, writable};
}

bool MibStore::erase(const Oid& name) {
  return objects_.erase(name) > 0;
}

const MibStore::Table* MibStore::tableFor(const Oid& name, uint32_t& column, Oid& index) const {
  for (const Table& t : tables_) {
    // The length must fit exactly. For entry 1.3.9 with index length 2, 1.3.9.4.7.8 has 3 + 1 + 2
    // parts and gives column 4 and index 7.8. The column output may be set even when no table is
    // found, so use it only with a non-null result.
    if (name.size() == t.entry.size() + 1 + t.indexLength && isPrefix(t.entry, name)) {
      column = name[t.entry.size()];
      for (const Column& c : t.columns) {
        if (c.number == column) {
          index.assign(name.begin() + static_cast<long>(t.entry.size()) + 1, name.end());
          return &t;
        }
      }
    }
  }
  return nullptr;
}

SetResult MibStore::applySet(const std::vector<VarBind>& vars) {
  // Overlay of pending changes: an object is a value to write, nullopt an object to erase. Any
  // return inside the loop discards it, which is what makes the request all or nothing.
  std::map<Oid, std::optional<Object>> staged;
  auto lookup = [&](const Oid& n) -> const Object* {
    auto s = staged.find(n);
    // A staged erasure has to hide the stored object, so a row destroyed earlier in the request
    // can be created again later in it.
    if (s != staged.end()) return s->second ? &*s->second : nullptr;
    return find(n);
  };
  auto columnOid = [](const Table& t, uint32_t col, const Oid& index) {
    Oid o = t.entry;
    o.push_back(col);
    o.insert(o.end(), index.begin(), index.end());
    return o;
  };
  for (size_t i = 0; i < vars.size(); ++i) {
    const VarBind& vb = vars[i];
    const int position = static_cast<int>(i + 1);
    uint32_t column = 0;
    Oid index;
    const Table* table = tableFor(vb.name, column, index);
    if (table != nullptr && column == table->statusColumn) {
      if (vb.value.type != ValueType::kInteger) return {kWrongType, position};
      // A row exists when its status cell does; the other columns do not count.
      const bool exists = lookup(vb.name) != nullptr;
      switch (vb.value.integer) {
        case 1:  // active
        case 2:  // notInService
          if (!exists) return {kInconsistentValue, position};
          staged[vb.name] = Object{vb.value, true};
          break;
        case 4:  // createAndGo
        case 5:  // createAndWait
          if (exists) return {kInconsistentValue, position};
          // Creation fills in the columns that have a default. Status 4 is stored as 1 (active)
          // and 5 as 2 (notInService), because the create values are requests and not states that
          // a row rests in.
          for (const Column& c : table->columns) {
            Oid name = columnOid(*table, c.number, index);
            if (c.number == table->statusColumn) {
              staged[name] = Object{Value::makeInteger(vb.value.integer == 4 ? 1 : 2), true};
            } else if (c.indexDefault) {
              Value v;
              v.type = c.type;
              for (uint32_t s : index) v.octets.push_back(static_cast<char>(s & 0xFF));
              if (c.type == ValueType::kIpAddress && v.octets.size() != 4) {
                return {kInconsistentValue, position};
              }
              staged[name] = Object{v, c.writable};
            } else if (c.defaultValue) {
              staged[name] = Object{*c.defaultValue, c.writable};
            }
          }
          break;
        case 6:  // destroy; a row that is not there is already gone
          // Stages an erasure for every column, present or not; erasing an absent object does
          // nothing, so destroying a missing row succeeds.
          for (const Column& c : table->columns) staged[columnOid(*table, c.number, index)].reset();
          break;
        default:
          return {kWrongValue, position};
      }
      continue;
    }
    const Object* current = lookup(vb.name);
    if (current == nullptr) {
      if (table == nullptr) return {kNotWritable, position};
      // A column of a creatable table: allowed while its row exists.
      const Column* col = nullptr;
      for (const Column& c : table->columns) {
        if (c.number == column) col = &c;
      }
      // Sees rows created earlier in the same request, so the order of variables matters: status
      // first, then the column, works, while the reverse gives kNoCreation. col cannot be null
      // here, since tableFor matched the column number.
      if (lookup(columnOid(*table, table->statusColumn, index)) == nullptr) {
        return {kNoCreation, position};
      }
      if (!col->writable) return {kNotWritable, position};
      if (vb.value.type != col->type) return {kWrongType, position};
      staged[vb.name] = Object{vb.value, true};
      continue;
    }
    // Tested before the type, so a read-only object answers kNotWritable even when the type is
    // wrong too.
    if (!current->writable) return {kNotWritable, position};
    if (vb.value.type != current->value.type) return {kWrongType, position};
    if (vb.value.type == ValueType::kIpAddress && vb.value.octets.size() != 4) {
      return {kWrongLength, position};
    }
    staged[vb.name] = Object{vb.value, true};
  }
  // All variables have passed by now, and nothing below can refuse the request.
  for (auto& [name, obj] : staged) {
    if (obj) {
      objects_[name] = *obj;
    } else {
      objects_.erase(name);
    }
  }
  return {};
}

}  // namespace switchsim
}  // namespace quorl
