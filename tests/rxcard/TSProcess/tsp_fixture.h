// Test fixture of the TS parameter database: virtual time, the receiver's logger with its
// syslog capture, the stand-ins' call record reset, the routing state reset, and a default
// database.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_neighbours.h"
#include "TSProcess/tsp_route.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "TSProcess/tsp_standin.h"
#include "board/Log/log.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "tsp_build.h"

class TspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    zt_sim::rxfpga::rx_fpga().power_on();
    zt_sim::rxfpga::rx_fpga().set_slot(kOwnSlot);
    FPGA_REG_Map();
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    hal::clear_syslog_capture();
    TSP_StandinReset();
    // Routing state: four free tables, no change bits, no chassis link, the default interface.
    TSP_ResetDestSlotRecord();
    TSP_ClearDestSlotChangeFlag();
    TSP_SetChassisLink(nullptr);
    TSP_SetOwnInterface(0xC0A80112u, 0xFFFFFF00u);
    TSP_NeighbourReset();
    u8PortNum = 4;
    TSInfoInitNum none{};
    ASSERT_EQ(TSP_InitTSInfo(db(), &none), ZT_SUCCESS);
  }
  void TearDown() override {
    TSP_FreeTSInfo(db());
    for (U8 i = 0; i < TSP_TEMP_TS_INFO_NUM; ++i) TSP_FreeTSInfo(TSP_GetTempTSInfo(i));
    hal::set_clock(nullptr);
  }
  static constexpr U8 kOwnSlot = 6;
  static TSInfo* db() { return TSP_GetTSParamHandle(); }
  static bool Logged(const std::string& text) {
    for (const auto& e : hal::syslog_capture())
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  }
  static std::vector<U16> Indexes(const IndexInfoList& l) {
    return std::vector<U16>(l.aru16IndexList, l.aru16IndexList + l.u16IndexListNum);
  }
  hal::VirtualClock clock_;
};
