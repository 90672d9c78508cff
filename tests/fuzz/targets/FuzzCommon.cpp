// The shared library's entry points: the NmMsg and HwsMsg stream readers and
// every payload, list and entry decoder; the helpers of all entry points.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "HwsMsg.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmTrace.h"
#include "Settings.h"
#include "StringTokenizer.h"
#include "TrellInfo.h"

namespace quorl {
namespace fuzz {
namespace fs = std::filesystem;

namespace {

// Filled in only when ensureRoot() makes a temporary directory itself. It stays empty when
// QUORL_ROOT came from outside, and removeRoot() then deletes nothing, so a caller's own directory
// survives the run.
std::string made_root;

// Registered with atexit by ensureRoot(). The error_code overload matters here: an exception
// leaving an exit handler would end the process in std::terminate.
void removeRoot() {
  std::error_code ec;
  if (!made_root.empty()) fs::remove_all(made_root, ec);
}

// A trap instead of assert(), so that a broken rule stops the run in builds with NDEBUG too.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A connected stream socket pair used from a single thread: fd_[0] is written, fd_[1] is read.
// Both ends belong to the object and are closed when it goes, also when a reader leaves by an
// exception.
class Pair {
 public:
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_) != 0) std::abort();
  }
  ~Pair() {
    closeWriter();
    ::close(fd_[1]);
  }
  int writer() const { return fd_[0]; }
  int reader() const { return fd_[1]; }
  void closeWriter() {
    if (fd_[0] >= 0) ::close(fd_[0]);
    // The destructor calls closeWriter() again; without the -1 it would close the same number
    // twice, and by then that number could belong to another descriptor.
    fd_[0] = -1;
  }
  void write(const std::string& s, size_t at, size_t n) {
    // A stream socket may take only part of a write, so the loop goes on from where the last one
    // stopped. The socket is blocking on this side: what is written before anyone reads must fit
    // its buffer.
    while (n > 0) {
      ssize_t w = ::write(fd_[0], s.data() + at, n);
      if (w <= 0) std::abort();
      at += static_cast<size_t>(w);
      n -= static_cast<size_t>(w);
    }
  }

 private:
  int fd_[2];
};

void putI32(std::string& s, int32_t v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Rebuilds a message's bytes from its getters: seven 32-bit fields in host order, then the
// payload, so a payload of 5 bytes gives 33. nmStream() compares the result with the input, so the
// order of the fields must stay that of the wire.
std::string nmPacket(const NmMsg& msg) {
  std::string frame;
  for (int32_t v :
       {static_cast<int32_t>(msg.getCommand()), static_cast<int32_t>(msg.getSubCommand()),
        static_cast<int32_t>(msg.getSequence()), static_cast<int32_t>(msg.getSourceId()),
        static_cast<int32_t>(msg.getDestination()), static_cast<int32_t>(msg.getDestinationState()),
        static_cast<int32_t>(msg.getPayloadBytes())}) {
    putI32(frame, v);
  }
  return frame + msg.getPayload();
}

std::string hwsPacket(const HwsMsg& msg) {
  return msg.getPacket();
}

// The messages read from `stream` when it arrives in pieces of `step` bytes
// on a non-blocking socket (step 0: all at once), up to the end of the
// stream or the reader's refusal; `each` sees every message read.
template <typename Msg, typename Render, typename Each>
std::vector<std::string> readStream(const std::string& stream, size_t step, Render render,
                                    Each each) {
  Pair pair;
  // Declared outside the try block, so that the messages read before the reader throws are still
  // returned.
  std::vector<std::string> out;
  // One object serves all calls, because a message cut between two pieces is finished by a later
  // call on the same object.
  Msg msg;
  try {
    if (step == 0) {
      pair.write(stream, 0, stream.size());
    } else {
      ::fcntl(pair.reader(), F_SETFL, ::fcntl(pair.reader(), F_GETFL) | O_NONBLOCK);
      for (size_t at = 0; at < stream.size();) {
        size_t n = std::min(step, stream.size() - at);
        pair.write(stream, at, n);
        at += n;
        // One piece may end one message and hold several more, so reading goes on until the reader
        // reports nothing complete.
        while (msg.readMsg(pair.reader())) {
          out.push_back(render(msg));
          each(msg);
        }
      }
    }
    // The reader has to see the end of the stream; with the writer open, a blocking read would
    // wait forever once the data is used up.
    pair.closeWriter();
    // With step 0 all messages are read here; otherwise only what the pieces left over. The way
    // out is the int the reader throws at the end or on refusal, and the bound turns a reader that
    // keeps returning into a trap instead of a hang.
    for (int i = 0; i < 100000; ++i) {
      if (msg.readMsg(pair.reader())) {
        out.push_back(render(msg));
        each(msg);
      }
    }
    // A closed stream must end the reader.
    __builtin_trap();
  } catch (int) {
  }
  return out;
}

}  // namespace

// Must run before anything resolves a path through settings. The first call decides for the whole
// process: a QUORL_ROOT already set is taken as it is, with no directories made in it and no
// removal at exit.
void ensureRoot() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("QUORL_ROOT") != nullptr) return;
  std::string tmpl = (fs::temp_directory_path() / "quorl-fuzz-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  // mkdtemp() has replaced the X's inside tmpl's own buffer, so tmpl now holds the real name.
  made_root = tmpl;
  for (const char* sub :
       {"/opt/qwt/data/quorl", "/var/qwt/quorl", "/var/qwt/log", "/opt/qwt/bin"}) {
    fs::create_directories(made_root + sub);
  }
  ::setenv("QUORL_ROOT", made_root.c_str(), 1);
  ::setenv("QUORL_TRACEIT_SINK", "file", 1);
  // The settings have to be loaded again to pick up the two variables just set.
  settings::reload();
  std::atexit(removeRoot);
}

// Truncation keeps the tail of a longer earlier input out of this one. The stream closes on
// return, so the whole content is in the file before the caller starts its reader.
void writeRootFile(const char* absolute, const uint8_t* data, size_t size) {
  ensureRoot();
  std::ofstream out(settings::path(absolute), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Runs an entry over its checked-in inputs and returns how many ran. A missing directory is no
// error here: ec takes it, the loop is empty and the result is 0, so a caller who expects seeds
// must look at the count.
size_t replayCorpus(const std::string& source_dir, const std::string& name, const Entry& entry) {
  size_t ran = 0;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(source_dir + "/tests/fuzz/" + name, ec)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++ran;
  }
  return ran;
}

// Gives 0 once the input is used up, so the readers built on it need no failure path: a short
// input simply continues as zeros.
uint8_t Input::byte() {
  if (n_ == 0) return 0;
  --n_;
  return *p_++;
}

// Little-endian, with the low byte taken in a statement of its own so that the order is fixed: 34
// 12 gives 0x1234, and a lone 34 gives 0x0034.
uint16_t Input::u16() {
  uint16_t v = byte();
  return static_cast<uint16_t>(v | byte() << 8);
}

uint32_t Input::u32() {
  uint32_t v = u16();
  return v | static_cast<uint32_t>(u16()) << 16;
}

// A length byte, then that many bytes, cut to max and to what is left. The braces evaluate from
// left to right, so n_ is read after byte() has taken the length: 05 'a' 'b' gives "ab".
std::string Input::piece(size_t max) {
  size_t n = std::min<size_t>({byte(), max, n_});
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  n_ -= n;
  return s;
}

// The separator is consumed but not returned: "ab,c" split at ',' gives "ab" and leaves "c".
// Without a separator the rest is taken.
std::string Input::until(char sep) {
  const void* at = std::memchr(p_, sep, n_);
  size_t n = at == nullptr ? n_ : static_cast<size_t>(static_cast<const uint8_t*>(at) - p_);
  std::string s(reinterpret_cast<const char*>(p_), n);
  size_t taken = at == nullptr ? n : n + 1;
  p_ += taken;
  n_ -= taken;
  return s;
}

std::string Input::rest() {
  std::string s(reinterpret_cast<const char*>(p_), n_);
  p_ += n_;
  n_ = 0;
  return s;
}

// The results are dropped: what counts is that every reader gets through an arbitrary payload.
void readNmPayload(const NmMsg& m) {
  m.getDeviceList();
  m.getPeerTrellList();
  m.getDeviceIpAddr();
  m.getDeviceVport();
  m.getApplList();
  m.getClientType();
  int rc = 0;
  m.isZero(rc);
  std::string a, b, c, d;
  unsigned char mode = 0;
  int id = 0, lmc = 0;
  m.getStatsInfo(a, b, c, d);
  m.getSetDiagInfo(mode, a, b, c, d);
  m.getDeviceId(a, b, c, d);
  m.getStats(id, a);
  m.getPrefixLMC(a, b, c, lmc);
}

void readHwsMsg(const HwsMsg& cm, NmTrace& tr) {
  NmTrace* trace = &tr;
  HwsMsg m(cm);
  const std::string appl = "fuzz";
  m.getFspDataIpAddr();
  m.getFspDataMtms();
  m.getFspDataFspMajorVersion(*trace);
  m.getFspDataFspRole(*trace);
  m.getFspDataIsConnectionUp(*trace);
  m.getHwsReturnCode();
  m.getFspOperation(*trace, appl);
  m.getFspStatus(*trace, appl);
  m.getFspCorrelator(*trace, appl);
  m.getRegisterMask(*trace, appl);
  m.getCecEventMask(*trace, appl);
  m.getCecName(*trace, appl);
  m.getCecFrame(*trace, appl);
  m.getCecCage(*trace, appl);
  m.getCecPowerState(*trace, appl);
  m.getCecRunState(*trace, appl);
  m.getNumCecHCAs(*trace, appl);
  m.getCecVPD(*trace, appl);
  m.getReadStatistics();
  m.getDiagnosticsMode();
  m.getNumValmorHCAs(*trace, appl);
  m.getNumValmorHCAsInPacket();
  m.getValmorNextOffsetToken();
  m.getNumLHCAsInPacket();
  m.getNumLSWsInPacket();
  m.getNumLPARs();
  m.getLparIdFromAsync();
  m.getNumBytesOfSmaChanges();
  m.getLparName(*trace, appl);
  // Offsets everywhere in the payload, and far beyond it (a count or size
  // from the peer).
  const uint32_t size = static_cast<uint32_t>(m.getPayload().size());
  // The two highest offsets make a sum in 32 bits wrap: 0xFFFFFFF0 + 16 is 0, which a bounds check
  // done by addition would accept. size is the first offset outside the payload.
  std::vector<uint32_t> offsets = {0xFFFFFFF0u, 0xFFFFFFFFu, size, size + 1};
  // The limit of 96 bounds the work per input; a payload of 10 bytes gives 10 offsets here and 14
  // in all.
  for (uint32_t off = 0; off < size && off < 96; ++off) offsets.push_back(off);
  for (uint32_t off : offsets) {
    m.getHcaRecordSize(off);
    m.getHcaHandle(off);
    m.getHcaStatus(off);
    m.getHcaCCIN(off);
    m.getHcaLocCode(off, *trace, appl);
    m.getValmorHcaInterface(off);
    m.getValmorHcaConnState(off);
    m.getValmorHcaTrellAllocation(off);
    m.getValmorHcaState(off);
    m.getPortState(off);
    m.getHcaChange(off);
    m.getValmorHcaLocCodeSize(off);
    m.getLparID(off);
    m.getNumPorts(off);
    m.getPortNumber(off);
    m.getLparChangeFlags(off);
    m.getNumHcaChanges(off);
    m.getValmorAsyncLparID(off);
    m.getNumTopologyChanges(off);
    m.getValmorHcaDrcIndex(off);
    m.getValmorAsyncDrcIndex(off);
    m.getGUID(off);
    m.getSubnetPrefix(off);
    m.getValmorHcaLocCode(off, *trace, appl);
    m.dataFits(off, 8);
  }
  // A walk over the HCA records as the service-processor daemon makes it:
  // it must end, whatever the record sizes say.
  uint32_t at = 4;
  int records = 0;
  for (uint16_t rs = m.getHcaRecordSize(at); rs != 0 && records < 100000;
       rs = m.getHcaRecordSize(at)) {
    at += rs;
    ++records;
  }
  // A payload has at most 65535 bytes and each record moves on by at least one, so a reader that
  // returns 0 past the end stays well under the limit.
  check(records < 100000);
}

void nmStream(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t step = in.byte();
  const std::string stream = in.rest();
  auto each = [](const NmMsg& m) {
    check(m.getPayloadBytes() >= 0 && m.getPayloadBytes() <= NmMsg::MAX_PAYLOAD_BYTES);
    readNmPayload(m);
  };
  std::vector<std::string> whole = readStream<NmMsg>(stream, 0, nmPacket, each);
  // Step 0 means "all at once" to readStream(), so one is added: the first byte gives pieces of 1
  // to 256 bytes.
  std::vector<std::string> pieces = readStream<NmMsg>(stream, step + 1, nmPacket, each);
  // The same messages however the stream was cut, each a prefix of what is
  // left of it.
  check(whole == pieces);
  size_t at = 0;
  for (const std::string& m : whole) {
    check(stream.compare(at, m.size(), m) == 0);
    at += m.size();
  }
}

void nmPayload(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  NmMsg m("fuzz", nullptr);
  m.setPayload(payload);
  readNmPayload(m);
  // What a list reader takes, written again and read again, is the same
  // list: the second writing gives the first one's bytes.
  {
    NmMsg once("fuzz", nullptr), twice("fuzz", nullptr);
    once.setDeviceList(m.getDeviceList(), m.getPeerTrellList());
    twice.setDeviceList(once.getDeviceList(), once.getPeerTrellList());
    check(once.getPayload() == twice.getPayload());
    // The map sorts by key and emplace() keeps the first of two equal keys, so both writings start
    // from the same order.
    std::map<int, int> appl;
    for (const auto& a : m.getApplList()) appl.emplace(a.first, a.second);
    once.setApplList(appl);
    // Without this, entries from the first reading would stay in the map and hide one lost on the
    // way through once.
    appl.clear();
    for (const auto& a : once.getApplList()) appl.emplace(a.first, a.second);
    twice.setApplList(appl);
    check(once.getPayload() == twice.getPayload());
  }
  NmDevice dev("fuzz", nullptr);
  // A decoder may not claim more bytes than it was given, since a caller walking a list would step
  // past its end. The comparison is signed, so a negative result passes.
  check(dev.setDevice(payload.data(), payload.size()) <= static_cast<int>(payload.size()));
  TrellInfo trell("fuzz", nullptr);
  check(trell.setPeerTrell(payload.data(), payload.size()) <= static_cast<int>(payload.size()));
  StringTokenizer words(payload, ' ');
  StringTokenizer fields(payload, '\0');
  // Eight rounds whether or not tokens remain, so short payloads also exercise the calls after the
  // end, and getTokenByLen() gets the lengths 0 to 7.
  for (int i = 0; i < 8; ++i) {
    words.getToken();
    words.getTokenByLen(static_cast<unsigned>(i));
    fields.getToken();
    fields.nextSubStr("EXPSTATE");
    fields.getTokenByLen2(4);
  }
}

// Made on first use, after the root exists, and kept for the whole process, so that inputs do not
// each open a trace file.
static NmTrace& hwsTrace() {
  static NmTrace* trace = nullptr;
  if (trace == nullptr) {
    ensureRoot();
    trace = new NmTrace("/var/qwt/quorl/NmTrace.HwsFuzz");
  }
  return *trace;
}

void hwsStream(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t step = in.byte();
  const std::string stream = in.rest();
  auto each = [](const HwsMsg& m) {
    check(m.getPayload().size() == m.getPayloadBytes());
    readHwsMsg(m, hwsTrace());
  };
  std::vector<std::string> whole = readStream<HwsMsg>(stream, 0, hwsPacket, each);
  std::vector<std::string> pieces = readStream<HwsMsg>(stream, step + 1, hwsPacket, each);
  check(whole == pieces);
  size_t at = 0;
  for (const std::string& m : whole) {
    check(stream.compare(at, m.size(), m) == 0);
    at += m.size();
  }
}

void hwsDecoders(const uint8_t* data, size_t size) {
  // The input is the payload; its length is written into a zero header.
  std::string payload(reinterpret_cast<const char*>(data), std::min<size_t>(size, 0xFFFF));
  std::string header(30, '\0');
  // The cast loses nothing because the payload was cut to 0xFFFF above: an input of 70000 bytes
  // goes on as 65535.
  uint16_t len = static_cast<uint16_t>(payload.size());
  std::memcpy(&header[6], &len, 2);
  readHwsMsg(HwsMsg(header, payload), hwsTrace());
}

void traceConfigFile(const uint8_t* data, size_t size) {
  writeRootFile(settings::TRACE_CONFIG_FILE, data, size);
  // Alternates between two file names, so the number of trace files does not grow with the inputs.
  static int n = 0;
  // A fresh trace file each time: the configuration is read as it opens.
  std::string file = "/var/qwt/quorl/NmTrace.Config" + std::to_string(n++ % 2);
  ::unlink(settings::path(file).c_str());
  NmTrace trace(file);
  trace.traceText("fuzz", "config", "fuzz", 1, "1.0", "opened");
}

}  // namespace fuzz
}  // namespace quorl
