// Network-management server against an independent python3 client (tests/chassis/MNG/
// nms_client.py), driven step by step while the virtual clock stands still; and the
// parameter-block layer in-process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MNG/nms.h"
#include "hal/clock.h"
#include "hal/net.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "stepping_clock.h"
#include "zovudi_peer.h"

namespace {

// Drives the network-management server over TCP through a python3 process and checks its answers,
// then tests the parameter-block code without a server. Each connection test sends one text
// command to the client, lets virtual time pass with Wait, and only then asks what arrived. That
// order matters because the server acts on what it receives while the virtual clock advances. The
// block tests build message runs by hand for the parser, and read the sender's output back from a
// socket pair.
constexpr unsigned kOwnSlot = 4;

// The python client on two pipes: one command line out, one answer line back.
class Client {
 public:
  Client() {
    int to = -1, from = -1;
    pid_ = zt_test::start_program({"/usr/bin/python3", ZT_SOURCE_DIR "/tests/chassis/MNG/nms_client.py"}, &to, &from);
    EXPECT_GT(pid_, 0);
    to_ = fdopen(to, "w");
    from_ = fdopen(from, "r");
  }
  ~Client() {
    // The quit line sits in the stream buffer until fclose flushes it, so the stream must be
    // closed before waiting for the process to end.
    fputs("quit\n", to_);
    fclose(to_);
    fclose(from_);
    zt_test::wait_program(pid_);
  }
  // One call is one exchange: it blocks until the client answers. Without the flush the command
  // would stay in the buffer and both sides would wait. A client that has ended yields "eof",
  // which fails the caller's comparison.
  std::string operator()(const std::string& line) {
    fputs((line + "\n").c_str(), to_);
    fflush(to_);
    char buf[70000];
    if (!fgets(buf, sizeof buf, from_)) return "eof";
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The first word is the request type 0x963800FE with the upper byte of its low half turned to FF.
const std::string kReply0 = "reply 0x9638fffe 0x4 0x1 0x0 0x0 0x0 0x0 0x0 0x0";

class Nms : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::net::set_own_addr(zt_sim::card_addr(kOwnSlot));
    uint32_t wire = 0;
    // The client must dial the address to_wire gives for the card, not the card address itself.
    ASSERT_TRUE(hal::net::to_wire(zt_sim::card_addr(kOwnSlot), wire));
    host_ = hal::net::addr_to_string(wire);
    hal::set_console_capture(true);
    ASSERT_EQ(NMGServer_Start(), 0u);
    clock_.run_for(1'000'000);  // the listening socket is set up
  }
  // The clock is let go before the stop, because a server thread waiting for virtual time could
  // not finish while it stands still.
  void TearDown() override {
    clock_.run();
    EXPECT_TRUE(NMGServer_Stop());
  }
  std::string Connect(const char* name) { return c_(std::string("connect ") + name + " " + host_ + " 30"); }
  void Wait(uint64_t us = 1'000'000) { clock_.run_for(us); }

  zt_test::SteppingClock clock_;
  Client c_;
  std::string host_;
};

TEST_F(Nms, TestIsAnsweredAndTheConnectionStays) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  // The second round shows that the connection outlived the first reply; "none" after each reply
  // shows that exactly one was sent.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(c_("head a 0x963800FE 0"), "ok");
    Wait();
    EXPECT_EQ(c_("reply a"), kReply0);
    EXPECT_EQ(c_("read a"), "none");
  }
}

TEST_F(Nms, QuitClosesWithoutReply) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  ASSERT_EQ(c_("head a 0xA1500002 0"), "ok");
  Wait();
  EXPECT_EQ(c_("read a"), "closed");
}

TEST_F(Nms, UnknownTypeLeavesItsPayloadForTheNextRequest) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  // Only the head is sent. The next 20-byte head fills the announced length, yet it is answered,
  // so the server did not skip a payload for the unknown type.
  ASSERT_EQ(c_("head a 0x12345678 20"), "ok");
  Wait();
  EXPECT_EQ(c_("read a"), "none");
  // Its 20 payload bytes arrive later: they are a test request.
  ASSERT_EQ(c_("head a 0x963800FE 0"), "ok");
  Wait();
  EXPECT_EQ(c_("reply a"), kReply0);
}

TEST_F(Nms, ShortHeadIsDroppedAfterSixEmptyReads) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  // A head is 20 bytes, so 19 are one short. If they were kept, the next request's first byte
  // would complete them and the rest would be misread.
  ASSERT_EQ(c_("zeros a 19"), "ok");
  Wait();
  ASSERT_EQ(c_("head a 0x963800FE 0"), "ok");
  Wait();
  EXPECT_EQ(c_("reply a"), kReply0);
}

TEST_F(Nms, SecondClientReplacesTheFirst) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  ASSERT_EQ(Connect("b"), "ok");
  Wait();
  EXPECT_EQ(c_("read a"), "closed");
  ASSERT_EQ(c_("head b 0x963800FE 0"), "ok");
  Wait();
  EXPECT_EQ(c_("reply b"), kReply0);
}

TEST_F(Nms, ShortPayloadStillRunsTheCommand) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  // 100 bytes are announced and 40 sent. The gathering gives up after 100 x 100 ms = 10 s, so
  // nothing has come at 5 s and the reply is there at 12 s.
  ASSERT_EQ(c_("head a 0x963800FE 100"), "ok");
  ASSERT_EQ(c_("zeros a 40"), "ok");
  Wait(5'000'000);
  EXPECT_EQ(c_("reply a"), "none");  // still gathering: 100 empty receives of 100 ms
  Wait(7'000'000);
  EXPECT_EQ(c_("reply a"), kReply0);
}

TEST_F(Nms, OversizedRequestsCloseTheConnection) {
  ASSERT_EQ(Connect("a"), "ok");
  Wait();
  ASSERT_EQ(c_("head a 0x963800FE 10221"), "ok");
  Wait();
  EXPECT_EQ(c_("read a"), "closed");
  EXPECT_NE(hal::console_capture().find("dwDataLength 10221 over 10220"), std::string::npos);
  // The largest request that fits is served.
  ASSERT_EQ(Connect("b"), "ok");
  Wait();
  ASSERT_EQ(c_("head b 0x963800FE 10220"), "ok");
  // The whole payload is sent this time, so one second is enough and the gathering timeout plays
  // no part.
  ASSERT_EQ(c_("zeros b 10220"), "ok");
  Wait();
  EXPECT_EQ(c_("reply b"), kReply0);
}

// ---- parameter blocks, in-process ----

std::vector<U8> block_run(const std::vector<std::vector<U16>>& blocks, U32 total) {
  // Each block: {count, index, len}.
  std::vector<U8> out;
  for (const auto& b : blocks) {
    std::vector<U8> msg(NMS_PARAM_MSG_LEN, 0);
    // Message layout: type at 0, block length at 4, total at 20, count at 24, index at 26, length
    // at 28, data from 30. With 1022 data bytes that makes 1052.
    const U32 head[2] = {NMS_KVD_SET_TS_INFO, NMS_PARAM_BLOCK_LEN};
    memcpy(msg.data(), head, sizeof head);
    memcpy(msg.data() + 20, &total, 4);
    memcpy(msg.data() + 24, &b[0], 2);
    memcpy(msg.data() + 26, &b[1], 2);
    memcpy(msg.data() + 28, &b[2], 2);
    // Data bytes hold index + 1, which tells the blocks apart after joining. The 1022 bound keeps
    // a block that claims 1023 bytes inside its message.
    for (U16 i = 0; i < b[2] && i < 1022; ++i) msg[30 + i] = static_cast<U8>(b[1] + 1);
    out.insert(out.end(), msg.begin(), msg.end());
  }
  return out;
}

TEST(NmsBlocks, JoinAndRefusals) {
  hal::set_console_capture(true);
  // 1022 + 8 = 1030, so byte 0 comes from the first block (value 1) and byte 1029 from the second
  // (value 2).
  auto good = block_run({{2, 0, 1022}, {2, 1, 8}}, 1030);
  ASSERT_EQ(NMS_ParsePayloadParameters(good.data(), static_cast<U32>(good.size())), 0u);
  ASSERT_EQ(NMS_GetPayload()->u32Len, 1030u);
  EXPECT_EQ(NMS_GetPayload()->pu8Data[0], 1);
  EXPECT_EQ(NMS_GetPayload()->pu8Data[1029], 2);
  NMS_DestroyPayload();

  struct Case {
    const char* what;
    std::vector<U8> run;
    U32 result;
  } cases[] = {
      {"second block with index 2", block_run({{2, 0, 10}, {2, 2, 10}}, 20), ERROR_NMG_RECV},
      {"first block not index 0", block_run({{1, 1, 10}}, 10), ERROR_NMG_RECV},
      {"block over 1022 bytes", block_run({{2, 0, 1023}, {2, 1, 1}}, 1024), ERROR_NMG_PARAM},
      {"blocks beyond the total", block_run({{2, 0, 1022}, {2, 1, 10}}, 1030), ERROR_NMG_PARAM},
      {"more blocks announced than given", block_run({{3, 0, 10}, {3, 1, 10}}, 30), ERROR_NMG_PARAM},
      {"too many blocks", block_run({{65535, 0, 10}}, 10), ERROR_NMG_PARAM},
      {"shorter than one message", std::vector<U8>(1051, 0), ERROR_NMG_PARAM},
  };
  // A wrong index gives ERROR_NMG_RECV, a wrong size or count ERROR_NMG_PARAM. Bytes already
  // gathered from a valid first block must be dropped too, hence the check for an empty payload.
  for (const auto& c : cases) {
    EXPECT_EQ(NMS_ParsePayloadParameters(c.run.data(), static_cast<U32>(c.run.size())), c.result) << c.what;
    EXPECT_EQ(NMS_GetPayload()->pu8Data, nullptr) << c.what;
    EXPECT_EQ(NMS_GetPayload()->u32Len, 0u) << c.what;
  }
}

TEST(NmsBlocks, LongDataGoesOutInBlocks) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  NMSConn conn;
  NMS_ResetConnection(&conn);
  conn.nSocket = sv[0];
  // 2045 = 1022 + 1022 + 1, so the last block carries a single byte.
  std::vector<U8> data(2045);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<U8>(i * 7);
  const COMM_HEAD_t head{0x96380012u, NMS_PARAM_BLOCK_LEN, 3, 0, 0, 0, 0, 0};
  ASSERT_EQ(NMS_TXD(&conn, &head, data.data(), static_cast<U32>(data.size())), 0u);
  // One byte more than expected, so surplus output would show in n. MSG_DONTWAIT ends the loop
  // once the socket is empty instead of blocking.
  std::vector<U8> got(3 * NMS_PARAM_MSG_LEN + 1);
  size_t n = 0;
  while (n < got.size()) {
    const ssize_t r = recv(sv[1], got.data() + n, got.size() - n, MSG_DONTWAIT);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  ASSERT_EQ(n, 3u * NMS_PARAM_MSG_LEN);
  const U16 lens[3] = {1022, 1022, 1};
  for (U16 i = 0; i < 3; ++i) {
    const U8* m = got.data() + i * NMS_PARAM_MSG_LEN;
    U32 type, total;
    U16 cnt, idx, len;
    memcpy(&type, m, 4);
    memcpy(&total, m + 20, 4);
    memcpy(&cnt, m + 24, 2);
    memcpy(&idx, m + 26, 2);
    memcpy(&len, m + 28, 2);
    EXPECT_EQ(type, 0x96380012u);
    EXPECT_EQ(total, 2045u);
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(idx, i);
    EXPECT_EQ(len, lens[i]);
    EXPECT_EQ(memcmp(m + 30, data.data() + i * 1022, len), 0);
  }
  close(sv[0]);
  close(sv[1]);
  // The clock is a local object, so the global pointer to it is taken back before it goes out of
  // scope.
  hal::set_clock(nullptr);
}

}  // namespace
