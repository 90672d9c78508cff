// The fuzz entry points: one function per decoder of outside input, called
// by the libFuzzer harnesses in tests/fuzz (one <entry>_fuzz.cpp each) and
// by the seeded fuzz tests and corpus replays in ctest, so that a decoder
// and its call list are written once. Each takes any bytes; a broken
// invariant (a message framed differently when it arrives in pieces, a box
// under a foreign location code) stops the process with __builtin_trap so
// that libFuzzer and the sanitizers report it.
#ifndef QUORL_FUZZ_TARGETS_H
#define QUORL_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HwsMsg;
class NmMsg;
class NmTrace;

namespace quorl {
namespace fuzz {

using Entry = std::function<void(const uint8_t*, size_t)>;

// A console root under the temporary folder for the harnesses (made once,
// removed at exit); under a test that set QUORL_ROOT already, that one.
void ensureRoot();
// Writes `bytes` to the console path `absolute` under the root.
void writeRootFile(const char* absolute, const uint8_t* data, size_t size);
// Every file of tests/fuzz/<name>/ (the seed corpus and kept findings) run
// through `entry`; returns how many ran.
size_t replayCorpus(const std::string& source_dir, const std::string& name, const Entry& entry);

// Reads of the input: fixed-width fields and length-prefixed pieces, with
// zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  size_t left() const { return n_; }
  uint8_t byte();
  uint16_t u16();
  uint32_t u32();
  // A piece of at most `max` bytes, its length taken from one byte.
  std::string piece(size_t max = 255);
  // Bytes up to the next `sep` (taken away), or the rest.
  std::string until(char sep);
  std::string rest();

 private:
  const uint8_t* p_;
  size_t n_;
};

// ---- quorlcommon --------------------------------------------------------
// Every payload and list reader of one NmMsg (shared with DecoderFuzz).
void readNmPayload(const NmMsg& m);
// Every HwsMsg reply and notice decoder of one message, and the HCA walk.
void readHwsMsg(const HwsMsg& m, NmTrace& trace);
// First byte: piece size; the rest an NmMsg byte stream, read whole and in
// pieces from a socket: both must give the same messages, each read through.
void nmStream(const uint8_t* data, size_t size);
// One NmMsg payload through every reader, NmDevice, TrellInfo and the
// tokenizer.
void nmPayload(const uint8_t* data, size_t size);
// The same for the hardware-server stream and its decoders.
void hwsStream(const uint8_t* data, size_t size);
void hwsDecoders(const uint8_t* data, size_t size);
// The trace writer opening on an "NmTraceConfig" of these bytes.
void traceConfigFile(const uint8_t* data, size_t size);

// ---- quorld ---------------------------------------------------------------
// Hardware-server replies and notices (major, minor, vport, sequence, device,
// payload from the input) handed to an in-process central daemon.
void quorldHws(const uint8_t* data, size_t size);

// ---- quorlsmd -------------------------------------------------------------
// A raw trap datagram: net-snmp's parse, then the trap decoder with a
// switch's address as sender and the model query answered from the input.
void smdTrap(const uint8_t* data, size_t size);
// Session::setOidVals on a request's OID text.
void smdOidVals(const uint8_t* data, size_t size);
// Variable lists decoded from the input through every table reader and the
// explore replies.
void smdExplore(const uint8_t* data, size_t size);
// "SnmpCommunity", "ElaSwEvents" and "ElaSwFrusTrans" of these bytes.
void communityFile(const uint8_t* data, size_t size);
void swEventsFile(const uint8_t* data, size_t size);
void swFrusTransFile(const uint8_t* data, size_t size);

// ---- quorlfspd ------------------------------------------------------------
// First byte picks a reply builder or the notice reader; the rest is the
// FIPS data of a pass-through answer (or the notice's payload).
void fspdReply(const uint8_t* data, size_t size);
// "ElaCecEvents" of these bytes.
void cecEventsFile(const uint8_t* data, size_t size);

// ---- quorltopod -----------------------------------------------------------
// A DEV_ASYNC payload through logAsyncEvent, and location codes through the
// location-code functions, over a small fixture topology.
void topoEvent(const uint8_t* data, size_t size);
// An explore reply through the reader and the full and master merges, and
// the subnet and neighbour update, over the fixture topology.
void topoExplore(const uint8_t* data, size_t size);
// "ElaTopoEvents" of these bytes.
void topoEventsFile(const uint8_t* data, size_t size);
// FuzzTopoEvents.cpp: a device event through handleDevAsync (sender and
// fixture variants from the first byte) and the AsyncEvent reader.
void topoAsync(const uint8_t* data, size_t size);
// A central-daemon notice (device map, re-explore list, event) through
// processNmAsync; a map the daemon calls malformed must change nothing.
void topoNotice(const uint8_t* data, size_t size);
// An explore-master-port reply, merged alone or through the reply arm.
void topoMasterPort(const uint8_t* data, size_t size);
// A reply with these bytes to a parked administration request (identify,
// priority, name, time, prefix, width, product, port enable, partitions).
void topoAdminReply(const uint8_t* data, size_t size);

// ---- quorliod -------------------------------------------------------------
// A console client's bytes through IoCmd::receive until it fails.
void ioCmd(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace quorl

#endif
