// The controller's request channel and reply output of the daemon-support
// library: requests handed to the dispatch, replies as the controller
// library's stand-in records them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "Vexa.h"
#include "dae.h"
#include "daeInternal.h"

namespace {

using vexa_standin::replies;

// What the handlers saw, for the tests to compare. trace_begin starts at -1 because 0 and 1 are
// both values that a trace request can deliver.
struct Calls {
  int stop_normal = 0, stop_forced = 0, trace_begin = -1, trace_end = 0, refresh = 0, status = 0;
  int other = 0;
  short action = 0, parm1 = 0, parm2 = 0;
  std::string data;
  bool data_null = true;
  // The number of replies already sent when the normal stop handler ran, which shows the order of
  // answer and handler.
  size_t replies_at_stop = 0;
  std::vector<std::string> errors;  // written by the handlers through the error stream
  std::vector<std::string> status_lines;
  // What the daemon-defined handler returns; any value other than 0 used here stands for a
  // refusal.
  int other_result = 0;
};
// Global because the handlers are plain function pointers: their lambdas cannot capture the
// fixture.
Calls calls;

// Called from inside handlers, while a request is open; outside one, the error stream returns -1
// and writes nothing.
void writeErrors() {
  for (const auto& e : calls.errors) dae_error_puts(e.c_str());
}

// The entries are matched by position, so the null third one has to stay to keep the later
// handlers in their slots.
const dae_req_sock_t kHandlers = {
    [] {
      ++calls.stop_normal;
      calls.replies_at_stop = replies().size();
    },
    [] { ++calls.stop_forced; },
    nullptr,
    [](int longer) {
      calls.trace_begin = longer;
      writeErrors();
    },
    [] { ++calls.trace_end; },
    [] { ++calls.refresh; },
    [] {
      ++calls.status;
      for (const auto& l : calls.status_lines) dae_status_puts(l.c_str());
      writeErrors();
    },
    [](short action, short parm1, short parm2, void* data, int length) {
      ++calls.other;
      calls.action = action;
      calls.parm1 = parm1;
      calls.parm2 = parm2;
      calls.data_null = data == nullptr;
      // The length is used only when there is data, since a string cannot be assigned from a null
      // pointer.
      if (data != nullptr) calls.data.assign(static_cast<char*>(data), static_cast<size_t>(length));
      writeErrors();
      return calls.other_result;
    },
};

class DaeChannel : public ::testing::Test {
 protected:
  void SetUp() override { open(&kHandlers); }
  void TearDown() override {
    dae_reset_for_test__INTERNAL__();
    vexa_standin::clear();
  }
  // Brings library, recorded replies and recorded calls back to a fresh state before registering
  // the handlers. A test may call it again to continue with a different handler table.
  void open(const dae_req_sock_t* handlers) {
    dae_reset_for_test__INTERNAL__();
    vexa_standin::clear();
    calls = Calls{};
    int wanted = -1;
    dae_init_VEXA_sock(&wanted, handlers, 0);
    ASSERT_EQ(dae_output_init__INTERNAL__(), 0);
  }
  // Hands one request to the dispatch; `size` bytes (at least 156 but for
  // the short case) with `data` after the fixed fields.
  void request(short object, short action, short parm1, short parm2, const std::string& data = "",
               size_t size = 156) {
    std::vector<uint8_t> r;
    quorl::ByteWriter w(&r);
    // The four numbers follow at offsets 118, 120, 122 and 124, and the name fills 126 to 155.
    // That makes 118 + 8 + 30 = 156 bytes, and data starts at offset 156.
    w.zeros(118);
    w.i16(object);
    w.i16(action);
    w.i16(parm1);
    w.i16(parm2);
    w.fixedStr("trace logging daemon object name!", 30);
    w.str(data);
    // A larger size pads with zeros but does not cut data that is already longer. Only a size
    // below 156 shortens the request, so 155 drops the last byte of the name field.
    if (r.size() < size) r.resize(size, 0);
    if (size < 156) r.resize(size);
    // This byte is left out of the length passed on, so the dispatch has one byte of its own
    // beyond the request.
    r.push_back(0);  // the room after the request
    dae_VEXA_dispatch__INTERNAL__(reinterpret_cast<char*>(r.data()),
                                  static_cast<int>(r.size() - 1));
  }
};

struct Reply {
  int length, continued;
  short code, object;
  std::string name, message;
};

Reply decode(const vexa_standin::Reply& raw) {
  std::vector<uint8_t> b = raw.bytes;
  // Replies can be shorter than 474 bytes; the zeros let the fixed offsets be read without leaving
  // the buffer. The fields end exactly there: 187 + 30 = 217 and 217 + 257 = 474.
  b.resize(474, 0);
  quorl::ByteReader r(b);
  Reply out{raw.length, raw.continued, 0, 0, "", ""};
  r.i16At(118, out.code);
  r.i16At(120, out.object);
  out.name = std::string(reinterpret_cast<const char*>(b.data() + 187),
                         strnlen(reinterpret_cast<const char*>(b.data() + 187), 30));
  out.message = std::string(reinterpret_cast<const char*>(b.data() + 217),
                            strnlen(reinterpret_cast<const char*>(b.data() + 217), 257));
  return out;
}

}  // namespace

TEST_F(DaeChannel, EveryRequestGetsOneFinalReplyByItsActionAndObject) {
  // A request whose action or parameters are out of range gets -9087. One that is well formed but
  // not served, such as action 0, a foreign object or the short status, gets -9129. The reply
  // repeats the object number of the request, even the foreign 18.
  const struct {
    const char* what;
    short object, action, parm1, parm2;
    short code, reply_object;
  } cases[] = {
      {"action 0", 17, 0, 0, 0, -9129, 17},
      {"another object's stop", 18, 1, 0, 0, -9129, 18},
      {"action 3", 17, 3, 0, 0, -9087, 17},
      {"action 200", 17, 200, 0, 0, -9087, 17},
      {"a negative action", 17, -4, 0, 0, -9087, 17},
      {"stop with parm1 2", 17, 1, 2, 0, -9087, 17},
      {"trace with parm2 2", 17, 4, 0, 2, -9087, 17},
      {"short status", 17, 2, 0, 0, -9129, 17},
      {"long status", 17, 2, 1, 0, 0, 17},
      {"trace begin", 17, 4, 0, 1, 0, 17},
      {"trace end", 17, 4, 0, 0, 0, 17},
      {"refresh", 17, 5, 0, 0, 0, 17},
      {"daemon-defined", 17, 300, 7, 8, 0, 17},
  };
  for (const auto& c : cases) {
    // Clears the replies but not the recorded calls, so the counts after the loop cover the whole
    // table.
    vexa_standin::clear();
    request(c.object, c.action, c.parm1, c.parm2);
    ASSERT_EQ(replies().size(), 1u) << c.what;
    const Reply r = decode(replies()[0]);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.object, c.reply_object) << c.what;
    EXPECT_EQ(r.continued, 0) << c.what;
    // The length for an empty message; each message character adds one to it.
    EXPECT_EQ(r.length, 219) << c.what;
    // The request's object name, cut to its field.
    EXPECT_EQ(r.name, "trace logging daemon object n") << c.what;
  }
  // Two rows ask for a stop, one for object 18 and one with parm1 2, and neither may reach the
  // handler.
  EXPECT_EQ(calls.stop_normal, 0);
  EXPECT_EQ(calls.status, 1);
  EXPECT_EQ(calls.trace_begin, 0);
  EXPECT_EQ(calls.trace_end, 1);
  EXPECT_EQ(calls.refresh, 1);
  EXPECT_EQ(calls.other, 1);
  EXPECT_EQ(calls.action, 300);
  EXPECT_EQ(calls.parm1, 7);
  EXPECT_EQ(calls.parm2, 8);
  EXPECT_TRUE(calls.data_null);
}

TEST_F(DaeChannel, ShortRequestsDataStopsAndMissingHandlers) {
  // One byte short of the fixed fields: the request is dropped without any reply.
  request(17, 5, 0, 0, "", 155);
  EXPECT_EQ(replies().size(), 0u);
  // Data beyond 156 bytes reaches the daemon-defined handler.
  request(17, 256, 0, 0, "payload", 163);
  EXPECT_FALSE(calls.data_null);
  EXPECT_EQ(calls.data, "payload");
  // A stop is answered before its handler runs.
  request(17, 1, 0, 0);
  EXPECT_EQ(calls.stop_normal, 1);
  // One reply belongs to the data request and the second to the stop itself; the short request
  // added none.
  EXPECT_EQ(calls.replies_at_stop, 2u);
  // For a stop, parm1 chooses between normal (0) and forced (1).
  request(17, 1, 1, 0);
  EXPECT_EQ(calls.stop_forced, 1);
  EXPECT_EQ(decode(replies().back()).code, 0);
  // A long trace.
  request(17, 4, 1, 1);
  EXPECT_EQ(calls.trace_begin, 1);
  // A handler that refuses gives -9129 without its error lines.
  calls.errors = {"refused"};
  calls.other_result = 5;
  request(17, 400, 0, 0);
  EXPECT_EQ(decode(replies().back()).code, -9129);
  EXPECT_EQ(decode(replies().back()).message, "");

  const dae_req_sock_t none = {};
  open(&none);
  // With both parameters 1, action 2 is a long status and action 4 a trace begin. These are valid
  // requests, so the refusal comes from the missing handler and not from the parameters.
  for (short action : {2, 4, 5, 300}) {
    vexa_standin::clear();
    request(17, action, 1, 1);
    ASSERT_EQ(replies().size(), 1u) << action;
    EXPECT_EQ(decode(replies()[0]).code, -9129) << action;
  }
}

TEST_F(DaeChannel, ErrorLinesBecomeTheMessageAndNoReplyExceeds474Bytes) {
  // The line has no line feed of its own and gets one in the message, hence the 2 added to the
  // length below. An error line alone turns the code into -1.
  calls.errors = {"x"};
  request(17, 2, 1, 0);
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_EQ(decode(replies()[0]).code, -1);
  EXPECT_EQ(decode(replies()[0]).message, "x\n");
  EXPECT_EQ(replies()[0].length, 219 + 2);

  // Long lines, many of them, from a daemon-defined request: the text is
  // cut at 136 characters a line and lines beyond 136 collected are dropped.
  vexa_standin::clear();
  // The first 300 characters are cut to 136 and a line feed, 137 in all. That is already beyond
  // 136, so the b line and the later c and d lines are dropped.
  calls.errors = {std::string(300, 'a') + "\n" + std::string(200, 'b'), "c\n", "d\n"};
  // The handler reports success, so the -1 expected below comes from the error lines alone.
  calls.other_result = 0;
  request(17, 256, 0, 0);
  ASSERT_EQ(replies().size(), 1u);
  const Reply r = decode(replies()[0]);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.message, std::string(136, 'a') + "\n");
  EXPECT_LE(r.length, 474);
  EXPECT_EQ(r.length, 219 + static_cast<int>(r.message.size()));
}

TEST_F(DaeChannel, AReplyCarriesAtMost255MessageCharactersIn474Bytes) {
  // Longer texts than the field holds are cut to fit it with its NUL.
  for (size_t len : {254u, 255u, 256u, 300u}) {
    SCOPED_TRACE(len);
    vexa_standin::clear();
    const std::string text(len, 'm');
    // Only the address of this byte is used, as a handle that is not null.
    char handle = 0;
    dae_VEXA_reply__INTERNAL__(&handle, 0, 17, "name", 30, text.c_str(), 0);
    ASSERT_EQ(replies().size(), 1u);
    const Reply r = decode(replies()[0]);
    EXPECT_EQ(r.message, std::string(len < 255 ? len : 255, 'm'));
    EXPECT_EQ(r.length, 219 + static_cast<int>(r.message.size()));
    EXPECT_LE(r.length, 474);
  }
}

TEST_F(DaeChannel, OutsideARequestTheStreamsWriteNothing) {
  // The fixture has initialized the output but no request has opened it, so each stream call is
  // refused.
  EXPECT_EQ(dae_inform_puts("x\n"), -1);
  EXPECT_EQ(dae_error_puts("x\n"), -1);
  EXPECT_EQ(dae_status_puts("x\n"), -1);
  EXPECT_EQ(dae_margin_puts(3, "x"), -1);
  EXPECT_EQ(dae_status_short(), -1);
  EXPECT_EQ(replies().size(), 0u);
}

namespace {

struct Record {
  std::string label, text;
  bool operator==(const Record& o) const { return label == o.label && text == o.text; }
};
// Lets a failed comparison print the label and text of a record instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.label << "|" << r.text << "}";
}

// The records of every status reply, in order.
std::vector<Record> statusRecords(std::vector<int>* counts = nullptr) {
  std::vector<Record> out;
  for (const auto& r : replies()) {
    // Status replies carry the value 2 here, so partial and final replies are passed over.
    if (r.continued != 2) continue;
    // The records follow a header of 118 bytes and take 100 bytes each: a length of 8118 gives 80.
    const int n = (r.length - 118) / 100;
    if (counts != nullptr) counts->push_back(n);
    for (int i = 0; i < n; ++i) {
      // Within a record the text takes offsets 4 to 68 and the label 69 to 98. The bounded length
      // keeps a field without a NUL from running into the next one.
      const char* rec = reinterpret_cast<const char*>(r.bytes.data()) + 118 + i * 100;
      out.push_back({std::string(rec + 69, strnlen(rec + 69, 30)),
                     std::string(rec + 4, strnlen(rec + 4, 65))});
    }
  }
  return out;
}

}  // namespace

TEST_F(DaeChannel, StatusTextBecomesRecordsOfLabelAndText) {
  // Opens the output directly, without a request through the dispatch. The last argument is 1 for
  // status text; the inform test passes 0.
  dae_output_open__INTERNAL__(vexarrqs(nullptr), 1);
  // A record holds 64 characters of text, so 70 become 64 and 6, while the result still counts the
  // whole text.
  EXPECT_EQ(dae_status_puts(std::string(70, 's').c_str()), 70);
  // The label is padded with blanks to the margin of 10, but the result is the 4 characters given.
  // It starts a new record although the text before it had no line feed.
  EXPECT_EQ(dae_margin_puts(10, "name"), 4);
  EXPECT_EQ(dae_status_puts("value\n"), 6);
  // A percent sign is refused in margin text. With a margin of 0, "x" is refused as well, while a
  // lone line feed is accepted.
  EXPECT_EQ(dae_margin_puts(10, "50%"), -1);
  EXPECT_EQ(dae_margin_puts(0, "x"), -1);
  EXPECT_EQ(dae_margin_puts(0, "\n"), 1);
  // The result counts the four characters of "50%" and its line feed. The record holds the percent
  // sign doubled.
  EXPECT_EQ(dae_status_printf("%d%%\n", 50), 4);
  dae_output_close__INTERNAL__(nullptr);
  // The empty line ends the text of the record before it with a line feed.
  EXPECT_EQ(
      statusRecords(),
      (std::vector<Record>{
          {"", std::string(64, 's')}, {"", "ssssss"}, {"name      ", "value\n"}, {"", "50%%"}}));
}

TEST_F(DaeChannel, The81stRecordSendsTheFirst80) {
  dae_output_open__INTERNAL__(vexarrqs(nullptr), 1);
  for (int i = 0; i < 81; ++i) dae_status_printf("line %d\n", i);
  // Checked before the close: the full reply went out when the 81st line arrived, and that line is
  // still held back.
  EXPECT_EQ(statusRecords().size(), 80u);
  dae_output_close__INTERNAL__(nullptr);
  std::vector<int> counts;
  const auto all = statusRecords(&counts);
  // Closing sends the remaining record in a reply of its own.
  EXPECT_EQ(counts, (std::vector<int>{80, 1}));
  ASSERT_EQ(all.size(), 81u);
  EXPECT_EQ(all[80].text, "line 80");
}

TEST_F(DaeChannel, InformLinesGoOutAsPartialRepliesAndKeepOnePercent) {
  dae_output_open__INTERNAL__(vexarrqs(nullptr), 0);
  const std::string hundred(100, 'i');
  // One call with two lines: 100 characters fit into a reply, but both lines together would exceed
  // 137, so they are split.
  dae_inform_puts((hundred + "\n" + hundred + "\n").c_str());
  for (int i = 0; i < 20; ++i) dae_inform_puts("short 50%\n");
  dae_output_close__INTERNAL__(nullptr);
  std::vector<std::string> texts;
  for (const auto& r : replies()) {
    ASSERT_EQ(r.continued, 1);
    // Read up to its NUL, which must therefore lie within the reply; the length below counts it.
    const std::string t(reinterpret_cast<const char*>(r.bytes.data()) + 217);
    texts.push_back(t);
    EXPECT_LE(t.size(), 137u);
    EXPECT_EQ(r.length, 218 + static_cast<int>(t.size()) + 1);
  }
  // Joins n short lines with line feeds but leaves out the last one, as the replies do.
  auto shorts = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "short 50%\n";
    t.pop_back();
    return t;
  };
  // A line that would take the collected text beyond 137 characters goes
  // into the next reply; short lines fill a reply up to that.
  EXPECT_EQ(texts,
            (std::vector<std::string>{hundred, hundred + "\n" + shorts(3), shorts(13), shorts(4)}));
}

TEST_F(DaeChannel, ShortStatusAndSubsystemNameFromTheController) {
  // Builds a record in the layout that statusRecords reads: text at offset 4, label at 69, zeros
  // elsewhere.
  auto rec = [](const std::string& label, const std::string& text) {
    std::vector<uint8_t> r(100, 0);
    std::memcpy(r.data() + 4, text.data(), text.size());
    std::memcpy(r.data() + 69, label.data(), label.size());
    return r;
  };
  vexa_standin::scriptStatus({{{rec("Subsystem", "Group"), rec(" mervold  x", "active")}, 1, 0},
                              {{rec("", "tail")}, 0, 0}});
  dae_output_open__INTERNAL__(vexarrqs(nullptr), 1);
  // This line is still being collected when the controller's records are fetched, and it has to
  // come out ahead of them.
  dae_status_puts("before\n");
  EXPECT_EQ(dae_status_short(), 0);
  dae_output_close__INTERNAL__(nullptr);
  EXPECT_EQ(statusRecords(),
            (std::vector<Record>{
                {"", "before"}, {"Subsystem", "Group"}, {" mervold  x", "active"}, {"", "tail"}}));
  // Only the process that passed dae_init asks for its name.
  vexa_standin::scriptStatus({{{rec("Subsystem", "Group"), rec(" mervold  x", "active")}, 0, 0}});
  EXPECT_EQ(dae_subsysname(), nullptr);
  // Set by hand, in place of a full dae_init, to make this process pass as the daemon.
  dae_pid__INTERNAL__ = getpid();
  char* name = dae_subsysname();
  ASSERT_NE(name, nullptr);
  // The name comes from the label of the second record, the first being the heading. Its leading
  // blank is skipped and it ends at the next blank, so " mervold  x" gives "mervold".
  EXPECT_STREQ(name, "mervold");
  // The caller owns the returned string and releases it with free.
  free(name);
  // No second record: no name.
  vexa_standin::scriptStatus({{{rec("Subsystem", "Group")}, 0, 0}});
  EXPECT_EQ(dae_subsysname(), nullptr);
}
