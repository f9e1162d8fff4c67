// eitcard's EIT requests.
#include "web_eit.h"

#include <cjson/cJSON.h>
#include <string.h>

#include <memory>
#include <new>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "ParamRecover/param_recover.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "event/event.h"
#include "web_api.h"
#include "web_text_convert.h"

namespace {

// Function types of cards with outputs.
constexpr U8 kFunctionOutput = 3;
constexpr U8 kFunctionInputOutput = 4;

// Frees the whole JSON tree when its Tree goes out of scope, so the early error returns below need
// no cleanup of their own.
struct TreeDeleter {
  void operator()(cJSON* t) const { cJSON_Delete(t); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

// Running out of memory gives null instead of an exception; callers test for it and answer
// ZT_ERR_MALLOC_FALIURE.
std::unique_ptr<WebEITInfo> NewReport() {
  // Value-initialised: zeroed.
  return std::unique_ptr<WebEITInfo>(new (std::nothrow) WebEITInfo());
}

// The integer part of a JSON number; values beyond the range of long long give 0.
long long IntegerOf(const cJSON* item) {
  // The limits lie just inside the range of long long (about 9.22e18), because converting a double
  // beyond it is undefined. NaN fails both comparisons and gives 0. The cast cuts towards zero:
  // 2.9 gives 2 and -1.5 gives -1.
  const double d = item->valuedouble;
  return (d >= -9.2e18 && d <= 9.2e18) ? static_cast<long long>(d) : 0;
}

// A 20-byte descriptor as UTF-8: never read beyond its 20 bytes, zero byte or not.
const char* DescriptorText(const U8* descriptor) {
  return web_StringConvertToUTF8(
      descriptor,
      static_cast<U32>(strnlen(reinterpret_cast<const char*>(descriptor), EIT_REPORT_DESCRIPTOR_LEN)));
}

// The common steps of a request with a body: 0 and the parsed tree, or the error code.
ztErrCode ParseRequest(std::string* out, Tree* tree) {
  if (out == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] Parameter Err!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_BAD_PARAM;
  }
  // A missing body is parsed as an empty text, which cJSON rejects, so it takes the same error
  // path as malformed JSON.
  tree->reset(cJSON_Parse(g_ps8RevData != nullptr ? g_ps8RevData : ""));
  if (*tree == nullptr) {
    // cJSON's error pointer points into the text just parsed, so it is read here while the body is
    // still in place.
    const char* at = cJSON_GetErrorPtr();
    log_printf("DEBUG", "WEB", "[%s:%d] Error before: [%s]\n", __FUNCTION__, __LINE__,
               at != nullptr ? at : "");
    return ZT_ERR_WEB_POST_PARAM;
  }
  // The tree stays in the caller's Tree even when the token is refused, and is freed there. A body
  // that passes may also change the chassis type, which is why callers read the type before coming
  // here.
  return _web_checkToken(tree->get());
}

// A slot shown on the pages: an output card with a board type and EIT enabled.
bool TakesPart(U32 slot) {
  TResource_TS res;
  // The record is read only after a successful lookup; a slot without one takes no part.
  if (Resource_GetHandle(static_cast<U8>(slot), &res) != 0) return false;
  return (res.u8BoardFunctionType == kFunctionOutput || res.u8BoardFunctionType == kFunctionInputOutput) &&
         res.u8BoardType != 0 && res.u8EitEnable != 0;
}

enum class Page { kStatus, kSetting };

// The source cards' descriptors as UTF-8, each looked up once per request.
struct SourceBoards {
  bool looked[EIT_SLOT_NUM] = {};
  bool present[EIT_SLOT_NUM] = {};
  std::string text[EIT_SLOT_NUM];

  // The descriptor of a slot 0-16 with a record, else null.
  const char* get(U8 slot) {
    // The slot number comes out of a report, so it is bounded before it indexes the three arrays.
    if (slot >= EIT_SLOT_NUM) return nullptr;
    if (!looked[slot]) {
      // Marked before the lookup, so that a slot without a record is remembered too and not asked
      // for again. Ten programmes fed from slot 3 cost one Resource_GetHandle call.
      looked[slot] = true;
      TResource_TS res;
      present[slot] = Resource_GetHandle(slot, &res) == 0;
      if (present[slot]) text[slot] = DescriptorText(res.u8BoardDescriptor);
    }
    // The returned pointer stays good as long as this object lives, because a slot's text is not
    // changed after its first lookup.
    return present[slot] ? text[slot].c_str() : nullptr;
  }
};

cJSON* ProgrammeObject(Page page, U8 type, const WebEITProgram& p, SourceBoards* sources) {
  cJSON* o = cJSON_CreateObject();
  // The length byte comes from the output card: never beyond the name's own 32 bytes.
  const U32 nameLen =
      p.u8ServiceNameLen < sizeof p.aru8ServiceName ? p.u8ServiceNameLen : sizeof p.aru8ServiceName;
  cJSON_AddStringToObject(o, "programName", web_StringConvertToUTF8(p.aru8ServiceName, nameLen));
  // The two pages share only programName and serviceId; the settings page is complete here and
  // returns before the status members.
  if (page == Page::kSetting) {
    cJSON_AddNumberToObject(o, "serviceId", p.u16ServiceID);
    cJSON_AddNumberToObject(o, "eitMuxEnable", p.u8Enable);
    cJSON_AddNumberToObject(o, "networkId", p.u16OriginalNetworkId);
    cJSON_AddNumberToObject(o, "tsId", p.u16TransportStreamID);
    return o;
  }
  cJSON_AddNumberToObject(o, "status", p.u8Status);
  cJSON_AddNumberToObject(o, "serviceId", p.u16ServiceID);
  cJSON_AddNumberToObject(o, "oldServiceId", p.u16OldServiceID);
  // The page gets the UI slot number, while the descriptor lookup on the next line needs the
  // hardware number as reported. Without a record for the source slot, "srcBoard" is left out
  // altogether.
  cJSON_AddNumberToObject(o, "srcSlot", Web_GetWebSlot(type, p.u8SourceSlotID));
  if (const char* board = sources->get(p.u8SourceSlotID)) cJSON_AddStringToObject(o, "srcBoard", board);
  cJSON_AddNumberToObject(o, "srcPort", p.u8SrcPort);
  cJSON_AddNumberToObject(o, "srcChannel", p.u16SourceChannelID);
  return o;
}

// The "outputList" of the reading requests, one report buffer reused for every slot.
cJSON* OutputList(Page page, U8 type, WebEITInfo* report) {
  cJSON* list = cJSON_CreateArray();
  // One cache serves the whole list, so output cards fed by the same source card share its lookup.
  SourceBoards sources;
  for (U32 s = 0; s < EIT_SLOT_NUM; s++) {
    if (!TakesPart(s)) continue;
    // Each call reuses the same buffer, so a slot's JSON has to be finished before the next slot
    // is read; cJSON copies the strings it is given. A slot whose report fails is logged and left
    // out while the others still appear.
    const U32 err = Web_SendEITInfoToWeb(s, report);
    if (err != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] Web_SendEITInfoToWeb error[0x%x].\n", __FUNCTION__, __LINE__, err);
      continue;
    }
    cJSON* board = cJSON_CreateObject();
    cJSON_AddNumberToObject(board, "board", Web_GetWebSlot(type, s));
    cJSON_AddStringToObject(board, "boardName", DescriptorText(report->u8BoardDescriptor));
    cJSON* channels = cJSON_AddArrayToObject(board, "channelList");
    // The counts come from the report, so this loop and the programme loop are also capped by the
    // array sizes. "channel" is the index in the report: if only channels 0 and 2 have programmes,
    // the list holds two entries numbered 0 and 2.
    for (U32 c = 0; c < report->u16ChannelNum && c < MAX_OUTPUT_CHANNEL_NUM; c++) {
      const WebEITChannel& ch = report->stChannel[c];
      if (ch.u16ProgramNum == 0) continue;
      cJSON* channel = cJSON_CreateObject();
      cJSON_AddNumberToObject(channel, "channel", c);
      cJSON* programmes = cJSON_AddArrayToObject(channel, "programList");
      for (U32 p = 0; p < ch.u16ProgramNum && p < EIT_PROGRAM_NUM_PER_CHANNEL; p++) {
        cJSON_AddItemToArray(programmes, ProgrammeObject(page, type, ch.stProgram[p], &sources));
      }
      cJSON_AddItemToArray(channels, channel);
    }
    cJSON_AddItemToArray(list, board);
  }
  return list;
}

ztErrCode ReadingRequest(Page page, std::string* out) {
  // The numbering of this request is the chassis type in force before its body is read.
  const U8 type = Web_GetBHVType();
  Tree tree;
  // The token check inside can set a new chassis type, so reading the type after this call would
  // number the slots differently.
  const ztErrCode r = ParseRequest(out, &tree);
  if (r != 0) return r;
  std::unique_ptr<WebEITInfo> report = NewReport();
  if (report == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] malloc pstWebEITInfo error.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_MALLOC_FALIURE;
  }
  // No error return follows from here on, so a plain pointer is enough: the sub-objects belong to
  // the reply, and _web_addToWriteBuff frees it.
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddNumberToObject(reply, "code", 0);
  cJSON_AddNullToObject(reply, "description");
  cJSON* data = cJSON_AddObjectToObject(reply, "data");
  if (page == Page::kStatus) {
    cJSON_AddNumberToObject(data, "temperature", static_cast<S32>(Status_GetTemperature()));
    cJSON_AddNumberToObject(data, "temperatureflag", Status_GetTemperatureFlag());
    cJSON_AddNumberToObject(data, "inProgCount", EIT_GetInputTSNumber());
    cJSON_AddNumberToObject(data, "outProgCount", EIT_GetOutputTSNumber());
  }
  cJSON_AddItemToObject(data, "outputList", OutputList(page, type, report.get()));
  _web_addToWriteBuff(reply, out);
  return ZT_SUCCESS;
}

// Applies the flags of one "channelList" to a slot.
void ApplyChannelList(U8 slot, const cJSON* channels) {
  // A board without a channel list is left unchanged and is not an error.
  if (!cJSON_IsArray(channels)) return;
  const cJSON* channel;
  cJSON_ArrayForEach(channel, channels) {
    const cJSON* number = cJSON_GetObjectItemCaseSensitive(channel, "channel");
    const cJSON* programmes = cJSON_GetObjectItemCaseSensitive(channel, "programList");
    // An incomplete entry is skipped on its own; the entries around it are still applied.
    if (!cJSON_IsNumber(number) || !cJSON_IsArray(programmes)) continue;
    const cJSON* programme;
    cJSON_ArrayForEach(programme, programmes) {
      const cJSON* service = cJSON_GetObjectItemCaseSensitive(programme, "serviceId");
      const cJSON* enable = cJSON_GetObjectItemCaseSensitive(programme, "eitMuxEnable");
      if (!cJSON_IsNumber(service) || !cJSON_IsNumber(enable)) continue;
      // Only 0 and 1 are flags the engine knows; anything else would show as enabled while
      // the programme gets no EIT.
      const long long value = IntegerOf(enable);
      if (value != 0 && value != 1) {
        log_printf("ERROR", "WEB", "[%s:%d] eitMuxEnable[%lld] out of range, skipped.\n", __FUNCTION__,
                   __LINE__, value);
        continue;
      }
      // Web_ModifyEitEnableParams expects this lock to be held. It is taken for one programme at a
      // time and released before the result is logged.
      EIT_Lock();
      const U32 err =
          Web_ModifyEitEnableParams(slot, static_cast<U32>(IntegerOf(number)),
                                    static_cast<U32>(IntegerOf(service)), static_cast<U32>(value));
      EIT_UnLock();
      if (err != 0) {
        log_printf("ERROR", "WEB", "[%s:%d] EIT_ModifyEitEnableParams error[0x%x].\r\n\n", __FUNCTION__,
                   __LINE__, err);
      }
    }
  }
}

}  // namespace

U8 Web_GetBHVType(void) { return static_cast<U8>(ZTSYS_GetBhvType()); }

U8 Web_GetWebSlot(U32 u32Type, U32 u32HWSlot) {
  return ZTSYS_HWSlot2UISlot(u32Type, static_cast<U8>(u32HWSlot));
}

U8 Web_GetRealSlot(U32 u32Type, U32 u32UISlot) {
  return ZTSYS_UISlot2HWSlot(u32Type, static_cast<U8>(u32UISlot));
}

U32 Web_SendEITInfoToWeb(U32 u32Slot, WebEITInfo* pstWebEITInfo) {
  return EIT_SendEITInfoToWeb(static_cast<U8>(u32Slot), pstWebEITInfo);
}

U32 Web_ModifyEitEnableParams(U32 u32Slot, U32 u32Channel, U32 u32ServiceId, U32 u32Enable) {
  return EIT_ModifyEitEnableParams(static_cast<U8>(u32Slot), static_cast<U16>(u32Channel),
                                   static_cast<U16>(u32ServiceId), static_cast<U8>(u32Enable));
}

U32 Web_ConstructOutputEITPacket(U32 u32Slot, const WebEITInfo* pstNewWebEITInfo,
                                 const WebEITInfo* pstOldWebEITInfo) {
  // The slot is checked before it is used as an index into EitEventFd below.
  if (u32Slot >= EIT_SLOT_NUM || pstNewWebEITInfo == nullptr || pstOldWebEITInfo == nullptr) {
    log_printf("ERROR", "WEB",
               "[%s:%d] input params error. slot[%d] pstNewWebEITInfo[%p] pstOldWebEITInfo[%p]\n",
               __FUNCTION__, __LINE__, u32Slot, static_cast<const void*>(pstNewWebEITInfo),
               static_cast<const void*>(pstOldWebEITInfo));
    return ZT_ERR_PARAMS;
  }
  // The comparison covers the whole structure byte by byte, so a difference in any field counts as
  // a change, not only one in the enable flags. Equal reports return 0 without waking anything.
  if (memcmp(pstNewWebEITInfo, pstOldWebEITInfo, sizeof(WebEITInfo)) == 0) return 0;
  log_printf("INFO", "SYS", "[%s:%d] Event_Write:slot[%d]\n\n", __FUNCTION__, __LINE__, u32Slot);
  return static_cast<U32>(Event_Write(EitEventFd[u32Slot].load()));
}

ztErrCode web_processGetEitStatus(std::string* out) { return ReadingRequest(Page::kStatus, out); }

ztErrCode web_processGetEitSetting(std::string* out) { return ReadingRequest(Page::kSetting, out); }

ztErrCode web_processSetEitMuxSetting(std::string* out) {
  const U8 type = Web_GetBHVType();
  Tree tree;
  const ztErrCode r = ParseRequest(out, &tree);
  if (r != 0) return r;
  // Both reports are allocated before the first board is touched, so running out of memory leaves
  // every flag as it was.
  std::unique_ptr<WebEITInfo> before = NewReport();
  if (before == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] malloc pstOldWebEITInfo error.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_MALLOC_FALIURE;
  }
  std::unique_ptr<WebEITInfo> after = NewReport();
  if (after == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] malloc pstNewWebEITInfo error.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_MALLOC_FALIURE;
  }
  const cJSON* boards = cJSON_GetObjectItemCaseSensitive(tree.get(), "outputList");
  if (!cJSON_IsArray(boards)) {
    log_printf("DEBUG", "WEB", "[%s:%d] get outputList error !\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  const cJSON* board;
  cJSON_ArrayForEach(board, boards) {
    const cJSON* ui = cJSON_GetObjectItemCaseSensitive(board, "board");
    if (!cJSON_IsNumber(ui)) continue;
    // Only the low 8 bits count: 258 means UI slot 2, and -1 becomes 255.
    const U8 uiSlot = static_cast<U8>(static_cast<unsigned long long>(IntegerOf(ui)) & 0xFFu);
    const U8 slot = Web_GetRealSlot(type, uiSlot);
    // 255 means the UI slot has no hardware slot under this chassis type; the board is skipped and
    // the request goes on.
    if (slot == 255) continue;
    // The report is taken before and after the flags are applied, and the two are compared to
    // decide whether the slot has to be rebuilt. Setting a flag to the value it already has gives
    // equal reports and no wake-up. The order of these three steps must stay.
    U32 err = Web_SendEITInfoToWeb(slot, before.get());
    if (err != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] Web_SendEITInfoToWeb error[0x%x].\n", __FUNCTION__, __LINE__, err);
      return err;
    }
    ApplyChannelList(slot, cJSON_GetObjectItemCaseSensitive(board, "channelList"));
    err = Web_SendEITInfoToWeb(slot, after.get());
    if (err != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] Web_SendEITInfoToWeb error[0x%x].\n", __FUNCTION__, __LINE__, err);
      return err;
    }
    err = Web_ConstructOutputEITPacket(slot, after.get(), before.get());
    // An error here ends the request: boards handled earlier keep their new flags, and DATA_Save
    // is not reached.
    if (err != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] SLOT[%d] EIT_ConstructOutputEITPacket error[0x%x].\r\n\n",
                 __FUNCTION__, __LINE__, uiSlot, err);
      return err;
    }
  }
  // Saved once after all boards rather than per board. The flags are already applied by now, so a
  // failed save is logged and the answer is still a success.
  const U32 saved = DATA_Save();
  if (saved != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] DATA_Save error[0x%x].\n", __FUNCTION__, __LINE__, saved);
  }
  return web_processSuccess(out);
}
