// Start-up of the receiver board: logging, the FPGA, the PHY. Returns 0.
#pragma once

int rxcard_main(void);
