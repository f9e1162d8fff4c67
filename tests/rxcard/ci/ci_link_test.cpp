// CI link, transport and session layers of the host against the simulated CAM on the
// receiver FPGA model, on virtual time; the captures are decoded by tshark's DVB-CI dissector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CI/ci_session.h"
#include "Driver/FPGA/reg.h"
#include "cam/cam.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rx = zt_sim::rxfpga;
namespace simcam = zt_sim::cam;

// ---- recorders behind the hook table ----

struct Recorded {
  // Callbacks append here in call order, so a test can compare whole sequences: what arrived, how
  // often and in which order. The bytes are copied out of the callback's buffer and stay readable
  // after it returns.
  std::vector<Bytes> messages;
  std::vector<std::pair<BYTE, int>> resets;
  // Filled by OnData with the session number the link layer passed, so a packet routed to the
  // wrong session would show up in the comparison.
  std::vector<std::pair<WORD, Bytes>> data;  // session, APDU
  std::vector<WORD> connects, closes;
  void clear() {
    messages.clear();
    resets.clear();
    data.clear();
    connects.clear();
    closes.clear();
  }
};
// The hooks are plain function pointers without a context argument, so they find the running
// test's recorder through this global. It is set in SetUp and valid until TearDown.
Recorded* g_rec = nullptr;

// Drops the slot argument and keeps the payload: {1, 1, 0} after a successful configuration, {1,
// 0, 0} after a removal.
void OnMessage(BYTE, BYTE* p, DWORD n) { g_rec->messages.emplace_back(p, p + n); }
void OnReset(BYTE slot, int reason) { g_rec->resets.emplace_back(slot, reason); }
// Sends on session 3, which is why the CA_PMT test expects 90 02 00 03 in front of its APDUs. No
// test opens that session first; the send path is exercised without one.
void OnSendPmt(CI_HANDLE hCI, const BYTE* p, WORD n) { Send_SPDU_Data(hCI, 1, 3, p, n); }
BOOL Accept(CI_HANDLE, WORD s) {
  g_rec->connects.push_back(s);
  return TRUE;
}
// Records the session before turning it down, so a refused session still appears in connects.
// GrantsAndRefusesSessions relies on this when it expects {1, 2, 2}.
BOOL Refuse(CI_HANDLE, WORD s) {
  g_rec->connects.push_back(s);
  return FALSE;
}
void OnData(CI_HANDLE, WORD s, const BYTE* p, DWORD n) { g_rec->data.emplace_back(s, Bytes(p, p + n)); }
void OnClose(CI_HANDLE, WORD s) { g_rec->closes.push_back(s); }

// All three resources share the same data and close callbacks; they differ in the id they serve
// and in whether a connect is granted.
const RESOURCE_INFO kResMgr = {RESOURCEID_RESOURCEMANAGER, Accept, OnData, OnClose};
const RESOURCE_INFO kAppInfo = {RESOURCEID_APPINFO, Accept, OnData, OnClose};
const RESOURCE_INFO kMmiRefusing = {RESOURCEID_MMI, Refuse, OnData, OnClose};

// Joins the parts without separators, so expected packets can be written as header bytes followed
// by a payload.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Bytes rise by 7 modulo 256: Pattern(3, 9) gives 9, 16, 23. As 7 is odd, the sequence repeats
// after 256 bytes, so a payload cut at the wrong place or shifted by a few bytes no longer
// compares equal.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}
// Queue entry i of a slot's transmit queue.
Bytes Queued(int i, BYTE slot = 0) {
  // The size array decides how much is read; an entry of size 0 is free and comes back as an empty
  // vector.
  const CI_RXTXTPDUBUFFER& q = CiSlot[slot].IOBuffer_Host2CI;
  return Bytes(q.CI_T_SENDQ[i], q.CI_T_SENDQ[i] + q.CI_T_SENDQ_Size[i]);
}
// Counts entries with a non-zero size. Tests also use the result as the index of the next entry to
// be filled, which holds as long as the used entries lie at the front of the queue without gaps.
int QueueUsed(BYTE slot = 0) {
  int n = 0;
  for (WORD s : CiSlot[slot].IOBuffer_Host2CI.CI_T_SENDQ_Size) n += s != 0;
  return n;
}

// Fixture for both kinds of test: those that run the whole path from card insertion to session
// data against a simulated module, and those that feed bytes straight into the parsers. Some tests
// call SetUp and TearDown themselves once per table row, so both must cope with being run
// repeatedly on the same object.
class CiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_.clear();
    g_rec = &rec_;
    // Timeouts and waits of the host code run on this clock. It is not set back between repeated
    // SetUp calls, so timing checks work with differences.
    hal::set_clock(&clock_);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    ZTCI_ResetINTState();
    hal::set_console_capture(true);
    hal::clear_console_capture();
    CI_HOOKS hooks{};
    hooks.MessageCallback = OnMessage;
    hooks.ResetCAM = OnReset;
    hooks.SendPMT = OnSendPmt;
    // The positions matter: RegistryKeepsOrderAndRefusesDuplicates expects these three at indexes
    // 0 to 2 of g_CiResources and the next entry empty.
    hooks.Resources[0] = &kResMgr;
    hooks.Resources[1] = &kAppInfo;
    hooks.Resources[2] = &kMmiRefusing;
    CI_SetHooks(&hooks);
    CI_Init();
  }
  void TearDown() override {
    // The hooks go first. They dereference g_rec without a check, so it may become null only once
    // none of them can be called any more.
    CI_SetHooks(nullptr);
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
    g_rec = nullptr;
  }

  // Insertion as the host control does it: power, CIS, parse, configuration.
  BOOL BringUp(simcam::Cam& cam, BYTE slot = 0) {
    // Returns FALSE at the first stage that fails: a CIS that does not parse never gets as far as
    // CI_CheckConfig. On success the module is configured and the create request is queued, but
    // nothing has been sent; that takes a first Pass.
    cam.insert(slot);
    ZTCI_SYSPowerOnModule(slot);
    // Starts from an empty handle, so attribute memory and parse results of an earlier module
    // cannot leak into this one. Pass works on whatever slot was brought up last.
    slot_ = {};
    slot_.ucSlotIndex = slot;
    PCMCIA_ReadAttribMem(slot, slot_.ucAttribMem);
    if (PCMCIA_ParseAttribMem(slot_.ucAttribMem, MAX_CIS_SIZE, &slot_.tPCMCIAInfo) != PCMCIA_SUCCESS)
      return FALSE;
    return CI_CheckConfig(&slot_, &slot_.tPCMCIAInfo, slot);
  }
  BOOL Pass() { return CI_CheckSlot(&slot_, slot_.ucSlotIndex); }
  // Ignores the result of each pass; a test that cares about a failing pass calls Pass directly.
  void Passes(int n) {
    for (int i = 0; i < n; ++i) Pass();
  }
  static bool Logged(const std::string& s) { return hal::console_capture().find(s) != std::string::npos; }
  // Searches on from one character past each hit, so overlapping matches would count separately.
  // The log is copied once, and the search runs on that fixed text.
  static size_t Count(const std::string& s) {
    const std::string all = hal::console_capture();
    size_t n = 0;
    for (size_t at = all.find(s); at != std::string::npos; at = all.find(s, at + 1)) ++n;
    return n;
  }

  Recorded rec_;
  hal::VirtualClock clock_;
  CIMAX_PCMCIA_HANDLESTRUCT_t slot_{};
};

// The agreed size is the module's offer capped at 768: 1024 becomes 768 and 16 stays 16. An offer
// of 15 is refused, leaving size 0 on both sides and one reset.
TEST_F(CiLink, NegotiatesTheBufferSize) {
  struct Case {
    uint16_t offer;
    BOOL up;
    WORD size;
  } cases[] = {{1024, TRUE, 768}, {768, TRUE, 768}, {16, TRUE, 16}, {15, FALSE, 0}};
  for (const Case& c : cases) {
    // Each row needs a fresh link state and log, since the checks below look at absolute counts
    // and at queue entry 0.
    SetUp();
    simcam::CamConfig cfg;
    cfg.buffer_offer = c.offer;
    simcam::Cam cam(cfg);
    EXPECT_EQ(BringUp(cam), c.up) << c.offer;
    EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.wBufferSize, c.size);
    EXPECT_EQ(cam.negotiated_size(), c.size);
    EXPECT_EQ(cam.cor(), c.up ? 0x0F : 0);  // a refused module is reset, which clears the COR
    EXPECT_EQ(cam.resets(), c.up ? 0u : 1u);
    EXPECT_EQ(Logged("invalid buffer size(2)"), !c.up);
    if (c.up) {
      EXPECT_EQ(rec_.messages, (std::vector<Bytes>{{1, 1, 0}}));  // the configured-module message
      // Link header 01 00 (connection 1, last fragment), then T_create_t_c 82 with length 1 and
      // connection id 1. It waits in entry 0 until the Pass below sends it and takes the reply.
      EXPECT_EQ(Queued(0), (Bytes{0x01, 0x00, 0x82, 0x01, 0x01}));
      EXPECT_EQ(Pass(), TRUE);
      EXPECT_TRUE(cam.connection_open());
    }
    EXPECT_EQ(cam.interface_errors(), 0u);
    TearDown();
  }
}

// Two modules share the bus registers; each slot keeps its own link.
TEST_F(CiLink, TwoSlotsKeepTheirOwnLinks) {
  simcam::CamConfig small;
  small.buffer_offer = 64;
  simcam::Cam cam0, cam1(small);
  // The fixture holds a single handle, which slot 0 uses, so the second module is brought up by
  // hand with the same steps as BringUp.
  CIMAX_PCMCIA_HANDLESTRUCT_t h1{};
  ASSERT_EQ(BringUp(cam0, 0), TRUE);
  cam1.insert(1);
  ZTCI_SYSPowerOnModule(1);
  h1.ucSlotIndex = 1;
  PCMCIA_ReadAttribMem(1, h1.ucAttribMem);
  ASSERT_EQ(PCMCIA_ParseAttribMem(h1.ucAttribMem, MAX_CIS_SIZE, &h1.tPCMCIAInfo), PCMCIA_SUCCESS);
  ASSERT_EQ(CI_CheckConfig(&h1, &h1.tPCMCIAInfo, 1), TRUE);
  EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.wBufferSize, 768);
  EXPECT_EQ(CiSlot[1].IOBuffer_Host2CI.wBufferSize, 64);
  // Passes alternate between the slots so that a register setting left over from one slot would
  // disturb the other. The first round opens both connections, the next two poll once each, hence
  // 2 polls per module.
  for (int i = 0; i < 3; ++i) {
    CI_CheckSlot(&slot_, 0);
    CI_CheckSlot(&h1, 1);
  }
  EXPECT_TRUE(cam0.connection_open());
  EXPECT_TRUE(cam1.connection_open());
  EXPECT_EQ(cam0.polls(), 2u);
  EXPECT_EQ(cam1.polls(), 2u);
  // Resetting slot 1 must leave the module in slot 0 alone, although both sit behind the same
  // registers.
  ZTCI_SYSResetModule(1);
  EXPECT_EQ(cam1.resets(), 1u);
  EXPECT_EQ(cam0.resets(), 0u);
  EXPECT_EQ(cam0.interface_errors() + cam1.interface_errors(), 0u);
}

TEST_F(CiLink, DmtModulesGetNoSizeWrite) {
  // DMTX checks that the name is compared as a whole: a prefix match on DMT would wrongly skip its
  // size write too. NEOTION gets the size write and in addition has its entry in g_nCAMReset set.
  for (const char* name : {"DMT", "DMTX", "NEOTION"}) {
    SetUp();
    simcam::CamConfig cfg;
    cfg.manufacturer = name;
    simcam::Cam cam(cfg);
    // A global that the fixture does not clear; it is set to 0 here so the check after bring-up
    // sees the effect of this module alone.
    g_nCAMReset[0] = 0;
    ASSERT_EQ(BringUp(cam), TRUE) << name;
    const bool dmt = std::string(name) == "DMT";
    EXPECT_EQ(cam.size_writes(), dmt ? 0u : 1u) << name;
    EXPECT_EQ(g_nCAMReset[0], std::string(name) == "NEOTION" ? 1 : 0);
    Passes(2);
    EXPECT_TRUE(cam.connection_open()) << name;
    EXPECT_EQ(cam.interface_errors(), 0u);
    TearDown();
  }
}

TEST_F(CiLink, RefusedConfigurations) {
  struct Case {
    simcam::CisKind cis;
    // The first two rows have a good CIS with one of the two tags missing, so either tag alone is
    // not enough. The last three keep both tags, so there the refusal comes from the CIS contents.
    bool host_tag, module_tag;
  } cases[] = {{simcam::CisKind::kGood, true, false},
               {simcam::CisKind::kGood, false, true},
               {simcam::CisKind::kBlank, true, true},
               {simcam::CisKind::kZero, true, true},
               {simcam::CisKind::kGarbled, true, true}};
  for (const Case& c : cases) {
    SetUp();
    simcam::CamConfig cfg;
    cfg.cis = c.cis;
    cfg.tag_host = c.host_tag;
    cfg.tag_module = c.module_tag;
    simcam::Cam cam(cfg);
    EXPECT_EQ(BringUp(cam), FALSE);
    EXPECT_EQ(cam.cor(), 0);
    EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.wBufferSize, 0);
    TearDown();
  }
}

// With a negotiated size of 768, two bytes per frame go to the link header and 766 carry data. The
// 2000-byte transport packet thus becomes 766 + 766 + 468, and the last frame is 470 bytes long
// with its header.
TEST_F(CiLink, CutsLongPacketsIntoFrames) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  const Bytes apdu = Pattern(1991, 3);  // session packet 1995, transport packet 2000 bytes
  const int base = QueueUsed();         // the poll that waits for the next pass
  Send_SPDU_Data(&CiSlot[0], 1, 1, apdu.data(), static_cast<WORD>(apdu.size()));
  ASSERT_EQ(QueueUsed(), base + 3);
  // The length field counts the connection id and the session packet: 1 + 4 + 1991 = 1996 =
  // 0x07CC. Tag and length field add four bytes, which makes 2000.
  const Bytes tpdu = Cat({{0xA0, 0x82, 0x07, 0xCC, 0x01, 0x90, 0x02, 0x00, 0x01}, apdu});
  ASSERT_EQ(tpdu.size(), 2000u);
  // 0x80 in the second header byte says that more fragments follow; the last frame carries 0x00
  // instead.
  EXPECT_EQ(Queued(base), Cat({{0x01, 0x80}, Bytes(tpdu.begin(), tpdu.begin() + 766)}));
  EXPECT_EQ(Queued(base + 1), Cat({{0x01, 0x80}, Bytes(tpdu.begin() + 766, tpdu.begin() + 1532)}));
  EXPECT_EQ(Queued(base + 2), Cat({{0x01, 0x00}, Bytes(tpdu.begin() + 1532, tpdu.end())}));
  // A single pass empties the queue, poll first and then the three frames. The following poll is
  // queued but not yet sent, so the three frames are the last ones the module has seen.
  Passes(1);
  const std::vector<Bytes> frames = cam.host_frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[frames.size() - 3].size(), 768u);
  EXPECT_EQ(frames[frames.size() - 2].size(), 768u);
  EXPECT_EQ(frames.back().size(), 470u);
  EXPECT_EQ(cam.host_spdus().back(), Cat({{0x90, 0x02, 0x00, 0x01}, apdu}));
  EXPECT_EQ(cam.interface_errors(), 0u);
}

TEST_F(CiLink, FullQueueDropsWholePackets) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  CI_HANDLE hCI = &CiSlot[0];
  // Starts at 1 because the create request from the bring-up already holds an entry. No pass runs
  // in this test, so nothing leaves the queue and the counts stay exact.
  for (int i = 1; i < CI_T_SENDQSIZE; ++i) Send_T_RCV(hCI, 1);  // 119 beside the T_create
  ASSERT_EQ(QueueUsed(), CI_T_SENDQSIZE);
  hal::clear_console_capture();
  Send_T_RCV(hCI, 1);  // the 121st
  EXPECT_EQ(QueueUsed(), CI_T_SENDQSIZE);
  EXPECT_TRUE(Logged("[CI_WriteData] no free tx slot\r\n"));

  // With two entries free, a packet of three frames is dropped whole, one of two fits.
  CI_RXTXTPDUBUFFER& q = hCI->IOBuffer_Host2CI;
  // Size 0 marks an entry as free, so this opens two places at the end without sending anything.
  q.CI_T_SENDQ_Size[118] = q.CI_T_SENDQ_Size[119] = 0;
  // At 766 bytes per frame, 1600 bytes need three frames (766 + 766 + 68) and 1000 bytes need two
  // (766 + 234).
  const Bytes three = Pattern(1600, 1), two = Pattern(1000, 2);
  SendTransportPacket(&q, 1, three.data(), static_cast<int>(three.size()));
  // Still 118, not 120: no leading frames of the dropped packet may stay behind, since the module
  // would wait for the rest of it.
  EXPECT_EQ(QueueUsed(), 118);
  SendTransportPacket(&q, 1, two.data(), static_cast<int>(two.size()));
  EXPECT_EQ(QueueUsed(), 120);
  EXPECT_EQ(Queued(118), Cat({{0x01, 0x80}, Bytes(two.begin(), two.begin() + 766)}));
  EXPECT_EQ(Queued(119), Cat({{0x01, 0x00}, Bytes(two.begin() + 766, two.end())}));

  // A frame longer than the negotiated size is refused.
  const Bytes big = Pattern(800, 3);
  // Frees a place, so the refusal below can only come from the length (800 against 768) and not
  // from a full queue.
  q.CI_T_SENDQ_Size[119] = 0;
  CI_WriteData(&q, static_cast<WORD>(big.size()), big.data(), 0);
  EXPECT_EQ(QueueUsed(), 119);
  EXPECT_TRUE(Logged("[CI_WriteData] Packet too big"));
}

TEST_F(CiLink, CaPmtMarkerTravelsBesideThePacket) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  const int base = QueueUsed();  // every pass ends with the next poll queued
  ASSERT_EQ(base, 1);
  const Bytes marker{0x47, 0x47, 0x47, 0x47};
  // The length takes the form it had while the marker was still counted: a CA_PMT of 119
  // bytes gets the two-byte form, the same bytes sent otherwise the one-byte form.
  struct Case {
    // With the five bytes of connection id and session header, 119 gives 124 (0x7C), which fits
    // the one-byte length form. Counting the four marker bytes gives 128, which no longer does.
    // For 100 (109 with marker) and 130 (135 without) both ways of counting pick the same form.
    size_t apdu;
    Bytes head, plain_head;
  } cases[] = {{100,
                {0x01, 0x00, 0xA0, 0x69, 0x01, 0x90, 0x02, 0x00, 0x03},
                {0x01, 0x00, 0xA0, 0x69, 0x01, 0x90, 0x02, 0x00, 0x03}},
               {130,
                {0x01, 0x00, 0xA0, 0x82, 0x00, 0x87, 0x01, 0x90, 0x02, 0x00, 0x03},
                {0x01, 0x00, 0xA0, 0x82, 0x00, 0x87, 0x01, 0x90, 0x02, 0x00, 0x03}},
               {119,
                {0x01, 0x00, 0xA0, 0x82, 0x00, 0x7C, 0x01, 0x90, 0x02, 0x00, 0x03},
                {0x01, 0x00, 0xA0, 0x7C, 0x01, 0x90, 0x02, 0x00, 0x03}}};
  for (const Case& c : cases) {
    const Bytes apdu = Pattern(c.apdu, static_cast<uint8_t>(c.apdu));
    const Bytes capmt = Cat({apdu, marker});
    // The packet comes out on session 3 because it runs through the SendPMT hook, OnSendPmt.
    ASSERT_EQ(CI_SendCAPMT2CAM(0, capmt.data(), static_cast<WORD>(capmt.size())), 0);
    ASSERT_EQ(QueueUsed(), base + 1);
    EXPECT_EQ(Queued(base), Cat({c.head, apdu}));
    // The marker bytes are gone from the queued frame; what remains of them is this flag, kept at
    // the same index as the frame.
    EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.CI_T_SENDQ_CAPMT_ENDFRAME[base], 1);
    const uint64_t t0 = clock_.now_us();
    Pass();
    // Measured around a pass that sends the waiting poll and this one frame, so the pass for the
    // plain packet below does comparable work.
    const uint64_t capmt_pass = clock_.now_us() - t0;
    EXPECT_EQ(cam.host_spdus().back(), Cat({{0x90, 0x02, 0x00, 0x03}, apdu}));

    // The same bytes on another path: whole, and 300 ms quicker.
    Send_SPDU_Data(&CiSlot[0], 1, 3, apdu.data(), static_cast<WORD>(apdu.size()));
    EXPECT_EQ(Queued(base), Cat({c.plain_head, apdu}));
    EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.CI_T_SENDQ_CAPMT_ENDFRAME[base], 0);
    const uint64_t t1 = clock_.now_us();
    Pass();
    // The times are compared where both frames have the same length. For 119 the heads differ by
    // two bytes, and their transfer time would spoil the exact 300000 us.
    if (c.head == c.plain_head) {
      EXPECT_EQ(capmt_pass - (clock_.now_us() - t1), 300000u) << c.apdu;
    }
  }
  // An MMI answer that happens to end in "GGGG" reaches the module whole.
  const Bytes answ{0x9F, 0x88, 0x08, 0x06, 0x01, '1', 'G', 'G', 'G', 'G'};
  // Goes through the same send function as the plain packets, so the content alone must not
  // trigger the marker handling. Length 0x0F is 5 + 10.
  Send_SPDU_Data(&CiSlot[0], 1, 3, answ.data(), static_cast<WORD>(answ.size()));
  EXPECT_EQ(Queued(base), Cat({{0x01, 0x00, 0xA0, 0x0F, 0x01, 0x90, 0x02, 0x00, 0x03}, answ}));
  Pass();
  EXPECT_EQ(cam.host_spdus().back(), Cat({{0x90, 0x02, 0x00, 0x03}, answ}));
  EXPECT_EQ(cam.interface_errors(), 0u);

  const Bytes one{0x9F};
  // Refused arguments in turn: slot index 2, a null pointer, length 0 and length 1024. The last
  // call names far more bytes than the buffer holds, so it has to be turned down before the data
  // is read.
  EXPECT_EQ(CI_SendCAPMT2CAM(2, one.data(), 1), -1);
  EXPECT_EQ(CI_SendCAPMT2CAM(0, nullptr, 1), -1);
  EXPECT_EQ(CI_SendCAPMT2CAM(0, one.data(), 0), -1);
  EXPECT_EQ(CI_SendCAPMT2CAM(0, one.data(), 1024), -1);
}

TEST_F(CiLink, ReservedStatusBitsResetAndAskForANewSetUp) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  cam.set_fixed_status(0xFF);
  EXPECT_EQ(Pass(), FALSE);
  EXPECT_TRUE(Logged("[CI_CheckSlot] RESERVED BIT CHECK FAILED FF\r\n"));
  EXPECT_EQ(cam.resets(), 1u);
  EXPECT_EQ(cam.cor(), 0);  // the pulse leaves the module unconfigured ...
  EXPECT_EQ(rec_.resets,
            (std::vector<std::pair<BYTE, int>>{{0, CI_COMMUNICATION_ERROR}}));  // ... so set it up again

  // A pulled module reads 0xFF too: reset, but nothing to set up again.
  cam.set_fixed_status(-1);
  cam.remove();
  EXPECT_EQ(Pass(), FALSE);
  // Still the one request from the first half: the failed pass on an empty slot does not ask for
  // another set-up.
  EXPECT_EQ(rec_.resets.size(), 1u);
}

TEST_F(CiLink, UnknownTransportPacketsResetTheModule) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  // Three unknown packets are the limit. They are pushed together because a known packet in
  // between would set the counter back to 0, as MalformedTransportPacketsCountAsUnknown shows.
  for (int i = 0; i < 3; ++i) cam.push_tpdus({0x8F, 0x01, 0x01});
  EXPECT_EQ(Pass(), FALSE);
  EXPECT_TRUE(Logged("[Parse_CI_T_Packet] too many unknown tpdus - Modul Reset\r\n"));
  EXPECT_EQ(cam.resets(), 1u);
  EXPECT_EQ(rec_.resets, (std::vector<std::pair<BYTE, int>>{{0, CI_COMMUNICATION_ERROR}}));
}

TEST_F(CiLink, ModuleThatNeverFreesItsBuffer) {
  simcam::CamConfig cfg;
  cfg.never_free = true;
  simcam::Cam cam(cfg);
  ASSERT_EQ(BringUp(cam), TRUE);  // the size write goes on after ten rounds
  // One log line per waiting round. After the tenth the set-up carries on regardless, so a busy
  // module is noticed only at the first real frame.
  EXPECT_EQ(Count("[WriteBufferSize] Status: "), 10u);
  hal::clear_console_capture();
  EXPECT_EQ(Pass(), FALSE);
  // The ordinary write path is stricter: after 11 fruitless looks at the status it gives up, the
  // pass fails, and the host is asked to set the module up again.
  EXPECT_EQ(Count("[CI_ReallyWriteData] Status not free"), 11u);
  EXPECT_TRUE(Logged("[CI_CheckSlot] CI_REALLYWRITEDATA FAILED!RESET CAM0!\r\n"));
  EXPECT_EQ(rec_.resets, (std::vector<std::pair<BYTE, int>>{{0, CI_COMMUNICATION_ERROR}}));
  EXPECT_EQ(QueueUsed(), 1);  // the frame stays for the next set-up to clear
}

TEST_F(CiLink, GrantsAndRefusesSessions) {
  simcam::CamConfig cfg;
  // Five requests lead to six responses. The application information resource is registered under
  // its plain id, so the V3 id is refused like the unknown 0x12345678. MMI is first granted as
  // session 2 and then refused by its connect callback, which yields a second response.
  cfg.open_on_connect = {RESOURCEID_RESOURCEMANAGER, RESOURCEID_APPINFOV3, 0x12345678, RESOURCEID_MMI,
                         RESOURCEID_APPINFO};
  simcam::Cam cam(cfg);
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(8);
  const std::vector<simcam::OpenResponse> got = cam.open_responses();
  // A refusal names the number that would have been given, here 2, without using it up. That is
  // why the last request still gets session 2, after MMI lost it.
  const std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> want = {{0x00, RESOURCEID_RESOURCEMANAGER, 1},
                                                                     {0xF0, RESOURCEID_APPINFOV3, 2},
                                                                     {0xF0, 0x12345678, 2},
                                                                     {0x00, RESOURCEID_MMI, 2},
                                                                     {0xF0, RESOURCEID_MMI, 2},
                                                                     {0x00, RESOURCEID_APPINFO, 2}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::make_tuple(got[i].status, got[i].resource, got[i].session), want[i]) << i;
  // Session numbers in the order the callbacks saw them: resource manager 1, MMI 2, application
  // information 2. Requests for unregistered ids reach no callback.
  EXPECT_EQ(rec_.connects, (std::vector<WORD>{1, 2, 2}));
  EXPECT_TRUE(CiSlot[0].CiSessions[2].fSlotInUse);
  EXPECT_EQ(cam.interface_errors(), 0u);

  // Data for the session reaches its resource; a close request is answered and frees it.
  const Bytes apdu{0x9F, 0x80, 0x10, 0x00};
  cam.queue_spdu(Cat({{0x90, 0x02, 0x00, 0x01}, apdu}));
  // Session 7 was never opened: the packet is logged and dropped, and the close request behind it
  // is still handled.
  cam.queue_spdu({0x90, 0x02, 0x00, 0x07, 0x9F, 0x80, 0x10, 0x00});  // no such session
  cam.queue_spdu({0x95, 0x02, 0x00, 0x01});
  Passes(4);
  EXPECT_EQ(rec_.data, (std::vector<std::pair<WORD, Bytes>>{{1, apdu}}));
  EXPECT_TRUE(Logged("[Parse_SPDU] Fatal Error, invalid Session handle\r\n"));
  EXPECT_EQ(rec_.closes, (std::vector<WORD>{1}));
  // Close response 0x96: status 0, then session 1.
  EXPECT_EQ(cam.host_spdus().back(), (Bytes{0x96, 0x03, 0x00, 0x00, 0x01}));
  EXPECT_FALSE(CiSlot[0].CiSessions[1].fSlotInUse);

  // Removal closes what is open and tells the adapter.
  CI_ModuleRemoved(&slot_, 0);
  // Session 1 was closed above, so removal adds just session 2; an already closed session must not
  // be reported twice.
  EXPECT_EQ(rec_.closes, (std::vector<WORD>{1, 2}));
  EXPECT_EQ(rec_.messages.back(), (Bytes{1, 0, 0}));
  EXPECT_EQ(CiSlot[0].IOBuffer_Host2CI.wBufferSize, 0);
}

TEST_F(CiLink, FifteenthSessionIsRefusedWithNumberZero) {
  simcam::CamConfig cfg;
  // There are 14 session numbers, 1 to 14. The fifteenth request is for a registered resource, so
  // it fails for lack of a number, and the response carries 0 as there is none to name.
  cfg.open_on_connect.assign(15, RESOURCEID_RESOURCEMANAGER);
  simcam::Cam cam(cfg);
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(20);
  const std::vector<simcam::OpenResponse> got = cam.open_responses();
  ASSERT_EQ(got.size(), 15u);
  for (uint16_t i = 0; i < 14; ++i) EXPECT_EQ(got[i].session, i + 1);
  EXPECT_EQ(got[14].status, 0xF0);
  EXPECT_EQ(got[14].session, 0);
  EXPECT_TRUE(Logged("[Parse_SPDU]Out of Session handles\r\n"));
}

// Two layers of reassembly at once: link fragments are joined into transport packets, and the
// chained transport packets into one session packet of 310 bytes. The resource must see a single
// call with the complete APDU.
TEST_F(CiLink, ChainedAndFragmentedSessionData) {
  simcam::CamConfig cfg;
  cfg.open_on_connect = {RESOURCEID_RESOURCEMANAGER};
  cfg.max_fragment = 40;  // every answer of the module comes in small link fragments
  simcam::Cam cam(cfg);
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(3);
  ASSERT_EQ(rec_.connects, (std::vector<WORD>{1}));
  // The APDU length 82 01 2C is the two-byte form of 300.
  const Bytes apdu = Cat({{0x9F, 0x80, 0x31, 0x82, 0x01, 0x2C}, Pattern(300, 9)});
  cam.queue_spdu(Cat({{0x90, 0x02, 0x00, 0x01}, apdu}), 3);  // two T_DATA_MORE, one T_DATA_LAST
  Passes(4);
  EXPECT_EQ(rec_.data, (std::vector<std::pair<WORD, Bytes>>{{1, apdu}}));
  EXPECT_EQ(cam.interface_errors(), 0u);
}

TEST_F(CiLink, OnePollOutstandingOnePerPass) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Pass();                     // T_create and its reply
  EXPECT_EQ(QueueUsed(), 1);  // the first poll waits for the next pass
  for (unsigned i = 1; i <= 5; ++i) {
    Pass();
    // Exactly one more poll per pass: a lost answer or a doubled poll would break the count at the
    // pass where it happens.
    EXPECT_EQ(cam.polls(), i);
  }
  EXPECT_EQ(cam.interface_errors(), 0u);  // never written to while holding data
}

TEST_F(CiLink, StatusPacketsSetThePollFlagOrAskForData) {
  CI_ModuleInserted(nullptr, 0);
  // No module takes part here and so no size was negotiated. It is set by hand because
  // CI_WriteData refuses frames longer than this value.
  CiSlot[0].IOBuffer_Host2CI.wBufferSize = 768;
  CI_HANDLE hCI = &CiSlot[0];
  // The last byte is the status: 0x80 means the module has a message waiting, 0x00 that it has
  // none.
  const Bytes idle{0x80, 0x02, 0x01, 0x00}, busy{0x80, 0x02, 0x01, 0x80};
  Parse_TPDU(hCI, idle.data(), idle.size());
  EXPECT_TRUE(hCI->fGotPollAck);
  EXPECT_EQ(QueueUsed(), 0);
  Parse_TPDU(hCI, busy.data(), busy.size());
  ASSERT_EQ(QueueUsed(), 1);
  // T_RCV (0x81) for connection 1: the host fetches the announced message instead of just noting
  // the answer to its poll.
  EXPECT_EQ(Queued(0), (Bytes{0x01, 0x00, 0x81, 0x01, 0x01}));
}

TEST_F(CiLink, MalformedTransportPacketsCountAsUnknown) {
  CI_ModuleInserted(nullptr, 0);
  CiSlot[0].IOBuffer_Host2CI.wBufferSize = 768;
  CI_HANDLE hCI = &CiSlot[0];
  // An open session makes the test sharper: if a damaged packet were let through, its data could
  // reach OnData and show up in rec_.data.
  CiSlot[0].CiSessions[1] = {TRUE, 1, 1, &kResMgr};
  const Bytes cases[] = {
      {0xA0},                                      // no length
      {0xA0, 0x00},                                // length 0: not even a connection id
      {0xA0, 0x09, 0x01, 0x90, 0x02, 0x00, 0x01},  // length past the bytes held
      {0xA0, 0x82, 0x00},                          // length field cut
      {0xA0, 0x80, 0x01},                          // invalid length forms
      {0xA0, 0x83, 0x00, 0x00, 0x05, 0x01},
      {0x80, 0x01, 0x01},  // status packet without its status
      {0x77, 0x01, 0x01},  // unknown tag
  };
  // Each packet must add exactly one. No valid packet comes in between, so the count climbs from 1
  // to 8; Parse_TPDU itself does not start over at three.
  BYTE expected = 0;
  for (const Bytes& c : cases) {
    Parse_TPDU(hCI, c.data(), c.size());
    EXPECT_EQ(hCI->bUnknown_TPDU, ++expected) << int(c[0]) << " " << c.size();
  }
  EXPECT_TRUE(rec_.data.empty());
  EXPECT_EQ(QueueUsed(), 0);
  const Bytes ok{0x80, 0x02, 0x01, 0x00};
  Parse_TPDU(hCI, ok.data(), ok.size());
  // One valid status packet sets the count back to 0, so it measures unknown packets in a row, not
  // in total.
  EXPECT_EQ(hCI->bUnknown_TPDU, 0);
  // A run of five line feeds takes the count from 0 straight to 3, the value at which a reset is
  // asked for.
  const Bytes lf{0x0A, 0x0A, 0x0A, 0x0A, 0x0A};
  Parse_TPDU(hCI, lf.data(), lf.size());
  EXPECT_EQ(hCI->bUnknown_TPDU, 3);

  // Link reassembly: a frame without its header is ignored; three unknown packets in a row
  // ask for a reset.
  hCI->bUnknown_TPDU = 0;
  const Bytes shortFrame{0x01};
  EXPECT_EQ(Parse_CI_T_Packet(hCI, shortFrame.data(), 1), FALSE);
  const Bytes unknown{0x01, 0x00, 0x77, 0x01, 0x01};
  for (int i = 0; i < 3; ++i) Parse_CI_T_Packet(hCI, unknown.data(), static_cast<WORD>(unknown.size()));
  // The parser only raises this flag. The reset itself happens in the service pass, as
  // UnknownTransportPacketsResetTheModule shows.
  EXPECT_EQ(hCI->ModulReset, 1);
}

TEST_F(CiLink, MalformedSessionPacketsAreDropped) {
  CI_ModuleInserted(nullptr, 0);
  CiSlot[0].IOBuffer_Host2CI.wBufferSize = 768;
  CI_HANDLE hCI = &CiSlot[0];
  CiSlot[0].CiSessions[1] = {TRUE, 1, 1, &kResMgr};
  const Bytes cases[] = {
      {0x91, 0x04, 0x00, 0x01},  // resource id cut
      {0x90, 0x02, 0x00},        // session number cut
      {0x95, 0x02, 0x00},
      {0x96, 0x03, 0x00, 0x00},
      {0x91, 0x83, 0x00, 0x01, 0x00},  // invalid length field
      {0x91, 0x82, 0x00},              // length field cut
      {0x91},
  };
  for (const Bytes& c : cases) {
    // Cleared per case, since otherwise the message of the first packet would satisfy the check
    // for all later ones.
    hal::clear_console_capture();
    Parse_SPDU(hCI, c.data(), c.size());
    EXPECT_TRUE(Logged("[Parse_SPDU] malformed SPDU dropped")) << c.size();
  }
  EXPECT_EQ(QueueUsed(), 0);
  EXPECT_TRUE(rec_.data.empty());
  EXPECT_TRUE(rec_.closes.empty());
  // The close request in the list lacks half of its session number, so session 1 must stay open.
  EXPECT_TRUE(CiSlot[0].CiSessions[1].fSlotInUse);
}

TEST_F(CiLink, OversizedSessionChainIsDropped) {
  CI_ModuleInserted(nullptr, 0);
  CI_HANDLE hCI = &CiSlot[0];
  CiSlot[0].CiSessions[1] = {TRUE, 1, 1, &kResMgr};
  auto tpdu = [](uint8_t tag, const Bytes& data) {
    // Uses the two-byte length form for short data as well. The length includes the connection id:
    // 2000 data bytes give 2001 = 0x07D1.
    Bytes t{tag, 0x82, static_cast<uint8_t>((data.size() + 1) >> 8), static_cast<uint8_t>(data.size() + 1),
            0x01};
    t.insert(t.end(), data.begin(), data.end());
    return t;
  };
  const Bytes head = Cat({{0x90, 0x02, 0x00, 0x01, 0x9F, 0x80, 0x10}, Pattern(1993, 1)});  // 2000 bytes
  // The chain grows to 2000, 4000 and then 4200 bytes, so the third packet crosses the 4096 limit.
  // The closing packet of 10 bytes belongs to the dropped chain and must not be taken for a
  // session packet of its own.
  for (const Bytes& t : {tpdu(0xA1, head), tpdu(0xA1, Pattern(2000, 2)), tpdu(0xA1, Pattern(200, 3)),
                         tpdu(0xA0, Pattern(10, 4))})
    Parse_TPDU(hCI, t.data(), t.size());
  EXPECT_TRUE(Logged("session packet over 4096 bytes dropped"));
  EXPECT_TRUE(rec_.data.empty());
  EXPECT_EQ(hCI->dwRXTPDULen, 0u);
  // The next chain is whole again.
  for (const Bytes& t : {tpdu(0xA1, Bytes(head.begin(), head.begin() + 5)), tpdu(0xA0, {0x80, 0x10, 0x00})})
    Parse_TPDU(hCI, t.data(), t.size());
  EXPECT_EQ(rec_.data, (std::vector<std::pair<WORD, Bytes>>{{1, {0x9F, 0x80, 0x10, 0x00}}}));
}

TEST_F(CiLink, ModuleHoldingDataDoesNotHoldTheLoop) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  cam.push_frame({0x01, 0x00});  // two bytes: logged, never read, DA stays set
  // The pass must still succeed: a module that keeps its data flag set costs a bounded number of
  // rounds, so it cannot starve the caller or the other slot.
  EXPECT_EQ(Pass(), TRUE);
  EXPECT_TRUE(Logged("[Read_CI_T] rev 2 bytes data.return!\r\n"));
  EXPECT_TRUE(Logged("[CI_CheckSlot] pass ended after 64 rounds"));
  EXPECT_TRUE(cam.data_available());
}

TEST_F(CiLink, FramesLongerThanTheReceiveBufferAreAbandoned) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  cam.push_frame(Cat({{0x01, 0x00, 0xA0, 0x82, 0x13, 0x85, 0x01}, Pattern(4990, 1)}));  // 4997 bytes
  Pass();
  EXPECT_TRUE(Logged("[Read_CI_T] ASSERT HERE!! ERROR!!!!\r\n"));
  // No part of the abandoned frame may be handed on as session data.
  EXPECT_TRUE(rec_.data.empty());
}

TEST_F(CiLink, RegistryKeepsOrderAndRefusesDuplicates) {
  EXPECT_EQ(g_CiResources[0], &kResMgr);
  EXPECT_EQ(g_CiResources[2], &kMmiRefusing);
  EXPECT_EQ(g_CiResources[3], nullptr);
  EXPECT_EQ(CI_RegisterResource(&kResMgr), FALSE);
  // Static because the registry stores the addresses of these entries, which therefore have to
  // outlive the test body.
  static RESOURCE_INFO extra[MAX_CI_RESOURCES];
  int added = 0;
  for (RESOURCE_INFO& r : extra) added += CI_RegisterResource(&r);
  // Three places are taken by the fixture, so of MAX_CI_RESOURCES attempts the last three meet a
  // full list.
  EXPECT_EQ(added, MAX_CI_RESOURCES - 3);
  EXPECT_TRUE(Logged("[CI_RegisterResource]list full!!\r\n"));
  EXPECT_EQ(CI_UnregisterResource(&kAppInfo), TRUE);
  EXPECT_EQ(CI_UnregisterResource(&kAppInfo), FALSE);
  // The list was full, so an empty entry 1 shows that removal leaves a gap and does not move later
  // entries up.
  EXPECT_EQ(g_CiResources[1], nullptr);
}

// Virtual time of one full 768-byte frame each way (reported, not judged).
TEST_F(CiLink, VirtualTimePerFrame) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  const Bytes frame =
      Cat({{0x01, 0x00, 0xA0, 0x82, 0x02, 0xFB, 0x01, 0x90, 0x02, 0x00, 0x01}, Pattern(757, 5)});
  ASSERT_EQ(frame.size(), 768u);
  uint64_t t0 = clock_.now_us();
  // Writes directly instead of through the queue, so the measured time is that of one transfer
  // without polls or other frames.
  ASSERT_EQ(CI_ReallyWriteData(&CiSlot[0], 768, frame.data()), TRUE);
  const uint64_t out_us = clock_.now_us() - t0;
  t0 = clock_.now_us();
  // Fetches the module's reply first; otherwise it would be counted in the inbound time. The clock
  // is read again after the next push.
  Read_CI_T(&CiSlot[0]);  // the module's answer to it
  cam.push_tpdus(Cat({{0xA0, 0x82, 0x02, 0xFD, 0x01}, Pattern(764, 1)}));
  t0 = clock_.now_us();
  Read_CI_T(&CiSlot[0]);
  const uint64_t in_us = clock_.now_us() - t0;
  RecordProperty("host_to_module_us", std::to_string(out_us));
  RecordProperty("module_to_host_us", std::to_string(in_us));
  std::printf("768-byte frame: host -> module %llu us, module -> host %llu us (virtual)\n",
              static_cast<unsigned long long>(out_us), static_cast<unsigned long long>(in_us));
  // Lower bounds only: more than 500 us per byte outward and 1000 us per byte inward, or 384 ms
  // and 768 ms for 768 bytes.
  EXPECT_GT(out_us, 768u * 500u);
  EXPECT_GT(in_us, 768u * 1000u);
}

// ---- concurrency ----

TEST_F(CiLink, SendersQueueWhileTheServicePassRuns) {
  simcam::Cam cam;
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(2);
  constexpr int kThreads = 3, kPackets = 12;
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop variable changes while the threads run;
    // the counter is shared by reference.
    senders.emplace_back([t, &done] {
      for (int i = 0; i < kPackets; ++i) {
        // Sizes of 900, 1100 and 1300 bytes all need two frames, so frames of different senders
        // could interleave if a packet were not queued as a unit.
        Bytes apdu = Pattern(900 + 200 * t, static_cast<uint8_t>(16 * t + i));
        // The first two bytes name sender and packet, which lets the check below rebuild the
        // expected contents whatever order the packets arrive in.
        apdu[0] = static_cast<uint8_t>(t);
        apdu[1] = static_cast<uint8_t>(i);
        Send_SPDU_Data(&CiSlot[0], 1, 1, apdu.data(), static_cast<WORD>(apdu.size()));
      }
      ++done;
    });
  }
  while (done < kThreads) Pass();
  // The counter reaches its end just before the threads do, and a std::thread destroyed without a
  // join ends the program.
  for (std::thread& s : senders) s.join();
  while (QueueUsed() > 1) Pass();  // all but the next poll sent
  // Every packet that arrived is whole: its frames were never mixed with another's.
  int arrived = 0;
  for (const Bytes& s : cam.host_spdus()) {
    // Skips everything that is not session data long enough to carry the sender and packet numbers
    // at offsets 4 and 5.
    if (s.size() < 6 || s[0] != 0x90) continue;
    const int t = s[4], i = s[5];
    ASSERT_LT(t, kThreads);
    Bytes apdu = Pattern(900 + 200 * t, static_cast<uint8_t>(16 * t + i));
    apdu[0] = static_cast<uint8_t>(t);
    apdu[1] = static_cast<uint8_t>(i);
    EXPECT_EQ(s, Cat({{0x90, 0x02, 0x00, 0x01}, apdu}));
    ++arrived;
  }
  EXPECT_EQ(arrived, kThreads * kPackets);  // 36 packets of 2 frames fit the 120 entries
  EXPECT_EQ(cam.interface_errors(), 0u);
}

// ---- the capture through tshark's DVB-CI dissector ----

TEST_F(CiLink, CaptureDecodesInTshark) {
  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
  const std::string pcap = zt_test::sandbox() + "/ci.pcap";
  simcam::CamConfig cfg;
  // The V3 id is not registered, so the capture also holds a refused request. The session numbers
  // used below are 1 for the resource manager and 2 for application information.
  cfg.open_on_connect = {RESOURCEID_RESOURCEMANAGER, RESOURCEID_APPINFOV3, RESOURCEID_APPINFO};
  cfg.max_fragment = 24;
  simcam::Cam cam(cfg);
  // Started before the bring-up, because the insertion, power-on, CIS and buffer size records
  // expected below arise there.
  ASSERT_TRUE(cam.capture(pcap));
  ASSERT_EQ(BringUp(cam), TRUE);
  Passes(5);
  // Split into two transport packets so that the dissector has a chain to reassemble: 4 + 4 bytes,
  // the spdu length of 8 in the list.
  cam.queue_spdu(Cat({{0x90, 0x02, 0x00, 0x01}, {0x9F, 0x80, 0x10, 0x00}}), 2);
  Passes(3);
  // An application_info in link fragments of 24 bytes.
  const std::string menu = "Simulated CAM main menu";
  // The APDU length covers six fixed bytes (type, two-byte manufacturer, two-byte code, menu
  // length) and the 23 characters of the menu string, 29 in all.
  Bytes info{0x90, 0x02,
             0x00, 0x02,
             0x9F, 0x80,
             0x21, static_cast<uint8_t>(6 + menu.size()),
             0x01, 0x12,
             0x34, 0x56,
             0x78, static_cast<uint8_t>(menu.size())};
  info.insert(info.end(), menu.begin(), menu.end());
  cam.queue_spdu(info);
  Passes(3);
  const Bytes apdu{0x9F, 0x80, 0x11, 0x04, 0x00, 0x01, 0x00, 0x41};
  Send_SPDU_Data(&CiSlot[0], 1, 1, apdu.data(), static_cast<WORD>(apdu.size()));
  Passes(2);
  cam.stop_capture();
  // The enquiry and the application information, once each, however many fragments they travelled
  // in.
  ASSERT_EQ(rec_.data.size(), 2u);

  std::string out;
  // The first call turns on an additional dissector preference. If tshark fails with it, the
  // second call decodes the same file without it.
  ASSERT_TRUE(
      zt_test::run_program({"/usr/bin/tshark", "-r", pcap, "-V", "-o", "dvb-ci.dissect_lsc_msg:TRUE"}, out) ||
      zt_test::run_program({"/usr/bin/tshark", "-r", pcap, "-V"}, out));
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("[Severity level: Error]"), std::string::npos);
  EXPECT_EQ(out.find("Expert Info (Warning"), std::string::npos);
  for (const char* want : {"Hardware event: CI Module is inserted",
                           "Hardware event: CI slot power on",
                           "Card Information Structure (CIS)",
                           "COR address: 0x0200",
                           "COR value: 0x0f",
                           "Buffer size proposal by the CAM: 1024 bytes",
                           "Negotiated buffer size: 768 bytes",
                           "T_create_t_c (0x82)",
                           "T_c_tc_reply (0x83)",
                           "SB Value: message available (0x80)",
                           "SB Value: no message available (0x00)",
                           "T_RCV (0x81)",
                           "T_data_more (0xa1)",
                           "Open Session Request (0x91)",
                           "Open Session Response (0x92)",
                           "Resource ID: 0x00010041",
                           "Resource ID: 0x00020043",
                           "Resource ID: 0x00020041",
                           "Session Status: Session opened (0x00)",
                           "Session Status: Resource does not exist (0xf0)",
                           "Session Number: 1",
                           "Session Number: 2",
                           "APDU Tag: Profile enquiry (0x9f8010)",
                           "APDU Tag: Profile information (0x9f8011)",
                           "[Reassembled spdu length: 8]",
                           "[Reassembled tpdu length: 44]",
                           "Application manufacturer: 0x1234",
                           "Manufacturer code: 0x5678",
                           "Menu string: Simulated CAM main menu"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want;
  }
}

}  // namespace
