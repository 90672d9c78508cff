// Seed corpora of the fuzz harnesses, built from the tests' worked examples
// by the FuzzSeeds tests. Each seed is checked in under tests/fuzz/<entry>/;
// a test compares what it builds with the checked-in bytes, so that a change
// of a format shows, and with QUORL_WRITE_FUZZ_SEEDS=1 writes them instead.
#ifndef QUORL_FUZZ_SEEDS_H
#define QUORL_FUZZ_SEEDS_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quorl {
namespace fuzz {

inline void expectSeed(const std::string& entry, const std::string& name,
                       const std::string& bytes) {
  const std::string dir = std::string(QUORL_SOURCE_DIR) + "/tests/fuzz/" + entry;
  const std::string path = dir + "/" + name;
  const char* write = std::getenv("QUORL_WRITE_FUZZ_SEEDS");
  if (write != nullptr && std::string(write) == "1") {
    std::string mk = "mkdir -p '" + dir + "'";
    ASSERT_EQ(0, std::system(mk.c_str()));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), bytes) << path
                            << " differs from its worked example (QUORL_WRITE_FUZZ_SEEDS=1 "
                               "writes it again)";
}

}  // namespace fuzz
}  // namespace quorl

#endif
