/*
 * Sets up the Ethernet PHY over the MDIO registers and configures eth0 by running ifconfig and
 * route. Phy_Map has to map the register window first, since PHY accesses go through
 * mdio_operation, which refuses an unmapped window. ZT_RXCARD_PHY selects between two versions of
 * phy_init and IPconfig_SetIP: with it, phy_init also sets the MAC and IP addresses; without it,
 * phy_init chooses a set-up by hardware version and IP_setMac sets the address, repeating phy_init
 * while the link stays down. Command results are not checked, so the IPconfig calls return 0
 * whatever the commands did.
 */
#include "Driver/phy/phy.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/FPGA/reg.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/regwin.h"

#ifdef ZT_RXCARD_PHY
#include "board/Driver/FPGA/fpga_rx.h"
#include "hal/sinks.h"
#endif
#ifndef ZT_RXCARD_PHY
#include "Driver/FPGA/fpga.h"
#include "Driver/GPIO/gpio.h"
#include "MNG/bmn.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/link.h"
#include "hal/sinks.h"
#endif

U32 g_PHY_IsNew = 0;
// In Mbit/s, written here only by the 88E1111 set-up; 10 also stands for a status that gave no
// known speed. The 88E1510 set-up leaves it as it was.
U32 ethSpeed = 0;

namespace {

bool mdio_idle(hal::RegWindow& w) { return (w.read(GEM_NWSR_WORD) & GEM_NWSR_MDIO_IDLE) != 0; }

// Starts one maintenance operation and waits, bounded, for its completion.
U32 mdio_operation(U32 word) {
  hal::RegWindow& w = hal::mdio_window();
  if (!w.mapped() || !mdio_idle(w)) return ZT_ERR_PHY_MDIO_BUSY;
  w.write(GEM_PHYMNTNC_WORD, word);
  const uint64_t start = hal::now_us();
  while (!mdio_idle(w)) {
    // The limit is on elapsed time, not on rounds, because a 10 us sleep may last longer. The
    // operation is not cancelled, so the next call may still find the interface busy.
    if (hal::now_us() - start >= PHY_MDIO_WAIT_MAX_US) {
      log_printf("ERROR", "SIP", "[%s:%d] MDIO operation 0x%08x not completed within %u us\n", __FUNCTION__,
                 __LINE__, word, PHY_MDIO_WAIT_MAX_US);
      return ZT_ERR_PHY_MDIO_BUSY;
    }
    hal::sleep_us(10);
  }
  return 0;
}

// Runs an address command, logged with its caller's name and line.
void run_logged(const char* fn, int line, const hal::Argv& argv) {
  log_printf("INFO", "SYS", "[%s:%d] u8CMD: %s\n\n", fn, line, hal::argv_to_string(argv).c_str());
  hal::run_command(argv);
}

// The 88E1111's register 20 with bits 0x92 set, read back; the step both cards take. Nothing
// is written when the first read fails.
void set_88e1111_reg20(void) {
  U16 v = 0;
  if (XEmacPs_PhyRead(PHY_ADDR, 20, &v) != 0) return;
  hal::console_printf("**** read PhyReg0 0x%x\r\n", v);
  v |= 0x92;
  XEmacPs_PhyWrite(PHY_ADDR, 20, v);
  hal::console_printf("**** write PhyReg0 0x%x\r\n", v);
  XEmacPs_PhyRead(PHY_ADDR, 20, &v);
  hal::console_printf("**** read PhyReg0 0x%x\r\n", v);
}

}  // namespace

void Phy_Map(void) {
  if (!hal::mdio_window().map())
    log_printf("ERROR", "SIP", "[%s:%d] Can't map the memory to user space.\r\n\n", __FUNCTION__, __LINE__);
}

U32 XEmacPs_PhyWrite(U32 phyAddress, U32 reg, U16 data) {
  // The address goes into bits 27-23, the register into bits 22-18 and the data into bits 15-0.
  // Address 1, register 22 and data 3 give 0x00D80003 before the operation bits are added; the
  // 5-bit masks stop a larger number from spilling into its neighbours.
  return mdio_operation(PHY_MNTNC_WRITE | (phyAddress & 0x1F) << 23 | (reg & 0x1F) << 18 | data);
}

U32 XEmacPs_PhyRead(U32 phyAddress, U32 reg, U16* data) {
  const U32 rc = mdio_operation(PHY_MNTNC_READ | (phyAddress & 0x1F) << 23 | (reg & 0x1F) << 18);
  // The data is fetched by a second access to the same register, so no other operation may start
  // in between. On failure *data keeps its old value, so what a caller puts there first matters.
  if (rc == 0 && data != nullptr) *data = static_cast<U16>(hal::mdio_window().read(GEM_PHYMNTNC_WORD) & 0xFFFF);
  return rc;
}

U32 Net_PhyisLinkup(const char* interface) {
  if (interface == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] Input params is invalid\n\n", __FUNCTION__, __LINE__);
    return 0;
  }
  const std::string file = std::string("/sys/class/net/") + interface + "/operstate";
  std::ifstream in(hal::path(file));
  if (!in) {
    log_printf("ERROR", "SYS", "[%s:%d] file %s can't open!\n\n", __FUNCTION__, __LINE__, file.c_str());
    return 0;
  }
  std::string line;
  std::getline(in, line);
  // Only the first two letters count, in either case: "UP" is up, while "down", "unknown" and an
  // empty file are not.
  if (line.size() >= 2 && strncasecmp(line.c_str(), "up", 2) == 0) {
    log_printf("DEBUG", "SYS", "[%s:%d] netcard %s is up!\n\n", __FUNCTION__, __LINE__, interface);
    return 1;
  }
  log_printf("DEBUG", "SYS", "[%s:%d] netcard %s is down!\n", __FUNCTION__, __LINE__, interface);
  return 0;
}

ztErrCode IPconfig_SetLocalMask(U32 mask) {
  run_logged(__FUNCTION__, __LINE__, {"ifconfig", "eth0", "netmask", hal::net::addr_to_string(mask)});
  return 0;
}

ztErrCode IPconfig_SetDefaultGate(U32 gateway) {
  // The old default route goes first, since adding one does not replace it. If there is none to
  // delete, the add still runs.
  run_logged(__FUNCTION__, __LINE__, {"route", "del", "default"});
  run_logged(__FUNCTION__, __LINE__, {"route", "add", "default", "gw", hal::net::addr_to_string(gateway)});
#ifndef ZT_RXCARD_PHY
  REG_Write(PHY_REG_GATEWAY, gateway);
#endif
  return 0;
}

#ifndef ZT_RXCARD_PHY

namespace {

#define PHY_LINK_WAIT_COUNT 10     // one-second looks per attempt, after the first
#define PHY_LINK_ATTEMPTS 3        // set-ups repeated before the wait gives up
#define PHY_NEW_BOARD_PAUSE_US 1000000u

U32 chip_id(U32 addr) {
  U16 r2 = 0, r3 = 0;
  XEmacPs_PhyRead(addr, 2, &r2);
  XEmacPs_PhyRead(addr, 3, &r3);
  // A failed read counts as 0. The low ten bits of register 3, model and revision, are shifted
  // out: 0x0141 and 0x0CC2 give 0x5040 | 0x3 = 0x5043.
  return U32{r2} << 6 | U32{r3} >> 10;
}

// Read, change, write and read back. A failed read writes nothing: the register keeps what
// it holds rather than an unknown value. *back gets the value read back (unchanged when that
// read fails).
U32 modify(U32 addr, U32 reg, U16 clear, U16 set, U16* back) {
  U16 v = 0;
  U32 rc = XEmacPs_PhyRead(addr, reg, &v);
  if (rc != 0) return rc;
  // Clearing comes before setting, so a bit in both masks ends up set. With clear 0x0700 and set
  // 0x0200, 0x4985 becomes 0x4A85.
  rc = XEmacPs_PhyWrite(addr, reg, static_cast<U16>((v & ~clear) | set));
  XEmacPs_PhyRead(addr, reg, back);
  return rc;
}

// Register 22 selects the page that the following register numbers refer to, and it stays selected
// until changed. With whole set the register is written outright, without depending on a first
// read; otherwise only its low byte changes.
void set_page(U16 page, U16* back, bool whole) {
  if (whole) {
    XEmacPs_PhyWrite(PHY_ADDR, 22, page);
    XEmacPs_PhyRead(PHY_ADDR, 22, back);
  } else {
    modify(PHY_ADDR, 22, 0x00FF, page, back);
  }
}

void setup_88e1510(void) {
  hal::sleep_us(PHY_NEW_BOARD_PAUSE_US);
  log_printf("INFO", "SYS", "[%s:%d] #########configure PHY start##########\n", __FUNCTION__, __LINE__);
  log_printf("INFO", "SYS", "[%s:%d] ---Eth0 chip id = 0x%x---\r\n\n", __FUNCTION__, __LINE__, chip_id(PHY_ADDR));

  U16 v = 0;
  set_page(3, &v, true);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg22 = 0x%x, set page = 3---\n", __FUNCTION__, __LINE__, v);
  v = 0;
  modify(PHY_ADDR, 16, 0x00FF, 0x0010, &v);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg16 = 0x%x---\n", __FUNCTION__, __LINE__, v);
  v = 0;
  modify(PHY_ADDR, 18, 0x0700, 0x0200, &v);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg18 = 0x%x---\r\n\n", __FUNCTION__, __LINE__, v);

  v = 0;
  set_page(2, &v, false);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg22 = 0x%x, set page = 2---\n", __FUNCTION__, __LINE__, v);
  v = 0;
  modify(PHY_ADDR, 21, 0x0020, 0, &v);
  U16 r0 = 0;
  modify(PHY_ADDR, 0, 0, 0x8000, &r0);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg21 = 0x%x---\r\n\n", __FUNCTION__, __LINE__, v);

  v = 0;
  set_page(18, &v, false);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg22 = 0x%x, set page = 18---\n", __FUNCTION__, __LINE__, v);
  v = 0;
  modify(PHY_ADDR, 20, 0x0007, 0, &v);
  modify(PHY_ADDR, 0, 0, 0x8000, &r0);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg20 = 0x%x---\r\n\n", __FUNCTION__, __LINE__, v);

  v = 0;
  // Page 0 has to be selected again before the control register is changed below.
  set_page(0, &v, false);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg22 = 0x%x, set page = 0---\n", __FUNCTION__, __LINE__, v);

  // Auto-negotiation on, then the software reset that starts it.
  U16 ctrl = 0;
  U16 back = 0;
  if (XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl) == 0) {
    // Bit 12 enables auto-negotiation and bit 15 resets: 0x0140 is written as 0x1140, then as
    // 0x9140. If the first read fails, neither is written.
    ctrl |= 0x1000;
    XEmacPs_PhyWrite(PHY_ADDR, 0, ctrl);
    XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl);
    ctrl |= 0x8000;
    XEmacPs_PhyWrite(PHY_ADDR, 0, ctrl);
  }
  const U32 rc = XEmacPs_PhyRead(PHY_ADDR, 0, &back);
  log_printf("INFO", "SYS", "[%s:%d] ---set Eth0 PhyReg = 0x%x---\n", __FUNCTION__, __LINE__, back);
  if (rc != 0)
    log_printf("ERROR", "SYS", "[%s:%d] #########configure PHY failed#########\r\n\n", __FUNCTION__, __LINE__);
  else
    log_printf("INFO", "SYS", "[%s:%d] #########configure PHY successfully#########\r\n\n", __FUNCTION__, __LINE__);
}

// Returns 0 when the status shows neither 1000 nor 100 Mbit/s; the bridge write and the last reset
// are then skipped. It returns 1 even if the last control write failed, which is only logged.
BOOL setup_88e1111(void) {
  hal::console_printf("*chip id 0x%x\r\n", chip_id(PHY_ADDR));

  set_88e1111_reg20();

  U16 ctrl = 0;
  const bool have_ctrl = XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl) == 0;
  if (have_ctrl) {
    ctrl |= 0x1000;
    XEmacPs_PhyWrite(PHY_ADDR, 0, ctrl);
    ctrl |= 0x8000;
    XEmacPs_PhyWrite(PHY_ADDR, 0, ctrl);
  }

  // A status that cannot be read tells no speed.
  U16 status = 0, bridge = 0;
  XEmacPs_PhyRead(PHY_ADDR, 17, &status);
  const bool have_bridge = XEmacPs_PhyRead(PHY_BRIDGE_ADDR, 16, &bridge) == 0;
  // The top two bits hold the speed: 0xAC00 gives 2, so 1000, and 0x6C00 gives 1, so 100. A failed
  // read leaves status at 0 and takes the default branch.
  switch ((status >> 14) & 0x3) {
    case 0x2:
      ethSpeed = 1000;
      // The two speed bits change as a pair, so the old speed does not linger: 0x2000 becomes
      // 0x0040.
      bridge = static_cast<U16>((bridge | 0x0040) & ~0x2000);
      break;
    case 0x1:
      ethSpeed = 100;
      bridge = static_cast<U16>((bridge | 0x2000) & ~0x0040);
      break;
    default:
      ethSpeed = 10;
      hal::console_printf("speed mode error");
      return 0;
  }
  if (have_bridge) XEmacPs_PhyWrite(PHY_BRIDGE_ADDR, 16, bridge);
  U32 rc = ZT_ERR_PHY_MDIO_BUSY;
  if (have_ctrl) rc = XEmacPs_PhyWrite(PHY_ADDR, 0, static_cast<U16>(ctrl | 0x8000));
  if (rc != 0)
    log_printf("ERROR", "SYS", "[%s:%d] #########configure PHY failed#########\r\n\n", __FUNCTION__, __LINE__);
  else
    log_printf("INFO", "SYS", "[%s:%d] #########configure PHY successfully#########\r\n\n", __FUNCTION__, __LINE__);
  return 1;
}

}  // namespace

BOOL phy_init(void) {
  const U32 version = PIN_GetHWVerSion();
  hal::console_printf("###########u32HardwareVersionNum = 0x%x \n", version);
  if (version == PHY_HW_VERSION_88E1510) {
    hal::console_printf("###########This is a new board(phy-88e1510)\r");
    g_PHY_IsNew = 1;
  } else {
    hal::console_printf("###########This is a old board(phy-88e1111)\r");
    g_PHY_IsNew = 0;
  }
  FPGA_PhyReset();
  if (g_PHY_IsNew) {
    setup_88e1510();
    return 1;
  }
  return setup_88e1111();
}

void IP_setMac(void) {
  // The boot loader leaves the factory address on eth0.
  U8 mac[6] = {0};
  U32 addr = 0;
  if (!hal::link::interface_info("eth0", mac, addr)) memset(mac, 0, sizeof mac);
  if (!BMN_IsVaildMacAddress(mac)) BMN_InitDefaultMacAddress(Status_GetSlotID(), mac);

  char text[18];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // The interface goes down first, because many Linux drivers refuse a new hardware address while
  // it is up.
  hal::run_command({"ifconfig", "eth0", "down"});
  hal::run_command({"ifconfig", "eth0", "hw", "ether", text});
  hal::run_command({"ifconfig", "eth0", "up"});

  // One round is 11 looks a second apart; the 11th calls phy_init and starts the next round. The
  // fourth such time-out calls phy_init once more and leaves the loop, after about 43 s of pauses
  // besides the time spent in phy_init.
  U32 count = 0, attempts = 0;
  while (!Net_PhyisLinkup("eth0")) {
    ++count;
    if (count > PHY_LINK_WAIT_COUNT) {
      log_printf("ERROR", "SYS", "[%s:%d] eth0 can't link up: wait timeout!\n", __FUNCTION__, __LINE__);
      ++attempts;
      count = 0;
      phy_init();
      if (attempts > PHY_LINK_ATTEMPTS) {
        log_printf("ERROR", "SYS", "[%s:%d] eth0 can't link up: Fpga Reset Phy Cnt Time out\n", __FUNCTION__,
                   __LINE__);
        break;
      }
    }
    if (count % 3 == 0) log_printf("DEBUG", "SYS", "[%s:%d] eth0 can't link down!\n", __FUNCTION__, __LINE__);
    hal::sleep_us(1000000);
  }
  Resource_SetSelfMac(mac);
  FPGA_SetMacAddr(mac);
}

ztErrCode IPconfig_SetIP(U32 ip) {
  // The fixed mask replaces one set earlier, so IPconfig_SetLocalMask has to come after this call
  // to have effect.
  const hal::Argv argv = {"ifconfig", "eth0", hal::net::addr_to_string(ip), "netmask", "255.255.255.0"};
  hal::console_printf("##debug## %s\r\n", hal::argv_to_string(argv).c_str());
  hal::run_command(argv);
  return 0;
}

#endif  // ZT_RXCARD_PHY

#ifdef ZT_RXCARD_PHY

BOOL phy_init(void) {
  U16 r2 = 0, r3 = 0;
  XEmacPs_PhyRead(PHY_ADDR, 2, &r2);
  XEmacPs_PhyRead(PHY_ADDR, 3, &r3);
  hal::console_printf("*chip id 0x%x\r\n", U32{r2} << 6 | U32{r3} >> 10);

  // A read-modify-write whose read failed is skipped: it would write a value never read.
  set_88e1111_reg20();

  // Auto-negotiation on, then the software reset.
  U16 ctrl = 0;
  // Register 0 is read again before each write, so each change starts from what the PHY holds, and
  // a failed read skips just its own write.
  if (XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl) == 0) XEmacPs_PhyWrite(PHY_ADDR, 0, static_cast<U16>(ctrl | 0x1000));
  if (XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl) == 0) XEmacPs_PhyWrite(PHY_ADDR, 0, static_cast<U16>(ctrl | 0x8000));

  U16 status = 0;
  XEmacPs_PhyRead(PHY_ADDR, 17, &status);
  U16 speedBit = 0;
  switch ((status >> 14) & 0x3) {
    case 0x2:
      ethSpeed = 1000;
      speedBit = 0x0040;
      break;
    case 0x1:
      ethSpeed = 100;
      speedBit = 0x2000;
      break;
    default:
      ethSpeed = 10;
      hal::console_printf("speed mode error");
      return 0;
  }
  U16 bridge = 0;
  // Both speed bits are cleared first, so the addition cannot carry: 0x2100 with 0x0040 gives
  // 0x0140.
  if (XEmacPs_PhyRead(PHY_BRIDGE_ADDR, 16, &bridge) == 0)
    XEmacPs_PhyWrite(PHY_BRIDGE_ADDR, 16, static_cast<U16>((bridge & ~0x2040) + speedBit));

  if (XEmacPs_PhyRead(PHY_ADDR, 0, &ctrl) == 0) XEmacPs_PhyWrite(PHY_ADDR, 0, static_cast<U16>(ctrl | 0x8000));

  const U8 mac[6] = RX_BOARD_MAC;
  char text[18];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  const hal::Argv hw = {"ifconfig", "eth0", "hw", "ether", text};
  hal::console_printf("##debug## %s\r\n", hal::argv_to_string(hw).c_str());
  hal::run_command({"ifconfig", "eth0", "down"});
  hal::run_command(hw);
  hal::run_command({"ifconfig", "eth0", "up"});
  FPGA_SetMacAddr(mac);
  IPconfig_SetIP(RX_BOARD_IP);
  return 1;
}

ztErrCode IPconfig_SetIP(U32 ip) {
  // The address goes to the FPGA as well as to eth0, so changing it by ifconfig alone would leave
  // the two different.
  FPGA_setTsipAddr(ip);
  const hal::Argv argv = {"ifconfig", "eth0", hal::net::addr_to_string(ip), "netmask", "255.255.255.0"};
  hal::console_printf("##debug## %s\r\n", hal::argv_to_string(argv).c_str());
  hal::run_command(argv);
  return 0;
}

#endif  // ZT_RXCARD_PHY
