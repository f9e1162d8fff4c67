// The card tuner type against the receiver FPGA model, the hardware-version lines and the
// selection file (read back by python3's struct).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Driver/FPGA/reg.h"
#include "Tuner/tuner_type.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "chips/card_fixture.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

const std::string kFile = FILE_NAME_TUNER_TYPE_CONFIG;

// The file as python3 reads it: the U32 value, "size N", or "missing".
std::string FileByPython() {
  if (!zt_test::exists(kFile)) return "missing";
  std::string out;
  // A separate program reads the file, so a mistake in the byte layout cannot cancel out between a
  // writer and a reader that share the same code.
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/python3", ZT_SOURCE_DIR "/tests/rxcard/Tuner/read_selection.py",
                                    hal::path(kFile)},
                                   out));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// States of the selection file before a start. Short holds the first two bytes of the DTMB value,
// so only a check of the size can tell it from a real choice.
enum class File { Missing, C, Dtmb, Short };

void PutFile(File f) {
  // Clears what an earlier round left; for Missing this is the whole job.
  std::filesystem::remove(hal::path(kFile));
  // The length is given because a string built from the bare literal would end at the first zero
  // byte and be empty.
  if (f == File::C) zt_test::write_file(kFile, std::string("\0\0\0\0", 4));
  if (f == File::Dtmb) zt_test::write_file(kFile, std::string("\2\0\0\0", 4));
  if (f == File::Short) zt_test::write_file(kFile, std::string("\2\0", 2));
}

class TunerType : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    Tuner_ResetForTest();
    // The directory must exist before PutFile or a store can create the selection file in it.
    std::filesystem::create_directories(hal::path("/zentor_data"));
  }
  // The clock is a member of the fixture, so the global pointer to it is dropped before the
  // fixture goes away.
  void TearDown() override { hal::set_clock(nullptr); }

  // A card of the board type with its FPGA window mapped.
  void Card(uint32_t board, uint32_t tuner_number, unsigned hw_version) {
    // Removes the old card first; otherwise the new one would be built on the shared hub while the
    // old one was still there.
    card_.reset();
    // The simulated card knows only four board types, so 7 is built as 3. The FPGA model then gets
    // the unmasked value, and that is the one the type check sees.
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, static_cast<zt_sim::BoardType>(board & 3), tuner_number,
                                                  hw_version);
    zt_sim::rxfpga::rx_fpga().set_tuner_type(board);
    FPGA_REG_Map();
  }

  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  // Declared after the hub it refers to, so it is destroyed before it.
  std::unique_ptr<zt_sim::CardFixture> card_;
};

}  // namespace

TEST_F(TunerType, CheckTypeFromBoardSelectionVersionAndFile) {
  for (uint32_t board : {0u, 1u, 2u, 3u, 7u}) {
    for (File file : {File::Missing, File::C, File::Dtmb, File::Short}) {
      for (unsigned hw : {0u, 5u}) {
        for (uint32_t number : {3u, 4u}) {
          SCOPED_TRACE(testing::Message() << "board " << board << " file " << int(file) << " hw " << hw << " 0x13 "
                                          << number);
          // Each round is a fresh start: state cleared, file put in place and card mapped before
          // Tuner_checkType reads them.
          Tuner_ResetForTest();
          PutFile(file);
          const std::string before = FileByPython();
          Card(board, number, hw);
          const TUNER_TYPE_enum type = Tuner_checkType();

          TUNER_TYPE_enum want = TUENR_TYPE_UNKNOW;
          // DTMB needs both a complete file that selects it and a hardware version other than 0.
          // The other boards take their type from the board value alone.
          if (board == 0) want = file == File::Dtmb && hw != 0 ? TUNER_DTMB : TUNER_C;
          if (board == 1) want = TUNER_S2_CI;
          if (board == 2) want = TUNER_S2_FTA;
          if (board == 3) want = TUNER_T_OR_T2;
          EXPECT_EQ(type, want);
          EXPECT_EQ(Tuner_GetTunerType(), want);
          // A short file is not a selection; on a C/DTMB board a refused DTMB falls back to C.
          TUNER_TYPE_enum select = file == File::Dtmb ? TUNER_DTMB : TUNER_C;
          if (board == 0 && want == TUNER_C) select = TUNER_C;
          EXPECT_EQ(Tuner_GetSelectTunerType(), select);
          // Eight ports only for board 2 with a tuner number below 4: number 3 gives 8 there, and
          // number 4 gives 4.
          EXPECT_EQ(FPGA_GetPortNumber(), board == 2 && number < 4 ? 8 : 4);
          EXPECT_EQ(FileByPython(), before);  // the start-up never writes the file
        }
      }
    }
  }
}

TEST_F(TunerType, MissingFileIsRetriedOnceAndLeavesTheCardOnC) {
  Card(0, 4, 1);
  hal::set_console_capture(true);
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(Tuner_checkType(), TUNER_C);
  EXPECT_EQ(hal::now_us() - t0, 200'000u + 5u);  // two 100 ms pauses and the board register's read
  const std::string out = hal::console_capture();
  // Both attempts, 0 and 1, must be logged with their error code before the line about the
  // default.
  EXPECT_NE(out.find("PARAM_ReadFile error,u8TryTimes[0],enErrCode[00000006]"), std::string::npos) << out;
  EXPECT_NE(out.find("PARAM_ReadFile error,u8TryTimes[1],enErrCode[00000006]"), std::string::npos);
  EXPECT_NE(out.find("Get tuner configuration error, set to default"), std::string::npos);
  EXPECT_NE(out.find("Tuner_checkType  HW value:0, type DVBC[0x0] u8TunerNum[4]!"), std::string::npos);
  EXPECT_EQ(FileByPython(), "missing");
}

TEST_F(TunerType, LogLineNamesAnUnknownTypeUnknow) {
  Card(7, 4, 1);
  hal::set_console_capture(true);
  EXPECT_EQ(Tuner_checkType(), TUENR_TYPE_UNKNOW);
  EXPECT_NE(hal::console_capture().find("HW value:7, type UNKNOW[0x6] u8TunerNum[4]!"), std::string::npos)
      << hal::console_capture();
}

TEST_F(TunerType, SelectingTakesOnlyCOrDtmb) {
  Card(0, 4, 1);
  ASSERT_EQ(Tuner_checkType(), TUNER_C);
  // Neither other card types nor the unknown type (6) can be selected. A refused value must leave
  // the running type, the selection and the file alone, so no file may appear.
  for (U32 other : {1u, 3u, 4u, 6u, 0xFFFFFFFFu}) {
    Tuner_SetTunerSelectType(other);
    EXPECT_EQ(Tuner_GetTunerType(), TUNER_C);
    EXPECT_EQ(Tuner_GetSelectTunerType(), TUNER_C);
    EXPECT_EQ(FileByPython(), "missing");
  }
  // An accepted choice takes effect at once, without another Tuner_checkType, and is stored in the
  // same call.
  Tuner_SetTunerSelectType(TUNER_DTMB);
  EXPECT_EQ(Tuner_GetTunerType(), TUNER_DTMB);
  EXPECT_EQ(Tuner_GetSelectTunerType(), TUNER_DTMB);
  EXPECT_EQ(FileByPython(), "2");
  Tuner_SetTunerSelectType(TUNER_C);
  EXPECT_EQ(Tuner_GetTunerType(), TUNER_C);
  EXPECT_EQ(FileByPython(), "0");
}

TEST_F(TunerType, SelectionNeverChangesAnotherCardsFrontEnd) {
  for (uint32_t board : {1u, 2u, 3u}) {
    SCOPED_TRACE(board);
    Tuner_ResetForTest();
    PutFile(File::Missing);
    Card(board, 4, 1);
    const TUNER_TYPE_enum type = Tuner_checkType();
    Tuner_SetTunerSelectType(TUNER_DTMB);
    EXPECT_EQ(Tuner_GetTunerType(), type);  // the DVB-T/T2 or satellite card keeps its chips
    // The choice is still remembered and stored on these boards; only the running type ignores it.
    EXPECT_EQ(Tuner_GetSelectTunerType(), TUNER_DTMB);
    EXPECT_EQ(FileByPython(), "2");
  }
}

TEST_F(TunerType, DtmbOnAnOlderBoardRunsNowAndFallsBackToCAtTheNextStart) {
  Card(0, 4, 0);
  ASSERT_EQ(Tuner_checkType(), TUNER_C);
  // Selecting does not look at the hardware version (0 here); only Tuner_checkType does. The
  // running type therefore changes now and is refused at the next start.
  Tuner_SetTunerSelectType(TUNER_DTMB);
  EXPECT_EQ(Tuner_GetTunerType(), TUNER_DTMB);
  EXPECT_EQ(FileByPython(), "2");

  // Clears the state in memory, so the next check has only the file and the board to go by.
  Tuner_ResetForTest();  // the next start
  EXPECT_EQ(Tuner_checkType(), TUNER_C);
  EXPECT_EQ(Tuner_GetSelectTunerType(), TUNER_C);
  EXPECT_EQ(FileByPython(), "2");  // the choice stays on file
}

TEST_F(TunerType, FailedStoreIsLoggedAndNotReported) {
  // A directory of that name makes the write fail without depending on file permissions.
  std::filesystem::create_directories(hal::path(kFile));  // a directory where the file should be
  hal::set_console_capture(true);
  // The return value stays 0 although nothing was stored, so a caller can learn of the failure
  // only from the console line checked below.
  EXPECT_EQ(Tuner_StoreParam(), 0);
  EXPECT_NE(hal::console_capture().find("PARAM_WriteFile error,enErrCode[00000001]"), std::string::npos)
      << hal::console_capture();
}
