// Faults: fault rules of one simulated switch.
#include "Faults.h"

#include <algorithm>

namespace quorl {
namespace switchsim {

// Keeps the active fault rules in plain vectors, with one step to look a rule up and another to
// use it up. errorAt, shortenFor and repeatAt return a pointer into a vector, to the first match
// in order of adding, and the caller hands it to consume or spend. Adding or using up a rule can
// move the others, so such a pointer must not be kept across those calls.
bool Faults::takeDrop() {
  if (drop_ <= 0) return false;
  --drop_;
  return true;
}

void Faults::addError(const Oid& name, int status, int count, int index) {
  errors_.push_back(ErrorRule{name, status, count, index});
}

Faults::ErrorRule* Faults::errorAt(const Oid& name) {
  for (ErrorRule& r : errors_) {
    if (r.name == name && r.count != 0) return &r;
  }
  return nullptr;
}

void Faults::consume(ErrorRule* rule) {
  if (rule == nullptr || rule->count < 0) return;
  // The last use removes the rule: a count of 2 drops to 1 and the rule stays, then 1 drops to 0
  // and it is erased. A negative count has returned above, so it does not run down.
  if (--rule->count <= 0) {
    errors_.erase(std::remove_if(errors_.begin(), errors_.end(),
                                 [](const ErrorRule& r) { return r.count == 0; }),
                  errors_.end());
  }
}

void Faults::addShorten(const Oid& column, const Oid& lastKept, bool always) {
  shortens_.push_back(ShortenRule{column, lastKept, always});
}

Faults::ShortenRule* Faults::shortenFor(const Oid& next) {
  for (ShortenRule& r : shortens_) {
    // With column 1.2 and lastKept 1.2.5, next 1.2.5 is still shown while 1.2.6 matches.
    if (isPrefix(r.column, next) && (r.lastKept.empty() || next > r.lastKept)) return &r;
  }
  return nullptr;
}

void Faults::spend(ShortenRule* rule) {
  if (rule == nullptr || rule->always) return;
  // Compares addresses, so of two equal rules just the one handed in goes.
  shortens_.erase(std::remove_if(shortens_.begin(), shortens_.end(),
                                 [&](const ShortenRule& r) { return &r == rule; }),
                  shortens_.end());
}

void Faults::addRepeat(const Oid& name, int count) {
  repeats_.push_back(RepeatRule{name, count});
}

Faults::RepeatRule* Faults::repeatAt(const Oid& name) {
  for (RepeatRule& r : repeats_) {
    if (r.name == name && r.count != 0) return &r;
  }
  return nullptr;
}

void Faults::consume(RepeatRule* rule) {
  if (rule == nullptr || rule->count < 0) return;
  if (--rule->count <= 0) {
    repeats_.erase(std::remove_if(repeats_.begin(), repeats_.end(),
                                  [](const RepeatRule& r) { return r.count == 0; }),
                   repeats_.end());
  }
}

void Faults::clear() {
  drop_ = 0;
  tooBig_ = 0;
  silent_ = false;
  errors_.clear();
  shortens_.clear();
  repeats_.clear();
}

std::string Faults::describe() const {
  std::string s = "drop=" + std::to_string(drop_) + " silent=" + (silent_ ? "1" : "0");
  s += " toobig=" + std::to_string(tooBig_);
  s += " errors=" + std::to_string(errors_.size());
  s += " shortens=" + std::to_string(shortens_.size());
  s += " repeats=" + std::to_string(repeats_.size());
  return s;
}

}  // namespace switchsim
}  // namespace quorl
