// Bottom of the CI host: the platform driver that turns the FPGA's CI registers into byte
// accesses to a module's attribute memory and I/O space (with card detect, power and reset),
// and the PCMCIA layer above it, which reads and parses the module's Card Information
// Structure.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

typedef U8 BYTE;
typedef U16 WORD;
typedef U32 DWORD;

#define CI_SLOT0 0
#define CI_SLOT1 1
#define MAX_CI_NUM 2
#define MAX_CI_SLOTS 2

#define MAX_CIS_SIZE 0x150
#define MAX_PCMCIA_STRLEN 20
#define MAX_PCMCIA_CONFIGS 10

#define PCMCIAINFO_MANID_VALID 0x1
#define PCMCIAINFO_VERS1_VALID 0x2
#define PCMCIAINFO_FUNCID_VALID 0x4

#define PCMCIA_SUCCESS 0
#define PCMCIA_FAILURE (-1)

#define CISTPL_NULL 0x00
#define CISTPL_DEVICE 0x01
#define CISTPL_LINKTARGET 0x13
#define CISTPL_NO_LINK 0x14
#define CISTPL_VERS_1 0x15
#define CISTPL_DEVICE_A 0x17
#define CISTPL_CONFIG 0x1A
#define CISTPL_CFTABLE_ENTRY 0x1B
#define CISTPL_DEVICE_OC 0x1C
#define CISTPL_DEVICE_OA 0x1D
#define CISTPL_MANFID 0x20
#define CISTPL_FUNCID 0x21
#define CISTPL_VERS_2 0x40
#define CISTPL_END 0xFF

#define YRB_CI_ERROR_BASE 0x00C0
#define ZTCI_ERROR_PARAMS (YRB_CI_ERROR_BASE + 1)
#define CI_DELAY_US_FOR_COMPATIBILITY 500

typedef enum {
  PCMCIA_FUNC_CUSTOM = 0,
  PCMCIA_FUNC_MEMORY = 1,
  PCMCIA_FUNC_SERIAL = 2,
  PCMCIA_FUNC_PARALLEL = 3,
  PCMCIA_FUNC_DRIVE = 4,
  PCMCIA_FUNC_VIDEO = 5,
  PCMCIA_FUNC_NETWORK = 6,
  PCMCIA_FUNC_AIMS = 7,
  PCMCIA_FUNC_SCSI = 8,
  PCMCIA_FUNC_CARDBUS = 9,
  PCMCIA_FUNC_MANUFACTURER = 255,
} PCMCIA_FUNCTYPE;

typedef struct {
  BYTE bConfigIndex;
  DWORD dwEAAddr;
  DWORD dwEALen;
  BYTE bIRQDesc1;
  WORD wIRQData;
  BYTE fCITagsPresent;  // bit 0: "DVB_HOST", bit 1: "DVB_CI_MODULE"
} PCMCIA_CONFIG;

typedef struct {
  DWORD ConfigOffset;
  DWORD dwValidFlags;
  WORD wManufacturerId;
  WORD wCardID;
  WORD wPCMCIAStdRev;
  char pszManufacturerName[MAX_PCMCIA_STRLEN];
  char pszProductName[MAX_PCMCIA_STRLEN];
  char pszProductInfo1[MAX_PCMCIA_STRLEN];
  char pszProductInfo2[MAX_PCMCIA_STRLEN];
  PCMCIA_FUNCTYPE FuncType;
  BYTE bFuncIDSysInfo;
  BYTE bNumConfigs;
  PCMCIA_CONFIG Config[MAX_PCMCIA_CONFIGS];
} PCMCIA_INFO;

// The host's slot state; its values belong to the host control.
typedef int CIMaxSlotState_enum;

typedef struct {
  BYTE ucSlotIndex;
  BYTE* pucSlotMemory;  // memory-mapped socket window; this board has none
  BYTE ucSlotReg;
  BYTE ucAttribMem[MAX_CIS_SIZE];
  PCMCIA_INFO tPCMCIAInfo;
  CIMaxSlotState_enum emSlotState;
  BOOL bLastAccessWasToAttrMem;
} CIMAX_PCMCIA_HANDLESTRUCT_t;

typedef CIMAX_PCMCIA_HANDLESTRUCT_t* PCMCIA_HANDLE;

// Platform driver.
U32 ZTCI_GetINTEvent(void);
void ZTCI_ClearINTEvent(void);
U32 ZTCI_SYSGetCAMRegister(void);
BOOL ZTCI_SYSIsModuleStillPlugged(int nSlot);
U32 ZTCI_SYSIORead(U32 u32Slot, U32 u32Address, U8* u8Data);
U32 ZTCI_SYSIOWrite(U32 u32Slot, U32 u32Address, U8 u8Data);
U8 ZTCI_SYSMEMRead(U32 u32Slot, U32 u32Address);
U32 ZTCI_SYSMEMWrite(U32 u32Slot, U32 u32Address, U8 u8Data);
U32 ZTCI_SYSPowerOnModule(U32 u32Slot);
U32 ZTCI_SYSPowerOffModule(U32 u32Slot);
U32 ZTCI_SYSResetModule(U32 u32Slot);
// Forgets the card-detect memory and any pending capture (start-up and tests).
void ZTCI_ResetINTState(void);

// PCMCIA layer.
BOOL PCMCIA_Init(void);
void PCMCIA_ReadAttribMem(BYTE ucSlot, BYTE* pDest);
int PCMCIA_ParseAttribMem(const BYTE* pAttribMem, DWORD dwLen, PCMCIA_INFO* pInfo);
BOOL PCMCIA_IsModuleStillPlugged(PCMCIA_HANDLE hSlot);
BYTE PCMCIA_ReadIOMem(PCMCIA_HANDLE hSlot, WORD wAddr);
int PCMCIA_WriteIOMem(PCMCIA_HANDLE hSlot, WORD wAddr, BYTE bData);
void PCMCIA_WriteAttribMem(PCMCIA_HANDLE hSlot, WORD wAddr, BYTE bData);
void PCMCIA_ResetModule(PCMCIA_HANDLE hSlot);
void PCMCIA_ResetModule2(int nSlot);

// Offered for a memory-mapped socket; this board maps none.
BYTE CIMAX_ReadAttribMem(const volatile BYTE* pAddress);
int PCMCIA_ReadAttribMem_8BYTES(PCMCIA_HANDLE hSlot, BYTE* pOut);
int PCMCIA_EnableTSRouting(void);
