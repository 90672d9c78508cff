// The argument readers over the shared input source: values from the rest
// of the command's line, prompts only when the line has run out, rejected
// entries asked again, and the end of the input ending the wait at once.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ArgumentReaders.h"

namespace {

struct Source {
  explicit Source(const std::string& text) : in(text, prompts) {}
  std::string rest() {
    std::string s;
    for (int c = in.get(); c != InputSource::END; c = in.get()) s += static_cast<char>(c);
    return s;
  }
  std::ostringstream prompts;
  InputSource in;
};

TEST(DravikReaders, NumberReadersTable) {
  struct Case {
    const char* input;
    bool hex;
    bool valid;
    uint64_t value;
    const char* prompts;
    const char* rest;
  } cases[] = {
      {" 1f\n", true, true, 31, "", "\n"},
      {" 0x1f\n", true, true, 31, "", "\n"},
      {" 1F\n", true, true, 31, "", "\n"},
      {" 12x\n 13\n", true, true, 0x13, "vport (hex)\n", "\n"},
      {" 12 abc\n", true, true, 0x12, "", " abc\n"},
      {"\n\n7\n", true, true, 7, "vport (hex)\n", "\n"},  // an empty line is passed over
      {" 5", true, true, 5, "", ""},                      // a last line without its newline
      {" 18446744073709551615\n", false, true, 18446744073709551615ull, "", "\n"},
      {" 18446744073709551616\n5\n", false, true, 5, "vport (decimal)\n", "\n"},
      {" 1f\n9\n", false, true, 9, "vport (decimal)\n", "\n"},
      {" -1\n", false, false, 0, "vport (decimal)\n", ""},
      {"\n", true, false, 0, "vport (hex)\n", ""},
      {"", true, false, 0, "", ""},
      {" 0x\n", true, false, 0, "vport (hex)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Source s(c.input);
    std::optional<uint64_t> v = c.hex ? getHexInput(s.in, "vport") : getDecInput(s.in, "vport");
    ASSERT_EQ(v.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*v, c.value);
    }
    EXPECT_EQ(s.prompts.str(), c.prompts);
    EXPECT_EQ(s.rest(), c.rest);
  }
}

TEST(DravikReaders, BoolAndStringReaders) {
  struct Case {
    const char* input;
    bool valid;
    bool value;
    const char* prompts;
  } cases[] = {
      {" YES\n", true, true, ""},
      {" y\n", true, true, ""},
      {" FALSE\n", true, false, ""},
      {" No\n no\n", true, false, "force (bool)\n"},
      {" maybe\n", false, false, "force (bool)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Source s(c.input);
    std::optional<bool> v = getBoolInput(s.in, "force");
    ASSERT_EQ(v.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*v, c.value);
    }
    EXPECT_EQ(s.prompts.str(), c.prompts);
  }
  Source s("\n  fsp-1 rest\n");
  EXPECT_EQ(getStringInput(s.in, "address"), std::optional<std::string>("fsp-1"));
  EXPECT_EQ(s.prompts.str(), "address (string)\n");
  EXPECT_EQ(s.rest(), " rest\n");
  Source end("  \n");
  EXPECT_FALSE(getStringInput(end.in, "address").has_value());
}

TEST(DravikReaders, ByteLinesTable) {
  std::string full, over;
  for (int i = 0; i < 4000; ++i) full += " 01";
  over = full + " 02";
  struct Case {
    std::string input;
    bool valid;
    std::vector<uint8_t> bytes;
    const char* prompts;
  } cases[] = {
      {" 0a 00\n", true, {0x0a, 0x00}, ""},
      {" 1ff\n", true, {0xff}, ""},
      {"\n0a\n", true, {0x0a}, "data (hex)\n"},
      {" 0a \n 0b\n", true, {0x0a, 0x0b}, ""},  // a blank before the newline goes on
      {" 0a zz\n 0c\n", true, {0x0c}, "data (hex)\n"},
      {" 0a 0b", true, {0x0a, 0x0b}, ""},
      {over + "\n 03\n", true, {0x03}, "data (hex)\n"},
      {"\n", false, {}, "data (hex)\n"},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Source s(c.input);
    std::vector<uint8_t> buffer(4000, 0xEE);
    std::optional<int> n = getHexByteArrayInput(s.in, "data", buffer.data(), buffer.size());
    ASSERT_EQ(n.has_value(), c.valid);
    if (c.valid) {
      ASSERT_EQ(*n, static_cast<int>(c.bytes.size()));
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin()));
    }
    EXPECT_EQ(s.prompts.str(), c.prompts);
  }
  Source s(full + "\n");
  std::vector<uint8_t> buffer(4000);
  EXPECT_EQ(getHexByteArrayInput(s.in, "data", buffer.data(), buffer.size()),
            std::optional<int>(4000));
}

TEST(DravikReaders, PushedBackTextIsReadFirst) {
  std::istringstream typed("later\n");
  std::ostringstream prompts;
  InputSource in(typed, prompts);
  in.pushBack(" 10 20\n");
  EXPECT_TRUE(in.hasBuffered());
  EXPECT_EQ(getDecInput(in, "a"), std::optional<uint64_t>(10));
  in.pushBack(" 30");
  EXPECT_EQ(getDecInput(in, "b"), std::optional<uint64_t>(30));
  EXPECT_EQ(getDecInput(in, "c"), std::optional<uint64_t>(20));
  in.skipLine();
  EXPECT_EQ(getStringInput(in, "d"), std::optional<std::string>("later"));
  EXPECT_EQ(prompts.str(), "");
}

// A line of a stream (standard input) past the bound reads as the end of
// the input from its first character: no reader takes what comes before the
// bound on it, and the line is named. A line at the bound is read whole.
TEST(DravikReaders, NothingOfAStreamLinePastTheBoundIsTaken) {
  const size_t longest = InputSource::MAX_SCRIPT_LINE;
  const std::string blanks(70000, ' ');
  struct Case {
    const char* name;
    std::string typed;
    bool bytes;                        // read with the byte reader, else the string reader
    std::optional<std::string> first;  // the string read, or the bytes' count as text
    size_t overlong;
  } cases[] = {
      {"word then blanks", "abc" + blanks + "\n", false, std::nullopt, 1},
      {"word past the bound", std::string(longest + 1, 'y') + "\n", false, std::nullopt, 1},
      {"last line past the bound", std::string(longest + 1, 'y'), false, std::nullopt, 1},
      {"bytes then blanks", "0a 00" + blanks + "\n", true, std::nullopt, 1},
      {"word at the bound", std::string(longest, 'y') + "\n", false, std::string(longest, 'y'), 0},
      {"bytes at the bound", "0a 00" + std::string(longest - 5, ' ') + "\n", true, "2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream typed(c.typed);
    std::ostringstream prompts;
    InputSource in(typed, prompts);
    std::optional<std::string> got;
    if (c.bytes) {
      std::vector<uint8_t> buffer(4000);
      auto n = getHexByteArrayInput(in, "data", buffer.data(), buffer.size());
      if (n) got = std::to_string(*n);
    } else {
      got = getStringInput(in, "name");
    }
    EXPECT_TRUE(got == c.first) << (got ? "read " + std::to_string(got->size()) + " bytes: " +
                                              got->substr(0, 20)
                                        : std::string("nothing read"));
    EXPECT_EQ(in.overlongLine(), c.overlong);
  }
  // Past the bound on its second line: the first is read, then nothing.
  std::istringstream typed("first\nsecond" + blanks + "\nthird\n");
  std::ostringstream prompts;
  InputSource in(typed, prompts);
  EXPECT_EQ(getStringInput(in, "a"), std::optional<std::string>("first"));
  EXPECT_EQ(getStringInput(in, "b"), std::nullopt);
  EXPECT_EQ(in.overlongLine(), 2u);
  EXPECT_TRUE(in.ended());
}

}  // namespace
