// ExploreReplyDump: prints an explore reply payload (the tagged keyword text
// with raw integers that the switch daemon and the service-processor daemon
// send) as readable lines, one item per line, indented by section. Integers
// show their raw bytes and their value, texts are quoted with control and
// non-ASCII bytes escaped, so two payloads differ exactly when their dumps
// do. Tests print it in failure messages and keep golden replies in it.
//
// A word that is not a known keyword or tag ends the dump with a line that
// shows the rest of the payload in hexadecimal.
#ifndef QUORL_TEST_EXPLORE_REPLY_DUMP_H
#define QUORL_TEST_EXPLORE_REPLY_DUMP_H

#include <string>

namespace quorl {
namespace test {

struct ExploreReplyDumpOptions {
  // Width of the raw value after " ID ": 2 in most replies, 4 in the
  // master-port reply.
  int id_width = 2;
  // Runs of blanks separate like one blank: the service-processor daemon's
  // tokens carry a blank on each side. Otherwise an empty word is shown.
  bool blank_runs = false;
  // A BOXNAME in double quotes is one value, blanks and all (the reader's
  // quoted rule); otherwise the quotes show as part of a one-word value.
  bool quoted_boxname = false;
};

std::string dumpExploreReply(const std::string& payload,
                             const ExploreReplyDumpOptions& options = {});

// The bytes as lines of 16 hexadecimal pairs.
std::string hexLines(const std::string& bytes);

}  // namespace test
}  // namespace quorl

#endif
