// eitcard's maintenance and debug requests: heartbeat, FPGA register access, the card's name,
// factory default, reboot, the MIB export and the debug request, with the small operations
// they call.
#pragma once
#include <string>

#include "Common/zt_types.h"
#include "StatusProcess/resource.h"

#define MAX_PARAMS_LENGTH 16
#define WEB_FPGA_DEBUG_FLAG "/tmp/fpga.debug"
#define WEB_ERASE_SCRIPT "/zentor_app/app/EraseDataMtd.sh"
#define WEB_ERASE_FLAG "/zentor_data/EraseDataMtd.flag"
#define WEB_MIB_WORK_DIR "/tmp/MIB/"
#define WEB_MIB_ARCHIVE_NAME "GX_EIT_70"
#define WEB_DROPBEAR_INIT "/etc/init.d/dropbear"
#define WEB_SERVICE_PAUSE_US 1000000ull  // after the remote shell is switched, and after an erase

// ---- requests ----
ztErrCode web_processBeat(std::string* out);
ztErrCode web_processReadReg(std::string* out);
ztErrCode web_processWriteReg(std::string* out);
ztErrCode web_processGetSubboardDetail(std::string* out);
ztErrCode web_processDefault(std::string* out);
ztErrCode web_processReboot(std::string* out);
ztErrCode web_saveExportMibs(std::string* out);
ztErrCode web_processDebug(std::string* out);

// ---- function layer ----
void web_REG_Read_fortest(U32 n, U32* value);
void web_REG_Write_fortest(U32 n, U32 value);
// The 20 bytes of the own slot's board descriptor (not necessarily zero-terminated).
void web_GetSelfBoardDescriptor(U8* out);
// The own slot's resource record: 0, or the record access's error.
ztErrCode Web_GetResourceHandle(TResource_TS* out);
U32 web_Default(void);
// 1 when the backboard did not take the reboot order (the card keeps running), else 0.
U32 web_Reboot(void);
U8 Web_GetBoardEITEnableFlag(U8 u8UISlot);
void Web_PrintResourceInfoBySlot(U8 u8UISlot);
// 1 starts the remote shell service, anything else stops it.
void Web_ConnectService(U32 u32Value);
// *pu8Running: 1 when a dropbear process runs.
void Web_GetConnectService(U8* pu8Running);
void Web_EraseData(void);
void Web_GetFPGAMonitorFlag(U8* pu8Flag);
void Web_SetFPGAMonitorFlag(U32 u32Value);
// Packs the MIB work directory with the card's MIB text into "/tmp/GX_EIT_70_MIB.tar.gz" and
// links it as "download/<descriptor>_MIB.tar.gz" below the web root; that relative path goes
// into pcPath (512 bytes). 0, 4, 779 or 780.
ztErrCode Web_ExportMIBs(char* pcPath);
