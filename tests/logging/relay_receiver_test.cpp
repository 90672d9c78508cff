// The relay receiver on records decoded from the Python client's relay
// payloads: the event-log forms with their secondary blocks, and relayed
// files with their safe landing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "FakeClock.h"
#include "LoggingFixture.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "Settings.h"
#include "TestRoot.h"

namespace {

class RelayReceiver : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;

  void relay(const std::vector<std::string>& fields) {
    std::vector<uint8_t> p = logtest::pyBytes("relay", fields);
    ASSERT_EQ(p.size(), tracerec::RELAY_PAYLOAD_SIZE);
    trace_rec_t rec;
    ASSERT_TRUE(tracerec::relayToRecord(p.data(), p.size(), rec));
    Mervold::instance()->handleRelayed(rec);
  }
  std::vector<std::string> records() {
    std::string text = root.readFile(quorl::settings::EVENT_LOG_RECORDS_FILE);
    std::vector<std::string> out;
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // The secondary block list: a count, then size, id and data per block.
  static std::string blocks(int count, size_t size = 3) {
    std::vector<uint8_t> b;
    quorl::ByteWriter w(&b);
    w.u32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      w.u32(static_cast<uint32_t>(size));
      w.u32(static_cast<uint32_t>(100 + i));
      for (size_t k = 0; k < size; ++k) w.u8(static_cast<uint8_t>('a' + i));
    }
    std::string hex;
    char buf[3];
    for (uint8_t c : b) {
      snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    return "payload=" + hex;
  }
  std::string file(const std::string& name) { return root.readFile("/opt/qwt/data/" + name); }
  // A chunk of `len` bytes of `fill` for `path`, marked with its number in
  // the file when `mark` is not 0.
  void chunk(const std::string& path, size_t len, char fill, int mark = 0) {
    std::vector<std::string> f = {
        "remote_cmd=1", "path=" + path, "chunk=" + std::to_string(len),
        "payload=" + std::string(len > 2048 ? 4096 : len * 2, "0123456789abcdef"[fill & 15])};
    if (mark != 0) f.push_back("mark=" + std::to_string(mark));
    relay(f);
  }
};

const std::string COMMON = " logType=7 errorId=0x1234 logOption=0x100";
const std::string TAIL =
    " refcodeExt=0xa0b0c0d0e0f0a0b eventName=\"EVTNAME\\x00\\x00\\x00\\x00\\x00\" "
    "primaryData=\"prim\" primaryDataLen=4";

TEST_F(RelayReceiver, TheFourEntryFormsWithZeroOneAndTenBlocks) {
  const std::vector<std::string> base = {"remote_cmd=2",
                                         "logType=7",
                                         "errorId=0x1234",
                                         "logOption=0x100",
                                         "refcodeExt=0x0a0b0c0d0e0f0a0b",
                                         "eventName=EVTNAME",
                                         "primaryData=prim",
                                         "primaryDataLen=4",
                                         "SRC=0xFFFFFFFF80000001"};
  struct Form {
    int which;
    const char* loc;
    std::string head;
  };
  const Form forms[] = {
      {1, "location_code=U787A.001-P1", "SNSwtHWErrLog locationCode=\"U787A.001-P1\"" + COMMON},
      {1, "location_code= nothing", "SNSwtHWErrLog" + COMMON},
      {2, "location_code=U787A.001-P1",
       "SNHWErrLog locationCode=\"U787A.001-P1\"" + COMMON + " SRC=0x80000001"},
      {2, "location_code= nothing", "SNHWErrLog" + COMMON + " SRC=0x80000001"},
  };
  for (const Form& f : forms) {
    for (int count : {0, 1, 10}) {
      std::vector<std::string> fields = base;
      fields.push_back(f.loc);
      fields.push_back("whichLog=" + std::to_string(f.which));
      if (count > 0) {
        fields.push_back("hasSecondary=1");
        fields.push_back(blocks(count));
      }
      size_t before = records().size();
      relay(fields);
      std::vector<std::string> got = records();
      ASSERT_EQ(got.size(), before + 1) << f.head << " blocks " << count;
      std::string want = f.head + TAIL;
      if (count == 1)
        want += " blockCount=1 blockText=\"\\x03\\x00\\x00\\x00,d\\x00\\x00\\x00,aaa,\"";
      if (count == 10) {
        EXPECT_NE(got.back().find(" blockCount=10 blockText=\""), std::string::npos);
        EXPECT_NE(got.back().find(",jjj,\""), std::string::npos);
        want = got.back().substr(0, want.size());
      }
      EXPECT_EQ(got.back().substr(0, want.size()), want) << f.head << " blocks " << count;
      if (count == 0) {
        EXPECT_EQ(got.back(), want);
      }
    }
  }
}

TEST_F(RelayReceiver, GarbledEntriesAreRefusedAndTheNextOneIsMade) {
  const std::vector<std::string> base = {"remote_cmd=2", "eventName=E", "location_code= "};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> f = base;
    f.insert(f.end(), more.begin(), more.end());
    return f;
  };
  relay(with({"hasSecondary=1", blocks(11)}));       // more than ten blocks
  relay(with({"hasSecondary=1", blocks(1, 3000)}));  // a block that does not fit
  relay(with({"primaryDataLen=257"}));               // more than the primary block
  EXPECT_TRUE(records().empty());
  relay(with({"hasSecondary=1", blocks(2, 1000)}));  // fits; its text is cut at 2000 bytes
  ASSERT_EQ(records().size(), 1u);
  std::string line = records()[0];
  size_t at = line.find("blockText=\"");
  ASSERT_NE(at, std::string::npos);
  std::string text = line.substr(at + 11, line.size() - at - 12);
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i, ++bytes)
    if (text[i] == '\\') i += 3;
  EXPECT_EQ(bytes, 2000u);
}

TEST_F(RelayReceiver, ChunksMakeOneFileAndALaterRelayReplacesIt) {
  chunk("/opt/qwt/data/f.txt", 2048, 1);
  EXPECT_EQ(file("f.txt"), "");  // nothing replaced before the last chunk
  chunk("/opt/qwt/data/f.txt", 2048, 2);
  chunk("/opt/qwt/data/f.txt", 904, 3);
  std::string want =
      std::string(2048, '\x11') + std::string(2048, '\x22') + std::string(904, '\x33');
  EXPECT_EQ(file("f.txt"), want);
  struct stat st;
  ASSERT_EQ(stat(root.path("/opt/qwt/data/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chunk("/opt/qwt/data/f.txt", 10, 4);
  EXPECT_EQ(file("f.txt"), std::string(10, '\x44'));
  // 4096 bytes end with a chunk of 0.
  chunk("/opt/qwt/data/g.txt", 2048, 5);
  chunk("/opt/qwt/data/g.txt", 2048, 5);
  chunk("/opt/qwt/data/g.txt", 0, 5);
  EXPECT_EQ(file("g.txt"), std::string(4096, '\x55'));
}

TEST_F(RelayReceiver, AnUnfinishedFileLeavesTheOldOne) {
  root.writeFile("/opt/qwt/data/old.txt", "old text");
  chunk("/opt/qwt/data/old.txt", 2048, 1);
  chunk("/opt/qwt/data/other.txt", 5, 2);  // a chunk for another path
  EXPECT_EQ(file("old.txt"), "old text");
  EXPECT_EQ(file("other.txt"), std::string(5, '\x22'));
  EXPECT_EQ(file(".old.txt.relay"), "");  // the unfinished part is gone
}

TEST_F(RelayReceiver, RefusedPathsAndChunksWriteNothing) {
  ASSERT_EQ(mkdir(root.path("/opt/qwt/data/sub").c_str(), 0755), 0);
  for (const char* path : {"/opt/qwt/data/sub/x", "/opt/qwt/data/../x", "/opt/qwt/data/.x",
                           "/var/qwt/log/x", "/opt/qwt/data/"}) {
    chunk(path, 5, 1);
  }
  EXPECT_EQ(root.readFile("/opt/qwt/data/sub/x"), "");
  EXPECT_EQ(root.readFile("/opt/qwt/x"), "");
  EXPECT_EQ(root.readFile("/opt/qwt/data/.x"), "");
  EXPECT_EQ(root.readFile("/var/qwt/log/x"), "");
  chunk("/opt/qwt/data/big.txt", 2049, 1);  // above the chunk size
  EXPECT_EQ(file("big.txt"), "");
  chunk("/opt/qwt/data/big.txt", 3, 6);  // and the next relay is taken
  EXPECT_EQ(file("big.txt"), std::string(3, '\x66'));
}

TEST_F(RelayReceiver, ARelayNamingTheDaemonsConfigurationLeavesItAndTheNextRelayIsTaken) {
  const std::string config = quorl::settings::MERVOLD_CONFIG_FILE;
  root.writeFile(config, "detail_level=WARNING\n");
  chunk(config, 2048, 1);
  chunk(config, 5, 2);
  EXPECT_EQ(root.readFile(config), "detail_level=WARNING\n");
  EXPECT_EQ(file(".mervold.config.relay"), "");
  chunk("/opt/qwt/data/next.txt", 3, 3);
  EXPECT_EQ(file("next.txt"), std::string(3, '\x33'));
}

TEST_F(RelayReceiver, ARefusedChunkDropsTheFileInProgressUntilItsEnd) {
  root.writeFile("/opt/qwt/data/hole.txt", "old text");
  chunk("/opt/qwt/data/hole.txt", 2048, 1);
  chunk("/opt/qwt/data/hole.txt", 2049, 2);  // above the chunk size: a hole
  chunk("/opt/qwt/data/hole.txt", 2048, 3);
  chunk("/opt/qwt/data/hole.txt", 5, 4);  // its end
  EXPECT_EQ(file("hole.txt"), "old text");
  EXPECT_EQ(file(".hole.txt.relay"), "");
  // The next relay of that path is taken.
  chunk("/opt/qwt/data/hole.txt", 4, 5);
  EXPECT_EQ(file("hole.txt"), std::string(4, '\x55'));
}

TEST_F(RelayReceiver, AFileWithoutAChunkForTooLongIsDroppedAndALaterRelayStartsFresh) {
  quorl::test::FakeClock clock;
  const int64_t limit_ms = static_cast<int64_t>(mervold_times::RELAY_FILE_IDLE_LIMIT * 1000);
  const struct {
    int64_t gap_ms;
    std::string want;
  } cases[] = {
      // A sender's resend pauses and a reconnect: still the same relay.
      {limit_ms - 1000, std::string(2048, '\x11') + std::string(10, '\x22')},
      // Its sender is gone: a new relay of the path starts the file anew.
      {limit_ms + 1000, std::string(10, '\x22')},
  };
  for (const auto& c : cases) {
    chunk("/opt/qwt/data/idle.txt", 2048, 1);
    clock.advance(c.gap_ms);
    chunk("/opt/qwt/data/idle.txt", 10, 2);
    EXPECT_EQ(file("idle.txt"), c.want) << "gap " << c.gap_ms << " ms";
    EXPECT_EQ(file(".idle.txt.relay"), "");
  }
}

// Marked chunks of a relay (number in the file, '0' for the short last one)
// and of earlier relays of the path that came late, and what the receiver
// holds afterwards: a file whole or none at all.
TEST_F(RelayReceiver, MarkedChunksMakeAFileOnlyFromItsFirstChunkOnInTheirOrder) {
  const std::string p = "/opt/qwt/data/m.txt";
  const std::string whole =
      std::string(2048, '\x11') + std::string(2048, '\x22') + std::string(5, '\x33');
  const struct {
    const char* what;
    // Chunks in arrival order: number and fill; a fill of 3 is the short
    // last chunk of 5 bytes.
    std::vector<std::pair<int, int>> chunks;
    bool whole;
  } cases[] = {
      {"in order", {{1, 1}, {2, 2}, {3, 3}}, true},
      {"an earlier relay's first chunks before it", {{1, 1}, {2, 2}, {1, 1}, {2, 2}, {3, 3}}, true},
      {"an earlier relay's first chunk before it", {{1, 1}, {1, 1}, {2, 2}, {3, 3}}, true},
      {"an earlier relay's later chunks before it", {{2, 2}, {1, 1}, {2, 2}, {3, 3}}, true},
      {"a chunk missing", {{1, 1}, {3, 3}}, false},
      {"a chunk twice", {{1, 1}, {2, 2}, {2, 2}, {3, 3}}, false},
      {"no first chunk", {{2, 2}, {3, 3}}, false},
      {"an earlier relay's chunk inside it", {{1, 1}, {2, 2}, {1, 1}, {3, 3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root.writeFile(p, "old text");
    for (const auto& ch : c.chunks)
      chunk(p, ch.second == 3 ? 5 : 2048, static_cast<char>(ch.second), ch.first);
    EXPECT_EQ(file("m.txt"), c.whole ? whole : "old text");
    EXPECT_EQ(file(".m.txt.relay"), "");
    // The next relay of the path is taken whole.
    chunk(p, 2048, 1, 1);
    chunk(p, 2048, 2, 2);
    chunk(p, 5, 3, 3);
    EXPECT_EQ(file("m.txt"), whole);
  }
  // A late chunk of another path leaves the file in progress alone.
  chunk(p, 2048, 4, 1);
  chunk("/opt/qwt/data/other.txt", 2048, 5, 2);
  chunk("/opt/qwt/data/other.txt", 5, 5, 3);
  chunk(p, 5, 6, 2);
  EXPECT_EQ(file("m.txt"), std::string(2048, '\x44') + std::string(5, '\x66'));
  EXPECT_EQ(file("other.txt"), "");
}

TEST_F(RelayReceiver, AFileThatCannotBeOpenedIsDroppedUntilItsEnd) {
  ASSERT_EQ(mkdir(root.path("/opt/qwt/data/d.txt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.path("/opt/qwt/data/.d.txt.relay").c_str(), 0755), 0);
  chunk("/opt/qwt/data/d.txt", 2048, 1);
  chunk("/opt/qwt/data/d.txt", 4, 1);
  chunk("/opt/qwt/data/e.txt", 4, 7);
  EXPECT_EQ(file("e.txt"), std::string(4, '\x77'));
}

}  // namespace
