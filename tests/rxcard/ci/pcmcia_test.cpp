// CI platform driver and PCMCIA layer: the CIS parser on hand-made tuples and on the CIS of
// the simulated CAM (an independent builder), the length-field decoder, and the register
// sequences of the byte accesses on virtual time.
#include "CI/pcmcia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CI/ci_session.h"
#include "Common/err.h"
#include "Driver/FPGA/reg.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "cam/cam.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/regwin.h"
#include "hal/sinks.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rx = zt_sim::rxfpga;

// A CIS image of 336 bytes: the tuples given, then END and 0xFF padding.
Bytes Cis(Bytes tuples) {
  // Input longer than MAX_CIS_SIZE is cut by the resize, END included, so the tuples passed in
  // must leave room for it.
  tuples.push_back(0xFF);
  tuples.resize(MAX_CIS_SIZE, 0xFF);
  return tuples;
}

// The terminating NUL is kept, because the strings of a 0x15 tuple are told apart by it: "i1"
// becomes three bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length byte counts the body alone and is narrowed to 8 bits, so a body over 255 bytes would
// give a wrong step to the next tuple. The longest body in use is the 40 bytes of the first 0x1B
// entry below.
Bytes Tuple(uint8_t code, const Bytes& body) {
  Bytes t{code, static_cast<uint8_t>(body.size())};
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// Sub-tuples to be placed inside a 0x1B entry. Their length bytes include the NUL: 8 + 1 = 9 for
// DVB_HOST, 13 + 1 = 14 for DVB_CI_MODULE.
const Bytes kHostTag = Cat({{0xC0, 0x09}, Text("DVB_HOST")});
const Bytes kModuleTag = Cat({{0xC1, 0x0E}, Text("DVB_CI_MODULE")});

int Parse(const Bytes& cis, PCMCIA_INFO* info) {
  return PCMCIA_ParseAttribMem(cis.data(), static_cast<DWORD>(cis.size()), info);
}

TEST(CisParser, ScreensEmptySockets) {
  struct Case {
    Bytes head;
    int result;
  } cases[] = {
      {Bytes(MAX_CIS_SIZE, 0xFF), PCMCIA_FAILURE},
      {Bytes(MAX_CIS_SIZE, 0x00), PCMCIA_FAILURE},
      {{0xFF, 0xFF, 0xFF, 0x00}, PCMCIA_SUCCESS},  // an END tuple first: nothing filled in
  };
  for (const Case& c : cases) {
    Bytes cis = c.head;
    // Pads just the third head, since the first two are already full size. That image is 0xFF
    // three times and then zeros, so neither a leading 0xFF nor a zero remainder may by itself
    // count as an empty socket.
    cis.resize(MAX_CIS_SIZE, 0x00);
    PCMCIA_INFO info;
    // Garbage put in beforehand shows that the parser clears the flags and the count itself, even
    // when it stops at the first tuple.
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(Parse(cis, &info), c.result);
    if (c.result == PCMCIA_SUCCESS) {
      EXPECT_EQ(info.dwValidFlags, 0u);
      EXPECT_EQ(info.bNumConfigs, 0);
    }
  }
}

TEST(CisParser, ReadsTheTuplesItKnows) {
  const Bytes cis = Cis(Cat({
      Tuple(0x1D, {0x00, 0xDB, 0x08, 0xFF}),
      Tuple(0x15,
            Cat({{0x05, 0x00}, Text("ABCDEFGHIJKLMNOPQRSTUVWXY"), Text("Prod"), Text("i1"), Text("i2")})),
      Tuple(0x20, {0x12, 0x34, 0x56, 0x78}),
      Tuple(0x21, {0x0A, 0x02}),
      Tuple(0x1A, {0x01, 0x0F, 0x00, 0x02, 0x03}),
      Tuple(0x1B, Cat({{0xCF, 0x04, 0x19, 0x08, 0x65, 0xA2, 0x61, 0x00, 0x02, 0x03, 0x30, 0xFF, 0xFF},
                       kHostTag,
                       kModuleTag})),
      Tuple(0x1B, Cat({{0x01, 0x00}, kHostTag})),
      Tuple(0x1B, Cat({{0x02, 0x00}, kModuleTag})),
      Tuple(0x40, {0x01, 0x02}),
  }));
  PCMCIA_INFO info{};
  ASSERT_EQ(Parse(cis, &info), PCMCIA_SUCCESS);
  // Exact equality: stepping over 0x1D and 0x40 and reading 0x1A and 0x1B must add no flag.
  EXPECT_EQ(info.dwValidFlags, PCMCIAINFO_MANID_VALID | PCMCIAINFO_VERS1_VALID | PCMCIAINFO_FUNCID_VALID);
  // The revision and the ids take their first byte as the high one (05 00 gives 0x0500, 12 34
  // gives 0x1234), while the configuration base and the I/O start are low byte first (00 02 gives
  // 0x200).
  EXPECT_EQ(info.wPCMCIAStdRev, 0x0500);
  EXPECT_STREQ(info.pszManufacturerName, "ABCDEFGHIJKLMNOPQRS");  // 25 characters keep 19
  EXPECT_STREQ(info.pszProductName, "Prod");
  EXPECT_STREQ(info.pszProductInfo1, "i1");
  EXPECT_STREQ(info.pszProductInfo2, "i2");
  EXPECT_EQ(info.wManufacturerId, 0x1234);
  EXPECT_EQ(info.wCardID, 0x5678);
  EXPECT_EQ(info.FuncType, 0x0A);
  EXPECT_EQ(info.bFuncIDSysInfo, 0x02);
  EXPECT_EQ(info.ConfigOffset, 0x200u);
  ASSERT_EQ(info.bNumConfigs, 3);
  // How the first entry's bytes divide: 0xCF holds index 0x0F in its low six bits and, in its top
  // bit, the promise of interface byte 0x04. Feature byte 0x19 = 0x01 + 0x08 + 0x10 announces
  // power (08 65), I/O space (A2 61 00 02 03) and IRQ (30 FF FF), in that order, and the tags
  // follow. A field stepped over wrongly would shift everything behind it.
  const PCMCIA_CONFIG& e = info.Config[0];
  EXPECT_EQ(e.bConfigIndex, 0x0F);
  EXPECT_EQ(e.dwEAAddr, 0x0200u);  // one range: 2-byte start, 1-byte length
  EXPECT_EQ(e.dwEALen, 0x03u);
  EXPECT_EQ(e.bIRQDesc1, 0x30);
  EXPECT_EQ(e.wIRQData, 0x30FF);
  // Bit 0 stands for the host tag and bit 1 for the module tag, so 3 means both; the next two
  // entries carry one each.
  EXPECT_EQ(e.fCITagsPresent, 3);
  EXPECT_EQ(info.Config[1].fCITagsPresent, 1);
  EXPECT_EQ(info.Config[2].fCITagsPresent, 2);
}

// The first byte of a 0x1A tuple gives the size of the base less one: 0x00 takes F0 alone, 0x01
// takes 00 02 as 0x200. The three-byte form, 0x02, is expected to leave the offset at 0. Names
// that a tuple does not supply come out as empty strings.
TEST(CisParser, NamesAndConfigBaseVariants) {
  struct Case {
    Bytes tuple;
    const char* manufacturer;
    const char* product;
    DWORD config;
  } cases[] = {
      {Tuple(0x15, Cat({{0x05, 0x00}, Text("OnlyMaker")})), "OnlyMaker", "", 0},
      {Tuple(0x15, {0x05, 0x00, 'N', 'o', 'N', 'u', 'l'}), "NoNul", "", 0},  // string cut by the tuple's end
      {Tuple(0x1A, {0x00, 0x0F, 0xF0, 0x03}), "", "", 0xF0},
      {Tuple(0x1A, {0x01, 0x0F, 0x00, 0x02, 0x03}), "", "", 0x200},
      {Tuple(0x1A, {0x02, 0x0F, 0x00, 0x02, 0x00}), "", "", 0},
      {Tuple(0x1A, {0x01, 0x0F, 0x00}), "", "", 0},  // base bytes beyond the tuple are not read
  };
  for (const Case& c : cases) {
    PCMCIA_INFO info{};
    ASSERT_EQ(Parse(Cis(c.tuple), &info), PCMCIA_SUCCESS);
    EXPECT_STREQ(info.pszManufacturerName, c.manufacturer);
    EXPECT_STREQ(info.pszProductName, c.product);
    EXPECT_STREQ(info.pszProductInfo2, "");
    EXPECT_EQ(info.ConfigOffset, c.config);
  }
}

// Entries whose fields run past their tuple are dropped; the bytes behind the tuple (here a
// MANFID) are never taken for the entry's fields.
TEST(CisParser, BoundsEntriesByTheirTuple) {
  const Bytes behind = Tuple(0x20, {0xC0, 0x09, 0x44, 0x56});
  const Bytes entries[] = {
      {0x1B, 0x01, 0x8F},                    // interface byte promised, nothing follows
      {0x1B, 0x02, 0x0F, 0x08},              // I/O space promised
      {0x1B, 0x04, 0x0F, 0x08, 0x80, 0x61},  // an I/O range of 3 bytes missing
      {0x1B, 0x03, 0x0F, 0x10, 0x10},        // IRQ mask missing
      {0x1B, 0x03, 0x0F, 0x01, 0x01},        // power parameter missing
  };
  // In the third entry 0x61 promises a 2-byte start and a 1-byte length, but the tuple ends there.
  // The next bytes in the image are 20 04 C0 of the following tuple, so an unbounded read would
  // yield a believable start of 0x0420 and length of 0xC0.
  for (const Bytes& entry : entries) {
    PCMCIA_INFO info{};
    ASSERT_EQ(Parse(Cis(Cat({entry, behind})), &info), PCMCIA_SUCCESS);
    EXPECT_EQ(info.bNumConfigs, 0) << int(entry[1]);
    // Shows that a dropped entry does not end the parse: it goes on at the next tuple, found by
    // the entry's length byte.
    EXPECT_EQ(info.wManufacturerId, 0xC009);
  }
  // A sub-tuple whose length runs past the entry is not compared with bytes behind it.
  PCMCIA_INFO info{};
  // The tag announces 9 bytes and the entry holds 3. Unlike a missing feature field, this does not
  // cost the entry its place: it is still counted, with no tag bit set.
  const Bytes cut = Tuple(0x1B, {0x0F, 0x00, 0xC0, 0x09, 'D', 'V', 'B'});
  ASSERT_EQ(Parse(Cis(Cat({cut, Tuple(0x10, Cat({Text("_HOST")}))})), &info), PCMCIA_SUCCESS);
  ASSERT_EQ(info.bNumConfigs, 1);
  EXPECT_EQ(info.Config[0].fCITagsPresent, 0);
}

TEST(CisParser, KeepsTenEntriesAndFailsTuplesPastTheEnd) {
  Bytes many;
  // Twelve entries of 4 bytes take 48 bytes, so they fit the image and the limit reached is that
  // of the Config array.
  for (int i = 0; i < 12; ++i) {
    const Bytes e = Tuple(0x1B, {static_cast<uint8_t>(i), 0x00});
    many.insert(many.end(), e.begin(), e.end());
  }
  PCMCIA_INFO info{};
  // The capture is shared console state: it is emptied just before the parse and copied out before
  // it is switched off, so that the lines counted below come from this parse.
  hal::set_console_capture(true);
  hal::clear_console_capture();
  ASSERT_EQ(Parse(Cis(many), &info), PCMCIA_SUCCESS);
  const std::string log = hal::console_capture();
  hal::set_console_capture(false);
  ASSERT_EQ(info.bNumConfigs, MAX_PCMCIA_CONFIGS);
  size_t skipped = 0;
  for (size_t at = log.find("entry skipped"); at != std::string::npos; at = log.find("entry skipped", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, 2u);
  // The first entries are kept in order and the surplus ones dropped: slot 9 holds index 9, not
  // 11.
  EXPECT_EQ(info.Config[9].bConfigIndex, 9);

  // The walk by length bytes: 0 + 2 + 2 = 4, then 4 + 2 + 254 = 260, then single zero bytes up to
  // 300, where the last tuple would end at 300 + 2 + 64 = 366. The failure therefore comes late,
  // after valid tuples.
  Bytes past(MAX_CIS_SIZE, 0x00);
  past[0] = 0x1D;
  past[1] = 0x02;
  past[4] = 0x40;  // VERS_2 to 260, NULL tuples to 300, then a VERS_1 running past 336
  past[5] = 0xFE;
  past[300] = 0x15;
  past[301] = 0x40;
  EXPECT_EQ(Parse(past, &info), PCMCIA_FAILURE);
  const Bytes tail{0x15, 0x01, 0x05};  // parser given only three bytes
  // The size passed is 2, so the one body byte that the length byte promises lies beyond the limit
  // although the array holds it.
  EXPECT_EQ(PCMCIA_ParseAttribMem(tail.data(), 2, &info), PCMCIA_FAILURE);
}

TEST(CisParser, ReadsTheSimulatedCamsCis) {
  struct Case {
    bool host, module;
    BYTE tags;
  } cases[] = {{true, true, 3}, {true, false, 1}, {false, true, 2}};
  for (const Case& c : cases) {
    zt_sim::cam::CamConfig cfg;
    cfg.manufacturer = "NEOTION";
    cfg.cor_address = 0x3FE;
    cfg.config_index = 0x21;
    cfg.tag_host = c.host;
    cfg.tag_module = c.module;
    Bytes cis = zt_sim::cam::BuildCis(cfg);
    cis.resize(MAX_CIS_SIZE, 0xFF);
    PCMCIA_INFO info{};
    ASSERT_EQ(Parse(cis, &info), PCMCIA_SUCCESS);
    EXPECT_STREQ(info.pszManufacturerName, "NEOTION");
    EXPECT_EQ(info.ConfigOffset, 0x3FEu);
    ASSERT_EQ(info.bNumConfigs, 1);
    EXPECT_EQ(info.Config[0].bConfigIndex, 0x21);
    EXPECT_EQ(info.Config[0].fCITagsPresent, c.tags);
  }
  zt_sim::cam::CamConfig garbled;
  garbled.cis = zt_sim::cam::CisKind::kGarbled;
  Bytes cis = zt_sim::cam::BuildCis(garbled);
  PCMCIA_INFO info{};
  Parse(cis, &info);  // whatever it makes of it, no entry qualifies
  // The result of the parse is ignored, so the zeroed info matters: if the parser gives up before
  // writing a count, the loop finds 0 entries. One tag on an entry is tolerated, both are not.
  for (int i = 0; i < info.bNumConfigs; ++i) EXPECT_NE(info.Config[i].fCITagsPresent, 3);
}

// In the table, size is the number of bytes the field takes and length the value decoded: 82 01 02
// takes 3 bytes and gives 0x0102, high byte first. A single byte reaches 0x7F; 0x80 needs the form
// 81 80.
TEST(LengthField, DecodesAndRejects) {
  struct Case {
    Bytes in;
    DWORD avail;
    WORD size, length;
  } cases[] = {
      {{0x05}, 1, 1, 5},
      {{0x7F}, 1, 1, 0x7F},
      {{0x81, 0x80}, 2, 2, 0x80},
      {{0x82, 0x01, 0x02}, 3, 3, 0x0102},
      {{0x80, 0x01, 0x02}, 3, 0, 0},  // invalid forms take no bytes
      {{0x83, 0x01, 0x02, 0x03}, 4, 0, 0},
      {{0xFF, 0x01, 0x02}, 3, 0, 0},
      {{0x82, 0x01}, 2, 0, 0},  // field cut by the end of the data
      {{0x81}, 1, 0, 0},
      {{}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A value no case expects, so a rejected field must actively set the length to 0.
    WORD len = 0xEEEE;
    EXPECT_EQ(CI_DecodeLengthFieldBounded(c.in.data(), c.avail, &len), c.size);
    EXPECT_EQ(len, c.length);
    // This decoder is not told how much data there is, so it is run just where the vector holds
    // the three bytes that the longest accepted form needs.
    if (c.in.size() >= 3) {
      EXPECT_EQ(CI_DecodeLengthField(c.in.data(), &len), c.size);
      EXPECT_EQ(len, c.length);
    }
  }
}

// ---- register sequences ----

struct Access {
  bool write;
  uint32_t reg, value;
  uint64_t at_us;  // from the start of the operation
  bool operator==(const Access& o) const {
    return write == o.write && reg == o.reg && value == o.value && at_us == o.at_us;
  }
};

// Lets gtest print a mismatch readably. std::hex stays in force on the stream, hence the switch
// back to decimal before the time.
std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << (a.write ? "W " : "R ") << std::hex << a.reg << "=" << a.value << std::dec << " @" << a.at_us;
}

// Runs the driver on a virtual clock of its own for each test. The simulated FPGA and the driver's
// interrupt state outlive a test, so SetUp brings both back to a known start, and TearDown
// detaches the clock before the fixture destroys it.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    ZTCI_ResetINTState();
  }
  void TearDown() override { hal::set_clock(nullptr); }
  // Turns the register trace into times relative to start. The subtraction is unsigned, so the
  // trace must be cleared at the moment start is taken: an older access would wrap to a huge time.
  std::vector<Access> Since(uint64_t start) {
    std::vector<Access> out;
    for (const hal::RegAccess& a : hal::sim_fpga().trace())
      out.push_back({a.write, a.reg, a.value, a.time_us - start});
    return out;
  }
  hal::VirtualClock clock_;
};

// A module that answers reads from a table and keeps the writes.
class Probe : public rx::CiDevice {
 public:
  uint8_t read(uint32_t cmd, uint32_t addr) override {
    reads.push_back({cmd, addr});
    // Depends on both address and command, so the byte returned tells which cycle produced it.
    return static_cast<uint8_t>(addr * 3 + cmd);
  }
  void write(uint32_t cmd, uint32_t addr, uint8_t data) override { writes.push_back({cmd, addr, data}); }
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> writes;
};

// Slot 1 appears as mask 2 in the detect and select registers. The read pauses 1000 us after the
// detect check and the write 500 us, which puts their selects at 1005 and 505. A read sets the
// command before the address; a write sets address and data first and the command last before its
// strobe. Both end by clearing command, strobe and select in that order.
TEST_F(Driver, IoReadAndWriteCycles) {
  Probe probe;
  rx::rx_fpga().plug(1, &probe);
  // Without the slot's detect bit the access would be refused before any bus cycle.
  rx::rx_fpga().set_card_detect(0x2);
  hal::sim_fpga().clear_trace();
  uint64_t t0 = clock_.now_us();
  U8 byte = 0;
  ASSERT_EQ(ZTCI_SYSIORead(1, 2, &byte), 0u);
  EXPECT_EQ(byte, 2 * 3 + IO_READ);
  const std::vector<Access> read = {
      {false, CI_CDD, 2, 0},    {true, CI_SEL, 2, 1005},  {true, CI_CMD, IO_READ, 1010},
      {true, CI_ADDR, 2, 1015}, {true, CI_RDEN, 1, 1020}, {false, CI_RDBK, 10, 1030},
      {true, CI_CMD, 0, 1035},  {true, CI_RDEN, 0, 1040}, {true, CI_SEL, 0, 1045},
  };
  EXPECT_EQ(Since(t0), read);

  hal::sim_fpga().clear_trace();
  t0 = clock_.now_us();
  ASSERT_EQ(ZTCI_SYSIOWrite(1, 1, 0x5A), 0u);
  const std::vector<Access> write = {
      {false, CI_CDD, 2, 0},      {true, CI_SEL, 2, 505},        {true, CI_ADDR, 1, 510},
      {true, CI_DATA, 0x5A, 515}, {true, CI_CMD, IO_WRITE, 520}, {true, CI_WREN, 1, 525},
      {true, CI_CMD, 0, 535},     {true, CI_WREN, 0, 540},       {true, CI_SEL, 0, 545},
  };
  EXPECT_EQ(Since(t0), write);
  EXPECT_EQ(probe.writes, (std::vector<std::tuple<uint32_t, uint32_t, uint8_t>>{{IO_WRITE, 1, 0x5A}}));
}

TEST_F(Driver, CisReadTakesEvenAddressesTwoMillisecondsApart) {
  Probe probe;
  rx::rx_fpga().plug(0, &probe);
  rx::rx_fpga().set_card_detect(0x1);
  hal::sim_fpga().clear_trace();
  const uint64_t t0 = clock_.now_us();
  BYTE cis[MAX_CIS_SIZE];
  PCMCIA_ReadAttribMem(0, cis);
  ASSERT_EQ(probe.reads.size(), MAX_CIS_SIZE);
  for (U32 i = 0; i < MAX_CIS_SIZE; ++i) {
    EXPECT_EQ(probe.reads[i], (std::pair<uint32_t, uint32_t>{MEM_READ, 2 * i}));
    // The cast matters from the middle of the range on: at i = 50 the address part is 300, which
    // keeps 44 in a byte.
    EXPECT_EQ(cis[i], static_cast<BYTE>(2 * i * 3 + MEM_READ));
  }
  const std::vector<Access> trace = Since(t0);
  ASSERT_EQ(trace.size(), 9 * MAX_CIS_SIZE);
  // Byte i: 2 ms, then 2 ms before each byte; each register access takes 5 us, the strobe
  // 5 us more; no I/O pause before an attribute cycle.
  for (U32 i = 0; i < MAX_CIS_SIZE; ++i) {
    // One cycle lasts 50 us, its last access starting at 45 and taking 5, so successive bytes
    // start 2000 + 50 = 2050 us apart: byte 0 at 4000, byte 1 at 6050.
    const uint64_t at = 2000 + i * 2050 + 2000;
    const std::vector<Access> expect = {
        {false, CI_CDD, 1, at},          {true, CI_SEL, 1, at + 5},   {true, CI_CMD, MEM_READ, at + 10},
        {true, CI_ADDR, 2 * i, at + 15}, {true, CI_RDEN, 1, at + 20}, {false, CI_RDBK, cis[i], at + 30},
        {true, CI_CMD, 0, at + 35},      {true, CI_RDEN, 0, at + 40}, {true, CI_SEL, 0, at + 45},
    };
    // Stops at the first byte that differs, since an extra or lost access would shift every later
    // group of nine as well.
    ASSERT_EQ(std::vector<Access>(trace.begin() + 9 * i, trace.begin() + 9 * (i + 1)), expect) << i;
  }
  EXPECT_EQ(clock_.now_us() - t0, 2000u + MAX_CIS_SIZE * 2050u);
}

TEST_F(Driver, RefusesBadSlotsAndRemovedCards) {
  Probe probe;
  // The module is plugged but its detect bit is left unset, so a cycle that slipped past the
  // checks would show up in the probe's lists.
  rx::rx_fpga().plug(0, &probe);
  U8 byte = 0x11;
  EXPECT_EQ(ZTCI_SYSIORead(2, 0, &byte), static_cast<U32>(ZT_ERR_PARAMS));
  EXPECT_EQ(ZTCI_SYSIOWrite(2, 0, 0), static_cast<U32>(ZT_ERR_PARAMS));
  EXPECT_EQ(ZTCI_SYSMEMWrite(5, 0, 0), static_cast<U32>(ZT_ERR_PARAMS));
  // The memory read returns the byte itself, so a refusal can be told only as 0xFF, which a module
  // may also deliver as data.
  EXPECT_EQ(ZTCI_SYSMEMRead(2, 0), 0xFF);
  EXPECT_EQ(ZTCI_SYSPowerOnModule(2), static_cast<U32>(ZTCI_ERROR_PARAMS));
  EXPECT_EQ(ZTCI_SYSPowerOffModule(2), static_cast<U32>(ZTCI_ERROR_PARAMS));
  EXPECT_EQ(ZTCI_SYSResetModule(2), static_cast<U32>(ZTCI_ERROR_PARAMS));
  EXPECT_EQ(ZTCI_SYSIsModuleStillPlugged(-1), FALSE);
  // No card detected: nothing reaches the bus.
  EXPECT_EQ(ZTCI_SYSIORead(0, 0, &byte), static_cast<U32>(ERROR_CI_CAM_REMOVED));
  EXPECT_EQ(ZTCI_SYSIOWrite(0, 0, 1), static_cast<U32>(ERROR_CI_CAM_REMOVED));
  EXPECT_EQ(ZTCI_SYSMEMWrite(0, 0, 1), static_cast<U32>(ERROR_CI_CAM_REMOVED));
  EXPECT_EQ(ZTCI_SYSMEMRead(0, 0), 0xFF);
  CIMAX_PCMCIA_HANDLESTRUCT_t h{};
  EXPECT_EQ(PCMCIA_ReadIOMem(&h, 0), 0xFF);
  EXPECT_EQ(PCMCIA_ReadIOMem(nullptr, 0), 0xFF);
  EXPECT_EQ(PCMCIA_WriteIOMem(nullptr, 0, 0), -1);
  // A null handle counts as still plugged, so this call cannot serve as a check for a valid
  // handle.
  EXPECT_EQ(PCMCIA_IsModuleStillPlugged(nullptr), TRUE);
  EXPECT_EQ(PCMCIA_ReadAttribMem_8BYTES(&h, &byte), -1);
  EXPECT_TRUE(probe.reads.empty());
  EXPECT_TRUE(probe.writes.empty());
}

TEST_F(Driver, PowerResetAndCardDetectCapture) {
  EXPECT_EQ(ZTCI_SYSPowerOnModule(1), 0u);
  // Power is one bit per slot: slot 1 gives 1 << 1 = 2.
  EXPECT_EQ(rx::rx_fpga().ci_power(), 2u);
  EXPECT_EQ(ZTCI_SYSPowerOffModule(1), 0u);
  EXPECT_EQ(rx::rx_fpga().ci_power(), 0u);
  hal::sim_fpga().clear_trace();
  EXPECT_EQ(ZTCI_SYSResetModule(0), 0u);
  std::vector<uint32_t> rst;
  // Keeps the reset register's writes alone, so the test fixes their order, assert then release,
  // and leaves timing and other accesses open.
  for (const hal::RegAccess& a : hal::sim_fpga().trace())
    if (a.write && a.reg == CI_RST) rst.push_back(a.value);
  EXPECT_EQ(rst, (std::vector<uint32_t>{1, 0}));

  EXPECT_EQ(ZTCI_GetINTEvent(), 0u);
  rx::rx_fpga().set_card_detect(0x2);
  EXPECT_EQ(ZTCI_GetINTEvent(), 1u);
  EXPECT_EQ(ZTCI_GetINTEvent(), 1u);  // unchanged register: the capture stays until cleared
  ZTCI_ClearINTEvent();
  // Clearing drops the event but not the remembered register value; otherwise the card still
  // present would be reported again.
  EXPECT_EQ(ZTCI_GetINTEvent(), 0u);
  EXPECT_EQ(ZTCI_SYSGetCAMRegister(), 2u);
  EXPECT_EQ(ZTCI_SYSIsModuleStillPlugged(1), TRUE);
  EXPECT_EQ(ZTCI_SYSIsModuleStillPlugged(0), FALSE);
  rx::rx_fpga().set_card_detect(0x0);
  // Removal is a change like insertion and raises the same event.
  EXPECT_EQ(ZTCI_GetINTEvent(), 1u);
}

}  // namespace
