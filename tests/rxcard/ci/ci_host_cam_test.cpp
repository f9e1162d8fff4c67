// The CI host against the simulated CAM with its module resources: start-up to CA_PMTs, the
// slot faults of the state machine, the MMI, and both loops on threads.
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
#include "stepping_clock.h"
#include "../TSProcess/tsp_build.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rx = zt_sim::rxfpga;
namespace simcam = zt_sim::cam;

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
Bytes Text(const std::string& t) {
  Bytes b;
  for (uint8_t c : {uint8_t{0x9F}, uint8_t{0x88}, uint8_t{0x03}, static_cast<uint8_t>(t.size())}) b.push_back(c);
  for (char c : t) b.push_back(static_cast<uint8_t>(c));
  return b;
}
[[maybe_unused]] Bytes Menu(const std::vector<std::string>& strings, uint8_t choices) {
  Bytes body;
  body.push_back(choices);
  for (const std::string& s : strings)
    for (uint8_t c : Text(s)) body.push_back(c);
  Bytes a;
  for (uint8_t c : {uint8_t{0x9F}, uint8_t{0x88}, uint8_t{0x09}, static_cast<uint8_t>(body.size())}) a.push_back(c);
  for (uint8_t c : body) a.push_back(c);
  return a;
}
U32 Reg(U32 n) {
  U32 v = 0;
  FPGA_REG_Read(n, &v);
  return v;
}
std::string Str(const U8* p) { return std::string(reinterpret_cast<const char*>(p)); }

// The database's CAM-0 output: two programmes, each with a CA descriptor of system 0x0B00 and
// a video and an audio stream.
void BuildDatabase() {
  TSInfo* db = TSP_GetTSParamHandle();
  Output_TSStream& ts = db->pOutputTS[0];
  ts.u8ValidFlag = 1;
  ts.u16ChannelID = 0;
  ts.u16ProgramNum = 2;
  ts.u16ProgramIndex = 0;
  for (U16 p = 0; p < 2; ++p) {
    Output_TSProgram& pr = db->pOutputProgram[p];
    pr.u8ValidFlag = 1;
    pr.u16ServiceID = static_cast<U16>(0x0101 + p);
    pr.u8PMTVersionNumber = 1;
    const Bytes ca = Hex("09 04 0B 00 E1 00");
    pr.aru8ProgramInfo[0] = 0x09;
    std::memcpy(pr.aru8ProgramInfo, ca.data(), ca.size());
    pr.aru8ProgramInfo[5] = static_cast<U8>(0x10 + p);
    pr.u16ProgramInfoLength = 6;
    pr.u16ESNumber = 2;
    pr.u16PIDIndex = static_cast<U16>(2 * p);
    pr.u16NextProgramIndex = p == 0 ? 1 : 0xFFFF;
    for (U16 e = 0; e < 2; ++e) {
      Output_TSPID& d = db->pOutputPID[2 * p + e];
      d.u8ValidFlag = 1;
      d.u8StreamType = e == 0 ? 0x02 : 0x04;
      d.u16PID = static_cast<U16>(0x100 * (p + 1) + e);
      d.u32NextPIDIndex = e == 0 ? 2u * p + 1 : 0xFFFFu;
    }
  }
}

// The input side of those programmes: channel 0 carries them, chosen for CAM 0, their video
// PIDs remapped to the output's.
void BuildInputSide() {
  TSInfo* db = TSP_GetTSParamHandle();
  const U16 ts = tsp_build::AddTS(db, 0);
  for (U16 p = 0; p < 2; ++p) {
    const U16 prog = tsp_build::AddProg(db, ts, static_cast<U16>(0x0101 + p));
    db->pInputProgram[prog].u8CAMIndex = 0;
    const U16 es = tsp_build::AddES(db, prog, static_cast<U16>(0x31 + p), 0x02);
    db->pInputPID[es].u16NewPID = static_cast<U16>(0x100 * (p + 1));
  }
}

simcam::CamConfig ModuleConfig() {
  simcam::CamConfig c;
  c.open_on_connect = {RESOURCEID_RESOURCEMANAGER, RESOURCEID_APPINFO, RESOURCEID_CASUPPORT, RESOURCEID_DATETIME};
  c.resources = true;
  c.app_name = "SimCAM Conax";
  c.ca_ids = {0x0B00};
  c.ca_pmt_reply = true;
  c.date_time_enq = true;
  return c;
}

class CiHostCam : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    ZTCI_ResetINTState();
    hal::set_console_capture(true);
    hal::clear_console_capture();
    TSInfoInitNum n{};
    ASSERT_EQ(TSP_InitTSInfo(TSP_GetTSParamHandle(), &n), ZT_SUCCESS);
    BuildDatabase();
    ZTCI_Setup();
  }
  void TearDown() override {
    CI_SetHooks(nullptr);
    TSP_FreeTSInfo(TSP_GetTSParamHandle());
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      ZTCI_MonitoringPass();
      ZTCI_ProcessPass();
    }
  }
  // Passes until pred holds (at most max).
  bool PassUntil(const std::function<bool()>& pred, int max = 60) {
    for (int i = 0; i < max; ++i) {
      if (pred()) return true;
      Passes(1);
    }
    return pred();
  }
  static bool Logged(const std::string& s) { return hal::console_capture().find(s) != std::string::npos; }
  static YRBCI_Status_4_web_t Status(U8 slot) {
    YRBCI_Status_4_web_t st{};
    EXPECT_EQ(ZTCI_GetCIStatus(slot, &st, TSP_GetTSParamHandle()), ZT_SUCCESS);
    return st;
  }
  static std::vector<Bytes> ApdusTo(const simcam::Cam& cam, uint32_t resource) {
    std::vector<Bytes> out;
    for (const auto& a : cam.host_apdus())
      if (a.resource == resource) out.push_back(a.apdu);
    return out;
  }
  static std::string Tshark(const std::string& pcap) {
    std::string out;
    if (!zt_test::run_program({"/usr/bin/tshark", "-r", pcap, "-V"}, out)) return {};
    return out;
  }
  // A module running with its CA systems announced.
  void BringUp(simcam::Cam& cam) {
    cam.insert(0);
    ASSERT_TRUE(PassUntil([] { return ZTCI_GetStatusCopy().m_ucSlotInited[0] == 1; }));
  }

  hal::VirtualClock clock_;
};

TEST_F(CiHostCam, ModuleAtPowerOnGetsTheDatabasesCaPmts) {
  const std::string pcap = zt_test::sandbox() + "/ci_host.pcap";
  rx::rx_fpga().set_tuner_number(4);
  BuildInputSide();
  simcam::Cam cam(ModuleConfig());
  ASSERT_TRUE(cam.capture(pcap));
  cam.insert(0);
  const uint64_t t0 = clock_.now_us();
  ASSERT_TRUE(PassUntil([&] { return cam.ca_pmts().size() >= 2; }));
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_CISTART);
  for (uint32_t r : {RESOURCEID_RESOURCEMANAGER, RESOURCEID_APPINFO, RESOURCEID_CASUPPORT, RESOURCEID_DATETIME})
    EXPECT_GE(cam.session_of(r), 1) << std::hex << r;
  const auto pmts = cam.ca_pmts();
  const auto times = cam.ca_pmt_times();
  ASSERT_EQ(pmts.size(), 2u);
  // FIRST then LAST, each with the programme's CA descriptor and both streams.
  EXPECT_EQ(pmts[0], Hex("9F 80 32 17 01 01 01 01 F0 07 01 09 04 0B 00 E1 10 02 E1 00 F0 00 04 E1 01 F0 00"));
  EXPECT_EQ(pmts[1], Hex("9F 80 32 17 02 01 02 01 F0 07 01 09 04 0B 00 E1 11 02 E2 00 F0 00 04 E2 01 F0 00"));
  EXPECT_GE(times[1] - times[0], 320000u);
  std::printf("virtual time from insertion to the first CA_PMT: %.3f s\n", (times[0] - t0) / 1e6);
  EXPECT_EQ(Reg(CI0_BYPASS), 0u);
  EXPECT_EQ(Reg(CI0_SID_SEL), 250u);

  const YRBCI_Status_4_web_t st = Status(0);
  EXPECT_EQ(st.u8CAMInsertFlag, 1);
  EXPECT_EQ(st.u8CAMInitFlag, 1);
  EXPECT_EQ(Str(st.aru8CAMName), "SimCAM Conax");
  EXPECT_EQ(Str(st.aru8Manufacturer), "ZT SIMCAM");
  EXPECT_EQ(st.u8CASystemNum, 1);
  EXPECT_EQ(st.aru16CASystemIDList[0], 0x0B00);
  // Both programmes' video PIDs, descrambled by the module.
  ASSERT_EQ(st.u8PIDNum, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(st.arstPIDInfoList[i].u16ServiceID, 0x0101 + i);
    EXPECT_EQ(st.arstPIDInfoList[i].u16PID, 0x31 + i);
    EXPECT_EQ(st.arstPIDInfoList[i].u16NewPID, 0x100 * (i + 1));
    EXPECT_EQ(st.arstPIDInfoList[i].u8DescrambleStatus, 1) << i;
  }

  Passes(2);
  cam.stop_capture();
  cam.remove();
  Passes(1);
  const YRBCI_Status_4_web_t gone = Status(0);
  EXPECT_EQ(gone.u8CAMInsertFlag, 0);
  EXPECT_EQ(gone.u8CAMInitFlag, 0);
  EXPECT_EQ(Str(gone.aru8CAMName), "EMPTY");
  EXPECT_EQ(Str(gone.aru8Manufacturer), "NULL ");
  EXPECT_EQ(CiSlot[0].dwCASupportSession.load(), 0u);
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_EMPTY);

  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
  const std::string out = Tshark(pcap);
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("(Error/"), std::string::npos);
  // The captured CA_PMTs decode to the database's programmes, streams and CA descriptors.
  size_t at = 0;
  for (const char* want : {"CA PMT list management: first (0x01)", "Program number: 0x0101",
                           "CA PMT command ID: ok descrambling (0x01)", "CA system ID: 0x0b00", "CA PID: 0x0110",
                           "Elementary stream PID: 0x0100", "Elementary stream PID: 0x0101",
                           "CA PMT list management: last (0x02)", "Program number: 0x0102", "CA PID: 0x0111",
                           "Elementary stream PID: 0x0200", "Elementary stream PID: 0x0201"}) {
    at = out.find(want, at);
    ASSERT_NE(at, std::string::npos) << want;
  }
  EXPECT_NE(out.find("Menu string: SimCAM Conax"), std::string::npos);
}

// ---------------- slot faults ----------------

TEST_F(CiHostCam, UnreadableCisResetsAndPowerCyclesAgain) {
  simcam::CamConfig c = ModuleConfig();
  c.cis = simcam::CisKind::kBlank;
  simcam::Cam cam(c);
  cam.insert(0);
  const uint64_t t0 = clock_.now_us();
  ZTCI_MonitoringPass();
  U16 pes = 0, init = 0, comm = 0;
  ZTCI_GetResetCounts(0, &pes, &init, &comm);
  EXPECT_EQ(init, 1);
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_EMPTY);
  // Six reads 2 s apart in the one pass.
  EXPECT_GE(clock_.now_us() - t0, 12'000'000u);
  EXPECT_TRUE(Logged("[STATUS_ResetCAM] slot0 reset for 1,Pes count:0,Init count:1,communication count:0\r\n"));
  hal::clear_console_capture();
  ZTCI_MonitoringPass();  // the card is still in: a new insertion, power cycle and reads
  EXPECT_TRUE(Logged("[ZTCI_InsertCAM] CAM0 inserted!!"));
  ZTCI_GetResetCounts(0, &pes, &init, &comm);
  EXPECT_EQ(init, 2);
}

TEST_F(CiHostCam, FailedConfigurationWaitsThreePassesThenReinserts) {
  simcam::CamConfig c = ModuleConfig();
  c.tag_module = false;  // no entry a host may configure
  simcam::Cam cam(c);
  cam.insert(0);
  ZTCI_MonitoringPass();
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_CISREAD);
  EXPECT_TRUE(Logged("[CIMax_CheckSlot] CHECK CONFIG FAILURE!!!! \r\n"));
  ZTCI_MonitoringPass();
  ZTCI_MonitoringPass();
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_CISREAD);
  U16 pes = 0, init = 0, comm = 0;
  ZTCI_GetResetCounts(0, &pes, &init, &comm);
  EXPECT_EQ(init, 0);
  hal::clear_console_capture();
  ZTCI_MonitoringPass();  // third pass in CISREAD
  ZTCI_GetResetCounts(0, &pes, &init, &comm);
  EXPECT_EQ(init, 1);
  EXPECT_TRUE(Logged(" *** CIMAX_CISREAD\r"));
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_EMPTY);
  ZTCI_MonitoringPass();
  EXPECT_TRUE(Logged("[ZTCI_InsertCAM] CAM0 inserted!!"));
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_CISREAD);
}

TEST_F(CiHostCam, ModuleThatNeverFreesItsInterfaceIsReset) {
  simcam::CamConfig c = ModuleConfig();
  c.never_free = true;
  simcam::Cam cam(c);
  cam.insert(0);
  U16 pes = 0, init = 0, comm = 0;
  ASSERT_TRUE(PassUntil([&] {
    ZTCI_GetResetCounts(0, &pes, &init, &comm);
    return comm > 0 || init > 0;
  }));
  EXPECT_GE(comm + init, 1);
  EXPECT_TRUE(Logged("[STATUS_ResetCAM] slot0 reset for "));
}

TEST_F(CiHostCam, PulledInCisreadClosesNothing) {
  simcam::CamConfig c = ModuleConfig();
  c.tag_module = false;
  simcam::Cam cam(c);
  cam.insert(0);
  ZTCI_MonitoringPass();
  ASSERT_EQ(ZTCI_GetSlotState(0), CIMAX_CISREAD);
  cam.remove();
  ZTCI_MonitoringPass();
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_EMPTY);
  EXPECT_TRUE(Logged("[ZTCI_RemoveCAM] CAM0 removed!!"));
  EXPECT_EQ(Status(0).u8CAMInsertFlag, 0);
  ZTAlarm_CI_Status_t alarm{7, TRUE};
  ZTCI_GetCAM_Comm_status(&alarm, 0);
  EXPECT_EQ(alarm.CISlotState, 0);
  EXPECT_EQ(alarm.CAMCommStatusError, FALSE);
}

// After a forced re-insertion the slot is EMPTY: a card pulled before the next pass gives no
// card event, yet its sessions, flags and names must go.
TEST_F(CiHostCam, PulledRightAfterAResetIsStillRemoved) {
  simcam::Cam cam(ModuleConfig());
  BringUp(cam);
  ASSERT_GE(CiSlot[0].dwCASupportSession.load(), 1u);
  STATUS_ResetCAM(0, CI_PES_ERROR);
  cam.remove();
  ZTCI_MonitoringPass();
  const YRBCI_Status_4_web_t st = Status(0);
  EXPECT_EQ(st.u8CAMInsertFlag, 0);
  EXPECT_EQ(st.u8CAMInitFlag, 0);
  EXPECT_EQ(Str(st.aru8CAMName), "EMPTY");
  EXPECT_EQ(Str(st.aru8Manufacturer), "NULL ");
  EXPECT_EQ(CiSlot[0].dwCASupportSession.load(), 0u);
  EXPECT_EQ(ZTCI_IsModuleInserted(0), FALSE);
}

TEST_F(CiHostCam, ModuleAskingForAResetIsInsertedAgain) {
  simcam::Cam cam(ModuleConfig());
  BringUp(cam);
  hal::clear_console_capture();
  cam.request_reset();
  ASSERT_TRUE(PassUntil([] { return Logged("[ZTCI_InsertCAM] CAM0 inserted!!"); }, 10));
  // Configured again from scratch: sessions reopened, CA systems announced again.
  ASSERT_TRUE(PassUntil([] { return ZTCI_GetSlotState(0) == CIMAX_CISTART && CiSlot[0].dwCASupportSession != 0u; }));
}

// ---------------- MMI ----------------

class CiHostMmi : public CiHostCam {
 protected:
  static simcam::CamConfig MmiConfig() {
    simcam::CamConfig c = ModuleConfig();
    c.mmi_on_enter = {Hex("9F 88 01 02 01 01"), Menu({"Main menu", "Sub", "Press OK", "Status", "PIN"}, 2)};
    c.mmi_script = {{2, {Hex("9F 88 07 08 01 04 50 49 4E 3F 86 20")}},  // choice 2: enquiry "PIN?"
                    {0xFF, {Hex("9F 88 00 01 00")}},                      // the answer: close_mmi
                    {1, {Menu({"Status", "", "", "Card OK"}, 1)}}};
    return c;
  }
  int Command(BYTE cmd, BYTE* data = nullptr, int len = 0) {
    const int r = ZTCI_MMI_CommandProcess(0, cmd, data, len, 0);
    Passes(3);
    return r;
  }
};

TEST_F(CiHostMmi, MenuEnquiryAndClose) {
  const std::string pcap = zt_test::sandbox() + "/ci_mmi.pcap";
  simcam::Cam cam(MmiConfig());
  BringUp(cam);
  ASSERT_TRUE(cam.capture(pcap));
  EXPECT_EQ(ZTCI_MMI_CommandProcess(0, ZTCI_MMI_CTRL_1, nullptr, 0, 0), ZTCI_ERROR_EXIT_MMI);  // no menu open

  Command(ZTCI_MMI_CTRL_ENTER_MENU);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_APPINFO).back(), Hex("9F 80 22 00"));
  ASSERT_GE(cam.session_of(RESOURCEID_MMI), 1);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).at(0), Hex("9F 88 02 02 01 01"));
  YRBCI_MMI_Info_t o = ZTCI_MMI_GetMenuInfoCopy();
  EXPECT_EQ(o.mmi_text_valid, 1);
  EXPECT_EQ(o.message_type, CI_MMI_MENU);
  EXPECT_EQ(o.choice_nb, 2);
  const char* t = reinterpret_cast<const char*>(o.text);
  EXPECT_STREQ(t + o.item_offset[0], "Main menu");
  EXPECT_STREQ(t + o.item_offset[2], "Press OK");
  EXPECT_STREQ(t + o.item_offset[3], "Status");
  EXPECT_STREQ(t + o.item_offset[4], "PIN");

  // Arrows send nothing.
  const size_t before = ApdusTo(cam, RESOURCEID_MMI).size();
  EXPECT_EQ(Command(ZTCI_MMI_CTRL_ARROW_DOWN), ZTCI_ERROR_TIMEOUT);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).size(), before);

  Command(0x04);  // choice 2: the module asks for a PIN
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 0B 01 02"));
  o = ZTCI_MMI_GetMenuInfoCopy();
  EXPECT_EQ(o.message_type, CI_MMI_REQUEST_INPUT);
  EXPECT_EQ(o.u8Answer_Text_Length, 4);
  EXPECT_EQ(o.u8Blind_Answer, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.text), "PIN?  ");  // control code turned into a space

  // Whatever the command, the caller's four bytes answer the enquiry; the PIN is never logged.
  hal::clear_console_capture();
  BYTE pin[8] = {'7', '3', '9', '1', 'X', 'X', 'X', 'X'};
  Command(ZTCI_MMI_CTRL_ARROW_UP, pin, 8);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 08 05 01 37 33 39 31"));
  EXPECT_EQ(hal::console_capture().find("7391"), std::string::npos);
  // The module closes: a close-session request for its MMI session, the slot back at the root.
  EXPECT_EQ(cam.close_requests().size(), 1u);
  EXPECT_EQ(cam.session_of(RESOURCEID_MMI), -1);
  EXPECT_EQ(ZTCI_MMI_GetMenuLevel(0), YRB_CI_MMI_ROOT_LEVEL);

  // A caller holding fewer bytes than the enquiry asked for: only those are taken.
  Command(ZTCI_MMI_CTRL_ENTER_MENU);
  Command(0x04);
  ASSERT_EQ(ZTCI_MMI_GetMenuInfoCopy().message_type, CI_MMI_REQUEST_INPUT);
  std::vector<BYTE> two{'5', '6'};  // on the heap, so that a longer read is caught
  Command(ZTCI_MMI_CTRL_1, two.data(), 2);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 08 05 01 35 36 00 00"));
  EXPECT_EQ(ZTCI_MMI_GetMenuLevel(0), YRB_CI_MMI_ROOT_LEVEL);

  // Enter again, choose 1, then ENTER_MENU once more closes the menu.
  Command(ZTCI_MMI_CTRL_ENTER_MENU);
  Command(ZTCI_MMI_CTRL_1);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 0B 01 01"));
  EXPECT_EQ(ZTCI_MMI_GetMenuInfoCopy().choice_nb, 1);
  Command(ZTCI_MMI_CTRL_ENTER_MENU);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 00 01 00"));
  EXPECT_EQ(ZTCI_MMI_GetMenuLevel(0), YRB_CI_MMI_ROOT_LEVEL);

  // A menu nobody asked for is closed at once; a second MMI session is refused.
  const size_t n = ApdusTo(cam, RESOURCEID_MMI).size();
  cam.send_apdu(RESOURCEID_MMI, Menu({"Unasked", "", "", "x"}, 1));
  Passes(3);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).size(), n + 1);
  EXPECT_EQ(ApdusTo(cam, RESOURCEID_MMI).back(), Hex("9F 88 00 01 00"));
  cam.request_session(RESOURCEID_MMI);
  Passes(3);
  EXPECT_EQ(cam.open_responses().back().status, CI_SESSION_STATUS_REFUSED);
  cam.stop_capture();

  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
  const std::string out = Tshark(pcap);
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  for (const char* want : {"Enter menu", "Display control", "Display reply", "Menu last", "Menu answer",
                           "Enquiry", "Answer", "Close MMI"})
    EXPECT_NE(out.find(want), std::string::npos) << want;
}

TEST_F(CiHostMmi, CommandsForEmptyAndStartingSlots) {
  EXPECT_EQ(ZTCI_MMI_CommandProcess(0, ZTCI_MMI_CTRL_ENTER_MENU, nullptr, 0, 300), ZTCI_ERROR_NO_INSERT);
  EXPECT_EQ(ZTCI_MMI_GetMenuInfoCopy().operate_ret, ZTCI_ERROR_NO_INSERT);
  simcam::CamConfig c = MmiConfig();
  c.tag_module = false;
  simcam::Cam cam(c);
  cam.insert(0);
  ZTCI_MonitoringPass();
  EXPECT_EQ(ZTCI_MMI_CommandProcess(0, ZTCI_MMI_CTRL_ENTER_MENU, nullptr, 0, 300), ZTCI_ERROR_NO_INITED);
}

// Objects longer than the text buffer or the line table are cut, not overrun.
TEST_F(CiHostMmi, OversizedObjectsAreCut) {
  ZTCI_MMI_SetMenuLevel(0, 2);
  Bytes msg{CI_MMI_LIST, 0, 0, 1, 0xFF};
  for (int i = 0; i < 60; ++i)
    for (int k = 0; k < 40; ++k) msg.push_back(k == 39 ? 0 : static_cast<uint8_t>('a' + i % 26));
  msg.push_back(0);
  EXPECT_EQ(ZTCI_GUIParseMessage(0, msg.data(), static_cast<int>(msg.size())), 0);
  const YRBCI_MMI_Info_t o = ZTCI_MMI_GetMenuInfoCopy();
  EXPECT_EQ(o.text[YRB_CI_MMI_MAX_STRING_SIZE - 1], 0);
  for (U16 off : o.item_offset) EXPECT_LT(off, YRB_CI_MMI_MAX_STRING_SIZE);
  EXPECT_TRUE(Logged("[MMI] object cut to "));
}

// ---------------- both loops on threads ----------------

// The module is brought up on the test thread; then both loops, a web caller (CA_PMT updates
// under the TS lock, status, clock) and an MMI caller run on threads of their own.
TEST_F(CiHostCam, LoopsWebAndMmiCallersOnThreads) {
  simcam::CamConfig c = ModuleConfig();
  c.mmi_on_enter = {Hex("9F 88 01 02 01 01"), Menu({"Main", "", "", "One"}, 1)};
  simcam::Cam cam(c);
  BringUp(cam);
  const size_t start = cam.ca_pmts().size();
  zt_test::SteppingClock clock(1000, 100);  // installs itself as the clock seam
  // Its clock is never freed (a late sleeper stays safe); keep it reachable once the seam moves on.
  [[maybe_unused]] static hal::Clock* volatile s_kept = nullptr;
  s_kept = &clock.clock();
  clock.run();
  std::atomic<bool> done{false};
  std::thread monitor([] { ZTCI_TaskMonitoring(nullptr); });
  std::thread process([] { ZTCI_TaskProcess(nullptr); });
  std::thread web([&] {
    while (!done) {
      TSP_MutexLock();
      ZTCI_UpdateSetting(ALL_SLOTS);
      YRBCI_Status_4_web_t st;
      ZTCI_GetCIStatus(0, &st, TSP_GetTSParamHandle());
      TSP_MutexUnlock();
      TSMUX_CI_GetMaxBitrate();
      hal::sleep_ms(700);
    }
  });
  std::thread mmi([&] {
    while (!done) {
      ZTCI_MMI_CommandProcess(0, ZTCI_MMI_CTRL_ENTER_MENU, nullptr, 0, 400);
      ZTCI_MMI_GetMenuInfo();
      hal::sleep_ms(900);
    }
  });
  EXPECT_TRUE(clock.run_until([&] { return cam.ca_pmts().size() >= start + 6; }, 30'000'000));
  done = true;
  ZTCI_RequestStop();
  clock.run();
  web.join();
  mmi.join();
  monitor.join();
  process.join();
  ZTCI_ClearStop();
  EXPECT_EQ(ZTCI_GetSlotState(0), CIMAX_CISTART);
  hal::set_clock(&clock_);
}

}  // namespace
