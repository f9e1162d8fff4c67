// Output EIT rebuild and packetisation.
#include "EIT/eit_construct.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "EIT/eit_output.h"
#include "EIT/eit_packet.h"
#include "EIT/eit_unit.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"

namespace {

// Turns one output slot's programme list and the stored input sections into ready-to-send packets.
// EIT_ConstructOutputEITPacket takes the setting lock and the busy flag and runs construct_slot,
// which first has the arrays sized by a counting pass and then fills them record by record. Both
// passes choose sections through list_sections, so counts and contents follow the same selection.
// Each channel entry fills from u16Index 0 up to u16Total. The totals of the build before are kept
// aside, and EIT_IsNeedRepeatConstructOutputEitPacket compares them with the new ones to tell
// whether the input has settled.
constexpr U8 kTableIdScheduleEntry = 0xFF;  // u8TableId of the schedule entries

bool is_schedule(U8 table_id) {
  return table_id >= EIT_TID_ACTUAL_SCHEDULE && table_id <= EIT_TID_ACTUAL_SCHEDULE_LAST;
}

// Whether a stored section belongs to the record's source service.
bool entry_matches(const Input_EIT& e, const Output_EIT& rec) {
  // The key holds the slot as the unit header writes it, with 63 for the backboard, while the
  // record uses 16, so the key's slot is converted before the comparison.
  return e.u8Used == 1 && eit_unit::record_slot(e.stKey.u8SrcSlot) == rec.u8SourceSlotID &&
         e.stKey.u16SrcStreamId == rec.u16SrcStreamId && e.stKey.u16ServiceId == rec.u16OldServiceID;
}

// A store that exists: its slot's receive thread runs.
InputEITInfo* store_of(U32 slot) {
  // The range test comes first because EIT_GetInputEitInfo logs an error for a slot above 16. The
  // result may be read only under that slot's eit_input_mutex, since the store goes away with its
  // receive thread.
  InputEITInfo* store = slot < EIT_SLOT_NUM ? EIT_GetInputEitInfo(slot) : nullptr;
  return store != nullptr && store->pInputEIT != nullptr ? store : nullptr;
}

// The sections that one record's build takes: present/following first, so that they always
// take part when more sections match than the list holds, then schedule, each in store order.
// Whether a present/following section is among them.
bool list_sections(const InputEITInfo& store, const Output_EIT& rec, EIT_InputIndexList_t* list) {
  memset(list, 0, sizeof *list);
  bool pf_found = false;
  for (int pass = 0; pass < 2; ++pass) {
    // The cap covers both passes together: with 4 present/following and 400 schedule matches, the
    // list takes the 4 and then the first 296 schedule sections. Positions fit U16 because a store
    // never grows beyond 0xFFFF entries.
    for (U32 k = 0; k < store.u32InputEITNumber && list->u16IndexListNum < EIT_SECTION_NUM_PER_OUTPUT; ++k) {
      const Input_EIT& e = store.pInputEIT[k];
      if (!entry_matches(e, rec)) continue;
      const bool pf = e.stKey.u8TableId == EIT_TID_ACTUAL;
      // Pass 0 keeps only table 0x4E and pass 1 only the rest, so no section is listed twice.
      if (pf != (pass == 0)) continue;
      list->aru16Index[list->u16IndexListNum++] = static_cast<U16>(k);
      pf_found = pf_found || pf;
    }
  }
  return pf_found;
}

// Frees the packets of each channel before the arrays that point to them. Either array may be
// missing, hence the tests inside the loop. Clearing the whole structure afterwards leaves a
// channel count of 0, so a second call finds nothing to free.
void release_arrays(EITPacketInfo* info) {
  for (U32 c = 0; c < info->u32ChannelNum; ++c) {
    if (info->pCurrentPFEit) free(info->pCurrentPFEit[c].pstPIDPacket);
    if (info->pCurrentScheduleEit) free(info->pCurrentScheduleEit[c].pstPIDPacket);
  }
  free(info->pCurrentPFEit);
  free(info->pCurrentScheduleEit);
  *info = EITPacketInfo{};
}

// Packet totals are U16: a channel that would count more keeps the most it can hold, and the
// packets beyond are refused when they are stored.
U16 clamp_total(U32 n) { return n > 0xFFFF ? 0xFFFF : static_cast<U16>(n); }

U32 alloc_entry(EITChannelPacket* entry, U32 slot, U32 channel, U32 total, U8 table_id) {
  // A channel without packets keeps its zeroed entry: no array and a total of 0, so that any
  // attempt to store into it is refused.
  if (total == 0) return 0;
  const U16 n = clamp_total(total);
  entry->pstPIDPacket = static_cast<PIDPacket*>(calloc(n, sizeof(PIDPacket)));
  if (entry->pstPIDPacket == nullptr) {
    if (table_id == EIT_TID_ACTUAL)
      log_printf(
          "ERROR", "TSP",
          "[%s:%d] Slot[%d] Channel[%d] calloc for CurrentPFEitPacket fail,u32Num[%u],PIDPacket[%u].\n",
          __FUNCTION__, __LINE__, slot, channel, n, static_cast<U32>(sizeof(PIDPacket)));
    else
      log_printf(
          "ERROR", "TSP",
          "[%s:%d] Slot[%d] Channel[%d] calloc for CurrentScheduleEitPacket fail,u32Num[%u],PIDPacket[%u].\n",
          __FUNCTION__, __LINE__, slot, channel, n, static_cast<U32>(sizeof(PIDPacket)));
    return 8;
  }
  // The total is set only once the array exists, so a non-zero u16Total implies allocated packets.
  // u8Valid stays 0 until EIT_ConstructEITPacket stores the first one.
  entry->u8Valid = 0;
  entry->u8TableId = table_id;
  entry->u16Channel = static_cast<U16>(channel);
  entry->u16Total = n;
  entry->u16Index = 0;
  return 0;
}

// The build proper; eit_setting_mutex is held and the busy flag set.
U32 construct_slot(U32 slot) {
  OutputEITInfo* out = EIT_GetOutputEitInfo(slot);
  U32 n = out->u32OutputEITNumber;
  if (n == 0 || out->pOutputEIT == nullptr) {
    log_printf("ERROR", "TSP",
               "[%s:%d] EIT_GetOutputEitInfo error. Slot[%d] pOutputEIT[%p] u32OutputEITNumber[%d].\n",
               __FUNCTION__, __LINE__, slot, static_cast<void*>(out->pOutputEIT), n);
    // An empty list does not end the build: the preparation below still runs, so the packets of
    // the former list are released and do not go on being sent.
    n = 0;
  }

  U32 ret = EIT_InitSendEITPacketInfo(slot);
  if (ret != 0) {
    log_printf("ERROR", "TSP", "[%s:%d] EIT_InitSendEITPacketInfo error[0x%x]\n", __FUNCTION__, __LINE__,
               ret);
    return ret;
  }

  EITPacketInfo* packets = EIT_GetEITPacket(slot);
  U32 first_error = 0;
  EIT_InputIndexList_t list;
  for (U32 i = 0; i < n; ++i) {
    Output_EIT* rec = &out->pOutputEIT[i];
    if (!EIT_OutputEitEnabled(rec)) continue;
    // The slot comes from the record and indexes eit_input_mutex, so it has to be checked before
    // the lock is taken.
    const U32 src = rec->u8SourceSlotID;
    if (src >= EIT_SLOT_NUM) {  // no store can exist for it
      log_printf("ERROR", "TSP", "[%s:%d] get input EIT index error[0x%x] \r\n\n", __FUNCTION__, __LINE__,
                 1u);
      continue;
    }
    // Held to the end of this record's turn: the list contains positions in the store, and they
    // are good only while no receive thread can change or release its entries. The setting lock is
    // already held, as the lock order demands.
    std::lock_guard<std::mutex> input_lock(eit_input_mutex[src]);
    ret = EIT_GetInputEITIndexFromOutput(rec, &list);
    if (ret != 0) {
      log_printf("ERROR", "TSP", "[%s:%d] get input EIT index error[0x%x] \r\n\n", __FUNCTION__, __LINE__,
                 ret);
      continue;
    }
    // The flag was set just above by the listing. A record without a present/following section
    // puts out nothing, not even its schedule, and its cleared flag later asks for a repeat build.
    if (rec->u8ValidFlag != 1) continue;
    InputEITInfo* store = store_of(src);
    if (store == nullptr) {
      log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] EIT_GetInputEitInfo error.\n", __FUNCTION__, __LINE__,
                 src);
      continue;
    }
    for (U32 k = 0; k < list.u16IndexListNum; ++k) {
      ret = EIT_ConstructEITPacket(&store->pInputEIT[list.aru16Index[k]], rec, packets);
      if (ret != 0) {
        // One bad record must not cost the programmes after it: skip the rest of this one.
        log_printf("ERROR", "TSP", "[%s:%d] EIT_ConstructEITPacket error[0x%x].\n", __FUNCTION__, __LINE__,
                   ret);
        // Only the first error is returned, while later ones are logged. Packets that this record
        // stored before the error stay in the arrays.
        if (first_error == 0) first_error = ret;
        break;
      }
    }
  }

  for (U32 c = 0; c < packets->u32ChannelNum; ++c) {
    const EITChannelPacket& pf = packets->pCurrentPFEit[c];
    const EITChannelPacket& sc = packets->pCurrentScheduleEit[c];
    if (pf.u16Total || pf.u16Index || sc.u16Total || sc.u16Index)
      log_printf("INFO", "TSP",
                 "[%s:%d] u8Slot = %d u16Channel = %d pfTotal = %d pfIndex = %d scheduleTotal = %d "
                 "scheduleIndex = %d\n",
                 __FUNCTION__, __LINE__, slot, c, pf.u16Total, pf.u16Index, sc.u16Total, sc.u16Index);
  }
  return first_error;
}

}  // namespace

U32 EIT_ConstructOutputEITPacket(U32 u32Slot) {
  if (u32Slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%d] out of range.\n", __FUNCTION__, __LINE__,
               u32Slot);
    return EIT_ERR_INPUT;
  }
  EIT_Lock();
  // One flag serves all 17 slots. It is set and cleared inside the setting lock, which lets only
  // one build run at a time, so the end of one build cannot clear the flag of another. The flag
  // must also be cleared when construct_slot fails, which is why its result is held in ret.
  EIT_SetConstructBusyFlag(1);
  const U32 ret = construct_slot(u32Slot);
  EIT_SetConstructBusyFlag(0);
  EIT_UnLock();
  return ret;
}

U32 EIT_InitSendEITPacketInfo(U32 u32Slot) {
  if (u32Slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error u8Slot[%d].\n", __FUNCTION__, __LINE__, u32Slot);
    return 4;
  }
  EITPacketInfo* info = EIT_GetEITPacket(u32Slot);
  // The old totals have to be copied before release_arrays discards them. Channels that the last
  // build did not have stay at 0: when a slot grows from 4 to 8 channels, any packets in channels
  // 4 to 7 count as a change.
  EITPacketTotal* totals = gstEITPacketTotal[u32Slot];
  memset(totals, 0, sizeof(EITPacketTotal) * MAX_OUTPUT_CHANNEL_NUM);
  for (U32 c = 0; c < info->u32ChannelNum && c < MAX_OUTPUT_CHANNEL_NUM; ++c) {
    if (info->pCurrentPFEit) totals[c].u32PFTotal = info->pCurrentPFEit[c].u16Total;
    if (info->pCurrentScheduleEit) totals[c].u32ScheduleTotal = info->pCurrentScheduleEit[c].u16Total;
  }
  // From here on the slot has no channels until both new arrays exist, so every early return below
  // leaves a count of 0 and nothing that points to freed memory.
  release_arrays(info);

  U32 channels = Resource_getOutputChannelNum(u32Slot);
  if (channels > MAX_OUTPUT_CHANNEL_NUM) channels = MAX_OUTPUT_CHANNEL_NUM;
  if (channels == 0) {
    log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] u32ChannelNum = %d is error.\n", __FUNCTION__, __LINE__,
               u32Slot, channels);
    return 4;
  }
  info->pCurrentPFEit = static_cast<EITChannelPacket*>(calloc(channels, sizeof(EITChannelPacket)));
  if (info->pCurrentPFEit == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] calloc for pCurrentPFEit fail,u32ChannelNum[%u].\n",
               __FUNCTION__, __LINE__, u32Slot, channels);
    return 8;
  }
  info->pCurrentScheduleEit = static_cast<EITChannelPacket*>(calloc(channels, sizeof(EITChannelPacket)));
  if (info->pCurrentScheduleEit == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] calloc for pCurrentScheduleEit fail,u32ChannelNum[%u].\n",
               __FUNCTION__, __LINE__, u32Slot, channels);
    free(info->pCurrentPFEit);
    info->pCurrentPFEit = nullptr;  // no channels rather than a count without arrays
    return 8;
  }
  // Set only after both arrays are there, because loops up to this count read them without a null
  // test.
  info->u32ChannelNum = channels;

  for (U32 c = 0; c < channels; ++c) {
    // EIT_GetChannelEitPacketNumber adds to its outputs and leaves them alone when the list is
    // empty, so they must start at 0 for each channel.
    U32 pf = 0;
    U32 schedule = 0;
    EIT_GetChannelEitPacketNumber(u32Slot, c, &pf, &schedule);
    U32 ret = alloc_entry(&info->pCurrentPFEit[c], u32Slot, c, pf, EIT_TID_ACTUAL);
    if (ret == 0)
      ret = alloc_entry(&info->pCurrentScheduleEit[c], u32Slot, c, schedule, kTableIdScheduleEntry);
    // Channels not reached keep zeroed entries, so the next release_arrays can free this
    // half-prepared set like a complete one.
    if (ret != 0) return ret;
  }
  return 0;
}

// Sums over the enabled records of the channel. A section is counted once for each record that
// lists it, since every record gets its own rewritten copy: two programmes fed from one source
// service need twice the packets.
void EIT_GetChannelEitPacketNumber(U32 u32Slot, U32 u32Channel, U32* pu32PF, U32* pu32Schedule) {
  OutputEITInfo* out = EIT_GetOutputEitInfo(u32Slot);
  if (out == nullptr || pu32PF == nullptr || pu32Schedule == nullptr) return;
  if (out->u32OutputEITNumber == 0 || out->pOutputEIT == nullptr) {
    log_printf(
        "DEBUG", "TSP",
        "[%s:%d] EIT_GetOutputEitInfo error. Slot[%d] Channel[%d] pOutputEIT[%p] u32OutputEITNumber[%d].\n",
        __FUNCTION__, __LINE__, u32Slot, u32Channel, static_cast<void*>(out->pOutputEIT),
        out->u32OutputEITNumber);
    return;
  }
  for (U32 i = 0; i < out->u32OutputEITNumber; ++i) {
    const Output_EIT& rec = out->pOutputEIT[i];
    if (!EIT_OutputEitEnabled(&rec) || rec.u16ChannelID != u32Channel) continue;
    if (rec.u8SourceSlotID >= EIT_SLOT_NUM) {
      log_printf("ERROR", "TSP", "[%s:%d] get Slot[%d] InputEIT Info error \r\n\n", __FUNCTION__, __LINE__,
                 rec.u8SourceSlotID);
      continue;
    }
    // Taken anew for each record and released before the next, so at most one input lock is held
    // at a time. The stores can therefore change between this count and the build, which is why
    // EIT_ConstructEITPacket checks the total again.
    std::lock_guard<std::mutex> input_lock(eit_input_mutex[rec.u8SourceSlotID]);
    const InputEITInfo* store = store_of(rec.u8SourceSlotID);
    if (store == nullptr) {
      log_printf("ERROR", "TSP", "[%s:%d] get Slot[%d] InputEIT Info error \r\n\n", __FUNCTION__, __LINE__,
                 rec.u8SourceSlotID);
      continue;
    }
    // Only what the build will store is counted: the sections the record's list takes.
    EIT_InputIndexList_t list;
    list_sections(*store, rec, &list);
    for (U32 k = 0; k < list.u16IndexListNum; ++k) {
      const Input_EIT& e = store->pInputEIT[list.aru16Index[k]];
      if (e.stKey.u8TableId == EIT_TID_ACTUAL)
        *pu32PF += EIT_GetSectionPacketNumber(e.u16Length);
      else if (is_schedule(e.stKey.u8TableId))
        *pu32Schedule += EIT_GetSectionPacketNumber(e.u16Length);
    }
  }
}

// Besides filling the list it updates the record itself. When the source has no store it returns 1
// with an empty list and leaves the record's valid flag as an earlier build set it.
U32 EIT_GetInputEITIndexFromOutput(Output_EIT* pOutputEIT, EIT_InputIndexList_t* pstList) {
  if (pOutputEIT == nullptr || pstList == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error pOutputEIT[%p] pstIndexInputEitList[%p]\r\n\n",
               __FUNCTION__, __LINE__, static_cast<void*>(pOutputEIT), static_cast<void*>(pstList));
    return EIT_ERR_PARAMS;
  }
  memset(pstList, 0, sizeof *pstList);
  const InputEITInfo* store = store_of(pOutputEIT->u8SourceSlotID);
  if (store == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] get Slot[%d] InputEIT Info error \r\n\n", __FUNCTION__, __LINE__,
               pOutputEIT->u8SourceSlotID);
    return 1;
  }
  if (list_sections(*store, *pOutputEIT, pstList))
    EIT_SetOutputEITInfoValid(pOutputEIT);
  else
    EIT_SetOutputEITInfoInvalid(pOutputEIT);
  return 0;
}

U32 EIT_ConstructEITPacket(const Input_EIT* pInputEIT, const Output_EIT* pOutputEIT,
                           EITPacketInfo* pstEITPacket) {
  if (pInputEIT == nullptr || pOutputEIT == nullptr || pstEITPacket == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error pInputEIT[%p] pOutputEIT[%p] pstEITPacket[%p]\n",
               __FUNCTION__, __LINE__, static_cast<const void*>(pInputEIT),
               static_cast<const void*>(pOutputEIT), static_cast<void*>(pstEITPacket));
    return EIT_ERR_PARAMS;
  }
  if (pInputEIT->u8Used != 1 || pInputEIT->pu8Section == nullptr || pInputEIT->u16Length == 0) {
    log_printf("ERROR", "TSP", "[%s:%d] pInputEIT don't have data\r\n\n", __FUNCTION__, __LINE__);
    return EIT_ERR_NO_DATA;
  }
  const U16 c = pOutputEIT->u16ChannelID;
  // The channel number comes from the record and indexes both entry arrays, whose length is the
  // card's channel count and may be smaller than the record assumes.
  if (c >= pstEITPacket->u32ChannelNum) {
    log_printf("ERROR", "TSP", "[%s:%d] u16StreamID[%d] vs pstEITPacket->u32ChannelNum[%d]\n", __FUNCTION__,
               __LINE__, c, pstEITPacket->u32ChannelNum);
    return EIT_ERR_PARAMS;
  }
  const U32 len = pInputEIT->u16Length;
  // Has to come before the copy, as the stack buffer holds 4096 bytes.
  if (len > EIT_SECTION_BUFFER_LEN) {
    log_printf("ERROR", "TSP", "[%s:%d] pInputEIT params error\n", __FUNCTION__, __LINE__);
    return EIT_ERR_NO_DATA;
  }
  U8 s[EIT_SECTION_BUFFER_LEN];  // only the section's own bytes are read and written
  // The rewrite works on a copy because the stored section may serve several records, each with
  // its own service, stream and network ids and version.
  memcpy(s, pInputEIT->pu8Section, len);
  const U8 tid = s[0];
  // The table is judged by the section's first byte, before the rewrite, so a table other than
  // 0x4E or 0x50 to 0x5F is rejected without being rewritten.
  if ((tid != EIT_TID_ACTUAL && !is_schedule(tid)) ||
      EIT_RewriteSection(s, len, pOutputEIT->u16ServiceID, pOutputEIT->u8EitVersionNumber,
                         pOutputEIT->u16TransportStreamID, pOutputEIT->u16OriginalNetworkId) != 0) {
    log_printf("ERROR", "TSP", "[%s:%d] pInputEIT data error\r\n\n", __FUNCTION__, __LINE__);
    return EIT_ERR_NO_DATA;
  }

  const bool pf = tid == EIT_TID_ACTUAL;
  EITChannelPacket* entry = pf ? &pstEITPacket->pCurrentPFEit[c] : &pstEITPacket->pCurrentScheduleEit[c];
  const U8 own_slot = Status_GetSlotID();
  const U32 n = EIT_GetSectionPacketNumber(len);
  for (U32 i = 0; i < n; ++i) {
    // Guards the array when more packets arrive than were counted, either because the total was
    // clamped or because the store changed after the count. With a total of 12, packets go to 0 to
    // 11 and the next one is refused.
    if (entry->u16Index >= entry->u16Total) {
      if (pf)
        log_printf("ERROR", "TSP", "[%s:%d] TS[%d] PF packet Number[%d] out of range[%d].\n", __FUNCTION__,
                   __LINE__, c, entry->u16Index, entry->u16Total);
      else
        log_printf("ERROR", "TSP", "[%s:%d] TS[%d] Schedule packet Number[%d] out of range[%d].\n",
                   __FUNCTION__, __LINE__, c, entry->u16Index, entry->u16Total);
      return EIT_ERR_NO_DATA;
    }
    if (entry->pstPIDPacket == nullptr) continue;
    EIT_BuildSectionUnit(entry->pstPIDPacket[entry->u16Index].aru8Unit, s, len, i, own_slot, c);
    entry->u8Valid = 1;
    ++entry->u16Index;
  }
  return 0;
}

// Asks for a repeat until every enabled record has its present/following section and two
// successive builds give equal totals. If a channel had 40 packets, then 42, the answer is 1;
// after another build with 42 it is 0. The first build compares with zeros, so any packets at all
// bring a second one.
U32 EIT_IsNeedRepeatConstructOutputEitPacket(U32 u32Slot) {
  if (u32Slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%d] out of range.\n", __FUNCTION__, __LINE__,
               u32Slot);
    return 0;
  }
  const OutputEITInfo* out = EIT_GetOutputEitInfo(u32Slot);
  for (U32 i = 0; out->pOutputEIT != nullptr && i < out->u32OutputEITNumber; ++i) {
    const Output_EIT& rec = out->pOutputEIT[i];
    if (EIT_OutputEitEnabled(&rec) && rec.u8ValidFlag == 0) return 1;
  }
  const EITPacketInfo* info = EIT_GetEITPacket(u32Slot);
  for (U32 c = 0; c < info->u32ChannelNum; ++c) {
    if (gstEITPacketTotal[u32Slot][c].u32PFTotal != info->pCurrentPFEit[c].u16Total ||
        gstEITPacketTotal[u32Slot][c].u32ScheduleTotal != info->pCurrentScheduleEit[c].u16Total)
      return 1;
  }
  return 0;
}

// The caller must not hold eit_setting_mutex, which is not recursive. The version comes from the
// first record of the channel, enabled or not, and is 0 when the channel has none or the slot is
// out of range.
void EIT_ConstructInvalidEITPacket(U32 u32Slot, U32 u32Channel, U8* pu8Unit, U8 u8Kind) {
  if (pu8Unit == nullptr) return;
  U8 version = 0;
  {
    std::lock_guard<std::mutex> lock(eit_setting_mutex);
    const OutputEITInfo* out = u32Slot < EIT_SLOT_NUM ? EIT_GetOutputEitInfo(u32Slot) : nullptr;
    for (U32 i = 0; out != nullptr && out->pOutputEIT != nullptr && i < out->u32OutputEITNumber; ++i) {
      if (out->pOutputEIT[i].u16ChannelID == u32Channel) {
        version = out->pOutputEIT[i].u8EitVersionNumber;
        break;
      }
    }
  }
  // The lock is already released here, as only the copied version is needed to build the unit.
  EIT_BuildInvalidUnit(pu8Unit, Status_GetSlotID(), static_cast<U16>(u32Channel), u8Kind, version);
}
