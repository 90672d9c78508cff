// hs_constants: the numbers of the hardware-server protocol as this system
// uses them.
//
// The hardware server (an outside process on the own host) defines the
// protocol; these values bind whatever stands in its place, our simulator
// included. Header byte 4 is the major operation code, byte 5 the minor.
// Every operation owns three consecutive minors: the request n, the response
// n + 1 and the failure n + 2; a client sends the request and the server
// answers with the same major and the response, or the failure when the
// operation failed. The constants of service-processor and hypervisor
// pass-through payloads live with the pass-through framing in HwsMsg.
//
// All values are unsigned unless said otherwise, in the width of the field
// they go into.
#ifndef QUORL_HS_CONSTANTS_H
#define QUORL_HS_CONSTANTS_H

#include <cstdint>

// ---- Header ----------------------------------------------------------------
constexpr uint32_t HS_BOP = 0xABABABABu;  // begin-of-packet marker, header bytes 0..3
// The sum of the header fields: 4 marker, 1 major, 1 minor, 2 length, 4 vport, 2 cage and
// reserved, 16 correlator. HsMessage::HS_HEADER_LEN states the same 30 separately, so the two must
// stay equal.
constexpr uint32_t HS_HEADER_SIZE = 30;
// The correlator fills the end of the header, offsets 14 to 29.
constexpr uint32_t HS_CORRELATOR_SIZE = 16;
// Version of the protocol definition; no message of this system carries them.
constexpr uint8_t HS_MAJOR_VERSION = 4;
constexpr uint8_t HS_MINOR_VERSION = 5;
constexpr uint8_t HS_BUILD_YEAR = 255;
constexpr uint8_t HS_BUILD_WEEK = 255;

// ---- Major operation codes (header byte 4) ---------------------------------
constexpr uint8_t HS_QUERY = 0x10;
// Minors have a meaning only together with their major: 0x31 is REG_DRAVIK_REQUEST here but
// QUERY_TRELL_MTMS_FAILURE under HS_QUERY. Look at byte 4 before byte 5.
constexpr uint8_t HS_REGISTER = 0x20;
// Shares one run of minors, 0x51 to 0x59, with HS_BPA_PASS_THROUGH; the CSP codes are the last
// three of it.
constexpr uint8_t HS_CSP_PASS_THROUGH = 0x40;
constexpr uint8_t HS_FSP_MAJOR = 0x50;
constexpr uint8_t HS_IB_MAJOR = 0x60;
constexpr uint8_t HS_BPA_PASS_THROUGH = 0x80;
constexpr uint8_t HS_VSERIAL = 0x90;
// Its minors are single event codes, so the request, response and failure arithmetic does not
// apply to them.
constexpr uint8_t HS_ASYNC = 0xA0;
// Unlike a failure minor, which comes back under the request's own major, this replaces the major.
// A client that waits for the major it sent has to accept this one too.
constexpr uint8_t HS_ERROR = 0xB0;  // the hardware server rejected the request

// ---- Minor operation codes (header byte 5) ---------------------------------
// Under HS_QUERY (0x3E and 0x3F are not assigned).
constexpr uint8_t QUERY_BPAS_REQUEST = 0x11;
// The triple rule with numbers: request 0x11, response 0x11 + 1 = 0x12, failure 0x11 + 2 = 0x13.
constexpr uint8_t QUERY_BPAS_RESPONSE = 0x12;
constexpr uint8_t QUERY_BPAS_FAILURE = 0x13;
// hsQueryCspsRequest sends this with length, vport and cage all 0.
constexpr uint8_t QUERY_CSPS_REQUEST = 0x14;
constexpr uint8_t QUERY_CSPS_RESPONSE = 0x15;
constexpr uint8_t QUERY_CSPS_FAILURE = 0x16;
constexpr uint8_t QUERY_GLOBAL_CSPS_REQUEST = 0x17;
constexpr uint8_t QUERY_GLOBAL_CSPS_RESPONSE = 0x18;
constexpr uint8_t QUERY_GLOBAL_CSPS_FAILURE = 0x19;
constexpr uint8_t QUERY_GLOBAL_BPAS_REQUEST = 0x1A;
constexpr uint8_t QUERY_GLOBAL_BPAS_RESPONSE = 0x1B;
constexpr uint8_t QUERY_GLOBAL_BPAS_FAILURE = 0x1C;
constexpr uint8_t QUERY_VERSION_REQUEST = 0x1D;
constexpr uint8_t QUERY_VERSION_RESPONSE = 0x1E;
constexpr uint8_t QUERY_VERSION_FAILURE = 0x1F;
constexpr uint8_t QUERY_FSPS_REQUEST = 0x20;
constexpr uint8_t QUERY_FSPS_RESPONSE = 0x21;
constexpr uint8_t QUERY_FSPS_FAILURE = 0x22;
constexpr uint8_t QUERY_FSP_DATA_REQUEST = 0x23;
constexpr uint8_t QUERY_FSP_DATA_RESPONSE = 0x24;
constexpr uint8_t QUERY_FSP_DATA_FAILURE = 0x25;
// hsQueryIPRequest sends this one and, unlike the other query builders, keeps the vport and cage
// already in the header.
constexpr uint8_t QUERY_GLOBAL_IPS_REQUEST = 0x26;
constexpr uint8_t QUERY_GLOBAL_IPS_RESPONSE = 0x27;
constexpr uint8_t QUERY_GLOBAL_IPS_FAILURE = 0x28;
// hsQueryRemoteVportRequest takes its minor from the caller, so it can carry this code or
// QUERY_REMOTE_BPAS_REQUEST, with a 4-byte address as payload.
constexpr uint8_t QUERY_REMOTE_CSPS_REQUEST = 0x29;
constexpr uint8_t QUERY_REMOTE_CSPS_RESPONSE = 0x2A;
constexpr uint8_t QUERY_REMOTE_CSPS_FAILURE = 0x2B;
constexpr uint8_t QUERY_REMOTE_BPAS_REQUEST = 0x2C;
constexpr uint8_t QUERY_REMOTE_BPAS_RESPONSE = 0x2D;
constexpr uint8_t QUERY_REMOTE_BPAS_FAILURE = 0x2E;
constexpr uint8_t QUERY_TRELL_MTMS_REQUEST = 0x2F;
constexpr uint8_t QUERY_TRELL_MTMS_RESPONSE = 0x30;
constexpr uint8_t QUERY_TRELL_MTMS_FAILURE = 0x31;
constexpr uint8_t QUERY_VSLIPD_REQUEST = 0x32;
constexpr uint8_t QUERY_VSLIPD_RESPONSE = 0x33;
constexpr uint8_t QUERY_VSLIPD_FAILURE = 0x34;
constexpr uint8_t QUERY_KV_BPAS_REQUEST = 0x35;
constexpr uint8_t QUERY_KV_BPAS_RESPONSE = 0x36;
constexpr uint8_t QUERY_KV_BPAS_FAILURE = 0x37;
constexpr uint8_t QUERY_KV_BPA_DATA_REQUEST = 0x38;
constexpr uint8_t QUERY_KV_BPA_DATA_RESPONSE = 0x39;
constexpr uint8_t QUERY_KV_BPA_DATA_FAILURE = 0x3A;
constexpr uint8_t QUERY_IB_SWITCHES_REQUEST = 0x3B;
constexpr uint8_t QUERY_IB_SWITCHES_RESPONSE = 0x3C;
constexpr uint8_t QUERY_IB_SWITCHES_FAILURE = 0x3D;
// The gap before this code shifts the triples. Up to 0x3D, (minor - 0x11) % 3 gives 0 for a
// request, as for 0x3B: 42 % 3 = 0. From here on it gives 2, as 47 % 3 = 2, so the kind cannot be
// computed with one formula for the whole group.
constexpr uint8_t QUERY_HWS_MODE_REQUEST = 0x40;
constexpr uint8_t QUERY_HWS_MODE_RESPONSE = 0x41;
constexpr uint8_t QUERY_HWS_MODE_FAILURE = 0x42;
constexpr uint8_t QUERY_FSP_BPA_REQUEST = 0x43;
constexpr uint8_t QUERY_FSP_BPA_RESPONSE = 0x44;
constexpr uint8_t QUERY_FSP_BPA_FAILURE = 0x45;

// Under HS_REGISTER.
constexpr uint8_t REG_DRAVIK_REQUEST = 0x31;
// The registration codes run without a gap from 0x31 to 0x4E, ten triples in a row, so here (minor
// - 0x31) % 3 does tell request, response and failure apart.
constexpr uint8_t REG_DRAVIK_RESPONSE = 0x32;
constexpr uint8_t REG_DRAVIK_FAILURE = 0x33;
constexpr uint8_t REG_HDWR_SVR_REQUEST = 0x34;
constexpr uint8_t REG_HDWR_SVR_RESPONSE = 0x35;
constexpr uint8_t REG_HDWR_SVR_FAILURE = 0x36;
constexpr uint8_t REG_EL_REQUEST = 0x37;
constexpr uint8_t REG_EL_RESPONSE = 0x38;
constexpr uint8_t REG_EL_FAILURE = 0x39;
constexpr uint8_t REG_FSP_ASYNC_REQUEST = 0x3A;
constexpr uint8_t REG_FSP_ASYNC_RESPONSE = 0x3B;
constexpr uint8_t REG_FSP_ASYNC_FAILURE = 0x3C;
constexpr uint8_t REG_MASK_DEL_REQUEST = 0x3D;
// 0x3E and 0x3F, unassigned under HS_QUERY, are in use here as response and failure.
constexpr uint8_t REG_MASK_DEL_RESPONSE = 0x3E;
constexpr uint8_t REG_MASK_DEL_FAILURE = 0x3F;
constexpr uint8_t REG_MASK_REQUEST = 0x40;
constexpr uint8_t REG_MASK_RESPONSE = 0x41;
constexpr uint8_t REG_MASK_FAILURE = 0x42;
constexpr uint8_t REG_RPC_OUT_REQUEST = 0x43;
constexpr uint8_t REG_RPC_OUT_RESPONSE = 0x44;
constexpr uint8_t REG_RPC_OUT_FAILURE = 0x45;
constexpr uint8_t REG_CIM_CLIENTD_REQUEST = 0x46;
constexpr uint8_t REG_CIM_CLIENTD_RESPONSE = 0x47;
constexpr uint8_t REG_CIM_CLIENTD_FAILURE = 0x48;
constexpr uint8_t REG_KV_BPA_ASYNC_REQUEST = 0x49;
constexpr uint8_t REG_KV_BPA_ASYNC_RESPONSE = 0x4A;
constexpr uint8_t REG_KV_BPA_ASYNC_FAILURE = 0x4B;
// The last triple of the group; a further operation would start at 0x4F to keep the run unbroken.
constexpr uint8_t REG_SEND_TO_CLIENT_REQUEST = 0x4C;
constexpr uint8_t REG_SEND_TO_CLIENT_RESPONSE = 0x4D;
constexpr uint8_t REG_SEND_TO_CLIENT_FAILURE = 0x4E;

// BPA and CSP pass-through.
constexpr uint8_t BPA_NO_DATA_REQUEST = 0x51;
// The BPA codes up to 0x56 go with HS_BPA_PASS_THROUGH, and the request builders for both kinds
// pass a cage as well as a vport.
constexpr uint8_t BPA_NO_DATA_RESPONSE = 0x52;
constexpr uint8_t BPA_NO_DATA_FAILURE = 0x53;
constexpr uint8_t BPA_DATA_REQUEST = 0x54;
constexpr uint8_t BPA_DATA_RESPONSE = 0x55;
constexpr uint8_t BPA_DATA_FAILURE = 0x56;
// Goes with HS_CSP_PASS_THROUGH; hsCspPassThroughRequest has no cage argument and writes 0 in that
// byte.
constexpr uint8_t CSP_REQUEST = 0x57;
constexpr uint8_t CSP_RESPONSE = 0x58;
constexpr uint8_t CSP_FAILURE = 0x59;

// Under HS_FSP_MAJOR.
constexpr uint8_t FSP_PASSTHROUGH_REQUEST = 0x60;
constexpr uint8_t FSP_PASSTHROUGH_RESPONSE = 0x61;
constexpr uint8_t FSP_PASSTHROUGH_FAILURE = 0x62;
// Adding, resetting and removing connections are told apart in two places: adding has its own
// minor, while reset and removal are parameter values listed below this group.
constexpr uint8_t FSP_ADD_CONNECTION_REQUEST = 0x63;
constexpr uint8_t FSP_ADD_CONNECTION_RESPONSE = 0x64;
constexpr uint8_t FSP_ADD_CONNECTION_FAILURE = 0x65;
constexpr uint8_t FSP_CHANGE_PASSWORD_REQUEST = 0x66;
constexpr uint8_t FSP_CHANGE_PASSWORD_RESPONSE = 0x67;
constexpr uint8_t FSP_CHANGE_PASSWORD_FAILURE = 0x68;
constexpr uint8_t FSP_RESET_CONNECTION_REQUEST = 0x69;
constexpr uint8_t FSP_RESET_CONNECTION_RESPONSE = 0x6A;
constexpr uint8_t FSP_RESET_CONNECTION_FAILURE = 0x6B;
constexpr uint8_t FSP_SET_PLATFORM_PWD_REQUEST = 0x6C;
constexpr uint8_t FSP_SET_PLATFORM_PWD_RESPONSE = 0x6D;
constexpr uint8_t FSP_SET_PLATFORM_PWD_FAILURE = 0x6E;
// 0x6F is skipped, so this triple starts one later than the run before it would suggest: 0x6E ends
// the previous one and 0x70 begins here.
constexpr uint8_t FSP_TEMP_DISCONNECT_ALL_FSPS_REQUEST = 0x70;
constexpr uint8_t FSP_TEMP_DISCONNECT_ALL_FSPS_RESPONSE = 0x71;
constexpr uint8_t FSP_TEMP_DISCONNECT_ALL_FSPS_FAILURE = 0x72;
constexpr uint8_t KV_BPA_PASSTHROUGH_REQUEST = 0x73;
constexpr uint8_t KV_BPA_PASSTHROUGH_RESPONSE = 0x74;
constexpr uint8_t KV_BPA_PASSTHROUGH_FAILURE = 0x75;
constexpr uint8_t KV_BPA_ADD_CONNECTION_REQUEST = 0x76;
constexpr uint8_t KV_BPA_ADD_CONNECTION_RESPONSE = 0x77;
constexpr uint8_t KV_BPA_ADD_CONNECTION_FAILURE = 0x78;
// 0x79 to 0x7B have no name here; the previous triple ends at 0x78.
constexpr uint8_t KV_BPA_RESET_CONNECTION_REQUEST = 0x7C;
constexpr uint8_t KV_BPA_RESET_CONNECTION_RESPONSE = 0x7D;
constexpr uint8_t KV_BPA_RESET_CONNECTION_FAILURE = 0x7E;
// This triple crosses from 0x7F to 0x80, so the top bit says nothing about the kind of message.
// The codes need an unsigned byte: held in a signed 8-bit value, 0x80 reads as -128 and no longer
// compares equal.
constexpr uint8_t KV_BPA_SET_PLATFORM_PWD_REQUEST = 0x7F;
constexpr uint8_t KV_BPA_SET_PLATFORM_PWD_RESPONSE = 0x80;
constexpr uint8_t KV_BPA_SET_PLATFORM_PWD_FAILURE = 0x81;
constexpr uint8_t FSP_SYNC_PWD_REQUEST = 0x82;
constexpr uint8_t FSP_SYNC_PWD_RESPONSE = 0x83;
constexpr uint8_t FSP_SYNC_PWD_FAILURE = 0x84;
constexpr uint8_t KV_BPA_SYNC_PWD_REQUEST = 0x85;
constexpr uint8_t KV_BPA_SYNC_PWD_RESPONSE = 0x86;
constexpr uint8_t KV_BPA_SYNC_PWD_FAILURE = 0x87;
// Parameters of a connection reset.
constexpr uint32_t FSP_RESET_CONNECTION_PARM = 1;
// These are plain values and not bits: 3 is a choice of its own, not 1 and 2 together, so compare
// with == and do not mask.
constexpr uint32_t FSP_REMOVE_CONNECTION_PARM = 2;
constexpr uint32_t FSP_FORCE_REMOVE_CONNECTION_PARM = 3;

// Under HS_IB_MAJOR.
constexpr uint8_t IB_ADD_SWITCH_REQUEST = 0x01;
// The numbers start again at 0x01 and overlap those under HS_VSERIAL, where 0x02 is
// VSERIAL_LIST_RESPONSE.
constexpr uint8_t IB_ADD_SWITCH_RESPONSE = 0x02;
constexpr uint8_t IB_ADD_SWITCH_FAILURE = 0x03;
constexpr uint8_t IB_REMOVE_SWITCH_REQUEST = 0x04;
constexpr uint8_t IB_REMOVE_SWITCH_RESPONSE = 0x05;
constexpr uint8_t IB_REMOVE_SWITCH_FAILURE = 0x06;

// Under HS_VSERIAL.
constexpr uint8_t VSERIAL_LIST_REQUEST = 0x01;
constexpr uint8_t VSERIAL_LIST_RESPONSE = 0x02;
constexpr uint8_t VSERIAL_LIST_FAILURE = 0x03;
// Opening is a triple of its own after listing: 0x04 request, 0x05 response, 0x06 failure.
constexpr uint8_t VSERIAL_OPEN_REQUEST = 0x04;
constexpr uint8_t VSERIAL_OPEN_RESPONSE = 0x05;
constexpr uint8_t VSERIAL_OPEN_FAILURE = 0x06;
constexpr uint8_t VSERIAL_CLOSE_REQUEST = 0x07;
constexpr uint8_t VSERIAL_CLOSE_RESPONSE = 0x08;
constexpr uint8_t VSERIAL_CLOSE_FAILURE = 0x09;
constexpr uint8_t VSERIAL_WRITE_REQUEST = 0x0A;
constexpr uint8_t VSERIAL_WRITE_RESPONSE = 0x0B;
constexpr uint8_t VSERIAL_WRITE_FAILURE = 0x0C;
// By position this would pass for a request, since (0x0D - 1) % 3 = 0, so test for it before
// applying the triple rule.
constexpr uint8_t VSERIAL_INBOUND = 0x0D;  // inbound data; a single code, no triple
// Line states.
constexpr uint16_t HS_VSERIAL_SESSION_CLOSED = 0;
// XOFF is nonzero without being open, so a test for "not closed" accepts it; compare with
// HS_VSERIAL_SESSION_OPEN when that state is meant.
constexpr uint16_t HS_VSERIAL_SESSION_XOFF = 1;
constexpr uint16_t HS_VSERIAL_SESSION_OPEN = 2;

// ---- Asynchronous event minors (with HS_ASYNC) -----------------------------
constexpr uint8_t CSP_ASYNC = 0x70;
// Event codes repeat minors of other majors: 0x71 is also FSP_TEMP_DISCONNECT_ALL_FSPS_RESPONSE.
// HS_ASYNC in byte 4 is what marks the message as an event.
constexpr uint8_t BPA_ASYNC = 0x71;
// Up and down are separate codes, here 0x72 and 0x73, so the direction comes from the minor
// itself.
constexpr uint8_t BPA_UP_ASYNC = 0x72;
constexpr uint8_t BPA_DOWN_ASYNC = 0x73;
constexpr uint8_t CSP_UP_ASYNC = 0x74;
constexpr uint8_t CSP_DOWN_ASYNC = 0x75;
constexpr uint8_t DRAVIK_LIST_ASYNC = 0x76;
constexpr uint8_t EL_LIST_ASYNC = 0x77;
constexpr uint8_t REG_UP_ASYNC = 0x78;
constexpr uint8_t REG_DOWN_ASYNC = 0x79;
constexpr uint8_t FSP_ASYNC = 0x7A;
constexpr uint8_t FSP_STATE_CHANGE_ASYNC = 0x7B;
constexpr uint8_t VSERIAL_DOWN_ASYNC = 0x7C;
// The numbering jumps from 0x7C to 0x80, so a table indexed by minor needs entries for the values
// between that have no name.
constexpr uint8_t TRELL_MTMS_ASYNC = 0x80;
constexpr uint8_t CONFIG_MISMATCH_ASYNC = 0x81;
constexpr uint8_t CONNECTION_UP_ASYNC = 0x82;
// The KV events have codes of their own beside the earlier ones, for example 0x83 here against
// FSP_ASYNC at 0x7A. Code that matches one does not see the other.
constexpr uint8_t KV_FSP_ASYNC = 0x83;
constexpr uint8_t KV_BPA_ASYNC = 0x84;
constexpr uint8_t KV_BPA_UP_ASYNC = 0x85;
constexpr uint8_t KV_BPA_DOWN_ASYNC = 0x86;
constexpr uint8_t KV_FSP_UP_ASYNC = 0x87;
constexpr uint8_t KV_FSP_DOWN_ASYNC = 0x88;
constexpr uint8_t KV_BPA_STATE_CHANGE_ASYNC = 0x89;
// Another jump, from 0x89 to 0x90; 0x8A to 0x8F are not named.
constexpr uint8_t IB_SWITCH_ADDED_ASYNC = 0x90;
constexpr uint8_t IB_SWITCH_REMOVED_ASYNC = 0x91;
constexpr uint8_t TRELL_VERSION_ASYNC = 0x92;
constexpr uint8_t ELA_VERSION_ASYNC = 0x93;
constexpr uint8_t QUORL_VERSION_ASYNC = 0x94;
constexpr uint8_t PEER_TYPE_ASYNC = 0x95;
constexpr uint8_t KV_HWS_STATE_ASYNC = 0x96;
// Stands far from the run that ends at 0x96, so a range check over that run does not catch it.
constexpr uint8_t RM_HS_ASYNC = 0xEE;

// ---- Error codes of an HS_ERROR reply (payload offset 0) -------------------
constexpr uint32_t HS_INVALID_PACKET = 1000;
// The codes count up from 1000 to 1018 without a gap. Even the first, 0x3E8, does not fit in a
// byte, so the whole 32-bit value has to be read.
constexpr uint32_t HS_INVALID_MAJOR_OPCODE = 1001;
constexpr uint32_t HS_INVALID_MINOR_OPCODE = 1002;
constexpr uint32_t HS_BAD_VPORT = 1003;
constexpr uint32_t HS_MSG_TIME_OUT = 1004;
// Two codes report a rejection by the BPA, and the busy case has its own number, 1006, so a caller
// can tell it from this one.
constexpr uint32_t HS_BPA_REJECTED_PACKET = 1005;
constexpr uint32_t HS_BPA_REJECTED_BUSY = 1006;
constexpr uint32_t HS_FULL_REG_LIST = 1007;
constexpr uint32_t HS_DUPLICATE_REG = 1008;
constexpr uint32_t HS_GLOBAL_CONFIG_ERROR = 1009;
constexpr uint32_t HS_INVALID_PAYLOAD = 1010;
constexpr uint32_t HS_GLOBAL_COMM_ERROR = 1011;
constexpr uint32_t HS_INVALID_SESSION_STATE = 1012;
constexpr uint32_t HS_INVALID_CONNECTION_STATE = 1013;
constexpr uint32_t HS_NO_VSLIP_ADDRESSES_AVAIL = 1014;
constexpr uint32_t HS_MESSAGE_QUEUE_FLUSHED = 1015;
constexpr uint32_t HS_REG_INVALID_IP = 1016;
// The prefix changes but the count goes on: 1017 and 1018 belong to the same series as the HS_
// codes above.
constexpr uint32_t IB_SWITCH_ADD_DUPLICATE_IP = 1017;
constexpr uint32_t IB_SWITCH_REMOVE_INVALID_IP = 1018;
// Further status words; no code of this system uses them.
constexpr uint32_t HS_TOO_FEW_PARMS = 0xF0000001u;
// These words lie outside 1000 to 1018 and have the top bit set, so a signed 32-bit variable would
// show them as negative; keep them unsigned.
constexpr uint32_t HS_FSP_ALREADY_CONNECTED = 0xF0000002u;
constexpr uint32_t HS_BAD_INPUT_PARM = 0xFFFF0000u;

// ---- Registration masks: one bit per kind of traffic a client wants ---------
constexpr uint32_t HS_SWITCH = 0x1;
// Masks are joined with | and tested with &: HS_SWITCH | HS_ADAPTER is 0x3. A new kind needs an
// unused bit, or two kinds of traffic could not be told apart.
constexpr uint32_t HS_ADAPTER = 0x2;
constexpr uint32_t HS_BPA = 0x4;
constexpr uint32_t HS_CSP = 0x8;
constexpr uint32_t HS_SERVER = 0x10;
constexpr uint32_t HS_DRAVIK_MASTER = 0x20;
constexpr uint32_t HS_DRAVIK_LISTEN = 0x40;
constexpr uint32_t HS_EL_MASTER = 0x80;
constexpr uint32_t HS_EL_LISTEN = 0x100;
constexpr uint32_t HS_DRAVIK_BCAST = 0x200;
constexpr uint32_t HS_EL_BCAST = 0x400;
constexpr uint32_t HS_QUORUM = 0x800;
// The KV kinds are independent bits: HS_KV_SWITCH, 0x1000, does not include HS_SWITCH, 0x1, so a
// client that wants both sets both.
constexpr uint32_t HS_KV_SWITCH = 0x1000;
constexpr uint32_t HS_KV_ADAPTER = 0x2000;
constexpr uint32_t HS_KV_BPA = 0x4000;
constexpr uint32_t HS_DRAVIK_VPORTS = 0x8000;
// From this bit on a mask no longer fits in 16 bits; cut to that width, 0x10000 becomes 0.
constexpr uint32_t HS_LPAR_VPORTS = 0x10000;
constexpr uint32_t HS_TLOG_LISTEN = 0x20000;
constexpr uint32_t HS_QUORL_LISTEN = 0x40000;
constexpr uint32_t HS_QUORL_VPORTS = 0x80000;
constexpr uint32_t HS_IB_ADAPTER = 0x100000;
// The highest registration bit named here, bit 21.
constexpr uint32_t HS_KV_HWS_STATE = 0x200000;
// Combinations.
constexpr uint32_t HS_DRAVIK_LIST = 0x3833;
// 0xD94 is HS_QUORUM 0x800, HS_EL_BCAST 0x400, HS_EL_LISTEN 0x100, HS_EL_MASTER 0x80, HS_SERVER
// 0x10 and HS_BPA 0x4. It is a literal, so changing one of those bits means working out this
// number again.
constexpr uint32_t HS_EL_LIST = 0xD94;

// ---- Parameter values --------------------------------------------------------
// Management kinds.
constexpr uint32_t LPAR_MANAGEMENT_PARM = 0;
constexpr uint32_t DRAVIK_MANAGEMENT_PARM = 1;  // payload of every query this system makes
constexpr uint32_t QUORL_MANAGEMENT_PARM = 2;
// Hardware-server modes (answer to QUERY_HWS_MODE_REQUEST).
constexpr uint32_t CLUSTER_MODE = 0;
// Cluster mode is 0, which a zeroed buffer also holds, so check for QUERY_HWS_MODE_RESPONSE before
// trusting the value.
constexpr uint32_t STANDALONE_MODE = 1;
// Console types.
constexpr uint32_t ON_DOVR = 0;   // a cluster-management server
constexpr uint32_t ON_TRELL = 1;  // the management console
// Kinds of service processor.
constexpr uint32_t KV_CEC_FSP_PARM = 0;
// The two sets of kinds use different numbers: the parameters here are 0 and 1, while FSP_TYPE is
// 2 and BPA_TYPE is 1. A value of one set must not be passed where the other is expected.
constexpr uint32_t KV_BPA_FSP_PARM = 1;
constexpr int32_t FSP_TYPE = 2;
constexpr int32_t BPA_TYPE = 1;
// 0 is neither FSP_TYPE nor BPA_TYPE, so a variable that starts at zero names neither of them.
constexpr int32_t DEFAULT_TYPE = 0;
// A single bit, number 25, above the highest registration mask, bit 21.
constexpr uint32_t FSP_TYPE_1_PEL_ASYNC_MASK = 0x2000000;  // type-1 platform event logs
// Message kinds.
constexpr uint8_t UNASSIGNED_MSG = 0x10;
// setRequestBookkeeping stores this in message_type. The 30 header bytes have no field for it, and
// its number equals QUERY_BPAS_REQUEST, so it must not be mixed up with a minor.
constexpr uint8_t HS_REQUEST_MSG = 0x11;
constexpr uint8_t HS_RESPONSE_MSG = 0x12;
constexpr uint8_t HS_ASYNC_MSG = 0x13;
// Global trailer.
constexpr uint8_t GLOBAL_TRAILER = 1;
// The requests built by HsMessage have trailer_len 0, so these 24 bytes are not part of them.
constexpr uint32_t GLOBAL_TRAILER_SIZE = 24;

#endif
