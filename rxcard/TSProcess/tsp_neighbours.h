// STAND-INs of the CI host and CI output operations that the remultiplexer calls, until their
// own work replaces them: each records its calls and returns a scripted result.
// (ZTCI_UpdateSetting itself is the CI host's, TSP_BypassAllTS2CIOutput and TSP_SetCIOutputLUT
// the CI output lookup table's, TSP_ConstructSITableOfCIOutput the CI output PSI regeneration's;
// their entries here are no longer counted.)
#pragma once
#include <functional>

#include "Common/err.h"

enum class TspNeighbour { kUpdateSetting, kBypassAllTS2CIOutput, kSetCIOutputLUT, kConstructSITableOfCIOutput,
                          kClearScanFlagIfTSExist, kCount };

struct TspNeighbourCalls {
  unsigned count[static_cast<int>(TspNeighbour::kCount)];
  int last_update_mode;  // -1 before the first ZTCI_UpdateSetting
};
TspNeighbourCalls TSP_NeighbourCalls(void);
void TSP_NeighbourReset(void);  // counts, scripted results and the hook
void TSP_NeighbourScript(TspNeighbour which, ztErrCode code);
// Called on the caller's thread at each stand-in call, before it returns.
void TSP_NeighbourSetHook(std::function<void(TspNeighbour)> hook);
