// Ethernet PHY over MDIO (the Zynq controller's maintenance register), the PHY set-up of the
// two board versions, the card's MAC address and the interface address commands.
// The same source builds eitcard's driver and the part rxcard shares (ZT_RXCARD_PHY: MDIO
// access, link state, netmask and gateway commands; the gateway goes to no FPGA register).
#pragma once
#include "Common/zt_types.h"

// Controller registers, as word numbers of the MDIO window (byte offset / 4).
#define GEM_NWSR_WORD 2          // network status, byte 0x08
#define GEM_NWSR_MDIO_IDLE 0x4u  // bit 2: the MDIO interface is idle
#define GEM_PHYMNTNC_WORD 13     // PHY maintenance, byte 0x34
#define PHY_MNTNC_WRITE 0x50020000u
#define PHY_MNTNC_READ 0x60020000u

#define PHY_ADDR 0           // the PHY
#define PHY_BRIDGE_ADDR 8    // the RGMII bridge, register 16 holds the speed selection

#define ZT_ERR_PHY_MDIO_BUSY 1004u  // 0x3EC: the MDIO interface is busy or did not complete
// An MDIO operation takes well under 100 us; one that has not completed in this time never will.
#define PHY_MDIO_WAIT_MAX_US 10000u

#define PHY_HW_VERSION_88E1510 2

extern U32 g_PHY_IsNew;  // 1: 88E1510 (hardware version 2), 0: 88E1111
extern U32 ethSpeed;     // Mb/s found by the 88E1111 set-up

// Maps the controller's registers; failures are logged.
void Phy_Map(void);
// One clause-22 access: 0, or ZT_ERR_PHY_MDIO_BUSY when the interface is busy before the
// access or does not complete within PHY_MDIO_WAIT_MAX_US (logged). A failed read leaves
// *data unchanged.
U32 XEmacPs_PhyWrite(U32 phyAddress, U32 reg, U16 data);
U32 XEmacPs_PhyRead(U32 phyAddress, U32 reg, U16* data);
// 1 when /sys/class/net/<interface>/operstate begins with "up" (any case), else 0.
U32 Net_PhyisLinkup(const char* interface);
// "ifconfig eth0 netmask <mask>"; 0.
ztErrCode IPconfig_SetLocalMask(U32 mask);
// "route del default", "route add default gw <gateway>" (eitcard: and FPGA register 0x166); 0.
ztErrCode IPconfig_SetDefaultGate(U32 gateway);

#ifdef ZT_RXCARD_PHY
// The receiver board's set-up: always an 88E1111; then the fixed MAC 02:4E:71:FF:FF:12 and
// address 192.168.1.18. 1, or 0 when the link speed cannot be told (nothing is then set).
BOOL phy_init(void);
// The FPGA's TS-over-IP address, then "ifconfig eth0 <ip> netmask 255.255.255.0"; 0.
ztErrCode IPconfig_SetIP(U32 ip);
#define RX_BOARD_MAC {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x12}
#define RX_BOARD_IP 0xC0A80112u
#endif

#ifndef ZT_RXCARD_PHY
#define PHY_REG_GATEWAY 0x166

// The PHY set-up of the board's version: 1, or 0 when the 88E1111's link speed cannot be told.
BOOL phy_init(void);
// The card's MAC on eth0 and in the FPGA and the own record, then the wait for the link.
void IP_setMac(void);
// "ifconfig eth0 <ip> netmask 255.255.255.0"; 0.
ztErrCode IPconfig_SetIP(U32 ip);
#endif
