// Host control of the two CI slots: set-up, the slot state machine, insertion and removal,
// forced re-insertion, the monitoring and process loops, the CI clock and the status records.
#include <cstring>
#include <mutex>
#include <thread>

#include "CI/ci_host.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_monitor.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "hal/clock.h"
#include "hal/sinks.h"

CIMAX_PCMCIA_HANDLESTRUCT_t g_CIMaxSlot[MAX_CI_NUM];

namespace {

// Slot states as other threads read them; the handle's own field follows every change.
std::atomic<int> s_slotState[MAX_CI_NUM] = {{CIMAX_EMPTY}, {CIMAX_EMPTY}};

std::mutex s_statusMu;  // leaf: host status record and alarm records
ZTCI_Status_t g_ZTCIStatusInst;
ZTAlarm_CI_Status_t CAMCommStatus[MAX_CI_NUM];

std::atomic<BYTE> s_autoSendPMT[MAX_CI_NUM] = {{0}, {0}};  // CI_AutoSendPMT_t.ucIsNeedSend
std::atomic<int> s_exceptionFlag[MAX_CI_NUM] = {{0}, {0}};
// The second index is the error code given to STATUS_ResetCAM: 0 PES, 1 init, 2 communication. The
// counters outlive a removal, wrap to 0 after 65535 and are zeroed only by ZTCI_Setup.
std::atomic<U16> s_resetCounts[MAX_CI_NUM][3] = {};
int s_nMAXTRYREAD[MAX_CI_NUM] = {0, 0};  // monitoring loop only
std::atomic<bool> s_forceEvaluate{false};  // the card-detect capture set by a forced re-insertion
// Serves only to log a change once and not on every pass.
int s_lastInserted[MAX_CI_NUM] = {0, 0};   // process loop only

std::atomic<bool> s_stop{false};
std::thread s_monitor, s_process;

// Shared by both retry loops of one CIMax_CheckSlot call: what reading the card uses up is missing
// when its configuration is checked.
constexpr int kTryBudget = 5;
// Indexed by the CI_TS_BITRATE_ values; a higher rate has a smaller divider.
// TSMUX_CI_GetMaxBitrate holds the reverse mapping as a switch, so the two must change together.
constexpr U32 kDividers[7] = {23, 20, 16, 15, 12, 11, 10};

// The one place that changes a slot's state, which keeps the handle and the atomic copy in step.
// It does not check the range, so callers must have validated the slot.
void SetState(BYTE slot, int state) {
  g_CIMaxSlot[slot].emSlotState = state;
  s_slotState[slot] = state;
}

// Returns a pointer into the shared record, so the caller must hold s_statusMu for as long as it
// uses it.
BYTE* NameField(U8 slot, bool manufacturer) {
  if (slot == 0) return manufacturer ? g_ZTCIStatusInst.m_ucSlot0Manufacturer : g_ZTCIStatusInst.m_ucSlot0Name;
  return manufacturer ? g_ZTCIStatusInst.m_ucSlot1Manufacturer : g_ZTCIStatusInst.m_ucSlot1Name;
}

void SetText(U8 slot, bool manufacturer, const char* text) {
  if (slot >= MAX_CI_NUM) return;
  std::lock_guard<std::mutex> lk(s_statusMu);
  BYTE* f = NameField(slot, manufacturer);
  // The field is zeroed first and at most 19 characters are copied, so it stays terminated and
  // keeps no tail of a longer old name. A null text just clears it.
  std::memset(f, 0, ZTCI_SLOT_NAME_SIZE);
  if (text != nullptr) std::strncpy(reinterpret_cast<char*>(f), text, ZTCI_SLOT_NAME_SIZE - 1);
}

// Takes s_statusMu itself, so it must not be called with that lock held. The slot must already be
// in range.
void SetAlarm(U8 slot, int state) {
  std::lock_guard<std::mutex> lk(s_statusMu);
  CAMCommStatus[slot].CISlotState = state;
  CAMCommStatus[slot].CAMCommStatusError = FALSE;
}

// A card gone while its slot was already EMPTY after a forced re-insertion: no event will
// come, so the removal is done here.
void RemoveStale(U8 slot) {
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_RemoveCAM] CAM%d removed!!\r\n", slot);
  SetAlarm(slot, 0);
  // Without a session handle CI_ModuleRemoved is passed over, and the message that the slot is
  // empty is built here and given to the adapter directly.
  if (CiSlot[slot].hSlotHandle != nullptr) {
    CI_ModuleRemoved(&g_CIMaxSlot[slot], slot);
  } else {
    BYTE msg[3] = {CI_MSG_CI_INFO, CI_SLOT_EMPTY, slot};
    ZTCI_GUIParseMessage(slot, msg, sizeof(msg));
  }
  // Ends the stale condition: the monitoring pass looks for an EMPTY slot without a card that is
  // still marked inserted, and would otherwise repeat this removal on every pass.
  ZTCI_StatusSetInserted(slot, 0);
  ZTCI_SYSPowerOffModule(slot);
  ZTCI_MMI_SetMenuLevel(slot, YRB_CI_MMI_ROOT_LEVEL);
}

}  // namespace

// ---------------- status ----------------

ZTCI_Status_t ZTCI_GetStatusCopy(void) {
  std::lock_guard<std::mutex> lk(s_statusMu);
  return g_ZTCIStatusInst;
}
void ZTCI_StatusSetName(U8 u8Slot, const char* pszName) { SetText(u8Slot, false, pszName); }
void ZTCI_StatusSetManufacturer(U8 u8Slot, const char* pszName) { SetText(u8Slot, true, pszName); }
void ZTCI_StatusSetInserted(U8 u8Slot, U8 u8Value) {
  if (u8Slot >= MAX_CI_NUM) return;
  std::lock_guard<std::mutex> lk(s_statusMu);
  g_ZTCIStatusInst.m_u8SlotInserted[u8Slot] = u8Value;
}
void ZTCI_StatusSetInited(U8 u8Slot, U8 u8Value) {
  if (u8Slot >= MAX_CI_NUM) return;
  std::lock_guard<std::mutex> lk(s_statusMu);
  g_ZTCIStatusInst.m_ucSlotInited[u8Slot] = u8Value;
}
void ZTCI_StatusSetCAIds(U8 u8Slot, const WORD* pwIds, WORD wNum) {
  if (u8Slot >= MAX_CI_NUM) return;
  // A count of 40, for example, becomes 32, which keeps the copy below inside the list.
  if (wNum > MAX_CASYSTEM_ID_NUM) wNum = MAX_CASYSTEM_ID_NUM;
  std::lock_guard<std::mutex> lk(s_statusMu);
  g_ZTCIStatusInst.m_u16SystemIDNum[u8Slot] = wNum;
  // Clears the whole list, so that no ids of the previous module remain behind a shorter new one.
  // With a null pwIds it stays zeroed while the count is still stored, so pass 0 as the count
  // then.
  std::memset(g_ZTCIStatusInst.m_u16SystemIDList[u8Slot], 0, sizeof(g_ZTCIStatusInst.m_u16SystemIDList[u8Slot]));
  if (pwIds != nullptr) std::memcpy(g_ZTCIStatusInst.m_u16SystemIDList[u8Slot], pwIds, wNum * sizeof(WORD));
}

// ---------------- set-up ----------------

int ZTCI_Setup(void) {
  {
    // The inner block releases the lock before the name setters run. They take the same
    // non-recursive mutex and would deadlock otherwise.
    std::lock_guard<std::mutex> lk(s_statusMu);
    std::memset(&g_ZTCIStatusInst, 0, sizeof(g_ZTCIStatusInst));
  }
  ZTCI_StatusSetName(0, "EMPTY");
  ZTCI_StatusSetName(1, "EMPTY");
  ZTCI_InitSemphore();
  for (BYTE slot = 0; slot < MAX_CI_NUM; ++slot) {
    SetAlarm(slot, 0);
    g_CIMaxSlot[slot] = CIMAX_PCMCIA_HANDLESTRUCT_t{};
    g_CIMaxSlot[slot].ucSlotReg = 0;
    g_CIMaxSlot[slot].pucSlotMemory = nullptr;
    SetState(slot, CIMAX_EMPTY);
    // Must follow the reset of the struct above, which sets the index to 0 for both slots. The
    // insert and remove functions rely on it to find the slot's state.
    g_CIMaxSlot[slot].ucSlotIndex = slot;
    g_CIMaxSlot[slot].bLastAccessWasToAttrMem = FALSE;
    s_autoSendPMT[slot] = 0;
    s_nMAXTRYREAD[slot] = 0;
    s_lastInserted[slot] = 0;
    for (auto& c : s_resetCounts[slot]) c = 0;
  }
  s_forceEvaluate = false;
  ZTCI_MMI_Reset();
  // The hooks supply the resources that CI_Init registers, so they have to be in place first.
  ZTCI_InstallHooks();
  CI_Init();
  TSMUX_CI_SetMaxBitrate(CI_TS_BITRATE_56Mbps_16);
  // Both slots start without power; a module gets it in ZTCI_InsertCAM, once its card has been
  // detected.
  ZTCI_SYSPowerOffModule(0);
  ZTCI_SYSPowerOffModule(1);
  return 0;
}

// ---------------- slot state machine ----------------

int ZTCI_GetEvent(U8 u8Slot, int nCAMStatus) {
  if (u8Slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_GetEvent] BAD PARAMS!!\r\n");
    return CAM_EVENT_NONE;
  }
  // Picks the slot's own card-detect bit: with nCAMStatus = 2, slot 0 gets 0 and slot 1 gets 1.
  const int bit = (nCAMStatus >> u8Slot) & 1;
  // An event is the difference between the card-detect level and the remembered state, not a
  // recorded edge. The same event therefore comes back until the state is changed, and a slot
  // forced to EMPTY with its card still in place reports an insertion.
  if (s_slotState[u8Slot] == CIMAX_EMPTY) return bit ? CAM_EVENT_INSERTED : CAM_EVENT_NONE;
  return bit ? CAM_EVENT_NONE : CAM_EVENT_REMOVED;
}

int CIMAX_PCMCIAModuleInserted(PCMCIA_HANDLE hCI) {
  if (hCI == nullptr || hCI->ucSlotIndex >= MAX_CI_NUM) return -1;
  SetState(hCI->ucSlotIndex, CIMAX_INSERTED);
  hCI->bLastAccessWasToAttrMem = TRUE;
  return 0;
}

void CIMAX_PCMCIAModuleRemoved(PCMCIA_HANDLE hCI) {
  if (hCI == nullptr || hCI->ucSlotIndex >= MAX_CI_NUM) return;
  // The session layer is told only about a slot that reached CISTART, where CI_CheckConfig had
  // succeeded. The test has to come before the state is overwritten with EMPTY.
  if (s_slotState[hCI->ucSlotIndex] == CIMAX_CISTART) CI_ModuleRemoved(hCI, hCI->ucSlotIndex);
  SetState(hCI->ucSlotIndex, CIMAX_EMPTY);
}

void ZTCI_InsertCAM(U8 u8Slot) {
  if (u8Slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_InsertCAM] BAD PARAMS!!\r\n");
    return;
  }
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_InsertCAM] CAM%d inserted!!\r\n", u8Slot);
  ZTCI_StatusSetName(u8Slot, "Inserted...");
  ZTCI_StatusSetInserted(u8Slot, 1);
  // Set before the waits below, so other threads already see the slot as occupied while the module
  // is being powered up.
  CIMAX_PCMCIAModuleInserted(&g_CIMaxSlot[u8Slot]);
  SetAlarm(u8Slot, 1);
  // After a forced re-insertion the module may still have power, since STATUS_ResetCAM does not
  // cut it. Switching off first makes every insertion a real power cycle. The two waits block the
  // caller for about one second.
  ZTCI_SYSPowerOffModule(u8Slot);
  hal::sleep_ms(500);
  ZTCI_SYSPowerOnModule(u8Slot);
  hal::sleep_ms(500);
  PCMCIA_ResetModule2(u8Slot);
  ZTCI_MMI_SetMenuLevel(u8Slot, YRB_CI_MMI_ROOT_LEVEL);
}

void ZTCI_RemoveCAM(U8 u8Slot) {
  if (u8Slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_RemoveCAM] BAD PARAMS!!\r\n");
    return;
  }
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_RemoveCAM] CAM%d removed!!\r\n", u8Slot);
  SetAlarm(u8Slot, 0);
  CIMAX_PCMCIAModuleRemoved(&g_CIMaxSlot[u8Slot]);
  // Without this the next monitoring pass would take the slot for a stale one and remove it a
  // second time.
  ZTCI_StatusSetInserted(u8Slot, 0);
  ZTCI_SYSPowerOffModule(u8Slot);
  ZTCI_MMI_SetMenuLevel(u8Slot, YRB_CI_MMI_ROOT_LEVEL);
}

// Requests a restart of the module without touching the hardware. The slot is marked EMPTY and a
// fresh look at card detect is forced; the next monitoring pass then finds a card in an empty slot
// and runs the full insertion. If the card has gone meanwhile, that pass cleans up through
// RemoveStale.
void STATUS_ResetCAM(U8 u8SlotIndex, U8 u8ErrorCode) {
  if (u8SlotIndex >= MAX_CI_NUM) return;
  // A code above the last counter is not counted, but the slot is still reset.
  if (u8ErrorCode <= CI_COMMUNICATION_ERROR) ++s_resetCounts[u8SlotIndex][u8ErrorCode];
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
             "[STATUS_ResetCAM] slot%d reset for %d,Pes count:%d,Init count:%d,communication count:%d\r\n",
             u8SlotIndex, u8ErrorCode, s_resetCounts[u8SlotIndex][0].load(), s_resetCounts[u8SlotIndex][1].load(),
             s_resetCounts[u8SlotIndex][2].load());
  // The state must change before the flag is raised. In the other order the monitoring loop could
  // consume the flag while the slot still looks occupied, and the insertion would not come.
  SetState(u8SlotIndex, CIMAX_EMPTY);
  s_forceEvaluate = true;
}

void CIMax_CheckSlot(PCMCIA_HANDLE hCI, BYTE ucSlotNum) {
  if (hCI == nullptr || ucSlotNum >= MAX_CI_NUM) return;
  int budget = kTryBudget;
  switch (s_slotState[ucSlotNum].load()) {
    case CIMAX_INSERTED: {
      for (;;) {
        hal::sleep_ms(2000);
        PCMCIA_ReadAttribMem(ucSlotNum, hCI->ucAttribMem);
        if (PCMCIA_ParseAttribMem(hCI->ucAttribMem, MAX_CIS_SIZE, &hCI->tPCMCIAInfo) == PCMCIA_SUCCESS) break;
        // The budget of 5 allows six reads: five failures bring it to 0 and the sixth to -1, which
        // resets the slot after at least 12 seconds.
        if (--budget < 0) {
          STATUS_ResetCAM(ucSlotNum, CI_INIT_ERROR);
          return;
        }
      }
      SetState(ucSlotNum, CIMAX_CISREAD);
      // Runs at least once, with whatever budget the reads have left: five tries if the first read
      // succeeded, a single one if five reads failed.
      do {
        const BOOL ok = CI_CheckConfig(hCI, &hCI->tPCMCIAInfo, ucSlotNum);
        hal::sleep_ms(30);
        if (ok) {
          SetState(ucSlotNum, CIMAX_CISTART);
          return;
        }
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CIMax_CheckSlot] CHECK CONFIG FAILURE!!!! \r\n");
        --budget;
        hal::sleep_ms(20);
      } while (budget > 0);
      // The slot stays in CISREAD when the tries run out; the following passes count up in the
      // case below.
      return;
    }
    case CIMAX_CISREAD:
      hal::console_printf(" *** CIMAX_CISREAD\r");
      ++s_nMAXTRYREAD[ucSlotNum];
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CIMax_CheckSlot] CIMAX_CISREAD (retry times%d)\r\n",
                 s_nMAXTRYREAD[ucSlotNum]);
      // The third pass that finds the slot in CISREAD gives up and has the module inserted afresh.
      if (s_nMAXTRYREAD[ucSlotNum] >= 3) {
        s_nMAXTRYREAD[ucSlotNum] = 0;
        SetState(ucSlotNum, CIMAX_EMPTY);
        STATUS_ResetCAM(ucSlotNum, CI_INIT_ERROR);
      }
      return;
    case CIMAX_CISTART:
      // Steady state of a working module: each monitoring pass gives its session layer one turn.
      CI_CheckSlot(hCI, ucSlotNum);
      return;
    default:
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CIMax_CheckSlot] never into here!! Or error!!!!\r\n");
      return;
  }
}

int ZTCI_IsModuleInserted(BYTE ucSlotIndex) {
  // Reports the state and not the card-detect line: after STATUS_ResetCAM the answer is FALSE
  // until the re-insertion, even with the card in place.
  if (ucSlotIndex >= MAX_CI_NUM) return FALSE;
  return s_slotState[ucSlotIndex] != CIMAX_EMPTY ? TRUE : FALSE;
}

int ZTCI_IsModuleInited(BYTE ucSlotIndex) {
  if (ucSlotIndex >= MAX_CI_NUM) return FALSE;
  return s_slotState[ucSlotIndex] == CIMAX_CISTART ? TRUE : FALSE;
}

int ZTCI_GetSlotState(BYTE ucSlotIndex) { return ucSlotIndex < MAX_CI_NUM ? s_slotState[ucSlotIndex].load() : -1; }

// ---------------- loops ----------------

void ZTCI_MonitoringPass(void) {
  hal::sleep_ms(500);
  // Read and cleared in one step, before the work starts, so a reset requested during this pass is
  // kept for the next one.
  const bool forced = s_forceEvaluate.exchange(false);
  if (ZTCI_GetINTEvent() != 0 || forced) {
    // Cleared before the register is read, so a card change after the read can raise a new event
    // and is not wiped out.
    ZTCI_ClearINTEvent();
    const int cdd = static_cast<int>(ZTCI_SYSGetCAMRegister());
    for (U8 slot = 0; slot < MAX_CI_NUM; ++slot) {
      const int ev = ZTCI_GetEvent(slot, cdd);
      if (ev == CAM_EVENT_INSERTED) ZTCI_InsertCAM(slot);
      else if (ev == CAM_EVENT_REMOVED) ZTCI_RemoveCAM(slot);
      hal::sleep_ms(100);
    }
  }
  // Read again because an insertion above takes over a second per slot and the first value may be
  // out of date.
  const U32 cdd = ZTCI_SYSGetCAMRegister();
  const ZTCI_Status_t st = ZTCI_GetStatusCopy();
  for (U8 slot = 0; slot < MAX_CI_NUM; ++slot) {
    // An ordinary removal has already cleared the inserted mark, so this matches only a card that
    // vanished after its slot was forced to EMPTY.
    if (s_slotState[slot] == CIMAX_EMPTY && ((cdd >> slot) & 1u) == 0 && st.m_u8SlotInserted[slot] != 0)
      RemoveStale(slot);
  }
  // Also picks up a card inserted earlier in this pass. The slots are served one after the other,
  // so a card that cannot be read delays the other slot by 12 seconds or more.
  for (U8 slot = 0; slot < MAX_CI_NUM; ++slot)
    if (s_slotState[slot] != CIMAX_EMPTY) CIMax_CheckSlot(&g_CIMaxSlot[slot], slot);
}

void* ZTCI_TaskMonitoring(void*) {
  while (!s_stop) ZTCI_MonitoringPass();
  return nullptr;
}

int ZTCI_SetAutoSendPMTFlag(BYTE ucSlotIndex) {
  // Only raises a flag, so the caller needs no TSP lock; the process loop does the update on its
  // own thread. A slot out of range is ignored and 0 is still returned.
  if (ucSlotIndex < MAX_CI_NUM) s_autoSendPMT[ucSlotIndex] = 1;
  return 0;
}

int ZTCI_AutoUpdateModule(BYTE ucSlotIndex) {
  // Every index other than 0 selects slot 1. ZTCI_PMTCheck holds the TSP lock around this call.
  ZTCI_UpdateSetting(ucSlotIndex == 0 ? ONLY_SLOT_0 : ONLY_SLOT_1);
  return 0;
}

void ZTCI_PMTCheck(void) {
  for (BYTE slot = 0; slot < MAX_CI_NUM; ++slot) {
    // Taken before the update, so that a request made meanwhile is served on the next pass.
    if (s_autoSendPMT[slot].exchange(0) == 0) continue;
    TSP_MutexLock();
    ZTCI_AutoUpdateModule(slot);
    TSP_MutexUnlock();
  }
}

void ZTCI_ProcessPass(void) {
  hal::sleep_ms(500);
  ZTCI_PMTCheck();
  const int now0 = ZTCI_IsModuleInserted(0), now1 = ZTCI_IsModuleInserted(1);
  if (now0 != s_lastInserted[0] || now1 != s_lastInserted[1]) {
    hal::console_printf("CAM inserted status is changed, cam0: %d-->%d, cam1: %d-->%d \r\n", s_lastInserted[0], now0,
                        s_lastInserted[1], now1);
    s_lastInserted[0] = now0;
    s_lastInserted[1] = now1;
  }
}

void* ZTCI_TaskProcess(void*) {
  while (!s_stop) ZTCI_ProcessPass();
  return nullptr;
}

void ZTCI_RequestStop(void) { s_stop = true; }
void ZTCI_ClearStop(void) { s_stop = false; }

int ZTCI_Start(void) {
  // Runs before the threads exist, because it resets data that each loop later uses without a
  // lock. Call ZTCI_Stop before starting again: assigning to a std::thread that is still joinable
  // terminates the program.
  ZTCI_Setup();
  s_stop = false;
  s_monitor = std::thread([] { ZTCI_TaskMonitoring(nullptr); });
  s_process = std::thread([] { ZTCI_TaskProcess(nullptr); });
  return 0;
}

void ZTCI_Stop(void) {
  // The loops test the flag only between passes, so joining the monitoring thread can take as long
  // as a running CIMax_CheckSlot. Do not call this from either loop, as a thread cannot join
  // itself.
  s_stop = true;
  if (s_process.joinable()) s_process.join();
  if (s_monitor.joinable()) s_monitor.join();
}

// ---------------- clock, alarms, exception flag, web status ----------------

int TSMUX_CI_SetMaxBitrate(U32 u32Bitrate) {
  // An index out of range falls back to 15, the divider of index 3.
  FPGA_setCiClk(u32Bitrate < 7 ? kDividers[u32Bitrate] : 15);
  return 0;
}

int TSMUX_CI_GetMaxBitrate(void) {
  // Preset to a valid divider, so a read that leaves it untouched yields index 4.
  U32 div = 12;
  FPGA_getCiClk(&div);
  switch (div) {
    case 10: return 6;
    case 11: return 5;
    case 12: return 4;
    case 16: return 2;
    case 20: return 1;
    case 23: return 0;
    // Covers divider 15, which belongs to index 3, and also any divider that is not in the table.
    default: return 3;
  }
}

void ZTCI_GetCAM_Comm_status(ZTAlarm_CI_Status_t* CommStatus, int SlotIndex) {
  if (CommStatus == nullptr || SlotIndex < 0 || SlotIndex >= MAX_CI_NUM) return;
  std::lock_guard<std::mutex> lk(s_statusMu);
  *CommStatus = CAMCommStatus[SlotIndex];
}

void ZTCI_SetExceptionFlag(U8 u8Slot) {
  if (u8Slot >= MAX_CI_NUM) return;
  s_exceptionFlag[u8Slot] = 1;
  hal::console_printf("[ZTCI_GetEvent] u8Slot%d Set exception flag!!\r\n", u8Slot);
}

void ZTCI_ClearExceptionFlag(U8 u8Slot) {
  if (u8Slot >= MAX_CI_NUM) return;
  s_exceptionFlag[u8Slot] = 0;
  hal::console_printf("[ZTCI_GetEvent] u8Slot%d Clear exception flag!!\r\n", u8Slot);
}

int ZTCI_GetExceptionFlag(U8 u8Slot) { return u8Slot < MAX_CI_NUM ? s_exceptionFlag[u8Slot].load() : 0; }

void ZTCI_GetResetCounts(U8 u8Slot, U16* pu16Pes, U16* pu16Init, U16* pu16Comm) {
  if (u8Slot >= MAX_CI_NUM) return;
  // Each output is optional. The three counters are read one by one, so a reset in between can
  // show up in a later value only.
  if (pu16Pes != nullptr) *pu16Pes = s_resetCounts[u8Slot][0];
  if (pu16Init != nullptr) *pu16Init = s_resetCounts[u8Slot][1];
  if (pu16Comm != nullptr) *pu16Comm = s_resetCounts[u8Slot][2];
}

ztErrCode ZTCI_GetCIStatus(U8 u8Slot, YRBCI_Status_4_web_t* pstCIStatus, TSInfo* pstParamTS) {
  if (u8Slot >= MAX_CI_NUM || pstCIStatus == nullptr || pstParamTS == nullptr) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[%s]:Input error,u8Slot[%u],pstCIStatus[%p],pstParamTS[%p]\r\n",
               "ZTCI_GetCIStatus", u8Slot, static_cast<void*>(pstCIStatus), static_cast<void*>(pstParamTS));
    return ZT_ERR_PARAMS;
  }
  std::memset(pstCIStatus, 0, sizeof(*pstCIStatus));
  // One copy makes flags, names and ids belong to the same moment, and the status lock is free
  // again before the TS database is asked.
  const ZTCI_Status_t st = ZTCI_GetStatusCopy();
  pstCIStatus->u8CAMInsertFlag = st.m_u8SlotInserted[u8Slot];
  pstCIStatus->u8CAMInitFlag = st.m_ucSlotInited[u8Slot];
  std::memcpy(pstCIStatus->aru8CAMName, u8Slot == 0 ? st.m_ucSlot0Name : st.m_ucSlot1Name, ZTCI_SLOT_NAME_SIZE);
  std::memcpy(pstCIStatus->aru8Manufacturer, u8Slot == 0 ? st.m_ucSlot0Manufacturer : st.m_ucSlot1Manufacturer,
              ZTCI_SLOT_NAME_SIZE);
  pstCIStatus->u8CASystemNum = static_cast<U8>(st.m_u16SystemIDNum[u8Slot]);
  std::memcpy(pstCIStatus->aru16CASystemIDList, st.m_u16SystemIDList[u8Slot], sizeof(pstCIStatus->aru16CASystemIDList));
  // The descrambled PIDs come from the TS database's CI PID list.
  return TSP_GetCIPIDInfo(u8Slot, pstCIStatus->arstPIDInfoList, &pstCIStatus->u8PIDNum, pstParamTS);
}
