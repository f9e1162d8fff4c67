// Report of an output slot's programmes for the web and SNMP front ends.
#include "eit_report.h"

#include <string.h>

#include <memory>
#include <mutex>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "EIT/eit_output.h"
#include "StatusProcess/resource.h"

namespace {

// Works on zeroed output and needs eit_setting_mutex held, because rec refers to an entry of the
// shared list. The name arrays are copied whole, at the size of the destination, whatever the
// length fields say.
void FillProgramme(WebEITProgram* out, const Output_EIT& rec) {
  out->u8Enable = rec.u8Enable;
  out->u8ValidFlag = rec.u8ValidFlag;
  // Derived, not copied: an enabled record with u8ValidFlag 1 gives 1, with another flag value 2,
  // and a disabled one 0.
  out->u8Status = EIT_ReportStatus(&rec);
  out->u8SourceSlotID = rec.u8SourceSlotID;
  out->u8SlotID = rec.u8SlotID;
  out->u8SrcPort = rec.u8SrcPort;
  out->u16SourceChannelID = rec.u16SourceChannelID;
  out->u16ChannelID = rec.u16ChannelID;
  out->u16ProgramID = rec.u16ProgramID;
  out->u16OldServiceID = rec.u16OldServiceID;
  out->u16ServiceID = rec.u16ServiceID;
  out->u16TransportStreamID = rec.u16TransportStreamID;
  out->u16OriginalNetworkId = rec.u16OriginalNetworkId;
  out->u8ServiceNameLen = rec.u8ServiceNameLen;
  out->u8ServiceProviderLen = rec.u8ServiceProviderLen;
  memcpy(out->aru8ServiceName, rec.aru8ServiceName, sizeof(out->aru8ServiceName));
  memcpy(out->aru8ServiceProvider, rec.aru8ServiceProvider, sizeof(out->aru8ServiceProvider));
}

}  // namespace

U32 EIT_SendEITInfoToWeb(U8 u8Slot, WebEITInfo* pstWebEITInfo) {
  if (u8Slot >= EIT_SLOT_NUM || pstWebEITInfo == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error u8Slot[%d] pstWebEITInfo[%p].\n", __FUNCTION__,
               __LINE__, u8Slot, static_cast<void*>(pstWebEITInfo));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Whatever is skipped below stays zero, as does the padding byte at offset 21, between the
  // descriptor and u16ChannelNum.
  memset(pstWebEITInfo, 0, sizeof(*pstWebEITInfo));
  pstWebEITInfo->u8Slot = u8Slot;
  TResource_TS res;
  // If the lookup fails, u16ChannelNum stays 0, the channel loop does not run and the caller gets
  // 0 with an empty report.
  if (Resource_GetHandle(u8Slot, &res) == 0) {
    memcpy(pstWebEITInfo->u8BoardDescriptor, res.u8BoardDescriptor, EIT_REPORT_DESCRIPTOR_LEN);
    pstWebEITInfo->u16ChannelNum = res.u16OutputChannelNum;
  }
  auto list = std::make_unique<EIT_IndexList_t>();
  // Held until the return, so that the positions in the index list still fit the array they are
  // used on.
  std::lock_guard<std::mutex> lock(eit_setting_mutex);
  const OutputEITInfo* info = EIT_GetOutputEitInfo(u8Slot);
  for (U32 c = 0; c < pstWebEITInfo->u16ChannelNum; c++) {
    // The channel count comes from the resource record, so it is bounded here: with 300 channels
    // the loop logs once at c = 256 and stops.
    if (c >= MAX_OUTPUT_CHANNEL_NUM) {
      log_printf("ERROR", "WEB", "[%s:%d] u16Channel[%d] out of range[256].\n", __FUNCTION__, __LINE__, c);
      break;
    }
    const U32 err = EIT_GetOutputEITIndexList(u8Slot, static_cast<U16>(c), list.get());
    if (err != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] EIT_GetOutputEITIndexList error[0x%x].\n", __FUNCTION__, __LINE__,
                 err);
      continue;
    }
    WebEITChannel& channel = pstWebEITInfo->stChannel[c];
    channel.u16ProgramNum = list->u16IndexListNum;
    for (U32 p = 0; p < list->u16IndexListNum && p < EIT_PROGRAM_NUM_PER_CHANNEL; p++) {
      const U32 pos = list->index[p];
      // A skipped position leaves stProgram[p] zeroed, and later programmes keep their own index.
      if (info->pOutputEIT == nullptr || pos >= info->u32OutputEITNumber) continue;
      FillProgramme(&channel.stProgram[p], info->pOutputEIT[pos]);
    }
  }
  return 0;
}
