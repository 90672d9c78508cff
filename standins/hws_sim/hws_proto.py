"""Wire codec of the hardware-server protocol, written on its own (it shares
no code with the system's C++ message classes, so that a layout fault on one
side cannot hide in the other).

Packet: a 30-byte header in host byte order (little-endian here and on the
console), then `length` payload bytes.

  0  u32 bop 0xABABABAB    4 u8 major    5 u8 minor    6 u16 length
  8  u32 vport            12 u16 cmd_timeout          14 16-byte correlator

Correlator: i32 sequence, i32 device id, then a third value of 2, 4 or 8
bytes (LPAR id, DRC index or handle, node GUID), zero-filled to 16 bytes.

Pass-through payloads start with a 24-byte big-endian header of the service
processor's own protocol:

  0 u32 eye-catcher 0xDECAFF00   4 u32 length   8 u32 caller correlator
 12 u16 function  14 u8 flag  15 u8 second flag  16 u32 reserved/data length
 20 u16 op        22 u16 status
"""

import struct

HS_BOP = 0xABABABAB
HS_HEADER_SIZE = 30
HS_CORRELATOR_SIZE = 16
MAX_PAYLOAD = 65535

HEADER = struct.Struct("<IBBHIH16s")

# Majors.
HS_QUERY = 0x10
HS_REGISTER = 0x20
HS_CSP_PASS_THROUGH = 0x40
HS_FSP_MAJOR = 0x50
HS_IB_MAJOR = 0x60
HS_BPA_PASS_THROUGH = 0x80
HS_VSERIAL = 0x90
HS_ASYNC = 0xA0
HS_ERROR = 0xB0

MAJOR_NAMES = {
    HS_QUERY: "HS_QUERY", HS_REGISTER: "HS_REGISTER", HS_CSP_PASS_THROUGH: "HS_CSP_PASS_THROUGH",
    HS_FSP_MAJOR: "HS_FSP_MAJOR", HS_IB_MAJOR: "HS_IB_MAJOR",
    HS_BPA_PASS_THROUGH: "HS_BPA_PASS_THROUGH", HS_VSERIAL: "HS_VSERIAL", HS_ASYNC: "HS_ASYNC",
    HS_ERROR: "HS_ERROR",
}

# Request minors (response = request + 1, failure = request + 2).
QUERY_MINORS = {
    0x11: "QUERY_BPAS", 0x14: "QUERY_CSPS", 0x17: "QUERY_GLOBAL_CSPS", 0x1A: "QUERY_GLOBAL_BPAS",
    0x1D: "QUERY_VERSION", 0x20: "QUERY_FSPS", 0x23: "QUERY_FSP_DATA", 0x26: "QUERY_GLOBAL_IPS",
    0x29: "QUERY_REMOTE_CSPS", 0x2C: "QUERY_REMOTE_BPAS", 0x2F: "QUERY_TRELL_MTMS",
    0x32: "QUERY_VSLIPD", 0x35: "QUERY_KV_BPAS", 0x38: "QUERY_KV_BPA_DATA",
    0x3B: "QUERY_IB_SWITCHES", 0x40: "QUERY_HWS_MODE", 0x43: "QUERY_FSP_BPA",
}
QUERY_BPAS_REQUEST = 0x11
QUERY_CSPS_REQUEST = 0x14
QUERY_GLOBAL_CSPS_REQUEST = 0x17
QUERY_GLOBAL_BPAS_REQUEST = 0x1A
QUERY_REMOTE_CSPS_REQUEST = 0x29
QUERY_REMOTE_BPAS_REQUEST = 0x2C
QUERY_TRELL_MTMS_REQUEST = 0x2F
QUERY_FSPS_REQUEST = 0x20
QUERY_FSP_DATA_REQUEST = 0x23
QUERY_GLOBAL_IPS_REQUEST = 0x26
QUERY_KV_BPAS_REQUEST = 0x35
QUERY_KV_BPA_DATA_REQUEST = 0x38
QUERY_IB_SWITCHES_REQUEST = 0x3B
QUERY_HWS_MODE_REQUEST = 0x40

REGISTER_MINORS = {
    0x31: "REG_DRAVIK", 0x34: "REG_HDWR_SVR", 0x37: "REG_EL", 0x3A: "REG_FSP_ASYNC",
    0x3D: "REG_MASK_DEL", 0x40: "REG_MASK", 0x43: "REG_RPC_OUT", 0x46: "REG_CIM_CLIENTD",
    0x49: "REG_KV_BPA_ASYNC", 0x4C: "REG_SEND_TO_CLIENT",
}
REG_MASK_DEL_REQUEST = 0x3D
REG_MASK_REQUEST = 0x40
REG_SEND_TO_CLIENT_REQUEST = 0x4C

FSP_MINORS = {
    0x60: "FSP_PASSTHROUGH", 0x63: "FSP_ADD_CONNECTION", 0x66: "FSP_CHANGE_PASSWORD",
    0x69: "FSP_RESET_CONNECTION", 0x6C: "FSP_SET_PLATFORM_PWD",
    0x70: "FSP_TEMP_DISCONNECT_ALL_FSPS", 0x73: "KV_BPA_PASSTHROUGH",
    0x76: "KV_BPA_ADD_CONNECTION", 0x7C: "KV_BPA_RESET_CONNECTION",
    0x7F: "KV_BPA_SET_PLATFORM_PWD", 0x82: "FSP_SYNC_PWD", 0x85: "KV_BPA_SYNC_PWD",
}
FSP_PASSTHROUGH_REQUEST = 0x60

IB_MINORS = {0x01: "IB_ADD_SWITCH", 0x04: "IB_REMOVE_SWITCH"}
IB_ADD_SWITCH_REQUEST = 0x01
IB_REMOVE_SWITCH_REQUEST = 0x04

ASYNC_MINORS = {
    0x70: "CSP_ASYNC", 0x71: "BPA_ASYNC", 0x72: "BPA_UP_ASYNC", 0x73: "BPA_DOWN_ASYNC",
    0x74: "CSP_UP_ASYNC", 0x75: "CSP_DOWN_ASYNC", 0x76: "DRAVIK_LIST_ASYNC",
    0x77: "EL_LIST_ASYNC", 0x78: "REG_UP_ASYNC", 0x79: "REG_DOWN_ASYNC", 0x7A: "FSP_ASYNC",
    0x7B: "FSP_STATE_CHANGE_ASYNC", 0x7C: "VSERIAL_DOWN_ASYNC", 0x80: "TRELL_MTMS_ASYNC",
    0x81: "CONFIG_MISMATCH_ASYNC", 0x82: "CONNECTION_UP_ASYNC", 0x83: "KV_FSP_ASYNC",
    0x84: "KV_BPA_ASYNC", 0x85: "KV_BPA_UP_ASYNC", 0x86: "KV_BPA_DOWN_ASYNC",
    0x87: "KV_FSP_UP_ASYNC", 0x88: "KV_FSP_DOWN_ASYNC", 0x89: "KV_BPA_STATE_CHANGE_ASYNC",
    0x90: "IB_SWITCH_ADDED_ASYNC", 0x91: "IB_SWITCH_REMOVED_ASYNC", 0x92: "TRELL_VERSION_ASYNC",
    0x93: "ELA_VERSION_ASYNC", 0x94: "QUORL_VERSION_ASYNC", 0x95: "PEER_TYPE_ASYNC",
    0x96: "KV_HWS_STATE_ASYNC", 0xEE: "RM_HS_ASYNC",
}
KV_FSP_ASYNC = 0x83
KV_BPA_UP_ASYNC = 0x85
KV_BPA_DOWN_ASYNC = 0x86
KV_FSP_UP_ASYNC = 0x87
KV_FSP_DOWN_ASYNC = 0x88
IB_SWITCH_ADDED_ASYNC = 0x90
IB_SWITCH_REMOVED_ASYNC = 0x91

# Error codes of the hardware server.
HS_INVALID_PACKET = 1000
HS_INVALID_MAJOR_OPCODE = 1001
HS_INVALID_MINOR_OPCODE = 1002
HS_BAD_VPORT = 1003
HS_MSG_TIME_OUT = 1004
HS_INVALID_PAYLOAD = 1010
HS_INVALID_CONNECTION_STATE = 1013
IB_SWITCH_ADD_DUPLICATE_IP = 1017
IB_SWITCH_REMOVE_INVALID_IP = 1018

# Registration masks.
HS_QUORL_LISTEN = 0x40000
HS_QUORL_VPORTS = 0x80000
HS_IB_ADAPTER = 0x100000

CLUSTER_MODE = 0
STANDALONE_MODE = 1

# Service-processor protocol.
FIPS_EYE_CATCHER_AND_VER = 0xDECAFF00
FIPS_HEADER_LEN = 24
FIPS_HEADER = struct.Struct(">IIIHBBIHH")
FIPS_FUNC_TRELLX = 5
FIPS_FUNC_CHIC = 6
FIPS_FUNC_VALMOR_LPAR_CFG = 0x8001
FIPS_FLAG = 0x08
VALMOR_FLAG = 0x40
FIPS_VALMOR_FLAG = 0x80

OP_GET_EVENT_SUBSCRIPTION_MASK = 0x102
OP_SET_EVENT_SUBSCRIPTION_MASK = 0x103
OP_ACK_PENDING_EVENTS = 0x107
OP_GET_CEC_NAME = 0x1104
OP_GET_CEC_FRAME_CAGE = 0xF0B
OP_GET_CEC_STATE = 0x110C
OP_GET_CEC_HCA_INFO = 0x8F0F
OP_GET_CEC_HCA_VPD = 0xF0E
OP_RESET_STATISTICS = 0x8C09
OP_READ_STATISTICS = 0xC08
OP_SET_DIAGNOSTICS_MODE = 0x8C0A
OP_GET_DIAGNOSTICS_MODE = 0xC0A
OP_GET_VALMOR_HCA_INFO = 0xC03
OP_GET_HCA_TOPOLOGY = 0xC04
OP_GET_LPAR_NAME = 0x203
OP_CEC_CHANGE_ASYNC = 1
OP_LPAR_CHANGE_ASYNC = 3
OP_HCA_CHANGE_ASYNC = 4

OP_NAMES = {
    OP_GET_EVENT_SUBSCRIPTION_MASK: "GET_EVENT_SUBSCRIPTION_MASK",
    OP_SET_EVENT_SUBSCRIPTION_MASK: "SET_EVENT_SUBSCRIPTION_MASK",
    OP_ACK_PENDING_EVENTS: "ACK_PENDING_EVENTS", OP_GET_CEC_NAME: "GET_CEC_NAME",
    OP_GET_CEC_FRAME_CAGE: "GET_CEC_FRAME_CAGE", OP_GET_CEC_STATE: "GET_CEC_STATE",
    OP_GET_CEC_HCA_INFO: "GET_CEC_HCA_INFO", OP_GET_CEC_HCA_VPD: "GET_CEC_HCA_VPD",
    OP_RESET_STATISTICS: "RESET_STATISTICS", OP_READ_STATISTICS: "READ_STATISTICS",
    OP_SET_DIAGNOSTICS_MODE: "SET_DIAGNOSTICS_MODE",
    OP_GET_DIAGNOSTICS_MODE: "GET_DIAGNOSTICS_MODE",
    OP_GET_VALMOR_HCA_INFO: "GET_VALMOR_HCA_INFO", OP_GET_HCA_TOPOLOGY: "GET_HCA_TOPOLOGY",
    OP_GET_LPAR_NAME: "GET_LPAR_NAME", OP_LPAR_CHANGE_ASYNC: "ACK_VALMOR_EVENTS",
}


def minor_name(major, minor):
    """The protocol's name of a minor under its major ("?" when unknown)."""
    if major == HS_ASYNC:
        return ASYNC_MINORS.get(minor, "?")
    table = {HS_QUERY: QUERY_MINORS, HS_REGISTER: REGISTER_MINORS, HS_FSP_MAJOR: FSP_MINORS,
             HS_IB_MAJOR: IB_MINORS}.get(major)
    if table is None:
        return "?"
    for base, suffix in ((0, "_REQUEST"), (1, "_RESPONSE"), (2, "_FAILURE")):
        if minor - base in table:
            return table[minor - base] + suffix
    return "?"


class Header:
    __slots__ = ("bop", "major", "minor", "length", "vport", "cmd_timeout", "corr")

    def __init__(self, major, minor, length=0, vport=0, corr=b"\0" * 16, cmd_timeout=0,
                 bop=HS_BOP):
        self.bop, self.major, self.minor, self.length = bop, major, minor, length
        self.vport, self.cmd_timeout, self.corr = vport, cmd_timeout, corr

    @classmethod
    def unpack(cls, raw):
        bop, major, minor, length, vport, tmo, corr = HEADER.unpack(raw[:HS_HEADER_SIZE])
        return cls(major, minor, length, vport, corr, tmo, bop)

    def corr_seq(self):
        return struct.unpack_from("<i", self.corr, 0)[0]

    def corr_dev(self):
        return struct.unpack_from("<i", self.corr, 4)[0]

    def corr_third(self):
        return struct.unpack_from("<Q", self.corr, 8)[0]


def packet(major, minor, payload=b"", vport=0, corr=b"\0" * 16, cmd_timeout=0):
    """One whole packet: header then payload."""
    if len(payload) > MAX_PAYLOAD:
        raise ValueError("payload of %d bytes does not fit a packet" % len(payload))
    if len(corr) != HS_CORRELATOR_SIZE:
        raise ValueError("a correlator has 16 bytes")
    return HEADER.pack(HS_BOP, major, minor, len(payload), vport & 0xFFFFFFFF, cmd_timeout,
                       corr) + payload


def correlator(seq, dev_id, third=0, third_width=4):
    fmt = {2: "<H", 4: "<I", 8: "<Q"}[third_width]
    raw = struct.pack("<ii", seq, dev_id) + struct.pack(fmt, third)
    return raw + b"\0" * (HS_CORRELATOR_SIZE - len(raw))


class Fips:
    """The 24-byte service-processor header of a pass-through payload."""
    __slots__ = ("eye", "length", "caller", "function", "flag", "flag2", "reserved", "op",
                 "status")

    def __init__(self, op, function=FIPS_FUNC_TRELLX, flag=FIPS_FLAG, flag2=0, length=24,
                 caller=0, reserved=0, status=0, eye=FIPS_EYE_CATCHER_AND_VER):
        self.eye, self.length, self.caller, self.function = eye, length, caller, function
        self.flag, self.flag2, self.reserved, self.op, self.status = flag, flag2, reserved, op, status

    @classmethod
    def unpack(cls, payload):
        eye, length, caller, func, flag, flag2, res, op, status = FIPS_HEADER.unpack_from(payload)
        return cls(op, func, flag, flag2, length, caller, res, status, eye)

    def pack(self):
        return FIPS_HEADER.pack(self.eye, self.length, self.caller, self.function, self.flag,
                                self.flag2, self.reserved, self.op, self.status)


def ip_to_u32(text):
    """Dotted address to the 32-bit number, first octet most significant."""
    parts = text.split(".")
    if len(parts) != 4:
        raise ValueError("bad IPv4 address %r" % text)
    value = 0
    for p in parts:
        if not p.isdigit() or int(p) > 255:
            raise ValueError("bad IPv4 address %r" % text)
        value = (value << 8) | int(p)
    return value


def u32_to_ip(value):
    return ".".join(str((value >> s) & 0xFF) for s in (24, 16, 8, 0))


def fixed_text(text, width):
    """Text in a fixed field, NUL-padded (cut to leave room for one NUL)."""
    raw = text.encode("latin-1", "replace")[:width - 1]
    return raw + b"\0" * (width - len(raw))
