// ZTCI_SetTSBypass2CAM, and the STAND-INs of tsp_neighbours.h.
#include "TSProcess/tsp_neighbours.h"

#include <mutex>

#include "board/Driver/FPGA/fpga_rx.h"
#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_route.h"

ztErrCode ZTCI_SetTSBypass2CAM(U8 u8Slot, U32 u32StreamID) {
  if (u8Slot == 0) FPGA_REG_Write(CI0_SID_SEL, u32StreamID);
  if (u8Slot == 1) FPGA_REG_Write(CI1_SID_SEL, u32StreamID);
  return ZT_SUCCESS;
}

namespace {

std::mutex s_mu;
TspNeighbourCalls s_calls{{}, -1};
ztErrCode s_script[static_cast<int>(TspNeighbour::kCount)] = {};
std::function<void(TspNeighbour)> s_hook;

ztErrCode Called(TspNeighbour which) {
  std::function<void(TspNeighbour)> hook;
  ztErrCode code;
  {
    std::lock_guard<std::mutex> lk(s_mu);
    ++s_calls.count[static_cast<int>(which)];
    code = s_script[static_cast<int>(which)];
    hook = s_hook;
  }
  if (hook) hook(which);
  return code;
}

}  // namespace

TspNeighbourCalls TSP_NeighbourCalls(void) {
  std::lock_guard<std::mutex> lk(s_mu);
  return s_calls;
}

void TSP_NeighbourReset(void) {
  std::lock_guard<std::mutex> lk(s_mu);
  s_calls = TspNeighbourCalls{{}, -1};
  for (auto& c : s_script) c = ZT_SUCCESS;
  s_hook = nullptr;
}

void TSP_NeighbourScript(TspNeighbour which, ztErrCode code) {
  std::lock_guard<std::mutex> lk(s_mu);
  s_script[static_cast<int>(which)] = code;
}

void TSP_NeighbourSetHook(std::function<void(TspNeighbour)> hook) {
  std::lock_guard<std::mutex> lk(s_mu);
  s_hook = std::move(hook);
}

// ZTCI_UpdateSetting is the CI host's (rxcard/CI/ci_capmt.cpp).

// TSP_BypassAllTS2CIOutput and TSP_SetCIOutputLUT are the CI output lookup table's
// (tsp_ci_lut.cpp); their entries here are no longer counted.

// TSP_ConstructSITableOfCIOutput is the CI output PSI regeneration's (tsp_ci_si.cpp); its entry
// here is no longer counted.

ztErrCode TSP_ClearScanFlagIfTSExist(void) { return Called(TspNeighbour::kClearScanFlagIfTSExist); }
