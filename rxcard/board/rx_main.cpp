/*
 * Runs the start-up steps in fixed order, with logging opened before the hardware.
 */
#include "board/rx_main.h"

#include "Driver/phy/phy.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"

int rxcard_main(void) {
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  FPGA_Init();
  Phy_Map();
  phy_init();
  return 0;
}
