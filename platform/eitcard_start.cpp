#include "eitcard_start.h"

#include <atomic>

#include "Comm/UartComm.h"
#include "Comm/ZOVudi.h"
#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "Driver/FPGA/fpga.h"
#include "Driver/UART/uart.h"
#include "Driver/phy/phy.h"
#include "EIT/eit_data.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_monitor.h"
#include "EIT/eit_supervisor.h"
#include "EIT/eit_output.h"
#include "Log/zt_log.h"
#include "MNG/bmn.h"
#include "MNG/nms.h"
#include "Parameter/param.h"
#include "Upgrade/upgrade.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Timer/timer.h"
#include "event/event.h"
#include "hal/clock.h"
#include "snmp_agent.h"
#include "web_start.h"

#define EITCARD_START_PAUSE_US 4000000u    // before the output lists are restored
#define EITCARD_TICK_US 100000u            // the timer tick
#define EITCARD_BACKBOARD_WAIT_MAX 40      // seconds counted before giving up on the backboard
#define EITCARD_LOOP_US 300000u            // one pass of the main loop
#define EITCARD_REPORT_PASSES 40           // passes between system reports

namespace {

// Threads started by OS_ThreadCreate: the temperature watch, the EIT supervisor and monitor.
ThreadGroup s_threads("threads started by OS_ThreadCreate (temperature watch, EIT supervisor, EIT monitor)");

std::atomic<bool> s_loopStop{false};
std::atomic<U32> s_loopPasses{0};

// What the chassis link hands to the other modules of this card.
S32 wake_eit_build(U8 slot) { return slot < EIT_SLOT_NUM ? Event_Write(EitEventFd[slot].load()) : -1; }

void set_input_ts_num(U8 slot, U32 num) {
  if (slot < EIT_SLOT_NUM) u32InputTSNum[slot].store(num);
}

void install_link_actions(void) {
  ZOVudi_Actions actions{};
  actions.constructOutputEIT = EIT_ConstructOutputEIT;
  actions.wakeEitBuild = wake_eit_build;
  actions.setInputTSNum = set_input_ts_num;
  actions.sendErrorCodeToBB = UartComm_SendErrorCodeToBB;
  actions.reboot = ZOVudi_RebootSubboard;
  actions.networkTest = NetWorkQualityTest;
  actions.setIP = IPconfig_SetIP;
  actions.setMask = IPconfig_SetLocalMask;
  actions.setGateway = IPconfig_SetDefaultGate;
  actions.importConfig = ZOVudi_GetTheConfParam;
  actions.exportConfig = FTP_SendBackUpPara;
  actions.upgradeReceiveFile = upgrade_RecieveFile;
  actions.upgradeInstall = upgrade_UpgradeSystem;
  actions.ftpUpgrade = upgrade_FtpUpgrade;
  actions.upgradeProgressRecord = upgrade_ProgressRecord;
  ZOVudi_SetActions(&actions);
  // Export and import touch oid.json under the output-record lock.
  PARAM_SetConfigLock(EIT_Lock, EIT_UnLock);
}

}  // namespace

U32 OS_ThreadCreate(pthread_t* thread, void* (*start_routine)(void*)) {
  if (thread == nullptr || start_routine == nullptr) return 1;
  if (s_threads.spawn(start_routine, nullptr, thread) != 0) return 1;
  return pthread_detach(*thread) != 0 ? 1 : 0;
}

U32 OS_ThreadLiveCount(void) { return s_threads.live(); }

void compileInfo(void) {
  log_printf("INFO", "SYS", "[%s:%d] *** *** **** *** *** **** *** ***\n\n", __FUNCTION__, __LINE__);
  log_printf("INFO", "SYS", "[%s:%d] Recieve board \n\n", __FUNCTION__, __LINE__);
  log_printf("INFO", "SYS", "[%s:%d] COMPILE TIME :%s %s \n\n", __FUNCTION__, __LINE__, __DATE__, __TIME__);
  log_printf("INFO", "SYS", "[%s:%d] *** *** **** *** *** **** *** ***\n\n", __FUNCTION__, __LINE__);
}

void eitcard_start(void) {
  // The process-wide signal dispositions are the SNMP agent's, installed once before any thread.
  snmp_install_signals();
  Iperf3SoftwareInit();
  ZTLog_Init();
  compileInfo();
  FPGA_Init();
  UartComm_init();
  Phy_Map();
  phy_init();
  Status_Init();
  IP_setMac();

  const U8 own = Status_GetSlotID();
  Resource_Init(own);
  FTP_UpgradeProfileInit();

  install_link_actions();
  UartComm_GetTime();
  UartComm_GetSlotMap();
  UartComm_GetIpAddr(own);
  TResource_TS self;
  Resource_GetHandle(own, &self);
  FPGA_setIP0Filter(self.u32IPAddress);
  Eit_InitControlContext();
  EIT_InitEITPacket();
  Resource_Print(own);
  hal::sleep_us(EITCARD_START_PAUSE_US);
  EIT_Init();
  web_Start();
  snmp_start();
  NMGServer_Start();
  Eit_ConstructEitStart();
  IPServer_Start();
  ZOVudi_SendResToBackBoard();
  pthread_t tid;
  OS_ThreadCreate(&tid, dameon_task);
  Timer_Start(EITCARD_TICK_US);

  // The backboard's own record arrives on the ZOVudi server's thread.
  for (U32 waited = 0;;) {
    if (g_isFirstInitBackboard.load() != 0) {
      log_printf("INFO", "SYS", "[%s:%d] waitting %d seconds get backboard resource.\n\n", __FUNCTION__, __LINE__,
                 static_cast<int>(waited));
      break;
    }
    if (waited > EITCARD_BACKBOARD_WAIT_MAX) {
      log_printf("ERROR", "SYS", "[%s:%d] waitting %d seconds didn't get backboard resource.\n\n", __FUNCTION__,
                 __LINE__, static_cast<int>(waited));
      break;
    }
    ++waited;
    hal::sleep_us(1000000);
  }
  OS_ThreadCreate(&tid, Eit_RecvAndSendTask);
  OS_ThreadCreate(&tid, Eit_MonitorTask);
}

void eitcard_main_loop(void) {
  // The pass count restarts every 40 passes, so the report keeps its period for ever.
  U32 pass = 0;
  while (!s_loopStop.load()) {
    if (++pass == EITCARD_REPORT_PASSES) {
      pass = 0;
      Status_reportSystemInfo();
    }
    ++s_loopPasses;
    hal::sleep_us(EITCARD_LOOP_US);
  }
}

U32 eitcard_main_loop_passes(void) { return s_loopPasses.load(); }

bool eitcard_stop(void) {
  s_loopStop = true;
  // Every stop is tried even when an earlier one failed; each names what did not end.
  bool stopped = Eit_MonitorTaskStop();
  stopped = Eit_RecvAndSendTaskStop() && stopped;
  stopped = Eit_ConstructEitStop() && stopped;
  IPServer_Stop();
  stopped = web_Stop() && stopped;
  stopped = snmp_stop() && stopped;
  stopped = dameon_task_stop() && stopped;
  Timer_End();
  stopped = s_threads.wait_stopped() && stopped;
  // The tick thread ends at its next tick of the clock seam. Waited for in real time, so a
  // clock that does not run cannot hold the stop up.
  if (!Timer_WaitEnded(ZT_STOP_WAIT_MS)) {
    log_printf("ERROR", "SYS", "[%s:%d] timer thread did not stop within %u ms\n", __FUNCTION__, __LINE__,
               ZT_STOP_WAIT_MS);
    stopped = false;
  }
  uart_CloseAll();
  return stopped;
}
