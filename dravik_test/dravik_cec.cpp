// DravikTest: the CEC service processor's commands. A Kv CEC is reached by
// FSP pass-through (FIPS header, then data); a Bosquin CEC by CSP
// pass-through (the 8-byte CSP command head, then data). Every field inside
// these commands is big-endian.
#include <cctype>
#include <cstdio>
#include <ostream>

#include "ByteCodec.h"
#include "dravik_test.h"
#include "hs_constants.h"

using quorl::ByteOrder;
using quorl::ByteWriter;

namespace {

// Builds the commands for the CEC and sends them as FIPS messages to a Kv vport or as CSP messages
// to a Bosquin one. Each command method lays out its data with a ByteWriter and passes it to
// sendKvFipsCommand or sendCspCommand, which put the head in front; the raw senders below them
// check the length, print the bytes and call sendRequest. The password change takes its own route,
// so that part of the printout can be hidden. Table access is a sequence of open, read or write,
// and close, which the scratch pad methods run as a whole. Methods return how many commands were
// sent, 0 for a refused one.
constexpr uint16_t FIPS_FUNC_TRELLX = HwsMsg::FIPS_FUNC_TRELLX;
constexpr uint16_t FIPS_FUNC_CHIC = HwsMsg::FIPS_FUNC_CHIC;
constexpr uint16_t FIPS_FUNC_DUMP = fips::FUNC_DUMP;
constexpr uint16_t FIPS_FUNC_PASSWORD = fips::FUNC_PASSWORD;
constexpr uint16_t FIPS_OP_DUMP_TRACE = fips::OP_DUMP_TRACE;
constexpr uint16_t FIPS_OP_ADAPTER_TOPOLOGY_STATE = fips::OP_ADAPTER_TOPOLOGY_STATE;
constexpr uint16_t FIPS_OP_CHANGE_PASSWORD = fips::OP_CHANGE_PASSWORD;
constexpr uint16_t FIPS_OP_OPEN_TABLE = fips::OP_OPEN_TABLE;
constexpr uint16_t FIPS_OP_CLOSE_TABLE = fips::OP_CLOSE_TABLE;
constexpr uint16_t FIPS_OP_READ_TABLE = fips::OP_READ_TABLE;
constexpr uint16_t FIPS_OP_WRITE_TABLE = fips::OP_WRITE_TABLE;
constexpr uint16_t FIPS_OP_SCOM = fips::OP_SCOM;

// The direction is part of what selects a CSP operation, not a sign of whether data goes along.
// Opening a table is sent as GET and still carries data, and class 0x08 command 0x19 reads with
// GET but writes with SET.
constexpr uint8_t CSP_DIR_GET = 1;
constexpr uint8_t CSP_DIR_SET = 2;

constexpr uint32_t BOSQUIN_SCRATCH_PAD_FILE = 7;
constexpr uint32_t BOSQUIN_SCRATCH_PAD_SIZE = 64;
constexpr uint16_t KV_SCRATCH_PAD_FILE = 65234;
constexpr uint32_t KV_SCRATCH_PAD_SIZE = 128;

// The 32-byte SCOM record.
void scomRecord(ByteWriter& w, uint8_t operation, uint32_t chip, uint32_t address, uint64_t data,
                uint64_t mask) {
  // Four single bytes, three 32-bit words and two 64-bit words make the 32 bytes. The caller
  // writes the four bytes that precede the record, which differ between the Kv and the Bosquin
  // form.
  w.u8(1);
  w.u8(operation);
  w.u8(0);
  w.u8(1);
  w.u32(chip, ByteOrder::Big);
  w.u32(address, ByteOrder::Big);
  w.u32(0, ByteOrder::Big);
  w.u64(data, ByteOrder::Big);
  w.u64(mask, ByteOrder::Big);
}

}  // namespace

// Bytes from index hide_from on are replaced by a star, so a caller can show the start of a
// command and keep the rest off the screen. The others are printed in hex without a leading zero:
// 0x0A appears as "a".
void DravikTest::printCommandBytes(const char* heading, const uint8_t* bytes, size_t length,
                                   size_t hide_from) {
  std::string line = heading;
  char buf[8];
  for (size_t i = 0; i < length; ++i) {
    if (i >= hide_from) {
      line += "* ";
    } else {
      std::snprintf(buf, sizeof buf, "%x ", bytes[i]);
      line += buf;
    }
  }
  *out_ << line << std::endl;
}

// ---- raw senders ---------------------------------------------------------------

int DravikTest::sendKvCecDebugHiding(uint32_t vport, const uint8_t* buffer, size_t length,
                                     size_t hide_from) {
  // The outer header has 16 bits for the length, so a longer command is refused before the cast
  // can cut it.
  if (length > 0xFFFF) {
    *out_ << "Command too long: at most 65535 bytes. Nothing sent." << std::endl;
    return 0;
  }
  // hide_from counts from the start of the whole command, FIPS header included, because both are
  // in one buffer here. The BPA counterpart takes them apart and counts from the data.
  printCommandBytes("Sending Marlets CEC Command: ", buffer, length, hide_from);
  HsMessage msg;
  msg.hsRequest(HS_FSP_MAJOR, FSP_PASSTHROUGH_REQUEST, static_cast<uint16_t>(length), vport, 0);
  return sendRequest(msg, buffer, length);
}

int DravikTest::sendKvCecDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  return sendKvCecDebugHiding(vport, buffer, length, SIZE_MAX);
}

int DravikTest::sendBosquinCecDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  if (length > 0xFFFF) {
    *out_ << "Command too long: at most 65535 bytes. Nothing sent." << std::endl;
    return 0;
  }
  printCommandBytes("Sending CSP Command: ", buffer, length);
  HsMessage msg;
  msg.hsCspPassThroughRequest(vport, static_cast<uint16_t>(length));
  return sendRequest(msg, buffer, length);
}

// No head is added on this path. The buffer must already start with a FIPS header for a Kv vport,
// or with the 8-byte CSP head for a Bosquin one.
int DravikTest::sendCecDebug(uint32_t vport, const uint8_t* buffer, size_t length) {
  return isBosquinVport(vport) ? sendBosquinCecDebug(vport, buffer, length)
                               : sendKvCecDebug(vport, buffer, length);
}

int DravikTest::sendKvFipsCommand(uint32_t vport, uint16_t target, uint16_t opcode,
                                  const std::vector<uint8_t>& data) {
  // The FIPS length covers the header and the data, so a command without data still states the
  // size of the header. Data over the 16-bit limit is refused later, in sendKvCecDebugHiding.
  FspHeader h(target, opcode, static_cast<uint32_t>(FspHeader::SIZE + data.size()));
  std::vector<uint8_t> cmd = h.encode();
  cmd.insert(cmd.end(), data.begin(), data.end());
  return sendKvCecDebug(vport, cmd.data(), cmd.size());
}

int DravikTest::sendCspCommand(uint32_t vport, uint8_t direction, uint8_t cls, uint8_t cmd,
                               const std::vector<uint8_t>& data) {
  // The last three bytes of the head select the operation. The head holds no length; that is given
  // by the pass-through request around it.
  std::vector<uint8_t> bytes = {0x80, 0, 0, 0, 0, direction, cls, cmd};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return sendBosquinCecDebug(vport, bytes.data(), bytes.size());
}

// ---- choosing operations -------------------------------------------------------

int DravikTest::sendGetCecName(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinGetCecName(vport) : sendKvGetCecName(vport);
}

int DravikTest::sendGetCecMtms(uint32_t vport) {
  if (isBosquinVport(vport)) return sendBosquinGetCecMtms(vport);
  *out_ << "Not supported for Marlets. Use qkcd to see CEC MTMS." << std::endl;
  return 0;
}

int DravikTest::sendCecSetFrame(uint32_t vport, uint16_t frame) {
  return isBosquinVport(vport) ? sendBosquinCecSetFrame(vport, frame)
                               : sendKvCecSetFrame(vport, frame);
}

int DravikTest::sendCecGetFrame(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinCecGetFrame(vport) : sendKvCecGetFrame(vport);
}

int DravikTest::sendCecGetCage(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinCecGetCage(vport) : sendKvCecGetCage(vport);
}

int DravikTest::sendCspDumpTrace(uint32_t vport) {
  if (!isBosquinVport(vport)) {
    *out_ << "Not supported for Marlets." << std::endl;
    return 0;
  }
  return sendCspCommand(vport, CSP_DIR_GET, 0x01, 0x40, {});
}

// ---- Kv forms -------------------------------------------------------------------

int DravikTest::sendKvGetCecName(uint32_t vport) {
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_GET_CEC_NAME, {});
}

int DravikTest::sendKvCecGetFrame(uint32_t vport) {
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_GET_CEC_FRAME_CAGE, {});
}

int DravikTest::sendKvCecGetCage(uint32_t vport) {
  // Frame and cage share one opcode on a Kv CEC, so both requests are the same bytes.
  return sendKvCecGetFrame(vport);
}

int DravikTest::sendKvCecSetFrame(uint32_t /*vport*/, uint16_t /*frame*/) {
  *out_ << "Not supported for Marlets." << std::endl;
  return 0;
}

int DravikTest::sendKvCecDumpTrace(uint32_t vport, const std::string& component, uint32_t size) {
  if (isBosquinVport(vport)) {
    *out_ << "Not supported for Bosquin." << std::endl;
    return 0;
  }
  ByteWriter w;
  // The component name fills exactly four bytes: it is put in upper case, cut after four
  // characters and padded with zero bytes. "abc" goes out as 41 42 43 00.
  for (size_t i = 0; i < 4; ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 0x7F can have.
    unsigned char c = i < component.size() ? static_cast<unsigned char>(component[i]) : 0;
    w.u8(static_cast<uint8_t>(std::toupper(c)));
  }
  w.u32(size, ByteOrder::Big);
  return sendKvFipsCommand(vport, FIPS_FUNC_DUMP, FIPS_OP_DUMP_TRACE, w.data());
}

int DravikTest::sendKvGetRegMask(uint32_t vport) {
  // Same function and opcode as sendKvGetBpaRegMask, but sent by the FSP pass-through to the CEC
  // instead of to the BPA.
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_GET_EVENT_SUBSCRIPTION_MASK,
                           {});
}

int DravikTest::sendKvSetRegMask(uint32_t vport, uint32_t fsp_mask) {
  ByteWriter w;
  w.u32(4, ByteOrder::Big);
  w.u32(fsp_mask, ByteOrder::Big);
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK,
                           w.data());
}

int DravikTest::sendKvGetAdapterTopologyStateInfo(uint32_t vport) {
  if (isBosquinVport(vport)) {
    *out_ << "Not supported for Bosquin." << std::endl;
    return 0;
  }
  return sendKvFipsCommand(vport, FIPS_FUNC_CHIC, FIPS_OP_ADAPTER_TOPOLOGY_STATE, {});
}

int DravikTest::sendChangeFspPassword(uint32_t vport, uint8_t password_to_update,
                                      const std::string& old_password,
                                      const std::string& new_password, uint32_t connection_type) {
  // Checked on the sum of both texts, before anything is built or printed.
  if (old_password.size() + new_password.size() > MAX_PASSWORD_CHANGE_TEXT) {
    *out_ << "Passwords too long: together at most " << MAX_PASSWORD_CHANGE_TEXT
          << " characters. Nothing sent." << std::endl;
    return 0;
  }
  ByteWriter data;
  data.u8(password_to_update);
  data.zeros(3);
  // Each length is one more than the number of characters, so "abc" is announced as 4. An empty
  // password is still sent, with length 1.
  data.u16(static_cast<uint16_t>(old_password.size() + 1), ByteOrder::Big);
  data.cstr(old_password);
  data.u16(static_cast<uint16_t>(new_password.size() + 1), ByteOrder::Big);
  data.cstr(new_password);
  // The selection byte and its padding are shown; the lengths and the
  // passwords never reach the output.
  constexpr size_t SHOWN_DATA = 4;
  FspHeader h(FIPS_FUNC_PASSWORD, FIPS_OP_CHANGE_PASSWORD,
              static_cast<uint32_t>(FspHeader::SIZE + data.size()));
  std::vector<uint8_t> head = h.encode();
  // The connection type and not the vport decides the route: KV_CEC_FSP goes to the CEC, every
  // other value to the BPA.
  if (connection_type == KV_CEC_FSP) {
    std::vector<uint8_t> cmd = head;
    cmd.insert(cmd.end(), data.data().begin(), data.data().end());
    // The header and data are one buffer on this route, so the size of the header is added to the
    // index where hiding starts. The BPA route below passes SHOWN_DATA alone, since its index
    // counts from the data.
    return sendKvCecDebugHiding(vport, cmd.data(), cmd.size(), FspHeader::SIZE + SHOWN_DATA);
  }
  return sendKvBpaFspDebugHiding(vport, head.data(), head.size(), data.data().data(), data.size(),
                                 SHOWN_DATA);
}

// ---- Bosquin forms ----------------------------------------------------------------

int DravikTest::sendBosquinGetCecName(uint32_t vport) {
  return sendCspCommand(vport, CSP_DIR_GET, 0x01, 0x02, {});
}

int DravikTest::sendBosquinGetCecMtms(uint32_t vport) {
  return sendCspCommand(vport, CSP_DIR_GET, 0x01, 0x03, {});
}

int DravikTest::sendBosquinCecGetCage(uint32_t vport) {
  return sendCspCommand(vport, CSP_DIR_GET, 0x01, 0x04, {});
}

int DravikTest::sendBosquinCecSetFrame(uint32_t vport, uint16_t frame) {
  ByteWriter w;
  w.u16(frame, ByteOrder::Big);
  // Differs from sendBosquinCecGetFrame in direction and data only; class and command are the
  // same, so a wrong direction would turn a set into a get.
  return sendCspCommand(vport, CSP_DIR_SET, 0x09, 0x02, w.data());
}

int DravikTest::sendBosquinCecGetFrame(uint32_t vport) {
  return sendCspCommand(vport, CSP_DIR_GET, 0x09, 0x02, {});
}

// ---- Bosquin update window and tables ----------------------------------------------

int DravikTest::sendCspOpenUpdateWindow(uint32_t vport, uint16_t seconds) {
  ByteWriter w;
  w.u16(0, ByteOrder::Big);
  w.u16(seconds, ByteOrder::Big);
  return sendCspCommand(vport, CSP_DIR_GET, 0x07, 0x51, w.data());
}

int DravikTest::sendCspCloseUpdateWindow(uint32_t vport) {
  return sendCspCommand(vport, CSP_DIR_GET, 0x07, 0x52, {});
}

// Class 0x08 command 0x1B opens a table for reading when sent as GET. Sent as SET it closes one,
// as the two close methods below do.
int DravikTest::sendCspOpenReadTable(uint32_t vport, uint32_t file_id, uint32_t file_size) {
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  w.u32(file_size, ByteOrder::Big);
  return sendCspCommand(vport, CSP_DIR_GET, 0x08, 0x1B, w.data());
}

int DravikTest::sendCspOpenWriteTable(uint32_t vport, uint32_t file_id, uint32_t file_offset,
                                      uint32_t data_size, bool write_to_storage,
                                      bool write_to_hardware, bool initialize_with_zeros,
                                      bool force_open) {
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  w.u32(file_offset, ByteOrder::Big);
  w.u32(data_size, ByteOrder::Big);
  // The four options are independent bits of one byte. The scratch pad clear asks for storage and
  // zeros, which gives 0x01 | 0x40 = 0x41.
  uint8_t flags = (write_to_storage ? 0x01 : 0) | (write_to_hardware ? 0x02 : 0) |
                  (initialize_with_zeros ? 0x40 : 0) | (force_open ? 0x80 : 0);
  w.u8(flags);
  return sendCspCommand(vport, CSP_DIR_GET, 0x08, 0x1C, w.data());
}

int DravikTest::sendCspReadTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset,
                                 uint32_t read_size) {
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  w.u32(byte_offset, ByteOrder::Big);
  w.u32(read_size, ByteOrder::Big);
  return sendCspCommand(vport, CSP_DIR_GET, 0x08, 0x19, w.data());
}

int DravikTest::sendCspWriteTable(uint32_t vport, uint32_t file_id, uint32_t byte_offset,
                                  uint32_t write_size, const uint8_t* data) {
  // The size is checked before any byte is copied, so an oversized request never reads from data.
  if (write_size > MAX_CSP_TABLE_WRITE) {
    *out_ << "Too much write size. Write size must be at most " << MAX_CSP_TABLE_WRITE
          << ". Nothing sent." << std::endl;
    return 0;
  }
  // A null pointer is accepted only with size 0. In that case the command still goes out, with the
  // three words and no table bytes.
  if (write_size > 0 && data == nullptr) return 0;
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  w.u32(byte_offset, ByteOrder::Big);
  w.u32(write_size, ByteOrder::Big);
  if (write_size > 0) w.bytes(data, write_size);
  return sendCspCommand(vport, CSP_DIR_SET, 0x08, 0x19, w.data());
}

int DravikTest::sendCspCloseWriteTable(uint32_t vport, uint32_t file_id, bool commit) {
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  // The last byte tells the kinds of close apart: 0x01 commits the written data, 0xFF closes
  // without commit, and sendCspCloseReadTable sends 0x80.
  w.u8(commit ? 0x01 : 0xFF);
  return sendCspCommand(vport, CSP_DIR_SET, 0x08, 0x1B, w.data());
}

int DravikTest::sendCspCloseReadTable(uint32_t vport, uint32_t file_id) {
  ByteWriter w;
  w.u32(file_id, ByteOrder::Big);
  w.u8(0x80);
  return sendCspCommand(vport, CSP_DIR_SET, 0x08, 0x1B, w.data());
}

// ---- Kv tables ----------------------------------------------------------------------

namespace {
// These 8 bytes start the data of every Kv table command. Open, read or write, and close must name
// the same file and sub id to act on the same table.
void kvTableHead(ByteWriter& w, uint16_t file_id, uint32_t file_sub_id) {
  w.u16(0, ByteOrder::Big);
  w.u16(file_id, ByteOrder::Big);
  w.u32(file_sub_id, ByteOrder::Big);
}
}  // namespace

int DravikTest::sendKvCecOpenTable(bool read, uint32_t vport, uint16_t file_id,
                                   uint32_t file_sub_id, uint32_t write_offset,
                                   uint32_t write_length, bool force_open) {
  ByteWriter w;
  kvTableHead(w, file_id, file_sub_id);
  w.u8(read ? 1 : 2);
  // The force bit belongs to a write open; for a read it stays 0 whatever the caller passes.
  // Offset and length below are likewise sent as 0 for a read.
  w.u8(!read && force_open ? 0x80 : 0);
  w.u16(0, ByteOrder::Big);
  w.u32(read ? 0 : write_offset, ByteOrder::Big);
  w.u32(read ? 0 : write_length, ByteOrder::Big);
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, FIPS_OP_OPEN_TABLE, w.data());
}

int DravikTest::sendKvCecOpenReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id) {
  return sendKvCecOpenTable(true, vport, file_id, file_sub_id, 0, 0, false);
}

int DravikTest::sendKvCecOpenWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                        uint32_t write_offset, uint32_t write_length,
                                        bool force_open) {
  return sendKvCecOpenTable(false, vport, file_id, file_sub_id, write_offset, write_length,
                            force_open);
}

int DravikTest::sendKvCecReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                   uint32_t offset, uint32_t length) {
  ByteWriter w;
  kvTableHead(w, file_id, file_sub_id);
  w.u32(offset, ByteOrder::Big);
  w.u32(length, ByteOrder::Big);
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, FIPS_OP_READ_TABLE, w.data());
}

int DravikTest::sendKvCecWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                    uint32_t offset, uint32_t length, const uint8_t* data) {
  if (length > MAX_KV_TABLE_WRITE) {
    *out_ << "Too much write length. Write length must be less than " << std::dec
          << MAX_KV_TABLE_WRITE << "." << std::endl;
    return 0;
  }
  // As in the CSP form, length 0 needs no data pointer and still sends a command, while a null
  // pointer with a length sends nothing and returns 0.
  if (length > 0 && data == nullptr) return 0;
  ByteWriter w;
  kvTableHead(w, file_id, file_sub_id);
  w.u32(offset, ByteOrder::Big);
  w.u32(length, ByteOrder::Big);
  if (length > 0) w.bytes(data, length);
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, FIPS_OP_WRITE_TABLE, w.data());
}

int DravikTest::sendKvCecCloseTable(bool read, uint32_t vport, uint16_t file_id,
                                    uint32_t file_sub_id, bool commit) {
  ByteWriter w;
  kvTableHead(w, file_id, file_sub_id);
  // The read case is tested first, so commit has no effect on it. The three values match those of
  // the CSP close commands.
  w.u8(read ? 0x80 : (commit ? 0x01 : 0xFF));
  return sendKvFipsCommand(vport, FIPS_FUNC_TRELLX, FIPS_OP_CLOSE_TABLE, w.data());
}

int DravikTest::sendKvCecCloseReadTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id) {
  return sendKvCecCloseTable(true, vport, file_id, file_sub_id, false);
}

int DravikTest::sendKvCecCloseWriteTable(uint32_t vport, uint16_t file_id, uint32_t file_sub_id,
                                         bool commit) {
  return sendKvCecCloseTable(false, vport, file_id, file_sub_id, commit);
}

// ---- scratch pad ------------------------------------------------------------------------

int DravikTest::sendCecClearScratchPad(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinCecClearScratchPad(vport)
                               : sendKvCecClearScratchPad(vport);
}

int DravikTest::sendCecReadScratchPad(uint32_t vport) {
  return isBosquinVport(vport) ? sendBosquinCecReadScratchPad(vport)
                               : sendKvCecReadScratchPad(vport);
}

// Each step goes out only while the ones before it went out whole.
int DravikTest::sendBosquinCecClearScratchPad(uint32_t vport) {
  // No write command is needed: the table is opened with the zero-fill option and then closed with
  // commit. A result of 2 means both commands were sent, 1 that only the open was.
  int sent = sendCspOpenWriteTable(vport, BOSQUIN_SCRATCH_PAD_FILE, 0, BOSQUIN_SCRATCH_PAD_SIZE,
                                   true, false, true, false);
  if (sent == 1) sent += sendCspCloseWriteTable(vport, BOSQUIN_SCRATCH_PAD_FILE, true);
  return sent;
}

int DravikTest::sendBosquinCecReadScratchPad(uint32_t vport) {
  // The running count doubles as the condition for the next step: the close needs 2, so it is
  // skipped when the read was not sent. A complete run returns 3.
  int sent = sendCspOpenReadTable(vport, BOSQUIN_SCRATCH_PAD_FILE, BOSQUIN_SCRATCH_PAD_SIZE);
  if (sent == 1)
    sent += sendCspReadTable(vport, BOSQUIN_SCRATCH_PAD_FILE, 0, BOSQUIN_SCRATCH_PAD_SIZE);
  if (sent == 2) sent += sendCspCloseReadTable(vport, BOSQUIN_SCRATCH_PAD_FILE);
  return sent;
}

int DravikTest::sendKvCecClearScratchPad(uint32_t vport) {
  // The write below copies KV_SCRATCH_PAD_SIZE bytes from this array, so it must not be shorter
  // than that. The Kv open has no zero-fill option, which is why the zeros are sent as data and
  // the run takes three commands instead of two.
  static const uint8_t zeros[KV_SCRATCH_PAD_SIZE] = {};
  int sent = sendKvCecOpenWriteTable(vport, KV_SCRATCH_PAD_FILE, 0, 0, KV_SCRATCH_PAD_SIZE, false);
  if (sent == 1)
    sent += sendKvCecWriteTable(vport, KV_SCRATCH_PAD_FILE, 0, 0, KV_SCRATCH_PAD_SIZE, zeros);
  if (sent == 2) sent += sendKvCecCloseWriteTable(vport, KV_SCRATCH_PAD_FILE, 0, true);
  return sent;
}

int DravikTest::sendKvCecReadScratchPad(uint32_t vport) {
  // Opening for read takes no size on a Kv CEC; the 128 bytes wanted are named in the read
  // command.
  int sent = sendKvCecOpenReadTable(vport, KV_SCRATCH_PAD_FILE, 0);
  if (sent == 1) sent += sendKvCecReadTable(vport, KV_SCRATCH_PAD_FILE, 0, 0, KV_SCRATCH_PAD_SIZE);
  if (sent == 2) sent += sendKvCecCloseReadTable(vport, KV_SCRATCH_PAD_FILE, 0);
  return sent;
}

// ---- SCOM ----------------------------------------------------------------------------------

int DravikTest::sendScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number,
                                uint32_t scom_address, uint64_t data, uint64_t mask) {
  return isBosquinVport(vport)
             ? sendBosquinScomCommand(vport, operation, sma_number, scom_address, data, mask)
             : sendKvScomCommand(vport, operation, sma_number, scom_address, data, mask);
}

int DravikTest::sendBosquinScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number,
                                       uint32_t scom_address, uint64_t data, uint64_t mask) {
  // Maps the operator's chip number to the chip id in the record, by position: number 2 gives 6
  // and number 7 gives 13.
  static const uint32_t chip_ids[8] = {2, 3, 6, 7, 8, 9, 12, 13};
  // Guards the index into chip_ids, which has eight entries. The number is unsigned, so a negative
  // value converted by a caller is also above 7 and refused.
  if (sma_number > 7) {
    *out_ << "Invalid SCOM chip number! Chip number must be between 0 and 7." << std::endl;
    return 0;
  }
  ByteWriter w;
  w.u16(1, ByteOrder::Big);
  w.u16(0, ByteOrder::Big);
  scomRecord(w, operation, chip_ids[sma_number], scom_address, data, mask);
  // Sent as GET for each operation, since the operation byte inside the record tells them apart.
  return sendCspCommand(vport, CSP_DIR_GET, 0x01, 0x28, w.data());
}

int DravikTest::sendKvScomCommand(uint32_t vport, uint8_t operation, uint32_t sma_number,
                                  uint32_t scom_address, uint64_t data, uint64_t mask) {
  ByteWriter w;
  w.u16(1, ByteOrder::Big);
  // This field is 32, the size of the record that follows, where the Bosquin form sends 0.
  w.u16(32, ByteOrder::Big);
  // The chip number goes into the record as given, with no table and no range check, unlike the
  // Bosquin form.
  scomRecord(w, operation, sma_number, scom_address, data, mask);
  return sendKvFipsCommand(vport, FIPS_FUNC_CHIC, FIPS_OP_SCOM, w.data());
}
