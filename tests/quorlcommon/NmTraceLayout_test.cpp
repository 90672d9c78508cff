// The trace writer against the layout it had when every prefix, message and
// dump line went through printf: a run of every kind of entry, compared byte
// for byte with the text that printf-built reference below gives for the
// same calls. The reference is kept as it was written then, so any change
// of the writer's fast paths that moves a single byte shows here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "NmTrace.h"
#include "Settings.h"
#include "TestRoot.h"

namespace {

using quorl::test::FakeClock;
using quorl::test::TestRoot;

const char* const TRACE_FILE = "/var/qwt/quorl/NmTrace.Layout";
const char* const CONFIG = "/opt/qwt/data/quorl/NmTraceConfig";

// ---- The printf-built reference ---------------------------------------------

std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(&out[0], out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformat(fmt, args);
  va_end(args);
  return s;
}

std::string trimFunction(const std::string& func) {
  size_t colons = func.find("::");
  while (colons != std::string::npos && colons >= 3 && func.compare(colons - 3, 3, "std") == 0) {
    colons = func.find("::", colons + 2);
  }
  size_t start;
  if (colons != std::string::npos) {
    start = colons + 2;
  } else {
    size_t blank = func.find(' ');
    start = blank == std::string::npos ? 0 : blank + 1;
  }
  size_t end = func.find('(');
  if (end == std::string::npos || end < start) return func;
  return func.substr(start, end - start);
}

std::string trimFile(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The expected file, built entry by entry at the instant the test sets.
class Reference {
 public:
  void at(const struct timeval& tv) {
    tv_ = tv;
    time_t s = tv.tv_sec;
    localtime_r(&s, &tm_);
  }
  void entry(const std::string& appl, const std::string& func, const std::string& file, int line,
             const std::string& version, const std::string& message) {
    text_ += format("%02i:%02i:%02i.%06li %s %s %s:%i %s:  ", tm_.tm_hour, tm_.tm_min, tm_.tm_sec,
                    static_cast<long>(tv_.tv_usec), appl.c_str(), trimFunction(func).c_str(),
                    trimFile(file).c_str(), line, version.c_str());
    text_ += message;
    text_ += '\n';
  }
  // The writer's own entries; their source lines are masked as N.
  void own(const std::string& func, const std::string& message) {
    entry("NmTrace", func, "NmTrace.cpp", 0, "1.1", message);
    text_ = std::regex_replace(text_, std::regex("NmTrace\\.cpp:0 "), "NmTrace.cpp:N ");
  }
  std::string date() const {
    return format("DATE: %04i-%02i-%02i %02i:%02i:%02i.%06li", tm_.tm_year + 1900, tm_.tm_mon + 1,
                  tm_.tm_mday, tm_.tm_hour, tm_.tm_min, tm_.tm_sec, static_cast<long>(tv_.tv_usec));
  }
  void dump(const std::string& appl, const std::string& func, const std::string& file, int line,
            const std::string& version, const std::string& eye, const void* addr, int length) {
    entry(appl, func, file, line, version,
          format("%s Dumping %u bytes, starting at addr %p", eye.c_str(),
                 static_cast<unsigned>(length), addr));
    const unsigned char* bytes = static_cast<const unsigned char*>(addr);
    for (int start = 0; start < length; start += 20) {
      int count = length - start < 20 ? length - start : 20;
      text_ += format("         %s (%05i-%05i)  ", eye.c_str(), start, start + count - 1);
      for (int i = 0; i < 20; ++i) {
        text_ += i < count ? format("%.2X", bytes[start + i]) : std::string("  ");
        if (i % 4 == 3) text_ += ' ';
      }
      text_ += "    \"";
      for (int i = 0; i < count; ++i) {
        unsigned char c = bytes[start + i];
        text_ += (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : ' ';
        if (i % 4 == 3 && i != count - 1) text_ += ' ';
      }
      text_ += "\"\n";
    }
  }
  const std::string& text() const { return text_; }

 private:
  struct timeval tv_ = {0, 0};
  struct tm tm_ = {};
  std::string text_;
};

std::string ownLinesAsN(const std::string& text) {
  static const std::regex own("NmTrace\\.cpp:[0-9]+ ");
  return std::regex_replace(text, own, "NmTrace.cpp:N ");
}

// ---- The run ----------------------------------------------------------------

class NmTraceLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not UTC, so the broken-down time is really the local one.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void setTime(int y, int mo, int d, int h, int mi, int s, long us) {
    clock_.setWallUtc(y, mo, d, h, mi, s, us);
    ref_.at(clock_.wallTime());
  }

  TestRoot root_;
  FakeClock clock_;
  Reference ref_;
};

TEST_F(NmTraceLayoutTest, EveryEntryKindMatchesThePrintfLayout) {
  root_.writeFile(CONFIG, "MAX_LINES 100000\nSAVED_FILES 2\nbogus 1\nSAVED_FILES 99\n");
  const std::string config = root_.path(CONFIG);
  NmTrace t(TRACE_FILE);

  // The first entry: date, start and configuration lines, then the entry.
  setTime(2026, 3, 29, 0, 59, 59, 999999);
  t.trace("Quorld", "int Quorld::main()", "/src/quorld/Quorld.cpp", 161, "1.1", "Starting %s.",
          "QUORLD");
  ref_.own("datePrintCheck", ref_.date());
  ref_.own("openTraceFile", "Starting NmTrace on " + ref_.date());
  ref_.own("parseConfigFile", "Setting max_lines to 100000, previous value 60000.");
  ref_.own("parseConfigFile", "Setting saved_files to 2, previous value 4.");
  ref_.own("parseConfigFile", "ERROR: Invalid keyword (bogus) on line 3 of " + config + ".");
  ref_.own("parseConfigFile",
           "ERROR: Invalid value 99 for keyword SAVED_FILES on line 4 of " + config + ".");
  ref_.own("parseConfigFile", "ERROR: SAVED_FILES must be between 0 and 50");
  ref_.entry("Quorld", "int Quorld::main()", "/src/quorld/Quorld.cpp", 161, "1.1",
             "Starting QUORLD.");

  // Plain entries of every name shape, numbers of every sign and width, and
  // the microseconds and seconds the cache of the second must not mix up.
  struct Plain {
    int second;
    long usec;
    const char* appl;
    const char* func;
    const char* file;
    int line;
    const char* version;
  };
  const Plain plains[] = {
      {59, 0, "Smd", "void Quorlsmd::run()", "quorlsmd/Quorlsmd.cpp", 1, "1.4"},
      {59, 7, "", "int main(int, char**)", "main.cpp", 0, ""},
      {59, 10, "A", "std::string NmDevice::show() const", "/a/b/c/NmDevice.cpp", -12, "v"},
      {59, 999, "InNm", "void handle(std::string)", "h.cpp", 2147483647, "1.8"},
      {59, 100000, "X", "static std::vector<int> A::B::c(int)", "/x/", -2147483647 - 1, "9"},
      {59, 123456, "Y", "no_parenthesis", "f", 42, "1.1"},
      {58, 5, "Z", "", "", 7, "1.1"},  // the clock stepped back a second
  };
  for (const Plain& p : plains) {
    setTime(2026, 3, 29, 0, 59, p.second, p.usec);
    t.trace(p.appl, p.func, p.file, p.line, p.version, "n=%d u=%u x=%#x s=%s c=%c p=%5.2f%%", -3,
            4000000000u, 255u, "text", 'q', 3.14159);
    ref_.entry(
        p.appl, p.func, p.file, p.line, p.version,
        format("n=%d u=%u x=%#x s=%s c=%c p=%5.2f%%", -3, 4000000000u, 255u, "text", 'q', 3.14159));
  }

  // Every conversion, flag, width and length the writer lays out itself,
  // and forms it leaves to printf, each as printf prints it.
#define LAYOUT_CASE(...)                                        \
  do {                                                          \
    t.trace("F", "f", "f.cpp", 2, "v", __VA_ARGS__);            \
    ref_.entry("F", "f", "f.cpp", 2, "v", format(__VA_ARGS__)); \
  } while (0)
  LAYOUT_CASE("plain text, no conversion");
  LAYOUT_CASE("%d|%i|%d|%d|%d", 0, -1, 2147483647, -2147483647 - 1, 42);
  LAYOUT_CASE("%u|%u|%x|%X|%x|%X", 0u, 4294967295u, 0xdeadbeefu, 0xdeadbeefu, 0u, 10u);
  LAYOUT_CASE("%#x|%#X|%#x|%#010x|%#06X|%#x", 255u, 255u, 0u, 0x12345u, 0xabu, 0x7fffffffu);
  LAYOUT_CASE("%5d|%-5d|%05d|%05d|%5d|%1d", 42, 42, 42, -42, -42, 12345);
  LAYOUT_CASE("%08X|%8x|%-8x|%02x|%2X", 0xbeefu, 0xbeefu, 0xbeefu, 0x5u, 0xabcu);
  LAYOUT_CASE("%ld|%lu|%lx|%lld|%llu|%llX", -5L, 5UL, 0xfffffffffUL, -9223372036854775807LL - 1,
              18446744073709551615ULL, 0xabcdef0123ULL);
  LAYOUT_CASE("%zu|%zd|%zx|%5zu", static_cast<size_t>(0), static_cast<ssize_t>(-3),
              static_cast<size_t>(4096), static_cast<size_t>(7));
  LAYOUT_CASE("%s|%10s|%-10s|%1s|%s", "abc", "abc", "abc", "abcdef", "");
  LAYOUT_CASE("%c|%3c|%-3c|%c", 'x', 'y', 'z', '%');
  LAYOUT_CASE("100%%|%%d|%d%%|%%", 5);
  // Left to printf: a precision, a sign flag, "*", %p, %f, %o, %h, %lc, null.
  LAYOUT_CASE("%.3d|%.2s|%+d|% d|%*d|%-*d", 5, "abc", 5, 5, 6, 7, 6, 8);
  LAYOUT_CASE("%p|%f|%.1f|%o|%#o|%hd|%hhu|%e", static_cast<void*>(&t), 1.5, 2.25, 8u, 8u,
              static_cast<short>(-2), static_cast<unsigned char>(255), 1e10);
  const char* volatile no_text = nullptr;  // opaque to the format checker
  LAYOUT_CASE("%s|%d", no_text, 3);
  LAYOUT_CASE("%d %s %d", 1, std::string(5000, 'w').c_str(), 2);  // longer than the stack line
#undef LAYOUT_CASE

  // A call site's names, trimmed once, give the same prefix.
  setTime(2026, 3, 29, 1, 0, 0, 1);  // 03:00 summer time: the hour jumps
  static const NmTrace::Site site("void Quorld::handleNmClientSocketRead(int)",
                                  "/src/quorld/Quorld.cpp");
  t.trace(site, "Quorld", 413, "1.1", "Read from client socket=%d, rc=%d, revents=0x%X.", 7, 0, 1u);
  ref_.entry("Quorld", "void Quorld::handleNmClientSocketRead(int)", "/src/quorld/Quorld.cpp", 413,
             "1.1", "Read from client socket=7, rc=0, revents=0x1.");
  t.traceText(site, "Quorld", 414, "1.1", "as it stands: %d %s");
  ref_.entry("Quorld", "void Quorld::handleNmClientSocketRead(int)", "/src/quorld/Quorld.cpp", 414,
             "1.1", "as it stands: %d %s");

  // Messages around the size of the writer's stack line and far beyond it,
  // an empty one and a null format.
  for (size_t n : {0u, 4000u, 4030u, 4100u, 20000u}) {
    std::string long_text(n, 'm');
    t.trace("Long", "f", "l.cpp", 1, "v", "%s|", long_text.c_str());
    ref_.entry("Long", "f", "l.cpp", 1, "v", long_text + "|");
  }
  t.trace("Null", "f", "n.cpp", 1, "v", nullptr);
  ref_.entry("Null", "f", "n.cpp", 1, "v", "");
  // An application name that alone fills the stack line.
  const std::string huge_appl(5000, 'A');
  t.trace(huge_appl, "f", "h.cpp", 1, "v", "after %d", 1);
  ref_.entry(huge_appl, "f", "h.cpp", 1, "v", "after 1");

  // Dumps of every line shape, eye-catchers of every length, with and
  // without a message, and the length checks.
  std::vector<unsigned char> bytes(1100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  struct Dump {
    const char* eye;
    int length;
  };
  const Dump dumps[] = {{"", 1},           {"EYE", 3},        {"RD_NmMsg", 19}, {"E", 20},
                        {"SND_NmMsg", 21}, {"WR_NmMsg", 292}, {"", 1000}};
  for (const Dump& d : dumps) {
    t.dumpBytes("Smd", "bool NmMsg::readMsg(int)", "NmMsg.cpp", 310, "1.8", d.eye, bytes.data(),
                d.length);
    ref_.dump("Smd", "bool NmMsg::readMsg(int)", "NmMsg.cpp", 310, "1.8", d.eye, bytes.data(),
              d.length);
  }
  t.dumpBytes("Smd", "f", "d.cpp", 5, "1.8", "EYE", bytes.data(), 40, "socket=%u. done.", 9u);
  ref_.entry("Smd", "f", "d.cpp", 5, "1.8", "socket=9. done.");
  ref_.dump("Smd", "f", "d.cpp", 5, "1.8", "EYE", bytes.data(), 40);
  t.dumpBytes(site, "Quorld", 420, "1.1", "", bytes.data() + 1, 25, "the text first");
  ref_.entry("Quorld", "void Quorld::handleNmClientSocketRead(int)", "/src/quorld/Quorld.cpp", 420,
             "1.1", "the text first");
  ref_.dump("Quorld", "void Quorld::handleNmClientSocketRead(int)", "/src/quorld/Quorld.cpp", 420,
            "1.1", "", bytes.data() + 1, 25);
  t.dumpBytes("Smd", "f", "d.cpp", 5, "1.8", "EYE", bytes.data(), 1001);
  ref_.own("dumpLocked", "EYE Truncating requested length (1001) to 1000.");
  ref_.dump("Smd", "f", "d.cpp", 5, "1.8", "EYE", bytes.data(), 1000);
  for (int bad : {0, -1, 100001}) {
    t.dumpBytes("Smd", "f", "d.cpp", 5, "1.8", "EYE", bytes.data(), bad);
    ref_.own("dumpLocked", format("EYE Invalid number of bytes, %i. 0 < length <= 100000", bad));
  }
  t.dumpBytes("Smd", "f", "d.cpp", 5, "1.8", "EYE", nullptr, 4);
  ref_.own("dumpLocked", "EYE Invalid address (null) for 4 bytes.");

  // The lock switch, then the next day with its date line before the entry
  // and the dump.
  t.setUseLock(false);
  ref_.own("setUseLock", "Locking disabled, NmTrace is no longer multi-thread safe.");
  t.setUseLock(true);
  ref_.own("setUseLock", "Locking enabled, NmTrace is now multi-thread safe.");
  setTime(2026, 3, 29, 23, 0, 0, 0);  // 01:00 on the 30th, local time
  t.trace("A", "f", "a.cpp", 1, "v", "next day");
  ref_.own("datePrintCheck", ref_.date());
  ref_.entry("A", "f", "a.cpp", 1, "v", "next day");
  setTime(2026, 4, 30, 23, 0, 0, 5);
  t.dumpBytes("A", "f", "a.cpp", 1, "v", "EYE", bytes.data(), 6);
  ref_.own("datePrintCheck", ref_.date());
  ref_.dump("A", "f", "a.cpp", 1, "v", "EYE", bytes.data(), 6);

  // Microseconds no real clock gives still print as printf prints them.
  setTime(2026, 4, 30, 23, 0, 1, 1234567);
  t.trace("W", "f", "w.cpp", 1, "v", "wide");
  ref_.entry("W", "f", "w.cpp", 1, "v", "wide");
  t.dumpBytes("W", "f", "w.cpp", 1, "v", "EYE", bytes.data(), 3);
  ref_.dump("W", "f", "w.cpp", 1, "v", "EYE", bytes.data(), 3);
  setTime(2026, 4, 30, 23, 0, 1, -5);
  t.trace("W", "f", "w.cpp", 1, "v", "negative");
  ref_.entry("W", "f", "w.cpp", 1, "v", "negative");

  EXPECT_EQ(ref_.text(), ownLinesAsN(root_.readFile(TRACE_FILE)));
}

}  // namespace
