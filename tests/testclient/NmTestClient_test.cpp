// Checks the tests' own message client against hand-written wire bytes and a
// small loopback peer, so the tests that rely on it stand on tested ground.
#include "NmTestClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "TestRoot.h"

using namespace quorl::test;

namespace {

// Copies the int's bytes in the host's own order, so on a little-endian machine 3 becomes 03 00 00
// 00. The expected wire strings below are built from it, independently of the client's encoder.
std::string le32(int32_t v) {
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// A listening socket on 127.0.0.1 and the one connection it accepts.
class Peer {
 public:
  // Port 0 is left in the address, so the kernel picks a free port and getsockname reads it back.
  // Listening starts here, which lets a client's connect complete before accept() is called on the
  // same thread.
  Peer() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(lfd_, 4);
  }
  ~Peer() {
    if (cfd_ >= 0) ::close(cfd_);
    ::close(lfd_);
  }
  uint16_t port() const { return port_; }
  void accept() { cfd_ = ::accept(lfd_, nullptr, nullptr); }
  void write(const std::string& b) {
    ASSERT_EQ(::write(cfd_, b.data(), b.size()), (ssize_t)b.size());
  }
  // One read on a stream socket may return fewer bytes than asked, so this loops until n have
  // come. On end of stream or an error it returns what it has, and the caller must check the size.
  std::string read(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(cfd_, &s[got], n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    s.resize(got);
    return s;
  }
  void closeConn() {
    ::close(cfd_);
    // Keeps the destructor from closing the same descriptor number again.
    cfd_ = -1;
  }

 private:
  int lfd_ = -1, cfd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace

TEST(NmTestClient, EncodesSevenHostOrderFieldsThenPayload) {
  TestNmMsg m = makeMsg(nm::APPL_QUERY, nm::IO_IDENTIFY, 0x05000011, 3, 10005, nm::SEND, "ab");
  std::string want =
      le32(3) + le32(12) + le32(0x05000011) + le32(3) + le32(10005) + le32(1) + le32(2) + "ab";
  EXPECT_EQ(m.encode(), want);

  TestNmMsg back;
  // The header is seven 4-byte fields, 28 bytes, and the payload adds 2: with 29 of the 30 bytes
  // decode returns 0, meaning incomplete.
  EXPECT_EQ(TestNmMsg::decode(want.substr(0, 29), back), 0);  // one payload byte short
  // The result is the number of bytes used, so trailing bytes of a next message don't count.
  EXPECT_EQ(TestNmMsg::decode(want + "xyz", back), 30);
  EXPECT_EQ(back.sub_command, nm::IO_IDENTIFY);
  EXPECT_EQ(back.destination, 10005);
  EXPECT_EQ(back.payload, "ab");
  std::string bad = want;
  // Offset 24 is the seventh field, the payload length; all bits set make it -1, which decode must
  // reject.
  std::memcpy(&bad[24], "\xff\xff\xff\xff", 4);
  EXPECT_EQ(TestNmMsg::decode(bad, back), -1);
}

TEST(NmTestClient, DecodesDeviceAndConsoleLists) {
  // The lengths are passed explicitly because a plain literal would end at its first NUL.
  std::string dev = le32(10000) + le32(1) + le32(nm::DEV_IB_SW) + le32(0x0A000001) +
                    std::string("m\0\0", 3) + std::string("10.0.0.1\0", 9) + le32(1) + le32(77) +
                    le32(0);
  std::string cons = le32(5) + le32(6) + std::string(1, '\1') + le32(10001) + le32(0x7F000001) +
                     le32(0) + std::string(1, '\0') + le32(2) + "MT" + le32(1) + "h" + le32(5) +
                     "TRELL" + le32(0) + le32(1) + "q";
  std::string payload = le32(nm::DEVICE_LIST_AND_TRELL_LIST) + le32(1) + le32(1) +
                        le32(static_cast<int32_t>(dev.size())) + dev + cons;
  TestDeviceList list;
  ASSERT_TRUE(decodeDeviceList(payload, list));
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.devices[0].ip_address, "10.0.0.1");
  EXPECT_EQ(list.devices[0].off_since, 77);
  ASSERT_EQ(list.consoles.size(), 1u);
  EXPECT_EQ(list.consoles[0].id, 10001);
  EXPECT_EQ(list.consoles[0].trell_version, "TRELL");
  EXPECT_EQ(list.consoles[0].quorl_version, "q");
  // Without its last byte the final string still claims length 1 but has no data left.
  EXPECT_FALSE(decodeDeviceList(payload.substr(0, payload.size() - 1), list));
  EXPECT_FALSE(decodeDeviceList("", list));
}

TEST(NmTestClient, RegistersAndKeepsOtherMessagesQueued) {
  Peer peer;
  NmTestClient c;
  ASSERT_TRUE(c.connect(peer.port()));
  peer.accept();
  // The peer needs its own thread because registerAs waits for the acknowledgement.
  std::thread server([&] {
    std::string req = peer.read(32);
    ASSERT_EQ(req.size(), 32u);
    EXPECT_EQ(req.substr(0, 8), le32(nm::NEW_PLUGIN) + le32(nm::REGISTER));
    EXPECT_EQ(req.substr(24, 8), le32(4) + le32(nm::QUORL_TOPO));
    // A notice first, then the acknowledgement split across two writes.
    peer.write(makeMsg(nm::NM_ASYNC, nm::UPDATE_DEV_MAP, 1, 0, 7).encode());
    std::string ack = makeMsg(nm::NM_REPLY, nm::REGISTER, 2, 7, 7, nm::REPLIED).encode();
    // Five bytes end inside the second header field, so the client must join partial reads.
    peer.write(ack.substr(0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.write(ack.substr(5));
  });
  auto ack = c.registerAs(nm::QUORL_TOPO);
  // Joined before any ASSERT can return, since destroying a joinable thread terminates the
  // program.
  server.join();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(c.clientId(), 7);
  EXPECT_EQ(ack->state, nm::REPLIED);
  // The notice came before the acknowledgement, so registerAs must have kept it for this call.
  auto notice = c.receive(1000);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->sub_command, nm::UPDATE_DEV_MAP);
  EXPECT_TRUE(c.quietFor(20));
  peer.closeConn();
  EXPECT_TRUE(c.peerClosed(2000));
}
