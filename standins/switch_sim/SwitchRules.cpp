// SwitchRules: side effects of the SETs a switch accepts.
#include "SwitchRules.h"

namespace quorl {
namespace switchsim {

namespace {

// Plays out what a switch does after a SET beyond storing the values: it rebuilds partition rows,
// zeroes counters and derives a diagnostic state. apply reads its arguments back from the store,
// so the SET must already have been applied there; check looks at the variables alone and can run
// before that. Partition changes read all members into a list, edit it and write every row again.
// The results go in through put and erase, which skip the access and type rules of a SET.
const Oid kPartitionConfig = {1, 3, 6, 1, 3, 117, 1, 15, 2};
const Oid kPartitionEntry = {1, 3, 6, 1, 3, 117, 1, 15, 1, 1};
const Oid kCounterResetEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 1, 1};
const Oid kCounterEntry = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 2, 1};
const Oid kDiagChassis = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3};

Oid child(const Oid& base, std::initializer_list<uint32_t> tail) {
  Oid o = base;
  o.insert(o.end(), tail.begin(), tail.end());
  return o;
}

Oid withOctets(Oid o, const std::string& octets) {
  // One part per byte with no length in front. The unsigned loop variable keeps byte 0xFF at 255;
  // a signed char would turn into 4294967295.
  for (unsigned char c : octets) o.push_back(c);
  return o;
}

const Value* valueAt(const MibStore& store, const Oid& name) {
  const Object* o = store.find(name);
  return o == nullptr ? nullptr : &o->value;
}

int64_t integerAt(const MibStore& store, const Oid& name, int64_t otherwise) {
  const Value* v = valueAt(store, name);
  // A missing object and one of another type, such as Gauge32, both give the fallback.
  return v != nullptr && v->type == ValueType::kInteger ? v->integer : otherwise;
}

std::string octetsAt(const MibStore& store, const Oid& name) {
  const Value* v = valueAt(store, name);
  return v != nullptr && v->type == ValueType::kOctets ? v->octets : std::string();
}

bool touches(const std::vector<VarBind>& vars, const Oid& name) {
  for (const VarBind& vb : vars) {
    if (vb.name == name) return true;
  }
  return false;
}

unsigned keyOf(const std::string& octets) {
  unsigned key = 0;
  // Reads the bytes high first and keeps the last two: 0x80 0x01 gives 0x8001, which the partition
  // action then masks to key 1.
  for (unsigned char c : octets) key = (key << 8) | c;
  return key & 0xFFFF;
}

void applyPartitionAction(MibStore& store) {
  const int64_t action = integerAt(store, child(kPartitionConfig, {3, 0}), 0);
  const std::string prefix = octetsAt(store, child(kPartitionConfig, {1, 0}));
  const unsigned key = keyOf(octetsAt(store, child(kPartitionConfig, {2, 0}))) & 0x7FFF;
  if (prefix.size() != 8) return;
  bool exists = false;
  std::vector<std::string> members = SwitchRules::readPartition(store, prefix, key, exists);
  // Creating a partition that is already there writes its current members back, so they are kept.
  if (action == 2) {  // create
    SwitchRules::writePartition(store, prefix, key, members, true);
    return;
  }
  if (action == 3) {  // remove
    SwitchRules::writePartition(store, prefix, key, {}, false);
    return;
  }
  const std::string guid = octetsAt(store, child(kPartitionConfig, {5, 0}));
  const int64_t port = integerAt(store, child(kPartitionConfig, {6, 0}), 0);
  const int64_t type = integerAt(store, child(kPartitionConfig, {7, 0}), 2);
  if (guid.size() != 8) return;
  std::string element = guid;
  element.push_back(static_cast<char>(port & 0xFF));
  element.push_back(static_cast<char>(type & 0xFF));
  bool found = false;
  for (auto it = members.begin(); it != members.end();) {
    // The first nine bytes are the GUID and the port; the type in the tenth is left out. Assigning
    // a known member again therefore replaces its type instead of adding a second entry.
    if (it->compare(0, 9, element, 0, 9) == 0) {
      found = true;
      if (action == 5) {  // drop
        it = members.erase(it);
        continue;
      }
      *it = element;
    }
    ++it;
  }
  if (action == 4 && !found) members.push_back(element);  // assign
  // Dropping the last member still keeps the partition, as one row with an empty vector.
  SwitchRules::writePartition(store, prefix, key, members, true);
}

void applyCounterReset(MibStore& store, const Oid& actionName) {
  // actionName = entry.5.<prefix 8>; columns 3 (GUID) and 4 (port) share the index.
  Oid index(actionName.begin() + static_cast<long>(kCounterResetEntry.size()) + 1,
            actionName.end());
  Oid guidName = child(kCounterResetEntry, {3});
  guidName.insert(guidName.end(), index.begin(), index.end());
  Oid portName = child(kCounterResetEntry, {4});
  portName.insert(portName.end(), index.begin(), index.end());
  const std::string guid = octetsAt(store, guidName);
  const int64_t port = integerAt(store, portName, -1);
  // -1 stands for a missing port, since 0 is a usable port number.
  if (guid.size() != 8 || port < 0) return;
  // A counter's name is the entry, column, prefix, GUID and port: 12 + 1 + 8 + 8 + 1 = 30 parts.
  // Columns the store lacks are skipped, so a reset creates no counters.
  for (uint32_t c = 5; c <= 20; ++c) {
    Oid name = child(kCounterEntry, {c});
    name.insert(name.end(), index.begin(), index.end());
    name = withOctets(name, guid);
    name.push_back(static_cast<uint32_t>(port));
    const Object* o = store.find(name);
    if (o == nullptr) continue;
    Value v = o->value;
    v.integer = 0;
    store.put(name, v, o->writable);
  }
}

}  // namespace

SetResult SwitchRules::check(const std::vector<VarBind>& vars) {
  for (size_t i = 0; i < vars.size(); ++i) {
    const VarBind& vb = vars[i];
    // A value of another type is let through here, because applySet answers it with its own type
    // check.
    if (vb.name == child(kPartitionConfig, {3, 0}) && vb.value.type == ValueType::kInteger &&
        (vb.value.integer < 2 || vb.value.integer > 5)) {
      return {kWrongValue, static_cast<int>(i + 1)};
    }
  }
  return {};
}

void SwitchRules::apply(MibStore& store, const std::vector<VarBind>& vars) {
  // Runs once per request and after all values are stored, so the action variable may come before
  // or after its arguments in the PDU.
  if (touches(vars, child(kPartitionConfig, {3, 0}))) applyPartitionAction(store);
  for (const VarBind& vb : vars) {
    // The length test, 12 + 1 + 8 = 21 parts, guarantees the eight-part index that
    // applyCounterReset cuts out.
    if (vb.name.size() == kCounterResetEntry.size() + 1 + 8 &&
        isPrefix(child(kCounterResetEntry, {5}), vb.name) && vb.value.integer == 2) {
      applyCounterReset(store, vb.name);
    }
  }
  if (touches(vars, child(kDiagChassis, {1, 0})) || touches(vars, child(kDiagChassis, {3, 0})) ||
      touches(vars, child(kDiagChassis, {5, 0}))) {
    // Worked out from the store and not from the request, so a SET of one of the three values
    // combines with the other two set earlier. Just 5, 2 and 1 together give state 2; anything
    // else gives 1.
    const bool on = integerAt(store, child(kDiagChassis, {1, 0}), 0) == 5 &&
                    integerAt(store, child(kDiagChassis, {3, 0}), 0) == 2 &&
                    integerAt(store, child(kDiagChassis, {5, 0}), 0) == 1;
    store.put(child(kDiagChassis, {6, 0}), Value::makeInteger(on ? 2 : 1), false);
  }
}

std::vector<std::string> SwitchRules::readPartition(const MibStore& store,
                                                    const std::string& prefix, unsigned key,
                                                    bool& exists) {
  std::vector<std::string> members;
  exists = false;
  for (uint32_t row = 1;; ++row) {
    Oid index = withOctets({}, prefix);
    // The key takes two index parts, high byte first: 0x1234 becomes 18 and 52, followed by the
    // row number.
    index.insert(index.end(), {(key >> 8) & 0xFF, key & 0xFF, row});
    Oid vecName = child(kPartitionEntry, {4});
    vecName.insert(vecName.end(), index.begin(), index.end());
    const Value* v = valueAt(store, vecName);
    if (v == nullptr) break;
    // Set by the row and not by its members, so an empty partition is reported as existing.
    exists = true;
    // Stops before an incomplete member at the end of the vector.
    for (size_t p = 0; p + kMemberBytes <= v->octets.size(); p += kMemberBytes) {
      members.push_back(v->octets.substr(p, kMemberBytes));
    }
  }
  return members;
}

void SwitchRules::writePartition(MibStore& store, const std::string& prefix, unsigned key,
                                 const std::vector<std::string>& members, bool keep) {
  auto rowIndex = [&](uint32_t row) {
    Oid index = withOctets({}, prefix);
    index.insert(index.end(), {(key >> 8) & 0xFF, key & 0xFF, row});
    return index;
  };
  auto column = [&](uint32_t col, const Oid& index) {
    Oid o = child(kPartitionEntry, {col});
    o.insert(o.end(), index.begin(), index.end());
    return o;
  };
  // Drop every existing row, then write the new ones.
  for (uint32_t row = 1;; ++row) {
    Oid index = rowIndex(row);
    // Column 4 marks a row as present here and in readPartition, and both stop at the first gap,
    // so rows have to be numbered from 1 without holes. Clearing them first also removes surplus
    // rows when the list gets shorter.
    if (store.find(column(4, index)) == nullptr) break;
    for (uint32_t col = 1; col <= 6; ++col) store.erase(column(col, index));
  }
  if (!keep) return;
  // Rounds up: at three members per row, seven members would need (7 + 2) / 3 = 3 rows. An empty
  // list still gets one row, or readPartition would not find the partition.
  const size_t rows = members.empty() ? 1 : (members.size() + kMembersPerRow - 1) / kMembersPerRow;
  for (size_t r = 0; r < rows; ++r) {
    Oid index = rowIndex(static_cast<uint32_t>(r + 1));
    std::string vec;
    for (size_t m = r * kMembersPerRow; m < members.size() && m < (r + 1) * kMembersPerRow; ++m) {
      vec += members[m];
    }
    Value p;
    p.type = ValueType::kOctets;
    p.octets = prefix;
    store.put(column(1, index), p, false);
    store.put(column(2, index), Value::makeInteger(key), false);
    store.put(column(4, index), Value::makeOctets(vec), false);
    // The length of this row's vector in bytes, not that of the whole partition.
    store.put(column(5, index), Value::makeInteger(static_cast<int64_t>(vec.size())), false);
    store.put(column(6, index), Value::makeInteger(kMemberBytes), false);
  }
}

}  // namespace switchsim
}  // namespace quorl
