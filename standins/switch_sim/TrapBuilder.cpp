// TrapBuilder: trap variables of each kind.
#include "TrapBuilder.h"

#include <cstdlib>

namespace quorl {
namespace switchsim {

namespace {

// Turns the words of one control command into a trap identifier and its list of variables, reading
// cell values from the store so that the trap matches the tables. The builder clears the result,
// parses the numeric arguments for the kinds that take only numbers, then tries the kinds group by
// group until one matches. Fixed traps carry no variables, table traps name one row by its index,
// and the event and free-form kinds parse their own words. A failure sets the error text and can
// leave the result partly filled, so it is usable only after true.
const Oid kSnmpTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
const Oid kVendorTraps = {1, 3, 6, 1, 4, 1, 6203, 1, 41};
const Oid kVendorEvent = {1, 3, 6, 1, 4, 1, 6203, 1, 42};
const Oid kIfEntry = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const Oid kCardEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1};
const Oid kPsuEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1};
const Oid kFanEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1};
const Oid kSensorEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1};

// Works on a copy, so the shared base stays as it is: child(kSnmpTraps, {3}) gives
// 1.3.6.1.6.3.1.1.5.3.
Oid child(const Oid& base, std::initializer_list<uint32_t> tail) {
  Oid o = base;
  o.insert(o.end(), tail.begin(), tail.end());
  return o;
}

// Takes plain decimal digits only, so a sign or a space is refused. The limit of ten characters
// keeps strtoull from overflowing, and the range test then passes 4294967295 but not 4294967296.
// `out` changes only on success.
bool number(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The row's columns as the table holds them; a missing cell is sent as
// `fallback` for the index column and left out otherwise.
void addColumns(const MibStore& store, const Oid& entry, const Oid& index,
                std::initializer_list<uint32_t> columns, TrapSpec& out) {
  // The order of `columns` is the order of the variables in the trap. A cell's name is entry,
  // column, index: column 8 of interface 7 is 1.3.6.1.2.1.2.2.1.8.7.
  for (uint32_t col : columns) {
    Oid name = child(entry, {col});
    name.insert(name.end(), index.begin(), index.end());
    const Object* o = store.find(name);
    if (o != nullptr) {
      out.vars.push_back(VarBind{name, o->value});
    } else if (col == 1 && index.size() == 1) {
      // Only a one-part index has this fallback. A sensor's two-part index gets none, which is why
      // its variable list can come back empty.
      out.vars.push_back(VarBind{name, Value::makeInteger(index[0])});
    }
  }
}

}  // namespace

bool TrapBuilder::build(const MibStore& store, const std::vector<std::string>& words,
                        const std::string& infoText, TrapSpec& out, std::string& error) {
  out = TrapSpec{};
  if (words.empty()) {
    error = "trap needs a kind";
    return false;
  }
  const std::string& kind = words[0];
  std::vector<uint32_t> args;
  // Numbers are parsed before the kind is looked up, so an unknown kind followed by a word that is
  // not a number reports the bad number.
  for (size_t i = 1; i < words.size() && kind != "event" && kind != "raw" && kind != "bare"; ++i) {
    uint32_t v = 0;
    if (!number(words[i], v)) {
      error = "not a number: " + words[i];
      return false;
    }
    args.push_back(v);
  }
  // Sets a minimum only; surplus numbers are accepted and ignored.
  auto need = [&](size_t n) {
    if (args.size() >= n) return true;
    error = kind + " needs " + std::to_string(n) + " number(s)";
    return false;
  };
  struct Simple {
    const char* kind;
    Oid oid;
  };
  const Simple simple[] = {
      {"coldStart", child(kSnmpTraps, {1})},
      {"warmStart", child(kSnmpTraps, {2})},
      {"authenticationFailure", child(kSnmpTraps, {5})},
      {"other", child(kVendorTraps, {5})},
  };
  for (const Simple& s : simple) {
    if (kind == s.kind) {
      out.trapOid = s.oid;
      return true;
    }
  }
  if (kind == "linkDown" || kind == "linkUp") {
    if (!need(1)) return false;
    out.trapOid = child(kSnmpTraps, {kind == "linkDown" ? 3u : 4u});
    // The index goes in directly, so an interface absent from the table still yields a trap;
    // columns 7 and 8 follow only where the store has them.
    out.vars.push_back(VarBind{child(kIfEntry, {1, args[0]}), Value::makeInteger(args[0])});
    addColumns(store, kIfEntry, {args[0]}, {7, 8}, out);
    return true;
  }
  // An initializer_list does not own its numbers. They live as long as the `rows` array below, so
  // a Row must not outlive this call.
  struct Row {
    const char* kind;
    uint32_t trap;
    const Oid* entry;
    std::initializer_list<uint32_t> columns;
  };
  // For example, "fanUp 2" gives kVendorTraps.11 with columns 1 and 2 of fan 2, or just column 1
  // with the value 2 if the table has no such fan.
  const Row rows[] = {
      {"cardDown", 1, &kCardEntry, {1, 4, 5, 3}},
      {"cardUp", 2, &kCardEntry, {1, 4, 5, 3}},
      {"cardInsert", 6, &kCardEntry, {1, 3}},
      {"cardRemove", 7, &kCardEntry, {1, 2, 3, 9, 10, 11, 14, 16}},
      {"psuDown", 3, &kPsuEntry, {1, 3}},
      {"psuUp", 10, &kPsuEntry, {1, 3}},
      {"fanDown", 4, &kFanEntry, {1, 2}},
      {"fanUp", 11, &kFanEntry, {1, 2}},
  };
  for (const Row& r : rows) {
    if (kind == r.kind) {
      if (!need(1)) return false;
      out.trapOid = child(kVendorTraps, {r.trap});
      addColumns(store, *r.entry, {args[0]}, r.columns, out);
      return true;
    }
  }
  if (kind == "sensor") {
    if (!need(2)) return false;
    out.trapOid = child(kVendorTraps, {9});
    addColumns(store, kSensorEntry, {args[0], args[1]}, {1, 2, 4, 5}, out);
    if (out.vars.empty()) {
      // A sensor the table does not know still reports its numbers.
      out.vars.push_back(
          VarBind{child(kSensorEntry, {1, args[0], args[1]}), Value::makeInteger(args[0])});
      out.vars.push_back(
          VarBind{child(kSensorEntry, {2, args[0], args[1]}), Value::makeInteger(args[1])});
      out.vars.push_back(
          VarBind{child(kSensorEntry, {4, args[0], args[1]}), Value::makeInteger(0)});
      out.vars.push_back(
          VarBind{child(kSensorEntry, {5, args[0], args[1]}), Value::makeInteger(1)});
    }
    if (args.size() >= 3) {
      for (VarBind& vb : out.vars) {
        // A name is entry, column, index, so the element just past the entry prefix is the column.
        // Only the integer of column 4 is replaced.
        if (vb.name[kSensorEntry.size()] == 4) vb.value.integer = args[2];
      }
    }
    return true;
  }
  if (kind == "event") {
    uint32_t category = 0, type = 0, subtype = 0;
    if (words.size() < 4 || !number(words[1], category) || !number(words[2], type) ||
        !number(words[3], subtype)) {
      error = "event needs CATEGORY TYPE SUBTYPE [INFO]";
      return false;
    }
    out.trapOid = child(kVendorTraps, {8});
    out.vars.push_back(VarBind{child(kVendorEvent, {2, 0}), Value::makeInteger(category)});
    out.vars.push_back(VarBind{child(kVendorEvent, {3, 0}), Value::makeInteger(type)});
    // The subtype (5) goes ahead of the information text (4); the order of these calls is the
    // order sent.
    out.vars.push_back(VarBind{child(kVendorEvent, {5, 0}), Value::makeInteger(subtype)});
    out.vars.push_back(VarBind{child(kVendorEvent, {4, 0}), Value::makeOctets(infoText)});
    return true;
  }
  if (kind == "raw" || kind == "bare") {
    const size_t first = kind == "raw" ? 2 : 1;
    // The size test comes first because words.size() - first is unsigned and would wrap for a lone
    // "raw". Zero triples are allowed; "raw" with an OID and two triples has 8 words, and (8 - 2)
    // % 3 is 0.
    if ((kind == "raw" && (words.size() < 2 || !parseOid(words[1], out.trapOid))) ||
        (words.size() - first) % 3 != 0) {
      error = kind == "raw" ? "raw needs TRAPOID {OID TYPE VALUE}" : "bare needs {OID TYPE VALUE}";
      return false;
    }
    out.bare = kind == "bare";
    for (size_t i = first; i + 2 < words.size(); i += 3) {
      VarBind vb;
      if (!parseOid(words[i], vb.name) || !parseValue(words[i + 1], words[i + 2], vb.value)) {
        error = "bad variable " + words[i];
        return false;
      }
      out.vars.push_back(vb);
    }
    return true;
  }
  error = "unknown trap kind " + kind;
  return false;
}

}  // namespace switchsim
}  // namespace quorl
