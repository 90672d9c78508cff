// The answer decoders on their own: seeded random answers of every length
// (run under the sanitizers) never make them read past the payload, and a
// decoded answer's text always comes from whole fields.
#include <gtest/gtest.h>

#include <random>

#include "QuorlStub.h"

namespace {

std::string randomAnswer(std::mt19937& rng) {
  // Few distinct bytes, so NULs, blanks and small counts turn up often.
  static const char alphabet[] = {'\0', '\0', ' ', 'L', '1', '\1', '\2', '\x7f'};
  std::uniform_int_distribution<int> len(0, 40), pick(0, sizeof alphabet - 1);
  std::string s(static_cast<size_t>(len(rng)), '\0');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

TEST(StubDecoders, RandomAnswersAreDecodedOrRefusedWithinTheirBytes) {
  std::mt19937 rng(20261227);
  int admin_ok = 0, times_ok = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string answer = randomAnswer(rng);
    std::string admin, times;
    if (QuorlStub::decodeAdminResults(answer, admin)) {
      ++admin_ok;
      // Each port adds a newline; no decoded text is longer than the answer.
      EXPECT_LE(admin.size(), answer.size() * 2);
    }
    if (QuorlStub::decodeTimes(answer, times)) {
      ++times_ok;
      EXPECT_LE(times.size(), answer.size());
    }
  }
  // The alphabet makes both outcomes common.
  EXPECT_GT(admin_ok, 0);
  EXPECT_GT(times_ok, 0);
}

TEST(StubDecoders, CountsAreReadAsRawBytes) {
  // Port count 0x20 (a blank) and a result code holding NULs: both are
  // numbers at their places, not delimiters.
  std::string answer = std::string("L\0\1", 3) + std::string("\0\0\0\0", 4) +
                       std::string("\2\0\0\0", 4) + std::string("A\0B\0x\0y\0", 8);
  std::string admin;
  ASSERT_TRUE(QuorlStub::decodeAdminResults(answer, admin));
  EXPECT_EQ(admin, "\nA x\nB y");
  std::string blank_count = std::string("L\0\1", 3) + std::string(4, '\0') +
                            std::string("\x20\0\0\0", 4) + std::string(64, 'p');
  EXPECT_FALSE(QuorlStub::decodeAdminResults(blank_count, admin));
}

}  // namespace
