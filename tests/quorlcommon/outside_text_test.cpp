// The cleaning of outside text before it goes into a payload or a database
// line: control characters become blanks, and in a quotable text double
// quotes become single ones; nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "OutsideText.h"

namespace {

TEST(OutsideText, ControlsBlankedAndQuotesMadeSingle) {
  struct Case {
    std::string in, blanked, quotable;
  };
  const Case cases[] = {
      {"plain name", "plain name", "plain name"},
      {std::string("a\0b\n\x1f\x7f", 6), "a b   ", "a b   "},
      {"say \"hi\"", "say \"hi\"", "say 'hi'"},
      {"\xe9t\xe9", "\xe9t\xe9", "\xe9t\xe9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorl::blankControls(c.in), c.blanked);
    EXPECT_EQ(quorl::quotableText(c.in), c.quotable);
  }
}

TEST(OutsideText, OneWordValuesAreTrimmedAndJoined) {
  struct Case {
    std::string in, word;
  };
  const Case cases[] = {
      {"45W 001", "45W_001"},           {std::string("\0\0 U1\tP1-C1 \n\0", 14), "U1_P1-C1"},
      {"a  b[/FRU]", "a__b[/FRU]"},     {std::string(" \0\x7f ", 4), ""},
      {"YL1000000001", "YL1000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(quorl::oneWordText(c.in), c.word) << c.in;
}

}  // namespace
