// The seeds of the shared library's fuzz harnesses, from worked examples of
// the message tests: whole NmMsg messages of the kinds the daemons exchange,
// device and console lists, request payloads, and hardware-server replies.
#include "FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HwsMsg.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "TestRoot.h"
#include "TrellInfo.h"
#include "hs_constants.h"

namespace {

using quorl::fuzz::expectSeed;

// Copies the four bytes as they lie in memory, so the number is in host order, as in the NmMsg
// header; `be32` below is the counterpart for big-endian fields.
std::string i32(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Rebuilds the byte stream of a message from its getters: seven integers, 28 bytes, then the
// payload. The order is the wire format, with the payload length last, because a reader needs it
// to know where the next message starts.
std::string wire(const NmMsg& m) {
  std::string s;
  for (int32_t v :
       {static_cast<int32_t>(m.getCommand()), static_cast<int32_t>(m.getSubCommand()),
        static_cast<int32_t>(m.getSequence()), static_cast<int32_t>(m.getSourceId()),
        static_cast<int32_t>(m.getDestination()), static_cast<int32_t>(m.getDestinationState()),
        static_cast<int32_t>(m.getPayloadBytes())}) {
    s += i32(v);
  }
  return s + m.getPayload();
}

// Requests and replies as the daemons send them, with fixed sequences.
std::vector<std::pair<std::string, NmMsg>> examples() {
  std::map<int, NmDevice> devs;
  // Device 2 is a DEV_CEC_FSP and devices 1 and 3 are DEV_IB_SW, so the map holds both types that
  // the list calls below ask for. Addresses run from 0x0A000002 to 0x0A000004.
  for (int id = 1; id <= 3; ++id) {
    devs.emplace(id, NmDevice("seed", nullptr, id, 10 + id, id == 2 ? DEV_CEC_FSP : DEV_IB_SW,
                              0x0A000001 + id));
  }
  std::map<int, TrellInfo> trells;
  trells.emplace(7, TrellInfo("seed", nullptr, "7315-C01*1234567", {1000, 2}, false, 7, 0x0A000007,
                              0, 1, "1.0", "2.0", "3.0"));
  std::vector<std::pair<std::string, NmMsg>> out;
  // Takes the message by value: `m` is built anew for each example, and the stored copy must not
  // change with it. The sequence follows the position in `out`, 0x01000000 for "register" and
  // 0x01000001 for "device_list", so an example inserted in the middle changes the bytes of every
  // later seed.
  auto add = [&](const char* name, NmMsg m) {
    m.setSequence(0x01000000 + static_cast<int>(out.size()));
    out.emplace_back(name, m);
  };
  NmMsg m("seed", nullptr);
  m.msgRegister(QUORL_SMD);
  add("register", m);
  m.setDeviceList(devs, trells);
  add("device_list", m);
  m.setDeviceList(devs, DEV_IB_SW);
  add("switch_list", m);
  m.setDeviceIpAddr(devs, DEV_IB_SW);
  add("ip_list", m);
  m.setDeviceVport(devs, DEV_CEC_FSP);
  add("vport_list", m);
  m.setApplList({{1, 2}, {3, 4}});
  add("appl_list", m);
  m.msgExplore(3, 10001);
  add("explore", m);
  m.msgIdentify(3, "U78A9.001.1234567-P1", true);
  add("identify", m);
  m.msgGetDeviceId(3, "U78A9.001.1234567-P1-C1", "7873-I20*1234567");
  add("get_device_id", m);
  m.msgReadStatistics(3, "U1.1-P1-C1-T1", 10001, "3", "00:08:F1:05:00:00:01:01",
                      "FE:80:00:00:00:00:00:00");
  add("read_statistics", m);
  m.msgSetDiagnosticsMode(3, "U1.1-P1-C1-T1", 10001, "3", "00:08:F1:05:00:00:01:01",
                          "FE:80:00:00:00:00:00:00", 1);
  add("set_diag", m);
  m.msgSetPrefixLMC(3, "U1.1", "FE:80:00:00:00:00:00:01", 2);
  add("set_prefix_lmc", m);
  m.msgReexploreDevices(3, 0, {10001, 10002});
  add("reexplore_devices", m);
  m.msgSwitchUp(0, "10.0.0.1 10.0.0.2 ");
  add("switch_up", m);
  // The two numbers go in as raw four-byte integers between the words, zero bytes included, so the
  // text must stay a std::string with its length; a C string would end inside the first number.
  m.msgDevAsync(10001, std::string("IP 10.0.0.1 EVENTTYPE ") + i32(2) + " TRAPNAME " + i32(3));
  add("dev_async", m);
  m.msgNmReply("1.2.3");
  add("nm_reply", m);
  return out;
}

TEST(FuzzSeeds, NmMsgStreamsAndPayloads) {
  quorl::test::TestRoot root;
  std::string all;
  for (const auto& e : examples()) {
    // The first byte of a stream seed is no message data but sets the piece size, one less than
    // the size: 7 cuts the stream in pieces of 8. The payload seed has no such byte.
    expectSeed("nm_stream", e.first, std::string(1, '\x07') + wire(e.second));
    expectSeed("nm_payload", e.first, e.second.getPayload());
    // Joined without the leading byte, which may stand only once, at the front of the whole
    // stream.
    all += wire(e.second);
  }
  // The whole conversation in one stream, cut in pieces of 3 and of 40.
  expectSeed("nm_stream", "all_3", std::string(1, '\x02') + all);
  expectSeed("nm_stream", "all_40", std::string(1, '\x27') + all);
}

std::string hwsPacket(uint8_t major, uint8_t minor, const std::string& payload) {
  HsHeader h;
  h.bop = HS_BOP;
  h.major = major;
  h.minor = minor;
  // The length field has 16 bits, so a payload must stay under 65536 bytes for header and data to
  // agree.
  h.length = static_cast<uint16_t>(payload.size());
  h.vport = 0x1000;
  return h.encode() + payload;
}

std::string be16(uint16_t v) {
  // Braces make a string of these two characters; parentheses would select the constructor taking
  // a count and a fill character.
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) {
  return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

TEST(FuzzSeeds, HardwareServerStreamsAndPayloads) {
  // A pass-through answer's frame (eye-catcher, sizes, op, status) over an
  // HCA list of two records; a CEC state; a console list; a vport list.
  auto frame = [](uint16_t op, const std::string& data) {
    // The fields ahead of `data` add up to the 24 written here, with op at offset 20 and status at
    // 22. A zero byte needs the count form, since "\0" as a literal would add nothing.
    return be32(0xDECAFF00) + be32(24) + be32(0) + be16(5) + std::string(1, '\x08') +
           std::string(1, '\0') + be32(0) + be16(op) + be16(0) + data;
  };
  auto record = [](uint32_t handle, const std::string& loc) {
    // Pads to a multiple of four with at least one zero, so the text is terminated: the eight
    // characters of "U1-P1-C1" get four zeros. The record length is then 16 + 12 = 28, its fixed
    // fields included.
    std::string text = loc + std::string(4 - loc.size() % 4, '\0');
    return be16(static_cast<uint16_t>(16 + text.size())) + be16(0) + be32(handle) +
           be32(0xC0000000) + be16(1) + be16(0) + text;
  };
  // Counts and lengths inside the data are kept true by hand: 2 for the two records, 4 for "name".
  // The last two payloads have no frame, and their integers are in host order.
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"hca_info",
       frame(0x8F0F, be16(0) + be16(2) + record(0x100, "U1-P1-C1") + record(0x101, "U1-P1-C2"))},
      {"cec_state", frame(0x110C, be16(0) + std::string("\1\0\x0f\0", 4))},
      {"cec_name", frame(0x1104, be16(4) + "name")},
      {"vports", i32(0x3001) + i32(0x3002)},
      {"fsp_data", i32(0x0A000001) + std::string("9119-FHA*0212345") + std::string(16, '\0')},
  };
  std::string all;
  for (const auto& p : payloads) {
    expectSeed("hws_decoders", p.first, p.second);
    std::string packet = hwsPacket(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, p.second);
    // Pieces of 6 split the 30-byte header, and its length at bytes 6-7 arrives only with the
    // second piece.
    expectSeed("hws_stream", p.first, std::string(1, '\x05') + packet);
    all += packet;
  }
  expectSeed("hws_stream", "all_1", std::string(1, '\0') + all);
}

}  // namespace
