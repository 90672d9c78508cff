// Relaying a 1 MiB file from one console's mervold to another's through the
// hardware-server simulator: the time from the client's file job to the
// whole file on the other console, and the bytes on the wire (the relay
// messages, from the simulator's log); next to a plain client
// that sends the same relay messages on a registered connection and waits
// for each answer. Each with and without one 78 (not delivered) answer,
// which costs one resend; one run each, and the ratio.
//
//   build/bench/mervold_relay_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteCodec.h"
#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "Mervold.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TraceRec.h"
#include "hs_constants.h"

using SteadyClock = std::chrono::steady_clock;

namespace {

// Times the transfer of one generated file between two consoles, first by their daemons and then
// by a hand-written client. The setup in main gives each console its own directory tree and ports,
// starts the simulator and then both daemons, and runs the two transfers with and without a
// refusal. Either run notes its place in the simulator's log, sends its traffic, and polls the
// receiving console's disk until the content matches. The log lines added since that place give
// the wire bytes, so runs have to follow one another and never overlap.
const char* kIpA = "127.0.0.11";
const char* kIpB = "127.0.0.12";
constexpr size_t kFileSize = 1 << 20;
constexpr size_t kChunk = 2048;
constexpr size_t kRelaySize = 2447;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void writeAll(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}
// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the benchmark.
bool sendAll(int fd, const std::vector<uint8_t>& b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
// A peer that closes before n bytes have come counts as failure, the same as an error.
bool recvAll(int fd, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = recv(fd, out + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The root and both ports must be set before start(), which hands them to the daemon through its
// environment.
struct Console {
  std::string root;
  uint16_t trace_port = 0, hws_port = 0;
  quorl::test::ChildProcess child;
  bool start() {
    for (const char* d : {"/opt/qwt/data/quorl", "/var/qwt/log", "/var/qwt/quorl", "/opt/qwt/bin"})
      std::filesystem::create_directories(root + d);
    if (!child.start(quorl::test::builtProgram("logging", "mervold"), {},
                     {{"QUORL_ROOT", root},
                      {"QUORL_PORT_TRACE", std::to_string(trace_port)},
                      {"QUORL_PORT_HWS", std::to_string(hws_port)}},
                     root + "/mervold.out"))
      return false;
    // Waits about 10 s at most (1000 tries, 10 ms apart). A log that does not exist yet reads as
    // an empty string, so it simply counts as not ready.
    for (int i = 0; i < 1000; ++i) {
      if (readAll(root + quorl::settings::MERVOLD_DEBUG_LOG).find("bind successful") !=
          std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The relay messages of the file: 2048-byte chunks and the short one that
// ends it (empty on a multiple of 2048), to the console `target` (network
// order), framed as the daemon frames them.
std::vector<std::vector<uint8_t>> relayMessages(const std::string& body, const std::string& remote,
                                                uint32_t target) {
  std::vector<std::vector<uint8_t>> out;
  // Only a short chunk ends the loop. A body of 5000 bytes gives chunks of 2048, 2048 and 904; one
  // of 4096 gives 2048, 2048 and 0.
  for (size_t at = 0;; at += kChunk) {
    const size_t have = std::min(kChunk, body.size() - std::min(at, body.size()));
    trace_rec_t rec{};
    rec.trace_type = 8;
    rec.remote_cmd = tracerec::SEND_FILE;
    tracerec::ErrlogView v = tracerec::errlogView(rec);
    // The cap of 251 keeps a long name clear of offset 252, where the chunk length goes.
    std::memcpy(v.primaryData, remote.data(), std::min<size_t>(remote.size(), 251));
    quorl::ByteWriter len;
    // The length is big-endian whatever the host: 2048 is stored as 00 00 08 00.
    len.u32(static_cast<uint32_t>(have), quorl::ByteOrder::Big);
    std::memcpy(v.primaryData + 252, len.data().data(), 4);
    if (have > 0) std::memcpy(v.errorlog_payload, body.data() + at, have);
    // Has to come before recordToRelay, which is given the record and not the view.
    tracerec::setErrlogView(rec, v);
    out.push_back(Mervold::relayRequest(tracerec::recordToRelay(rec), target));
    if (have < kChunk) break;
  }
  return out;
}

// A run that gives up early returns with ok false and whatever figures it had by then, zeros at
// first.
struct Run {
  double seconds = 0;
  size_t wire_bytes = 0;
  size_t messages = 0;
  bool ok = false;
};

// Bytes of the relay messages the simulator read since line `from` of its
// log (it logs what it reads, not what it answers).
size_t relayWireBytes(const quorl::test::HwsSimulator& hws, size_t from, size_t* messages) {
  // `from` is an index into the lines this filter returns, so callers must take it from logLines
  // with the same "RAW " argument.
  const auto lines = hws.logLines("RAW ");
  size_t bytes = 0, n = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    // The hex dump is the last word of the line. Without a blank, rfind gives npos, and adding 1
    // wraps to 0, which takes the whole line.
    const size_t hex = lines[i].rfind(' ');
    const std::string h = lines[i].substr(hex + 1);
    // Two digits make a byte, so positions 8 and 10 are bytes 4 and 5 of the message, and 12
    // digits are the least that hold both. A dump of 4894 digits adds 2447 bytes.
    if (h.size() >= 12 && h.compare(8, 2, "20") == 0 &&
        (h.compare(10, 2, "4c") == 0 || h.compare(10, 2, "4d") == 0 ||
         h.compare(10, 2, "4e") == 0)) {
      bytes += h.size() / 2;
      ++n;
    }
  }
  *messages = n;
  return bytes;
}

Run daemonRun(Console& a, Console& b, quorl::test::HwsSimulator& hws, const std::string& body,
              const std::string& name) {
  Run r;
  writeAll(a.root + "/var/qwt/log/" + name, body);
  const size_t from = hws.logLines("RAW ").size();
  trace_rec_t job{};
  job.trace_type = 8;
  job.remote_cmd = tracerec::SEND_FILE;
  tracerec::ErrlogView v = tracerec::errlogView(job);
  // The job is source and destination joined by '$', both without the console's root:
  // /var/qwt/log/d.bin$/opt/qwt/data/d.bin. The file itself is written and looked for under a.root
  // and b.root.
  const std::string text = "/var/qwt/log/" + name + "$/opt/qwt/data/" + name;
  // The copy has no cap, unlike the one in relayMessages. The longest name main passes here,
  // d78.bin, makes 42 bytes; much longer names would need a check against primaryData.
  std::memcpy(v.primaryData, text.data(), text.size());
  tracerec::setErrlogView(job, v);
  const auto t0 = SteadyClock::now();
  int fd = connectTo(a.trace_port);
  if (fd < 0 || !sendAll(fd, tracerec::encodeRecord(job))) return r;
  // No answer is read on this connection; the end of the job shows only on the other console's
  // disk.
  close(fd);
  const std::string target = b.root + "/opt/qwt/data/" + name;
  for (int i = 0; i < 60000; ++i) {
    // Comparing sizes first avoids reading the file while it is still growing. The wait lasts at
    // least 30 s (60000 tries, 500 us apart) before the run is given up with ok false.
    if (std::filesystem::exists(target) && std::filesystem::file_size(target) == body.size() &&
        readAll(target) == body) {
      r.ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  r.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  // The answer to the last chunk may still be on its way to the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r.wire_bytes = relayWireBytes(hws, from, &r.messages);
  return r;
}

Run plainRun(uint16_t hws_port, quorl::test::HwsSimulator& hws, Console& b, const std::string& body,
             const std::string& name) {
  Run r;
  // Built before the clock starts, so the plain time holds no framing work, only sending and
  // waiting.
  const auto msgs = relayMessages(body, "/opt/qwt/data/" + name, inet_addr(kIpB));
  int fd = connectTo(hws_port);
  if (fd < 0) return r;
  quorl::ByteWriter reg;
  reg.u32(HS_BOP);
  reg.u8(HS_REGISTER);
  reg.u8(REG_MASK_REQUEST);
  // Counts what follows the 30-byte header: 4 + 8 + 4 = 16. The answer read below has the same
  // shape, 30 + 16 = 46 bytes.
  reg.u16(16);
  reg.u32(0);
  reg.u8(0);
  reg.u8(0);
  reg.zeros(16);
  reg.u32(inet_addr(kIpB));
  reg.u64(0);
  reg.u32(HS_TLOG_LISTEN);
  uint8_t answer[kRelaySize];
  // The registration's answer must be taken off the socket in full, or its bytes would be read as
  // the answer to the first relay message.
  if (!sendAll(fd, reg.data()) || !recvAll(fd, answer, 46)) {
    close(fd);
    return r;
  }
  const size_t from = hws.logLines("RAW ").size();
  const auto t0 = SteadyClock::now();
  for (const auto& m : msgs) {
    // One resend on a 78, as the daemon does.
    for (int tries = 0; tries < 2; ++tries) {
      if (!sendAll(fd, m) || !recvAll(fd, answer, 30)) {
        close(fd);
        return r;
      }
      uint16_t len = 0;
      // The body length sits at offset 6, and the body must be read too so that the next read
      // starts on a header. An answer of 2447 bytes carries 2417 here.
      quorl::ByteReader(answer, 30).u16At(6, len);
      if (len > 0 && !recvAll(fd, answer + 30, len)) {
        close(fd);
        return r;
      }
      // After a second refusal the loop moves on to the next message; the loss then shows in the
      // final comparison, not as an early return.
      if (answer[5] != REG_SEND_TO_CLIENT_FAILURE) break;
    }
  }
  const std::string target = b.root + "/opt/qwt/data/" + name;
  // The last answer may arrive before the file is complete on disk, so this waits on, at least 10
  // s before giving up.
  for (int i = 0; i < 20000 && readAll(target) != body; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  r.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  r.ok = readAll(target) == body;
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r.wire_bytes = relayWireBytes(hws, from, &r.messages);
  return r;
}

}  // namespace

// Returns 1 only when the setup fails. A file that did not arrive whole is reported in the printed
// lines and leaves the status at 0.
int main() {
  quorl::test::TestRoot root;
  // Start-up pauses shortened; the answer wait (200 tries 5 ms apart) is
  // real time whatever the scale.
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.01");
  Console a, b;
  a.root = root.dir() + "/a";
  b.root = root.dir() + "/b";
  for (Console* c : {&a, &b}) {
    c->trace_port = quorl::test::freeTcpPort();
    c->hws_port = quorl::test::freeTcpPort();
  }
  const uint16_t plain_port = quorl::test::freeTcpPort();
  const std::string fabric = root.dir() + "/fabric.json";
  // The script uses single quotes throughout because the shell command wraps it in double quotes.
  const std::string gen = "import json, sys; sys.path.insert(0, '" + std::string(QUORL_SOURCE_DIR) +
                          "/standins/fabric'); import gen_fabric; "
                          "d = gen_fabric.generate(switches=1, cecs=1, consoles=2); "
                          "d['consoles'][0]['ip'] = '" +
                          kIpA + "'; d['consoles'][1]['ip'] = '" + kIpB + "'; json.dump(d, open('" +
                          fabric + "', 'w'))";
  if (system(("/usr/bin/python3 -c \"" + gen + "\"").c_str()) != 0) return 1;
  quorl::test::HwsSimulator::Options o;
  o.fabric = fabric;
  // The plain client's port is a second one for console a's address, beside the port that a's
  // daemon uses.
  o.extra_args = {"--console-port", std::string(kIpA) + "=" + std::to_string(a.hws_port),
                  "--console-port", std::string(kIpB) + "=" + std::to_string(b.hws_port),
                  "--console-port", std::string(kIpA) + "=" + std::to_string(plain_port)};
  quorl::test::HwsSimulator hws(root, o);
  if (!hws.start()) {
    fprintf(stderr, "simulator: %s\n", hws.error().c_str());
    return 1;
  }
  // Only console a is given the other's address. Both files must be in place before the daemons
  // start.
  writeAll(a.root + "/var/opt/dovr/plenth/data/elaMasterConfig",
           std::string(kIpB) + "\nnone\nVerifyMode=No\n");
  writeAll(b.root + "/var/opt/dovr/plenth/data/elaMasterConfig", "none\nnone\n");
  // The receiver starts first, and start() returns once its log reports the bind, so it is up
  // before the sender.
  if (!b.start() || !a.start()) {
    fprintf(stderr, "mervold did not start\n");
    return 1;
  }
  std::string body(kFileSize, 0);
  // The i / 7 term makes neighbouring chunks differ. Since 2048 * 131 is a multiple of 256, the
  // first term alone would repeat in every chunk, and a chunk written in its neighbour's place
  // would go unnoticed.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  // A whole multiple of the chunk size needs the extra empty message: 1048576 / 2048 + 1 = 513.
  printf("relay of a %zu-byte file, %zu messages of %zu bytes\n", body.size(),
         body.size() / kChunk + 1, kRelaySize);
  for (bool refuse : {false, true}) {
    const char* how = refuse ? "one 78 answer" : "no 78 answer ";
    if (refuse) hws.control(std::string("refuse ") + kIpB + " count=1");
    // Each run needs a file name of its own, because a whole file left by an earlier run would end
    // the wait at once.
    const Run d = daemonRun(a, b, hws, body, refuse ? "d78.bin" : "d.bin");
    // Armed again because count=1 covers a single refusal, meant for the run before.
    if (refuse) hws.control(std::string("refuse ") + kIpB + " count=1");
    const Run p = plainRun(plain_port, hws, b, body, refuse ? "p78.bin" : "p.bin");
    printf(
        "%s mervold: %.3f s, %zu bytes written in %zu relay messages (each answered with one of "
        "the same size), %s\n",
        how, d.seconds, d.wire_bytes, d.messages, d.ok ? "file whole" : "FILE NOT WHOLE");
    printf(
        "%s plain  : %.3f s, %zu bytes written in %zu relay messages (each answered with one of "
        "the same size), %s\n",
        how, p.seconds, p.wire_bytes, p.messages, p.ok ? "file whole" : "FILE NOT WHOLE");
    // A plain run that failed early has zero figures; the ratios then print as 0 instead of
    // dividing by zero.
    printf("%s ratio mervold/plain: time %.2f, bytes %.3f\n", how,
           p.seconds > 0 ? d.seconds / p.seconds : 0.0,
           p.wire_bytes > 0 ? static_cast<double>(d.wire_bytes) / p.wire_bytes : 0.0);
    fflush(stdout);
  }
  a.child.kill();
  b.child.kill();
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  return 0;
}
