// StringTokenizer: words, delimited fields, raw fixed-length reads (with 0x00
// and 0x20 bytes inside them), marker skips and the end-of-input flag.
#include "StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a script: the operation, its argument and what it must give.
struct Step {
  char op;          // 't' getToken, 'l' getTokenByLen, '2' getTokenByLen2, 's' nextSubStr
  std::string arg;  // length (as text) for 'l'/'2', the marker for 's'
  // Stays empty for 's', because nextSubStr hands out no text.
  std::string expected;
  // The flag tells that a step ran into the end, not that nothing is left. Taking "abcd" with a
  // length of 4 leaves it false and the next read sets it, while a getToken that finds no
  // delimiter after its word sets it at once.
  bool eof_after;
};

struct Case {
  const char* name;
  std::string text;
  char token;
  std::vector<Step> steps;
};

// The length is passed because a string built from a plain literal would stop at its first NUL.
std::string S(const char* bytes, size_t n) {
  return std::string(bytes, n);
}

// The delimiter decides how repeats count: with a blank, runs of white space separate words once,
// while two dots in a row enclose an empty field. With the other delimiters white space is dropped
// from the field, so "a b" gives "ab".
TEST(StringTokenizer, Table) {
  // 13 is the word and its blank, 9 bytes, plus four raw bytes. These begin with 0x20, the
  // delimiter itself, so a reader that skipped a whole run of blanks would lose the first of them.
  const std::string raw_with_blank_and_nul = S("EXPSTATE \x20\x00\x03\x00", 13);
  const std::string nul_first = S("EXPSTATE \x00\x20\x00\x00", 13);
  const std::vector<Case> cases = {
      {"words, runs of blanks count as one",
       "alpha beta  gamma",
       ' ',
       {{'t', "", "alpha", false},
        {'t', "", "beta", false},
        {'t', "", "gamma", true},
        {'t', "", "", true}}},
      {"words across tabs and line ends",
       "\t one\n\ntwo \r\n",
       ' ',
       {{'t', "", "one", false}, {'t', "", "two", false}, {'t', "", "", true}}},
      {"NUL-ended fields",
       S("ab\0cd\0", 6),
       '\0',
       {{'t', "", "ab", false}, {'t', "", "cd", false}, {'t', "", "", true}}},
      {"white space never enters a field", S("a b\0", 4), '\0', {{'t', "", "ab", false}}},
      {"dotted address, nothing added to the last field",
       "10.1.2.3",
       '.',
       {{'t', "", "10", false},
        {'t', "", "1", false},
        {'t', "", "2", false},
        {'t', "", "3", true},
        {'t', "", "", true}}},
      {"empty fields between delimiters",
       "a..b",
       '.',
       {{'t', "", "a", false}, {'t', "", "", false}, {'t', "", "b", true}}},
      {"word then four raw bytes holding 0x20 and 0x00",
       raw_with_blank_and_nul,
       ' ',
       {{'t', "", "EXPSTATE", false},
        {'l', "4", S("\x20\x00\x03\x00", 4), false},
        {'t', "", "", true}}},
      {"raw bytes starting with 0x00 after the word",
       nul_first,
       ' ',
       {{'t', "", "EXPSTATE", false}, {'l', "4", S("\x00\x20\x00\x00", 4), false}}},
      {"fixed length at the end is short",
       "ab",
       ' ',
       {{'l', "4", "ab", true}, {'l', "4", "", true}}},
      {"a read of exactly the rest does not reach the end",
       "abcd",
       '\0',
       {{'2', "4", "abcd", false}, {'2', "1", "", true}}},
      {"getTokenByLen skips one delimiter only",
       S("x\0\0\0yz", 6),
       '\0',
       {{'t', "", "x", false}, {'l', "2", S("\0y", 2), false}, {'2', "5", "z", true}}},
      {"getTokenByLen2 skips nothing",
       "a bc",
       ' ',
       {{'t', "", "a", false}, {'2', "2", " b", false}}},
      {"zero length reads nothing",
       "ab",
       'b',
       {{'l', "0", "", false}, {'2', "0", "", false}, {'t', "", "a", false}}},
      {"marker met twice stops after the first",
       "head KEY one KEY two",
       ' ',
       {{'s', "KEY", "", false},
        {'t', "", "one", false},
        {'t', "", "KEY", false},
        {'t', "", "two", true}}},
      {"marker missing reaches the end", "abc", ' ', {{'s', "zz", "", true}, {'t', "", "", true}}},
      {"empty marker does nothing", "abc", ' ', {{'s', "", "", false}, {'t', "", "abc", true}}},
      {"marker inside raw bytes",
       S("\x01\x00TAG\x00rest", 10),
       '\0',
       {{'s', "TAG", "", false}, {'t', "", "", false}, {'t', "", "rest", true}}},
      {"empty text", "", ' ', {{'t', "", "", true}}},
  };
  for (const auto& c : cases) {
    // The steps of a case share one tokenizer and each starts where the previous one stopped, so
    // their order matters; a new case starts afresh.
    StringTokenizer tk(c.text, c.token);
    // getPos counts the characters handed out and is no offset into the text. For "alpha beta
    // gamma" it goes 5, 9, 14, although the text is 17 long, because skipped delimiters do not
    // count.
    int32_t handed_out = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      std::string got;
      switch (s.op) {
        case 't':
          got = tk.getToken();
          break;
        case 'l':
          // The argument is turned into a number only inside the two length operations, since
          // std::stoul throws on the empty argument of 't' or on a marker.
          got = tk.getTokenByLen(static_cast<unsigned>(std::stoul(s.arg)));
          break;
        case '2':
          got = tk.getTokenByLen2(static_cast<unsigned>(std::stoul(s.arg)));
          break;
        case 's':
          // Nothing is stored in got, so the checks below expect an empty text and an unchanged
          // getPos, however far the tokenizer moved. After "KEY" in "head KEY one" the position is
          // still 0 and the next word is "one".
          tk.nextSubStr(s.arg);
          break;
      }
      handed_out += static_cast<int32_t>(got.size());
      EXPECT_EQ(s.expected, got) << c.name << ", step " << i;
      EXPECT_EQ(s.eof_after, tk.isEof()) << c.name << ", step " << i;
      EXPECT_EQ(handed_out, tk.getPos()) << c.name << ", step " << i;
    }
  }
}

TEST(StringTokenizer, LongExploreReplyIsReadToTheEnd) {
  // A reply of many tagged sections: every marker is found once, in order.
  std::string text;
  // Each section looks like "NODE 17 PORTS 36 ", so the words between one number and the next
  // marker have to be skipped by the search.
  for (int i = 0; i < 5000; ++i) text += "NODE " + std::to_string(i) + " PORTS 36 ";
  StringTokenizer tk(text, ' ');
  for (int i = 0; i < 5000; ++i) {
    tk.nextSubStr("NODE ");
    // A miss would put every later section out of step, so the test stops at the first one.
    ASSERT_EQ(std::to_string(i), tk.getToken());
  }
  // After 4999 only " PORTS 36 " is left, so this search finds no marker and must run to the end.
  tk.nextSubStr("NODE ");
  EXPECT_TRUE(tk.isEof());
}

}  // namespace
