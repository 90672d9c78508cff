// MibStore: the ordered object table a simulated switch serves, loaded from
// its fixture file, with the lookups GET and GETNEXT need and the SET rules
// of the objects a switch lets the console change.
//
// Fixture lines (see FORMAT.md in this folder):
//   OID ACCESS TYPE VALUE          one object; ACCESS ro or rw
//   @table ENTRY STATUSCOL IDXLEN COL:ACCESS:TYPE:DEFAULT ...
//                                  a table whose rows the console creates and
//                                  destroys through a RowStatus column
// A SET is applied all or nothing: every variable is checked against the
// table as the earlier variables of the same request left it, and only a
// request without error changes the table.
#ifndef QUORL_SWITCHSIM_MIBSTORE_H
#define QUORL_SWITCHSIM_MIBSTORE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace switchsim {

using Oid = std::vector<uint32_t>;

// ".1.3.6.1" or "1.3.6.1" to sub-identifiers; false on anything else.
bool parseOid(const std::string& text, Oid& out);
// ".1.3.6.1" form.
std::string formatOid(const Oid& oid);
bool isPrefix(const Oid& prefix, const Oid& oid);

// The value types a switch serves, named as the fixture names them.
enum class ValueType {
  kInteger,
  kGauge32,
  kCounter32,
  kCounter64,
  kTimeTicks,
  kIpAddress,
  kObjectId,
  kOctets,  // STRING (printable text) and HEX (raw octets) in the fixture
  kNull,
};

bool parseValueType(const std::string& name, ValueType& out);
const char* valueTypeName(ValueType type);

struct Value {
  ValueType type = ValueType::kNull;
  int64_t integer = 0;  // INTEGER (signed 32), Gauge32, Counter32, TimeTicks, Counter64
  std::string octets;   // octet string, IpAddress (4 bytes)
  Oid oid;              // OBJECT IDENTIFIER

  static Value makeInteger(int64_t v) { return Value{ValueType::kInteger, v, {}, {}}; }
  static Value makeOctets(std::string s) { return Value{ValueType::kOctets, 0, std::move(s), {}}; }
  bool operator==(const Value& o) const {
    return type == o.type && integer == o.integer && octets == o.octets && oid == o.oid;
  }
};

// Reads a value written in the fixture's text form for `type` ("HEX" takes
// hex digits, "STRING" the rest of the line as it stands).
bool parseValue(const std::string& typeName, const std::string& text, Value& out);
// Text form as the fixture writes it: "TYPE VALUE".
std::string formatValue(const Value& value);

struct Object {
  Value value;
  bool writable = false;
};

// The SNMP error statuses a SET can end with.
enum SetError : int {
  kNoError = 0,
  kGenErr = 5,
  kWrongType = 7,
  kWrongLength = 8,
  kWrongValue = 10,
  kNoCreation = 11,
  kInconsistentValue = 12,
  kNotWritable = 17,
};

struct VarBind {
  Oid name;
  Value value;
};

struct SetResult {
  int status = kNoError;
  int index = 0;  // 1-based position of the failing variable, 0 when none
};

class MibStore {
 public:
  // Replaces the contents with a fixture's. False with `error` set
  // ("line N: ...") on the first malformed line; the store is then unchanged.
  bool loadFile(const std::string& path, std::string& error);
  bool loadText(const std::string& text, std::string& error);

  size_t size() const { return objects_.size(); }
  const Object* find(const Oid& name) const;
  // The first object whose name is greater than `name` (nullptr at the end),
  // with its name in `next`.
  const Object* findNext(const Oid& name, Oid& next) const;
  // The first object whose name is greater than `name` and not under `skip`.
  const Object* findNextOutside(const Oid& name, const Oid& skip, Oid& next) const;
  // True when some object lies strictly under `prefix`.
  bool hasUnder(const Oid& prefix) const;
  // True when `name` is an instance of a column of a creatable table.
  bool inTable(const Oid& name) const {
    uint32_t column = 0;
    Oid index;
    return tableFor(name, column, index) != nullptr;
  }
  // The `count`-th object (1-based) under `prefix`; false when there are fewer.
  bool nthUnder(const Oid& prefix, size_t count, Oid& out) const;

  // Puts or replaces an object (controls and the switch's own rules).
  void put(const Oid& name, const Value& value, bool writable);
  bool erase(const Oid& name);

  // Checks and applies one SET request.
  SetResult applySet(const std::vector<VarBind>& vars);

  // All objects in order (for dumps and tests).
  const std::map<Oid, Object>& objects() const { return objects_; }

 private:
  struct Column {
    uint32_t number = 0;
    bool writable = false;
    std::string typeName;
    ValueType type = ValueType::kNull;
    bool indexDefault = false;          // the value is made from the row index
    std::optional<Value> defaultValue;  // nullopt: exists only when set
  };
  struct Table {
    Oid entry;
    uint32_t statusColumn = 0;
    size_t indexLength = 0;
    std::vector<Column> columns;
  };

  bool parseTableLine(const std::string& line, Table& table, std::string& error) const;
  const Table* tableFor(const Oid& name, uint32_t& column, Oid& index) const;

  std::map<Oid, Object> objects_;
  std::vector<Table> tables_;
};

}  // namespace switchsim
}  // namespace quorl

#endif
