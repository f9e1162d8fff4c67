// Message adapter of the CI host (slot status and the current MMI object) and the MMI command
// API a front end uses to work a module's menus.
#include <cstring>
#include <mutex>

#include "CI/ci_host.h"
#include "board/Log/log.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

// g_stMMIInfo is written by the monitoring loop and cleared and read by the command's caller.
std::mutex s_mmiMu;
// The current object. mmi_text_valid is set to 1 after the text is complete, and
// ZTCI_MMI_UpdateInfo clears the object and then polls for that mark.
YRBCI_MMI_Info_t g_stMMIInfo;
YRBCI_MMI_Info_t s_lastCopy;  // what ZTCI_MMI_GetMenuInfo hands out

// Root level means no user is in the slot's menu: menus arriving then are closed at once, and
// ZTCI_MMI_UpdateInfo does not wait for one.
std::atomic<U8> g_u8MMI_CurrentMenuLevel[MAX_CI_NUM] = {{YRB_CI_MMI_ROOT_LEVEL}, {YRB_CI_MMI_ROOT_LEVEL}};
// True while the module waits for typed input; the next command is then sent as the answer,
// whatever its code.
std::atomic<bool> bIsInputPINOperate{false};
// Answer length the module asked for in its last input request, 4 until there has been one.
std::atomic<U8> g_u8MMI_AnswerTextLen{4};
BYTE g_u8MMI_PINCode[MAX_PIN_NUM_LEN + 1];  // caller's thread only

constexpr int kWaitStepMs = 100;

// Splits NUL-separated strings of src into the object's text and item offsets; text past
// the buffer or past the line table is cut and logged. g_stMMIInfo under s_mmiMu.
void FillText(const BYTE* src, int n) {
  int w = 0, line = 0;
  g_stMMIInfo.item_offset[0] = 0;
  bool cut = false;
  for (int i = 0; i < n; ++i) {
    // Leaves the last byte of the buffer for the terminator written after the loop.
    if (w >= YRB_CI_MMI_MAX_STRING_SIZE - 1) {
      cut = true;
      break;
    }
    g_stMMIInfo.text[w++] = src[i];
    if (src[i] == 0) {
      if (line + 1 >= YRB_CI_MMI_MAX_LINES_NUM) {
        // The offset table is full. It counts as a cut if text follows, but not if the next byte
        // is another NUL.
        cut = i + 1 < n && src[i + 1] != 0;
        break;
      }
      g_stMMIInfo.item_offset[++line] = static_cast<U16>(w);
    }
  }
  g_stMMIInfo.text[YRB_CI_MMI_MAX_STRING_SIZE - 1] = 0;
  if (cut)
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[MMI] object cut to %d bytes, %d lines\r\n", w, line);
}

// Returns line k of the object; an offset outside the buffer falls back to the start of the text.
// The caller holds s_mmiMu.
const char* Line(int k) {
  const U16 off = g_stMMIInfo.item_offset[k];
  return reinterpret_cast<const char*>(g_stMMIInfo.text + (off < YRB_CI_MMI_MAX_STRING_SIZE ? off : 0));
}

// Shows the fixed line order of a menu: 0 title, 1 subtitle, 2 bottom line, choices from 3 on. The
// caller holds s_mmiMu.
void LogObject() {
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "title    :    %s \r\n", Line(0));
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "sub_title:    %s \r\n", Line(1));
  for (int i = 0; i < g_stMMIInfo.choice_nb && 3 + i < YRB_CI_MMI_MAX_LINES_NUM; ++i)
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "items    :    %s \r\n", Line(3 + i));
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "button   :    %s \r\n\r\n", Line(2));
}

// The format takes the slot as %d first and, if arg is given, a %s after it. The log gets the
// whole line, the console the part that ZTCI_GUIMessageBox lets through.
void InfoBox(const char* fmt, int slot, const char* arg = nullptr) {
  char line[96];
  if (arg != nullptr)
    std::snprintf(line, sizeof(line), fmt, slot, arg);
  else
    std::snprintf(line, sizeof(line), fmt, slot);
  ZTCI_GUIMessageBox(reinterpret_cast<const BYTE*>(line));
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "%s\r\n", line);
}

}  // namespace

// Entry point for messages from the CI host; rejects empty ones and passes the rest to
// ZTCI_GUIParseMessage.
int ZTCI_MessageCallback(int nSlotIndex, BYTE* pData, int nDataLen) {
  if (pData == nullptr || nDataLen <= 0) return -1;
  return ZTCI_GUIParseMessage(static_cast<U8>(nSlotIndex), pData, nDataLen);
}

// Prints a single line: the text ends at the first CR, LF or NUL, or after 42 characters.
int ZTCI_GUIMessageBox(const BYTE* pucInfo) {
  if (pucInfo == nullptr) return ZTCI_ERROR_PARAMS;
  char line[43];
  int n = 0;
  while (n < 42 && pucInfo[n] != 0 && pucInfo[n] != '\r' && pucInfo[n] != '\n') {
    line[n] = static_cast<char>(pucInfo[n]);
    ++n;
  }
  line[n] = 0;
  hal::console_printf("%s \r\n", line);
  return 0;
}

// Turns a slot event into entries of the status table. Byte 1 is the event and byte 2 the slot, so
// the caller must have checked for at least three bytes. The slot is taken from the message itself
// and checked again here.
int CIMSG_ParseInfo(const BYTE* pucData) {
  if (pucData == nullptr) {
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[CI] Line:%d, bad params!\r\n", __LINE__);
    return ZTCI_ERROR_PARAMS;
  }
  const U8 slot = pucData[2];
  const U8 info = pucData[1];
  if (slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[CI] Line:%d,  bad params!\r\n", __LINE__);
    return ZTCI_ERROR_PARAMS;
  }
  switch (info) {
    // Forgets the CA ids and the initialized mark too, so that nothing of the removed module is
    // reported for the next one.
    case CI_SLOT_EMPTY:
      ZTCI_StatusSetCAIds(slot, nullptr, 0);
      ZTCI_StatusSetInited(slot, 0);
      ZTCI_StatusSetName(slot, "EMPTY");
      ZTCI_StatusSetManufacturer(slot, "NULL ");
      InfoBox("CI MODULE(%d) EMPTY", slot);
      break;
    case CI_SLOT_MODULE_INSERTED:
      ZTCI_StatusSetName(slot, "Initializing...");
      InfoBox("CI MODULE(%d) INSERTED", slot);
      break;
    case CI_SLOT_MODULE_NAME_OK: {
      char name[ZTCI_SLOT_NAME_SIZE] = {};
      // Copies a fixed number of bytes, one less than the zeroed target, so the name is terminated
      // even if the source fills its field.
      std::memcpy(name, CiSlot[slot].pszModuleName, ZTCI_SLOT_NAME_SIZE - 1);
      ZTCI_StatusSetName(slot, name);
      char manu[ZTCI_SLOT_NAME_SIZE] = {};
      std::memcpy(manu, g_CIMaxSlot[slot].tPCMCIAInfo.pszManufacturerName, ZTCI_SLOT_NAME_SIZE - 1);
      ZTCI_StatusSetManufacturer(slot, manu);
      InfoBox("CI MODULE(%d) NAME(%s)", slot, name);
      break;
    }
    case CI_SLOT_MODULE_CA_OK: {
      // CA support is up: the slot is marked as initialized, which ZTCI_MMI_UpdateInfo requires
      // before it waits for a menu, and the module's CA ids are published.
      ZTCI_SetAutoSendPMTFlag(slot);
      ZTCI_StatusSetInited(slot, 1);
      WORD ids[MAX_CASYSTEM_ID_NUM];
      const WORD n = CI_GetCASystemIDs(slot, ids, MAX_CASYSTEM_ID_NUM);
      ZTCI_StatusSetCAIds(slot, ids, n);
      InfoBox("CI MODULE(%d) CA OK", slot);
      break;
    }
    default:
      log_printf(LOG_LEVEL_ALARM, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] unknown msg: %d\r\n", info);
      break;
  }
  return 0;
}

// Stores a menu or list. Byte 4 holds the number of lines and the text starts at byte 5, hence the
// minimum of 6 bytes.
int CIMSG_ParseMenu(int nSlotIndex, const BYTE* pucData, int nDataLen) {
  if (pucData == nullptr || nDataLen < 6) return ZTCI_ERROR_PARAMS;
  std::lock_guard<std::mutex> lk(s_mmiMu);
  g_stMMIInfo.slot_id = static_cast<U8>(nSlotIndex);
  // The line count includes title, subtitle and bottom line: 7 lines mean 4 choices. Counts below
  // 3 give 0 rather than wrapping around.
  g_stMMIInfo.choice_nb = pucData[4] >= 3 ? static_cast<U8>(pucData[4] - 3) : 0;
  FillText(pucData + 5, nDataLen - 5);
  LogObject();
  return 0;
}

// Stores an input request: bit 0 of byte 4 asks for hidden typing, byte 5 is the expected answer
// length, the prompt follows from byte 6.
int CIMSG_ParseREQUEST_INPUT(U8 u8Slot, const BYTE* pucData, int nDataLen) {
  if (pucData == nullptr || nDataLen < 6) return ZTCI_ERROR_PARAMS;
  std::lock_guard<std::mutex> lk(s_mmiMu);
  g_stMMIInfo.slot_id = u8Slot;
  g_stMMIInfo.u8Blind_Answer = pucData[4] & 1;
  g_stMMIInfo.u8Answer_Text_Length = pucData[5];
  // Kept outside the object as well, because ZTCI_MMI_UpdateInfo zeroes the object while the
  // length is still needed for the answer.
  g_u8MMI_AnswerTextLen = pucData[5];
  g_stMMIInfo.choice_nb = 0;
  FillText(pucData + 6, nDataLen - 6);
  // Subtitle and bottom line: empty, at the end of the text.
  const U16 end = static_cast<U16>(std::strlen(reinterpret_cast<const char*>(g_stMMIInfo.text)));
  g_stMMIInfo.item_offset[1] = end;
  g_stMMIInfo.item_offset[2] = end;
  LogObject();
  return 0;
}

// Dispatches one message by its first byte. The parsers take s_mmiMu themselves, so it must not be
// held around their calls.
int ZTCI_GUIParseMessage(U8 u8Slot, const BYTE* pucData, int nDataLen) {
  if (u8Slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] u8Slot(%d), --PARAMS INVALID!!!! \r\n", u8Slot);
    return ZTCI_ERROR_PARAMS;
  }
  if (pucData == nullptr || nDataLen <= 0) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "pucData(%08X), nDataLen(%d), --PARAMS INVALID!!!! \r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pucData)), nDataLen);
    return ZTCI_ERROR_PARAMS;
  }
  // A new message of any type ends a pending input request; the request case below sets the flag
  // again.
  bIsInputPINOperate = false;
  const U8 type = pucData[0];
  {
    std::lock_guard<std::mutex> lk(s_mmiMu);
    g_stMMIInfo.slot_id = u8Slot;
    g_stMMIInfo.message_type = type;
    g_stMMIInfo.text_len = static_cast<U16>(nDataLen);
  }
  // Called after the parser has filled the text, so a thread that sees the mark under the lock
  // finds the complete object.
  auto valid = [] {
    std::lock_guard<std::mutex> lk(s_mmiMu);
    g_stMMIInfo.mmi_text_valid = 1;
  };
  switch (type) {
    case CI_MSG_NONE:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MSG_NONE: \r\n");
      break;
    case CI_MSG_CI_INFO:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MSG_CI_INFO: \r\n");
      if (nDataLen < 3) return ZTCI_ERROR_PARAMS;
      CIMSG_ParseInfo(pucData);
      break;
    case CI_MMI_MENU:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_MENU: \r\n");
      CIMSG_ParseMenu(u8Slot, pucData, nDataLen);
      // Nobody has opened the menu, so the module's session is closed instead of being left
      // waiting for an answer. The object is not marked valid then.
      if (g_u8MMI_CurrentMenuLevel[u8Slot] == YRB_CI_MMI_ROOT_LEVEL) {
        log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] Slot:%d, no user operate mmi, force close!\r\n",
                   u8Slot);
        CI_MMI_Close(u8Slot);
      } else {
        valid();
      }
      break;
    case CI_MMI_LIST:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_LIST: \r\n");
      CIMSG_ParseMenu(u8Slot, pucData, nDataLen);
      valid();
      break;
    case CI_MMI_TEXT:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_TEXT: \r\n");
      valid();
      break;
    case CI_MMI_REQUEST_INPUT:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_REQUEST_INPUT: \r\n");
      CIMSG_ParseREQUEST_INPUT(u8Slot, pucData, nDataLen);
      valid();
      bIsInputPINOperate = true;
      break;
    case CI_MMI_CLOSE_MMI_IMM:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_CLOSE_MMI_IMM: \r\n");
      // The module ended the dialog itself; back at root level, the next enter command opens the
      // menu instead of closing it.
      g_u8MMI_CurrentMenuLevel[u8Slot] = YRB_CI_MMI_ROOT_LEVEL;
      break;
    case CI_MMI_CA_PMT_REPLY:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] CI_MMI_CA_PMT_REPLY: \r\n");
      break;
    default:
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_GUIParseMessage] UNKNOW CI MESSAGE TYPE(%d), PLEASE CHECK!!!! \r\n",
                 type);
      break;
  }
  return 0;
}

// Waits for the module's next object and returns the result, which is also left in operate_ret. A
// missing or uninitialized module and a slot at root level are reported at once, without waiting.
int ZTCI_MMI_UpdateInfo(U8 ucSlotIndex, int nTimeoutMS) {
  if (ucSlotIndex >= MAX_CI_NUM) return ZTCI_ERROR_PARAMS;
  auto set = [](U8 ret) {
    std::lock_guard<std::mutex> lk(s_mmiMu);
    g_stMMIInfo.operate_ret = ret;
    return static_cast<int>(ret);
  };
  {
    std::lock_guard<std::mutex> lk(s_mmiMu);
    // Drops the previous object with its valid mark, which would otherwise end the wait below
    // immediately.
    std::memset(&g_stMMIInfo, 0, sizeof(g_stMMIInfo));
  }
  if (!ZTCI_IsModuleInserted(ucSlotIndex)) return set(ZTCI_ERROR_NO_INSERT);
  if (!ZTCI_IsModuleInited(ucSlotIndex)) return set(ZTCI_ERROR_NO_INITED);
  if (g_u8MMI_CurrentMenuLevel[ucSlotIndex] == YRB_CI_MMI_ROOT_LEVEL) return set(ZTCI_ERROR_EXIT_MMI);
  bool arrived = false;
  // Polls in steps of 100 ms, sleeping unlocked so that the monitoring loop can store the object.
  // The timeout is rounded up: 250 gives three steps, about 300 ms. With 0 or less there is no
  // poll and the result is a timeout.
  while (nTimeoutMS > 0) {
    hal::sleep_ms(kWaitStepMs);
    nTimeoutMS -= kWaitStepMs;
    std::lock_guard<std::mutex> lk(s_mmiMu);
    if (g_stMMIInfo.mmi_text_valid == 1) {
      arrived = true;
      break;
    }
  }
  return set(arrived ? 0 : ZTCI_ERROR_TIMEOUT);
}

// Carries out one user command and then waits for the module's reaction. The result is that of
// ZTCI_MMI_UpdateInfo, so a command that leaves the slot at root level returns ZTCI_ERROR_EXIT_MMI
// without waiting.
int ZTCI_MMI_CommandProcess(BYTE u8Slot, BYTE u8MMICmd, BYTE* pucData, int nDataLen, int nTimoutMS) {
  if (u8Slot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[MMI] ZTCI_ERROR_PARAMS slot bad params(%d)!\r\n", u8Slot);
    return ZTCI_ERROR_PARAMS;
  }
  if (!ZTCI_SYSIsModuleStillPlugged(u8Slot)) {
    // Called to clear the old object and record a state in it; its return value is not used, as
    // the answer here is fixed.
    ZTCI_MMI_UpdateInfo(u8Slot, nTimoutMS);
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[MMI] ZTCI_ERROR_NO_INSERT slot%d no inserted!\r\n", u8Slot);
    return ZTCI_ERROR_NO_INSERT;
  }
  // The module expects input, so the command code is replaced and pucData is taken as the typed
  // answer.
  if (bIsInputPINOperate) u8MMICmd = ZTCI_MMI_SEND_PIN_CODE;
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] =========  slot:%d, cmm: %d =========\r\n", u8Slot, u8MMICmd);
  const U8 answerLen = g_u8MMI_AnswerTextLen;
  if (pucData != nullptr) {
    // Never more than the caller holds.
    int n = answerLen;
    if (n > nDataLen) n = nDataLen > 0 ? nDataLen : 0;
    std::memset(g_u8MMI_PINCode, 0, sizeof(g_u8MMI_PINCode));
    std::memcpy(g_u8MMI_PINCode, pucData, static_cast<size_t>(n));
  }
  const bool root = g_u8MMI_CurrentMenuLevel[u8Slot] == YRB_CI_MMI_ROOT_LEVEL;
  switch (u8MMICmd) {
    // Works as a toggle: opens the menu from root level and closes it from any other.
    case ZTCI_MMI_CTRL_ENTER_MENU:
      if (root) {
        log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_CTRL_ENTER_MENU Enter Menu.\r\n");
        CI_MMI_EnterMenu(u8Slot);
        // Leaving root level lets ZTCI_GUIParseMessage keep the menus that follow and
        // ZTCI_MMI_UpdateInfo wait for them.
        g_u8MMI_CurrentMenuLevel[u8Slot] = 2;
      } else {
        log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_CTRL_ENTER_MENU Exit Menu. \r\n");
        CI_MMI_Close(u8Slot);
        g_u8MMI_CurrentMenuLevel[u8Slot] = YRB_CI_MMI_ROOT_LEVEL;
      }
      break;
    case ZTCI_MMI_CTRL_ESCAPE:
    case ZTCI_MMI_CTRL_0_CANCELED_PREV_MENU:
    case ZTCI_MMI_CTRL_CANCEL_ACTION:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI,
                 u8MMICmd == ZTCI_MMI_CTRL_ESCAPE                 ? "[MMI] ZTCI_MMI_CTRL_ESCAPE \r\n"
                 : u8MMICmd == ZTCI_MMI_CTRL_0_CANCELED_PREV_MENU ? "[MMI] ZTCI_MMI_CTRL_0_CANCELED_PREV_MENU \r\n"
                                                                  : "[MMI] ZTCI_MMI_CTRL_CANCEL_ACTION \r\n");
      // Choice 0 stands for cancel or back in the CI menu protocol; real choices count from 1.
      if (!root) CI_MMI_AnswerMenu(u8Slot, 0);
      break;
    case ZTCI_MMI_SEND_PIN_CODE:
      // The answer is a PIN: its length is logged, never its text.
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_SEND_PIN_CODE answer of %d characters\r\n", answerLen);
      // The request is answered once; the next command is again taken by its own code.
      bIsInputPINOperate = false;
      CI_MMI_AnswerInput(u8Slot, g_u8MMI_PINCode, answerLen);
      break;
    case ZTCI_MMI_CTRL_ARROW_LEFT:
    case ZTCI_MMI_CTRL_ARROW_RIGHT:
    case ZTCI_MMI_CTRL_ARROW_UP:
    case ZTCI_MMI_CTRL_ARROW_DOWN:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_CTRL_ARROW_LEFT \r\n");
      break;
    case ZTCI_MMI_CTRL_DEFAULT_ACTION:
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_CTRL_DEFAULT_ACTION \r\n");
      break;
    case ZTCI_MMI_CLOSE:
      if (!root) {
        log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_CLOSE \r\n");
        g_u8MMI_CurrentMenuLevel[u8Slot] = YRB_CI_MMI_ROOT_LEVEL;
        CI_MMI_Close(u8Slot);
      }
      break;
    default:
      // Choice commands lie two above the number they select, so 0x1F answers with 29. At root
      // level there is no menu to answer and the command has no effect.
      if (u8MMICmd >= ZTCI_MMI_CTRL_1 && u8MMICmd <= 0x1F && !root) {
        log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] Anser Menu %d \r\n", u8MMICmd - 2);
        CI_MMI_AnswerMenu(u8Slot, static_cast<BYTE>(u8MMICmd - 2));
      }
      break;
  }
  return ZTCI_MMI_UpdateInfo(u8Slot, nTimoutMS);
}

// Returns a pointer to one shared copy. The next call overwrites it, so callers on several threads
// should use ZTCI_MMI_GetMenuInfoCopy.
YRBCI_MMI_Info_t* ZTCI_MMI_GetMenuInfo(void) {
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI] ZTCI_MMI_GetMenuInfo() \r\n");
  std::lock_guard<std::mutex> lk(s_mmiMu);
  s_lastCopy = g_stMMIInfo;
  return &s_lastCopy;
}

// Gives the caller a copy of its own, taken under the lock, which later messages do not change.
YRBCI_MMI_Info_t ZTCI_MMI_GetMenuInfoCopy(void) {
  std::lock_guard<std::mutex> lk(s_mmiMu);
  return g_stMMIInfo;
}

// An invalid slot yields 0.
U8 ZTCI_MMI_GetMenuLevel(U8 u8Slot) { return u8Slot < MAX_CI_NUM ? g_u8MMI_CurrentMenuLevel[u8Slot].load() : 0; }

void ZTCI_MMI_SetMenuLevel(U8 u8Slot, U8 u8Level) {
  if (u8Slot < MAX_CI_NUM) g_u8MMI_CurrentMenuLevel[u8Slot] = u8Level;
}

// Returns to the starting state: empty object, all slots at root level, no pending input, answer
// length 4. It sends nothing to the modules, and the copy handed out by ZTCI_MMI_GetMenuInfo stays
// as it was.
void ZTCI_MMI_Reset(void) {
  std::lock_guard<std::mutex> lk(s_mmiMu);
  std::memset(&g_stMMIInfo, 0, sizeof(g_stMMIInfo));
  for (auto& l : g_u8MMI_CurrentMenuLevel) l = YRB_CI_MMI_ROOT_LEVEL;
  bIsInputPINOperate = false;
  g_u8MMI_AnswerTextLen = 4;
}
