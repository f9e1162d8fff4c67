// CI host upper half: CA_PMT bytes against EN 50221's ca_pmt syntax worked out by hand, the
// session resources, the MMI, the host control's slot state machine and the CI clock, with
// the simulated CAM on the receiver FPGA model, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CI/ci_host.h"
#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "cam/cam.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rx = zt_sim::rxfpga;
namespace simcam = zt_sim::cam;

// One CA_PMT as the recorder saw it. The bytes are copied out of the sender's buffer, so an entry
// stays valid after that buffer is reused for the next programme.
struct SentPmt {
  int slot;
  Bytes apdu;   // as handed to CA support (marker stripped)
  bool marker;  // the four marker bytes followed it
  uint64_t at_us;
};
// The CI hooks are plain function pointers without a context argument, so the recorders reach the
// running fixture's vectors through these globals. They are null outside a test, and the recorders
// do not check for that.
std::vector<SentPmt>* g_pmts = nullptr;
std::vector<Bytes>* g_msgs = nullptr;

// Stands in for the SendPMT hook. The slot number is the distance of the handle from the start of
// CiSlot, so the handle has to be an element of that array. The marker lies behind the n counted
// bytes and is looked at only when all four bytes still fit in MAX_LEN_CA_PMT, otherwise the
// compare would read past the limit.
void RecordPmt(CI_HANDLE hCI, const BYTE* p, WORD n) {
  const BYTE g[4] = {0x47, 0x47, 0x47, 0x47};
  const bool marker = n + 4u <= MAX_LEN_CA_PMT && std::memcmp(p + n, g, 4) == 0;
  g_pmts->push_back({static_cast<int>(hCI - CiSlot), Bytes(p, p + n), marker, 0});
}
void RecordMsg(BYTE, BYTE* p, DWORD n) { g_msgs->emplace_back(p, p + n); }

// Turns digit pairs into bytes, with spaces allowed between pairs but not inside one. A single
// digit left at the end is ignored, and std::stoi throws on a pair that does not start with a hex
// digit.
Bytes Hex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// Writes the shortest ASN.1 style length: 127 gives 7F, 128 gives 81 80, 1014 gives 82 03 F6. The
// two-byte form holds at most 65535; larger sizes would lose their upper bits.
void PutLen(Bytes& b, size_t n) {
  if (n < 0x80) {
    b.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    b.push_back(0x81);
    b.push_back(static_cast<uint8_t>(n));
  } else {
    b.push_back(0x82);
    b.push_back(static_cast<uint8_t>(n >> 8));
    b.push_back(static_cast<uint8_t>(n));
  }
}
Bytes Apdu(uint32_t tag, const Bytes& body) {
  Bytes a{static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
  PutLen(a, body.size());
  a.insert(a.end(), body.begin(), body.end());
  return a;
}
// A CA descriptor of a system with dl bytes of body (id + PID + private bytes).
Bytes CaDesc(uint16_t id, size_t dl) {
  // The six bytes written here already amount to a body of 4, so dl must be at least 4, and at
  // most 255 to fit its length byte. Filler bytes carry their own offset, starting with 6 at
  // offset 6.
  Bytes d{0x09, static_cast<uint8_t>(dl), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xE1, 0x00};
  while (d.size() < dl + 2) d.push_back(static_cast<uint8_t>(d.size()));
  return d;
}

// An elementary stream for the database; info is its raw descriptor loop, tags and lengths
// included, so a test can store a malformed one.
struct Es {
  U8 type;
  U16 pid;
  Bytes info;
};
struct Prog {
  U16 sid;
  Bytes info;
  std::vector<Es> es;
};

// CAM output stream of one slot in the TS database (records from index base on).
void BuildCamOutput(U8 cam, const std::vector<Prog>& progs, U16 progBase = 0, U16 pidBase = 0) {
  // The records are linked by index, not by pointer: stream to first programme, programme to next
  // programme and to its first PID, PID to next PID, with 0xFFFF ending each chain. Two programmes
  // with two and one streams give programmes 0, 1 and PID chains 0, 1 and 2.
  TSInfo* db = TSP_GetTSParamHandle();
  Output_TSStream& ts = db->pOutputTS[cam];
  std::memset(&ts, 0, sizeof(ts));
  ts.u8ValidFlag = 1;
  ts.u16ChannelID = cam;
  ts.u16ProgramNum = static_cast<U16>(progs.size());
  ts.u16ProgramIndex = progs.empty() ? 0xFFFF : progBase;
  // pidi runs on across programmes and is not reset per programme, so each one gets its own
  // consecutive block of PID records and no two chains share an entry.
  U16 pi = progBase, pidi = pidBase;
  for (size_t k = 0; k < progs.size(); ++k, ++pi) {
    Output_TSProgram& p = db->pOutputProgram[pi];
    std::memset(&p, 0, sizeof(p));
    p.u8ValidFlag = 1;
    p.u16ServiceID = progs[k].sid;
    p.u8PMTVersionNumber = 1;
    p.u16ProgramInfoLength = static_cast<U16>(progs[k].info.size());
    if (!progs[k].info.empty()) std::memcpy(p.aru8ProgramInfo, progs[k].info.data(), progs[k].info.size());
    p.u16ESNumber = static_cast<U16>(progs[k].es.size());
    p.u16PIDIndex = progs[k].es.empty() ? 0xFFFF : pidi;
    p.u16NextProgramIndex = k + 1 < progs.size() ? static_cast<U16>(pi + 1) : 0xFFFF;
    for (size_t e = 0; e < progs[k].es.size(); ++e, ++pidi) {
      Output_TSPID& d = db->pOutputPID[pidi];
      std::memset(&d, 0, sizeof(d));
      d.u8ValidFlag = 1;
      d.u8StreamType = progs[k].es[e].type;
      d.u16PID = progs[k].es[e].pid;
      d.u16ESInfoLength = static_cast<U16>(progs[k].es[e].info.size());
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!progs[k].es[e].info.empty())
        std::memcpy(d.aru8ESInfo, progs[k].es[e].info.data(), progs[k].es[e].info.size());
      d.u32NextPIDIndex = e + 1 < progs[k].es.size() ? pidi + 1u : 0xFFFFu;
    }
  }
}

// Starts from 0, so a read that stores nothing shows up as 0; the status of the read is not looked
// at.
U32 Reg(U32 n) {
  U32 v = 0;
  FPGA_REG_Read(n, &v);
  return v;
}

class CiHostBase : public ::testing::Test {
 protected:
  // The recorders, the virtual clock and the powered-up FPGA model are in place before ZTCI_Setup,
  // which comes last because it works on all of them. If the database fails to initialise, the
  // assertion leaves this function before the set-up and GoogleTest skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    g_pmts = &pmts_;
    g_msgs = &msgs_;
    hal::set_clock(&clock_);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    ZTCI_ResetINTState();
    hal::set_console_capture(true);
    hal::clear_console_capture();
    TSInfoInitNum n{};
    ASSERT_EQ(TSP_InitTSInfo(TSP_GetTSParamHandle(), &n), ZT_SUCCESS);
    ZTCI_Setup();
  }
  // Undoes SetUp with the host stopped first, so that nothing of it still uses the hooks, the
  // database or the clock while they are taken away. The stop request is cleared again, otherwise
  // it would carry over into the next test. The clock has to be unhooked here because it is a
  // member and dies with the fixture.
  void TearDown() override {
    ZTCI_RequestStop();
    ZTCI_Stop();
    ZTCI_ClearStop();
    CI_SetHooks(nullptr);
    TSP_FreeTSInfo(TSP_GetTSParamHandle());
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
    g_pmts = nullptr;
    g_msgs = nullptr;
  }
  // Searches everything captured since SetUp, so a line logged by an earlier step of the same test
  // also counts.
  static bool Logged(const std::string& s) { return hal::console_capture().find(s) != std::string::npos; }

  std::vector<SentPmt> pmts_;
  std::vector<Bytes> msgs_;
  hal::VirtualClock clock_;
};

// ---------------- CA_PMT generation, no module: the APDUs go to a recorder ----------------

class CaPmt : public CiHostBase {
 protected:
  // With SendPMT hooked, each generated APDU ends in pmts_ and no open CA session is needed. Hooks
  // not named here stay null through the value initialisation.
  void SetUp() override {
    CiHostBase::SetUp();
    CI_HOOKS h{};
    h.MessageCallback = RecordMsg;
    h.SendPMT = RecordPmt;
    CI_SetHooks(&h);
    CiSlot[0].bSlotNum = 0;
    CiSlot[1].bSlotNum = 1;
  }
  // The module's ca_info, through CA support.
  void Announce(BYTE slot, const std::vector<uint16_t>& ids) {
    Bytes body;
    for (uint16_t id : ids) {
      body.push_back(static_cast<uint8_t>(id >> 8));
      body.push_back(static_cast<uint8_t>(id));
    }
    const Bytes a = Apdu(TAG_T_CA_INFO, body);
    CaSupport_Data(&CiSlot[slot], 3, a.data(), static_cast<DWORD>(a.size()));
  }
  // Rebuilds slot 0's output stream with p as its sole programme and returns the APDU recorded
  // last. An empty result means that nothing was sent; ret then tells why.
  Bytes Generate(const Prog& p, U8 mode = CA_PMT_LIST_MANAGEMENT_ONLY, int* ret = nullptr) {
    BuildCamOutput(0, {p});
    pmts_.clear();
    const int r = ZTCI_GenerateCAPMT(0, 0, TSP_GetTSParamHandle(), mode);
    if (ret != nullptr) *ret = r;
    return pmts_.empty() ? Bytes{} : pmts_.back().apdu;
  }
};

const Prog kOneProg{0x0101, Hex("09 04 0B 00 E1 00"), {{0x02, 0x100, {}}}};

TEST_F(CaPmt, OneProgrammeWithAnAnnouncedCaSystem) {
  Announce(0, {0x0B00});
  // Length 0x12 is 18: list management 1, programme number 2, version byte 1, info length 2, then
  // 7 bytes of programme info and 5 for the stream. The 7 are the cmd id 01 plus the 6 descriptor
  // bytes, and the PID 0x100 appears as E1 00 with its reserved bits set.
  EXPECT_EQ(Generate(kOneProg), Hex("9F 80 32 12 03 01 01 01 F0 07 01 09 04 0B 00 E1 00 02 E1 00 F0 00"));
  ASSERT_EQ(pmts_.size(), 1u);
  EXPECT_TRUE(pmts_[0].marker);
}

TEST_F(CaPmt, CaSystemNotAnnouncedCarriesNoDescriptorAndNoCmdId) {
  Announce(0, {0x0500});
  // Without a matching descriptor the info length is 0 and the cmd id goes too, so the body
  // shrinks by 7 from 18 to 11 (0x0B).
  EXPECT_EQ(Generate(kOneProg), Hex("9F 80 32 0B 03 01 01 01 F0 00 02 E1 00 F0 00"));
  // The ES's own descriptor of an unknown system is dropped with its log line.
  Prog p = kOneProg;
  p.es[0].info = Hex("09 04 0B 00 E1 01");
  EXPECT_EQ(Generate(p), Hex("9F 80 32 0B 03 01 01 01 F0 00 02 E1 00 F0 00"));
  EXPECT_TRUE(Logged("(ES CA SYSTEM ID: 0x0B00)"));
}

TEST_F(CaPmt, StreamTypesAndTheNullPidMode) {
  Announce(0, {0x0B00});
  Prog p{0x0202, {}, {{0x17, 0x200, {}}, {0x06, 0x201, Hex("09 04 0B 00 E1 02 0A 04 65 6E 67 00")}}};
  // 0x17 left out; 0x06 kept with its CA descriptor behind cmd id 1, the language one dropped.
  EXPECT_EQ(Generate(p), Hex("9F 80 32 12 03 02 02 01 F0 00 06 E2 01 F0 07 01 09 04 0B 00 E1 02"));
  // Only the PID differs from the APDU above: 0x1FF5 with the three reserved bits set is FF F5.
  // The list management byte is still 03, so this mode value is not itself sent.
  EXPECT_EQ(Generate(p, CA_PMT_LIST_MANAGEMENT_ZENTOR_DESCRAMBLE),
            Hex("9F 80 32 12 03 02 02 01 F0 00 06 FF F5 F0 07 01 09 04 0B 00 E1 02"));
}

TEST_F(CaPmt, LengthFieldFormsAndTheSizeLimit) {
  Announce(0, {0x0B00});
  // One ES (8 + dl bytes with its CA descriptor) per entry of dls; the body is 6 + those.
  struct Case {
    std::vector<size_t> dls;
    size_t body;
    Bytes head;
    bool marker;
    int ret;
  };
  // Worked sizes: one stream with dl 113 gives 6 + 121 = 127, the last one-byte length. 120 and
  // 113 give 6 + 128 + 121 = 255, expected in the 82 form, unlike PutLen's 81 FF. Six times 160
  // gives 6 + 6 * 168 = 1014, and with 3 tag and 3 length bytes 1020 in total.
  const Case cases[] = {
      {{113}, 127, Hex("9F 80 32 7F"), true, 0},
      {{114}, 128, Hex("9F 80 32 81 80"), true, 0},
      {{120, 113}, 255, Hex("9F 80 32 82 00 FF"), true, 0},
      {{160, 160, 160, 160, 160, 160}, 1014, Hex("9F 80 32 82 03 F6"), false, 0},  // 1020 bytes: no marker
      {{160, 160, 160, 160, 160, 163}, 1017, Hex("9F 80 32 82 03 F9"), false, 0},  // 1023 bytes: the largest
      {{160, 160, 160, 160, 160, 164}, 1018, {}, false, ZTCI_ERROR_OVERFLOW},      // 1024 bytes: refused
  };
  for (const Case& c : cases) {
    Prog p{0x0303, {}, {}};
    U16 pid = 0x300;
    for (size_t dl : c.dls) p.es.push_back({0x02, pid++, CaDesc(0x0B00, dl)});
    int ret = -1;
    const Bytes a = Generate(p, CA_PMT_LIST_MANAGEMENT_ONLY, &ret);
    EXPECT_EQ(ret, c.ret) << c.body;
    // A refused CA_PMT must not reach the hook at all, not even cut short.
    if (c.ret != 0) {
      EXPECT_TRUE(pmts_.empty());
      EXPECT_TRUE(Logged("Data Overflow(1024)"));
      continue;
    }
    ASSERT_EQ(pmts_.size(), 1u) << c.body;
    EXPECT_EQ(a.size(), c.head.size() + c.body) << c.body;
    EXPECT_EQ(Bytes(a.begin(), a.begin() + static_cast<long>(c.head.size())), c.head) << c.body;
    EXPECT_EQ(pmts_[0].marker, c.marker) << c.body;
  }
}

TEST_F(CaPmt, BadArgumentsAndDescriptorsCutByTheirLoop) {
  EXPECT_EQ(ZTCI_GenerateCAPMT(0, 0, nullptr, 3), ZTCI_ERROR_PARAMS);
  EXPECT_EQ(ZTCI_GenerateCAPMT(0, 50, TSP_GetTSParamHandle(), 3), ZTCI_ERROR_PARAMS);
  Announce(0, {0x0B00});
  // A descriptor whose length runs past the stored loop is not copied.
  Prog p{0x0101, Hex("09 08 0B 00 E1 00"), {{0x02, 0x100, {}}}};
  // The descriptor claims 2 + 8 = 10 bytes but only 6 are stored, so it is dropped whole although
  // its CA system is announced, and the cmd id goes with it.
  EXPECT_EQ(Generate(p), Hex("9F 80 32 0B 03 01 01 01 F0 00 02 E1 00 F0 00"));
}

TEST_F(CaPmt, UpdateSettingListsAndRouting) {
  Announce(0, {0x0B00});
  // Marks slot 0 as occupied; the end of this test shows that an empty slot is sent nothing.
  CIMAX_PCMCIAModuleInserted(&g_CIMaxSlot[0]);
  const Es video{0x02, 0x100, {}};
  struct Case {
    size_t progs;
    std::vector<uint8_t> lm;
  };
  // List management values of EN 50221: 3 is only, 1 first, 0 more, 2 last. A single programme
  // must be sent as only, not as first.
  for (const Case& c : {Case{1, {3}}, Case{2, {1, 2}}, Case{3, {1, 0, 2}}}) {
    std::vector<Prog> progs;
    for (size_t i = 0; i < c.progs; ++i) progs.push_back({static_cast<U16>(0x10 + i), {}, {video}});
    BuildCamOutput(0, progs);
    pmts_.clear();
    // The caller holds the database lock around ZTCI_UpdateSetting, here and in the calls below.
    TSP_MutexLock();
    EXPECT_EQ(ZTCI_UpdateSetting(ALL_SLOTS), ZT_SUCCESS);
    TSP_MutexUnlock();
    ASSERT_EQ(pmts_.size(), c.lm.size());
    for (size_t i = 0; i < c.lm.size(); ++i) {
      // The bodies are 11 bytes, so the length takes one byte and the body starts at index 4 with
      // list management; index 6 is the low byte of the programme number.
      EXPECT_EQ(pmts_[i].apdu[4], c.lm[i]) << c.progs;
      EXPECT_EQ(pmts_[i].apdu[6], 0x10 + i) << "list order";
    }
    EXPECT_EQ(Reg(CI0_BYPASS), 0u);
    EXPECT_EQ(Reg(CI0_SID_SEL), 250u);
  }
  // No programmes left: bypassed, and the last programme goes out with every PID 0x1FF5.
  BuildCamOutput(0, {});
  pmts_.clear();
  TSP_MutexLock();
  EXPECT_EQ(ZTCI_UpdateSetting(ONLY_SLOT_0), ZT_SUCCESS);
  TSP_MutexUnlock();
  EXPECT_EQ(Reg(CI0_BYPASS), 1u);
  ASSERT_EQ(pmts_.size(), 1u);
  // Programme 0x0012 is the last of the three-programme list sent before. The database no longer
  // holds it, so the host has to remember what it sent last in order to release it.
  EXPECT_EQ(pmts_[0].apdu, Hex("9F 80 32 0B 03 00 12 01 F0 00 02 FF F5 F0 00"));
  // An empty slot gets no CA_PMT; slot 1 is routed only when its output stream exists.
  pmts_.clear();
  // The slot is emptied while the stream gets a programme again, so the missing module is the
  // reason that nothing is sent.
  STATUS_ResetCAM(0, 0xFF);
  BuildCamOutput(0, {{0x10, {}, {video}}});
  TSP_MutexLock();
  ZTCI_UpdateSetting(ALL_SLOTS);
  TSP_MutexUnlock();
  EXPECT_TRUE(pmts_.empty());
}

// A PMT section: programme 0x0101 with a CA and a private descriptor, video 0x100 with its own
// CA descriptor, audio 0x101 with none (CRC bytes not checked by the walkers).
TEST(PmtWalkers, DescriptorsAndStreamEntries) {
  // Offsets used below: the programme descriptors start at 12 and 18, the stream entries at 24 and
  // 35, and the video's own descriptor loop at 29.
  const Bytes pmt = Hex(
      "02 B0 2D 01 01 C1 00 00 E1 00 F0 0C 09 04 0B 00 E1 00 05 04 41 42 43 44"
      " 02 E1 00 F0 06 09 04 0B 00 E1 01 04 E1 01 F0 00 11 22 33 44");
  const BYTE* d = CI_PMT_GetDescriptor(pmt.data(), CA_DESCRIPTOR_TAG, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d - pmt.data(), 12);
  EXPECT_EQ(CI_PMT_GetDescriptor(pmt.data(), CA_DESCRIPTOR_TAG, 1), nullptr);
  EXPECT_EQ(CI_PMT_GetDescriptor(pmt.data(), -1, 1) - pmt.data(), 18);  // any tag, the second
  BYTE type = 0;
  WORD pid = 0;
  ASSERT_TRUE(CI_PMT_GetESEntry(pmt.data(), 1, &type, &pid));
  EXPECT_EQ(type, 0x04);
  EXPECT_EQ(pid, 0x101);
  EXPECT_FALSE(CI_PMT_GetESEntry(pmt.data(), 2, &type, &pid));
  const BYTE* e = CI_PMT_GetESDescriptor(pmt.data(), 0, CA_DESCRIPTOR_TAG, 0);
  ASSERT_NE(e, nullptr);
  // The low byte of the CA PID tells the two CA descriptors apart: 01 belongs to the video stream,
  // 00 to the programme.
  EXPECT_EQ(e[5], 0x01);
  EXPECT_EQ(CI_PMT_GetESDescriptor(pmt.data(), 1, CA_DESCRIPTOR_TAG, 0), nullptr);
  EXPECT_EQ(CI_ESInfo_GetESDescriptor(pmt.data() + 29, 6, -1, 0), nullptr);  // no wildcard here
  // Lengths that run past the section or the loop find nothing.
  Bytes cut = pmt;
  // Bytes F0 FF now read as a programme info length of 255, which puts the stream loop far beyond
  // the data.
  cut[11] = 0xFF;  // program_info_length past the section
  EXPECT_EQ(CI_PMT_GetESEntry(cut.data(), 0, &type, &pid), FALSE);
  Bytes none = pmt;
  none[1] = 0xB0;
  none[2] = 0x00;
  EXPECT_EQ(CI_PMT_GetDescriptor(none.data(), CA_DESCRIPTOR_TAG, 0), nullptr);
  // A length of -1 finds nothing, even though a CA descriptor does start at this address.
  EXPECT_EQ(CI_ProInfo_GetDescriptor(pmt.data() + 12, -1, 9, 0), nullptr);
  EXPECT_EQ(CI_ProInfo_GetDescriptor(nullptr, 6, 9, 0), nullptr);
  EXPECT_TRUE(ZTCI_IsStreamTypeInList(0x42));
  EXPECT_FALSE(ZTCI_IsStreamTypeInList(0x17));
  EXPECT_FALSE(ZTCI_IsStreamTypeInList(0x00));
}

// ---------------- session resources (handlers called as the session layer does) ----------------

class Resources : public CaPmt {
 protected:
  // APDUs queued to the module on slot 0, as session packets.
  std::vector<Bytes> Queued() {
    // Reads the queue from entry 0 up to the first size of 0 without removing anything, so
    // repeated calls return the same APDUs. Tests call Clear first to start from an empty queue.
    std::vector<Bytes> out;
    const CI_RXTXTPDUBUFFER& q = CiSlot[0].IOBuffer_Host2CI;
    for (int i = 0; i < CI_T_SENDQSIZE && q.CI_T_SENDQ_Size[i] != 0; ++i) {
      // link header (2) + T_DATA_LAST tag, length (1 or 3), conn + SPDU header (4)
      const BYTE* f = q.CI_T_SENDQ[i];
      const size_t lsize = f[3] == 0x82 ? 3 : 1;
      // The APDU starts at byte 9 with a one-byte length and at byte 11 with the 82 form.
      const size_t at = 2 + 1 + lsize + 1 + 4;
      out.emplace_back(f + at, f + q.CI_T_SENDQ_Size[i]);
    }
    return out;
  }
  void Clear() {
    CI_ClearHandle(&CiSlot[0]);
    // Set after the clear, so that the size holds whatever the clear leaves in the buffer.
    CiSlot[0].IOBuffer_Host2CI.wBufferSize = 1024;
  }
};

TEST_F(Resources, ProfileListsTheSixResourcesInOrder) {
  ZTCI_InstallHooks();
  CI_Init();
  Clear();
  // Entered after Clear, which resets the handle; index and session number are both 1, the number
  // given to ResMgr_Data below.
  CiSlot[0].CiSessions[1] = {TRUE, 1, 1, &ResMgr};
  const Bytes enq = Hex("9F 80 10 00");
  ResMgr_Data(&CiSlot[0], 1, enq.data(), 4);
  const Bytes prof = Hex("9F 80 11 00");
  ResMgr_Data(&CiSlot[0], 1, prof.data(), 4);
  const auto q = Queued();
  ASSERT_EQ(q.size(), 2u);
  // 0x18 is 24 bytes, six resource identifiers of four. The first two bytes give the class; the
  // low six bits hold the version, so 00 02 00 41 and 00 02 00 42 are versions 1 and 2 of
  // application information.
  EXPECT_EQ(q[0], Hex("9F 80 11 18 00 01 00 41 00 02 00 41 00 03 00 41 00 24 00 41 00 40 00 41 00 02 00 42"));
  EXPECT_EQ(q[1], Hex("9F 80 12 00"));
}

TEST_F(Resources, ApplicationNameIsBoundedAndReported) {
  for (const std::string& name : {std::string("Conax 4.00e C"), std::string(40, 'N')}) {
    Clear();
    msgs_.clear();
    // Application type, two bytes of manufacturer, two of manufacturer code, then the length of
    // the menu string.
    Bytes body{0x01, 0x0B, 0x00, 0x00, 0x01, static_cast<uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    const Bytes a = Apdu(TAG_T_APPINFO, body);
    AppInfo_Data(&CiSlot[0], 2, a.data(), static_cast<DWORD>(a.size()));
    const std::string kept = name.substr(0, 30);
    EXPECT_STREQ(CiSlot[0].pszModuleName, kept.c_str());
    // The length field keeps the announced value, 40 for the long name, while the stored string
    // stops at 30 characters. It must therefore not be used as the length of pszModuleName.
    EXPECT_EQ(CiSlot[0].bModuleNameLength, name.size());
    ASSERT_EQ(msgs_.size(), 1u);
    Bytes want{1, 2, 0};
    want.insert(want.end(), kept.begin(), kept.end());
    want.push_back(0);
    EXPECT_EQ(msgs_[0], want);
  }
  // A menu string length past the APDU takes only the bytes held.
  Clear();
  // The APDU length 9 leaves 3 bytes after the 6 fixed ones, while the string length claims 255.
  const Bytes lying = Hex("9F 80 21 09 01 0B 00 00 01 FF 41 42 43");
  AppInfo_Data(&CiSlot[0], 2, lying.data(), static_cast<DWORD>(lying.size()));
  EXPECT_STREQ(CiSlot[0].pszModuleName, "ABC");
}

TEST_F(Resources, CaInfoKeepsUpToThirtyTwoIds) {
  Announce(0, {0x0B00, 0x0B01});
  ASSERT_EQ(msgs_.size(), 1u);
  EXPECT_EQ(msgs_[0], Hex("01 03 00 02 0B 00 0B 01"));
  std::vector<uint16_t> ids;
  for (uint16_t i = 0; i < 40; ++i) ids.push_back(static_cast<uint16_t>(0x1800 + i));
  Announce(0, ids);
  // Of 40 announced systems the first 32 are kept, and the message carries 4 bytes of head plus 32
  // * 2 of ids. Index 31 is thus the last one found below and 32 the first one missing.
  EXPECT_EQ(CiSlot[0].wNumCASystems, 32);
  EXPECT_EQ(msgs_.back().size(), 4u + 64u);
  // Systems past the fourteenth still have their descriptors kept.
  EXPECT_TRUE(ZTCI_IsCASysIdInList(0, 0x1800 + 20));
  EXPECT_TRUE(ZTCI_IsCASysIdInList(0, 0x1800 + 31));
  EXPECT_FALSE(ZTCI_IsCASysIdInList(0, 0x1800 + 32));
  EXPECT_FALSE(ZTCI_IsCASysIdInList(2, 0x1800));
  // With a null handle there is no list to filter by, and any system is accepted.
  EXPECT_TRUE(IsCASysIdInList(nullptr, 0x1234));
  EXPECT_TRUE(Logged("To many CA system IDs\r\n"));
}

TEST_F(Resources, DateTimeAnswersOnlyOnceATimeIsSupplied) {
  Clear();
  CiSlot[0].CiSessions[4] = {TRUE, 1, 4, &DateTime};
  const Bytes enq = Hex("9F 84 40 01 00");
  DateTime_Data(&CiSlot[0], 4, enq.data(), 5);
  EXPECT_TRUE(Queued().empty());
  // DVB UTC coding: a 16-bit modified Julian date, then 12:34:56 in BCD. The answer carries these
  // five bytes unchanged.
  const BYTE utc[5] = {0xE8, 0x3C, 0x12, 0x34, 0x56};
  DateTime_SendDateTime(utc);
  DateTime_Data(&CiSlot[0], 4, enq.data(), 5);
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Queued()[0], Hex("9F 84 41 05 E8 3C 12 34 56"));
  const BYTE zero[5] = {};
  // Puts an all-zero time back so that the one supplied above is not left for later tests.
  DateTime_SendDateTime(zero);
}

TEST_F(Resources, CaPmtWithoutCaSessionIsDropped) {
  Clear();
  const Bytes a = Hex("9F 80 32 00");
  // Called directly, past the recording hook, so the check for an open session really runs.
  CaSupport_SendPMT(&CiSlot[0], a.data(), 4);
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(Logged("[CaSupport_SendPMT] PMT Discarded/No CA Session"));
}

// ---------------- CI clock ----------------

TEST_F(CiHostBase, ClockIndexesAndDividers) {
  EXPECT_EQ(Reg(CI_CLK_PAR), 20u);  // set-up: index 1
  // Pairs of index and expected divider. Index 9 is outside the table and falls back to index 3,
  // divider 15.
  const std::pair<U32, U32> table[] = {{0, 23}, {1, 20}, {2, 16}, {3, 15}, {4, 12}, {5, 11}, {6, 10}, {9, 15}};
  for (const auto& [index, divider] : table) {
    TSMUX_CI_SetMaxBitrate(index);
    EXPECT_EQ(Reg(CI_CLK_PAR), divider) << index;
    EXPECT_EQ(TSMUX_CI_GetMaxBitrate(), index == 9 ? 3 : static_cast<int>(index)) << index;
  }
  // The index is derived from the divider in the register; 13 belongs to no index, so the fallback
  // 3 is returned.
  FPGA_REG_Write(CI_CLK_PAR, 13);
  EXPECT_EQ(TSMUX_CI_GetMaxBitrate(), 3);
}

TEST_F(CiHostBase, BadSlotsAndTheWebStatusArguments) {
  YRBCI_Status_4_web_t st;
  // The fill pattern reveals any write: a refused slot must leave the caller's structure as it
  // was.
  std::memset(&st, 0xAB, sizeof(st));
  EXPECT_EQ(ZTCI_GetCIStatus(2, &st, TSP_GetTSParamHandle()), ZT_ERR_PARAMS);
  EXPECT_EQ(st.u8CAMInsertFlag, 0xAB);
  EXPECT_EQ(ZTCI_GetEvent(2, 3), CAM_EVENT_NONE);
  EXPECT_FALSE(ZTCI_IsModuleInserted(2));
  EXPECT_EQ(ZTCI_GUIParseMessage(2, Hex("01 00 00").data(), 3), ZTCI_ERROR_PARAMS);
  EXPECT_EQ(ZTCI_MessageCallback(0, nullptr, 3), -1);
  EXPECT_EQ(ZTCI_MMI_CommandProcess(2, 0, nullptr, 0, 100), ZTCI_ERROR_PARAMS);
  ZTCI_SetExceptionFlag(1);
  EXPECT_EQ(ZTCI_GetExceptionFlag(1), 1);
  ZTCI_ClearExceptionFlag(1);
  EXPECT_EQ(ZTCI_GetExceptionFlag(1), 0);
}

}  // namespace
