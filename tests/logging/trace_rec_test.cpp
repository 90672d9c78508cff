// The trace record and relay payload codec against the bytes of the Python
// test client, which lays every field out with struct at its wire offset.
#include <gtest/gtest.h>

#include <cstring>

#include "LoggingFixture.h"
#include "TraceRec.h"

using namespace tracerec;

namespace {

TEST(TraceRecCodec, EveryFieldOfTheTraceViewSitsAtItsOffset) {
  // Most numbers have bytes that all differ, so a field read at the wrong offset or in the wrong
  // byte order shows up as a wrong value. The negative line number and seconds check that the sign
  // survives.
  std::vector<uint8_t> bytes = logtest::pyBytes("record", {"trace_type=0x7",
                                                           "remote_cmd=5",
                                                           "trace_file_name=tfn",
                                                           "trace_data_len=0x11223344",
                                                           "file_version=1.2.3",
                                                           "detail_level=0x80",
                                                           "entity_id=7310-CR4*10ABCDE",
                                                           "location_id=0x12345678",
                                                           "file_name=Quorlsmd.cpp",
                                                           "appl_name=QUORLSMD",
                                                           "line_number=-42",
                                                           "hostname=console1",
                                                           "TOD=0x0102030405060708",
                                                           "sec=-1000",
                                                           "usec=999999",
                                                           "BPA_ts=0x1112131415161718",
                                                           "data_len=3000",
                                                           "data=a1b2c3",
                                                           "trace_msg=abc",
                                                           "port_number=200"});
  // The size is asserted first, because decodeRecord takes a buffer of exactly this length and
  // nothing after it would mean much otherwise.
  ASSERT_EQ(bytes.size(), TRACE_REC_SIZE);
  trace_rec_t rec;
  ASSERT_TRUE(decodeRecord(bytes.data(), bytes.size(), rec));
  EXPECT_EQ(rec.trace_type, 7);
  EXPECT_EQ(rec.remote_cmd, 5u);
  TraceView v = traceView(rec);
  EXPECT_EQ(textOf(v.trace_file_name), "tfn");
  EXPECT_EQ(v.trace_data_len, 0x11223344u);
  EXPECT_EQ(textOf(v.file_version), "1.2.3");
  EXPECT_EQ(v.detail_level, 0x80u);
  EXPECT_EQ(textOf(v.entity_id), "7310-CR4*10ABCDE");
  EXPECT_EQ(v.location_id, 0x12345678u);
  EXPECT_EQ(textOf(v.file_name), "Quorlsmd.cpp");
  EXPECT_EQ(textOf(v.appl_name), "QUORLSMD");
  EXPECT_EQ(v.line_number, -42);
  EXPECT_EQ(textOf(v.hostname), "console1");
  EXPECT_EQ(v.TOD, 0x0102030405060708ull);
  EXPECT_EQ(v.appl_ts_sec, -1000);
  EXPECT_EQ(v.appl_ts_usec, 999999);
  EXPECT_EQ(v.BPA_ts, 0x1112131415161718ull);
  // data_len is carried as sent: the client supplied three data bytes but claims 3000, and the
  // codec does not correct it.
  EXPECT_EQ(v.data_len, 3000u);
  EXPECT_EQ(v.data[0], 0xa1);
  EXPECT_EQ(v.data[2], 0xc3);
  EXPECT_EQ(v.data[3], 0);
  EXPECT_EQ(textOf(v.trace_msg), "abc");
  EXPECT_EQ(v.port_number, 200);
  // Encoding the decoded record gives the client's bytes back.
  EXPECT_EQ(encodeRecord(rec), bytes);
  // Goes the long way round, from view to a new record to bytes. The view lacks trace_type and
  // remote_cmd, so they are copied by hand; the comparison then shows that setTraceView stores
  // what traceView reads and leaves the other bytes as the client had them.
  trace_rec_t again;
  setTraceView(again, v);
  again.trace_type = rec.trace_type;
  again.remote_cmd = rec.remote_cmd;
  EXPECT_EQ(encodeRecord(again), bytes);
}

TEST(TraceRecCodec, EveryFieldOfTheErrlogViewSitsAtItsOffsetSrcAt2404) {
  std::vector<uint8_t> bytes = logtest::pyBytes(
      "record", {"remote_cmd=2", "payload=00112233", "logType=0x42", "errorId=0xBEEF",
                 "logOption=0x01020304", "refcodeExt=0xA1A2A3A4A5A6A7A8", "eventName=ABCDEFGHIJKL",
                 "primaryData=pdata", "primaryDataLen=256", "hasSecondary=1", "testint=-7",
                 "location_code=U787A.001", "SRC=0xB1B2B3B4C1C2C3C4", "whichLog=2"});
  ASSERT_EQ(bytes.size(), TRACE_REC_SIZE);
  // The 64-bit SRC is only 4-aligned on the wire: record offset 2404.
  EXPECT_EQ(bytes[2404], 0xC4);
  EXPECT_EQ(bytes[2411], 0xB1);
  trace_rec_t rec;
  ASSERT_TRUE(decodeRecord(bytes.data(), bytes.size(), rec));
  ErrlogView v = errlogView(rec);
  EXPECT_EQ(v.errorlog_payload[1], 0x11);
  EXPECT_EQ(v.logType, 0x42);
  EXPECT_EQ(v.errorId, 0xBEEF);
  EXPECT_EQ(v.logOption, 0x01020304u);
  EXPECT_EQ(v.refcodeExt, 0xA1A2A3A4A5A6A7A8ull);
  // The name fills its field exactly, so it is first read with an explicit length; textOf has to
  // stop at the field's width by itself.
  EXPECT_EQ(std::string(v.eventName, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(textOf(v.eventName), "ABCDEFGHIJKL");  // twelve bytes, no NUL: never beyond
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v.primaryData), 5), "pdata");
  EXPECT_EQ(v.primaryDataLen, 256u);
  EXPECT_TRUE(v.hasSecondaryDataBlk);
  EXPECT_EQ(v.testint, -7);
  EXPECT_EQ(textOf(v.location_code), "U787A.001");
  EXPECT_EQ(v.SRC, 0xB1B2B3B4C1C2C3C4ull);
  EXPECT_EQ(v.whichLog, 2);
  trace_rec_t again;
  setErrlogView(again, v);
  // remote_cmd is not part of the view and has to be set again. trace_type was not given to the
  // client either, so it stays at its initial value.
  again.remote_cmd = 2;
  EXPECT_EQ(encodeRecord(again), bytes);
}

TEST(TraceRecCodec, RelayPayloadIsPackedBigEndianAndMapsOntoTheRecord) {
  const std::vector<std::string> fields = {"trace_type=8",
                                           "remote_cmd=2",
                                           "payload=cafe",
                                           "logType=3",
                                           "errorId=0x1234",
                                           "logOption=0x0A0B0C0D",
                                           "refcodeExt=0x0102030405060708",
                                           "eventName=EVT",
                                           "primaryData=prim",
                                           "primaryDataLen=4",
                                           "hasSecondary=1",
                                           "location_code=U1-P1",
                                           "SRC=0x1122334455667788",
                                           "whichLog=2"};
  std::vector<uint8_t> relay = logtest::pyBytes("relay", fields);
  ASSERT_EQ(relay.size(), RELAY_PAYLOAD_SIZE);
  // 0x1234 is sent as 0x12 at 2057 and 0x34 at 2058, the reverse of the byte order in the record.
  // Nothing is padded: from here the widths 2, 4, 8, 12, 256 and 4 lead to the flag byte at 2343.
  EXPECT_EQ(relay[2057], 0x12);  // errorId at an odd offset, most significant first
  trace_rec_t rec;
  ASSERT_TRUE(relayToRecord(relay.data(), relay.size(), rec));
  EXPECT_EQ(rec.trace_type, 8);
  EXPECT_EQ(rec.remote_cmd, 2u);
  ErrlogView v = errlogView(rec);
  EXPECT_EQ(v.errorlog_payload[0], 0xca);
  EXPECT_EQ(v.logType, 3);
  EXPECT_EQ(v.errorId, 0x1234);
  EXPECT_EQ(v.logOption, 0x0A0B0C0Du);
  EXPECT_EQ(v.refcodeExt, 0x0102030405060708ull);
  EXPECT_EQ(textOf(v.eventName), "EVT");
  EXPECT_EQ(v.primaryDataLen, 4u);
  EXPECT_TRUE(v.hasSecondaryDataBlk);
  // No testint was named among the relay fields, and the record made from them holds 0.
  EXPECT_EQ(v.testint, 0);
  EXPECT_EQ(textOf(v.location_code), "U1-P1");
  EXPECT_EQ(v.SRC, 0x1122334455667788ull);
  EXPECT_EQ(v.whichLog, 2);
  // The way back has to be exact, so a payload turned into a record and out again is unchanged in
  // every byte.
  EXPECT_EQ(recordToRelay(rec), relay);

  // The same fields in a record on the trace port map to the same relay.
  std::vector<std::string> rec_fields;
  // rfind with position 0 can match at the start alone, which makes it a prefix test. The two
  // header fields are left out here and added again at the end, so the client gets the same set in
  // another order.
  for (const auto& f : fields)
    if (f.rfind("trace_type", 0) != 0 && f.rfind("remote_cmd", 0) != 0) rec_fields.push_back(f);
  rec_fields.push_back("trace_type=8");
  rec_fields.push_back("remote_cmd=2");
  std::vector<uint8_t> bytes = logtest::pyBytes("record", rec_fields);
  trace_rec_t from_client;
  ASSERT_TRUE(decodeRecord(bytes.data(), bytes.size(), from_client));
  // The record came in little-endian with its own offsets, the relay is packed big-endian; equal
  // output shows that both routes fill the same fields.
  EXPECT_EQ(recordToRelay(from_client), relay);
}

TEST(TraceRecCodec, ChunkPathAndLengthOfAFileChunk) {
  std::vector<uint8_t> relay =
      logtest::pyBytes("relay", {"remote_cmd=1", "path=/opt/qwt/data/f.txt", "chunk=904"});
  trace_rec_t rec;
  ASSERT_TRUE(relayToRecord(relay.data(), relay.size(), rec));
  ErrlogView v = errlogView(rec);
  // A file chunk reuses primaryData: the path has the first 252 bytes and the chunk length the
  // last four, 256 together.
  EXPECT_EQ(chunkPath(v), "/opt/qwt/data/f.txt");
  EXPECT_EQ(chunkLength(v), 904u);
  // A path that fills all 252 bytes ends there, not in the length.
  std::memset(v.primaryData, 'a', 256);
  EXPECT_EQ(chunkPath(v).size(), 252u);
}

TEST(TraceRecCodec, AChunksMarkSitsInTheThreeBytesAfterTheFlagAndNothingElseMoves) {
  const std::vector<std::string> fields = {"remote_cmd=1", "path=/opt/qwt/data/f.txt", "chunk=2048",
                                           "hasSecondary=1", "location_code=U1"};
  std::vector<std::string> marked = fields;
  marked.push_back("mark=0x0102");
  const std::vector<uint8_t> plain = logtest::pyBytes("relay", fields);
  const std::vector<uint8_t> with = logtest::pyBytes("relay", marked);
  ASSERT_EQ(with.size(), RELAY_PAYLOAD_SIZE);
  // The flag 0x01 at 2343 is followed by the tag 0xA5 and then the chunk number 0x0102, most
  // significant byte first.
  EXPECT_EQ(std::vector<uint8_t>(with.begin() + 2343, with.begin() + 2347),
            (std::vector<uint8_t>{0x01, 0xA5, 0x01, 0x02}));
  for (size_t i = 0; i < with.size(); ++i) {
    // Both payloads set the flag, so 2343 is compared too; just 2344 to 2346 may differ.
    if (i < 2344 || i > 2346) {
      EXPECT_EQ(with[i], plain[i]) << i;
    }
  }
  trace_rec_t rec;
  ASSERT_TRUE(relayToRecord(with.data(), with.size(), rec));
  ErrlogView v = errlogView(rec);
  EXPECT_EQ(v.chunkNumber, 0x0102);
  EXPECT_TRUE(v.hasSecondaryDataBlk);
  // The mark must not spill into the neighbouring fields: testint stays 0 and the location code
  // after it reads as before.
  EXPECT_EQ(v.testint, 0);
  EXPECT_EQ(textOf(v.location_code), "U1");
  EXPECT_EQ(recordToRelay(rec), with);
  // Unmarked, or anything but the tag there: no mark, three zeros again.
  std::vector<uint8_t> other = with;
  // Spoils the tag but leaves the number bytes 0x01 0x02 in place, so a decoder that skipped the
  // tag check would still report a chunk number.
  other[2344] = 0x5A;
  const std::vector<uint8_t>* unmarked[] = {&plain, &other};
  for (const std::vector<uint8_t>* bytes : unmarked) {
    // rec still holds the marked chunk on the first pass, so decoding has to reset chunkNumber and
    // not merely leave it alone. Encoding then gives the plain payload for both, which means the
    // stray number bytes of the second are dropped.
    ASSERT_TRUE(relayToRecord(bytes->data(), bytes->size(), rec));
    EXPECT_EQ(errlogView(rec).chunkNumber, 0);
    EXPECT_EQ(recordToRelay(rec), plain);
  }
}

TEST(TraceRecCodec, NoPrefixOrLongerBufferIsTakenForARecordOrRelay) {
  // One byte more than a full record, so the loop can also try a buffer that is too long. The
  // filler 0x5A is accepted at the exact size: the length decides here, not the content.
  std::vector<uint8_t> rec_bytes(TRACE_REC_SIZE + 1, 0x5A);
  std::vector<uint8_t> relay_bytes(RELAY_PAYLOAD_SIZE + 1, 0x5A);
  for (size_t n = 0; n <= TRACE_REC_SIZE + 1; ++n) {
    // Each prefix lives in a buffer of its own size, so the sanitizer build
    // catches any read past its end.
    std::vector<uint8_t> prefix(rec_bytes.begin(), rec_bytes.begin() + n);
    trace_rec_t rec;
    // A value to recognise afterwards: a refused buffer must leave the caller's record as it was.
    rec.remote_cmd = 99;
    EXPECT_EQ(decodeRecord(prefix.data(), prefix.size(), rec), n == TRACE_REC_SIZE) << n;
    if (n != TRACE_REC_SIZE) {
      EXPECT_EQ(rec.remote_cmd, 99u);
    }
    // relay_bytes ends at this length; a larger n would copy from beyond its end.
    if (n <= RELAY_PAYLOAD_SIZE + 1) {
      std::vector<uint8_t> rp(relay_bytes.begin(), relay_bytes.begin() + n);
      trace_rec_t r2;
      EXPECT_EQ(relayToRecord(rp.data(), rp.size(), r2), n == RELAY_PAYLOAD_SIZE) << n;
    }
  }
  trace_rec_t rec;
  // The right length does not make up for a null pointer; both decoders answer false.
  EXPECT_FALSE(decodeRecord(nullptr, TRACE_REC_SIZE, rec));
  EXPECT_FALSE(relayToRecord(nullptr, RELAY_PAYLOAD_SIZE, rec));
}

}  // namespace
