// Faults: the misbehaviour a test asks of a simulated switch through its
// control channel. The agent consults it for every request it answers.
//
// Counts of -1 mean "until cleared". Everything runs on the agent's one
// thread, so nothing here takes a lock.
#ifndef QUORL_SWITCHSIM_FAULTS_H
#define QUORL_SWITCHSIM_FAULTS_H

#include <string>
#include <vector>

#include "MibStore.h"

namespace quorl {
namespace switchsim {

class Faults {
 public:
  struct ErrorRule {
    Oid name;
    int status = 0;
    int count = -1;
    int index = -1;  // error index to report; -1: the variable's own position
  };
  struct ShortenRule {
    Oid column;
    Oid lastKept;  // empty: no row of the column is shown
    bool always = false;
  };
  struct RepeatRule {
    Oid name;
    int count = -1;
  };

  // The next `n` requests (of a known community) get no answer.
  void dropNext(int n) { drop_ = n < 0 ? 0 : n; }
  // True (and one fewer to drop) when this request is to be dropped.
  bool takeDrop();

  // Requests with more than `n` variables are answered tooBig (0: never).
  void setTooBig(int n) { tooBig_ = n < 0 ? 0 : n; }
  bool tooBig(size_t variables) const {
    return tooBig_ > 0 && variables > static_cast<size_t>(tooBig_);
  }

  void setSilent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }

  // A request that names `name` (GET, SET) or reaches it (GETNEXT, GETBULK)
  // is answered with `status`, its error index at that variable (or
  // `index` when that is not -1).
  void addError(const Oid& name, int status, int count, int index = -1);
  ErrorRule* errorAt(const Oid& name);
  void consume(ErrorRule* rule);

  void addShorten(const Oid& column, const Oid& lastKept, bool always);
  // The rule under whose column `next` lies beyond the rows still shown.
  ShortenRule* shortenFor(const Oid& next);
  void spend(ShortenRule* rule);

  // A GETNEXT or GETBULK step that reaches `name` answers with the name it
  // was asked from instead, so the walk does not advance.
  void addRepeat(const Oid& name, int count);
  RepeatRule* repeatAt(const Oid& name);
  void consume(RepeatRule* rule);

  void clear();
  // One line describing what is active, for the control channel.
  std::string describe() const;

 private:
  int drop_ = 0;
  int tooBig_ = 0;
  bool silent_ = false;
  std::vector<ErrorRule> errors_;
  std::vector<ShortenRule> shortens_;
  std::vector<RepeatRule> repeats_;
};

}  // namespace switchsim
}  // namespace quorl

#endif
