// The TS parameter database: handle, lock, allocation, clearing, record initialisers, PID
// classes and the monitored-stream selection; the scanner's temporary models.
#include <mutex>

#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_standin.h"
#include "Tuner/tuner_type.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "services/Web/web_rx.h"

#ifndef FTA_TUNER_TS_INDEX
// A build that already defines this base keeps its own value. TSP_InputChannel2StreamID adds the
// channel number to it when the tuner type is TUNER_S2_FTA.
#define FTA_TUNER_TS_INDEX TUNER_TS_INDEX_FTA
#endif
// How long TSP_SetStreamIDBeforeGetPIDBitrate blocks its caller after switching the monitored
// stream.
#define TSP_STREAM_SETTLE_MS 2000u

namespace {

// Static storage makes it all zero at start, so the free inside the first TSP_InitTSInfo finds
// null arrays and zero capacities.
TSInfo s_stTSParam;
// Not recursive: a thread that holds it must not call TSP_MutexLock again. The functions in this
// file do not take it on their own, so the caller locks around its use of the model.
std::mutex s_TSPMutex;
TSInfo s_arstTempTSInfo[TSP_TEMP_TS_INFO_NUM];

// Takes the pointer and the capacity by reference so that both change together. A null array
// always goes with capacity 0, which makes the index checks of the initialisers below refuse any
// index.
template <class Rec>
void ReleaseArray(Rec*& arr, U32& cap) {
  std::free(arr);
  arr = nullptr;
  cap = 0;
}

template <class Rec>
void ZeroArray(Rec* arr, U32 cap) {
  // A null array is skipped because memset needs a valid pointer even for zero bytes. The product
  // is computed in size_t, so a large capacity is widened before the multiplication.
  if (arr != nullptr && cap != 0) std::memset(static_cast<void*>(arr), 0, static_cast<size_t>(cap) * sizeof(Rec));
}

}  // namespace

void TSP_MutexLock(void) { s_TSPMutex.lock(); }
void TSP_MutexUnlock(void) { s_TSPMutex.unlock(); }
TSInfo* TSP_GetTSParamHandle(void) { return &s_stTSParam; }
U32 TSP_GetStructVersion(void) { return TS_STRUCT_VERSION; }

// Releases the ten arrays but not the TSInfo itself, which may be static. A second call finds null
// pointers and zero capacities and changes nothing more. Any pointer into the arrays taken earlier
// is dangling afterwards.
void TSP_FreeTSInfo(TSInfo* p) {
  if (p == nullptr) return;
  ReleaseArray(p->pInputTS, p->u32InputTSNumber);
  ReleaseArray(p->pInputProgram, p->u32InputProgramNumber);
  ReleaseArray(p->pInputPID, p->u32InputPIDNumber);
  ReleaseArray(p->pInputTable, p->u32InputTableNumber);
  ReleaseArray(p->pInputDescriptor, p->u32InputDescriptorNumber);
  ReleaseArray(p->pOutputTS, p->u32OutputTSNumber);
  ReleaseArray(p->pOutputProgram, p->u32OutputProgramNumber);
  ReleaseArray(p->pOutputPID, p->u32OutputPIDNumber);
  ReleaseArray(p->pOutputTable, p->u32OutputTableNumber);
  ReleaseArray(p->pOutputDescriptor, p->u32OutputDescriptorNumber);
  std::memset(p, 0, sizeof *p);
}

// Replaces the arrays of a model. A count of 0 asks for the default size. The model must be zeroed
// or already initialised, because its old array pointers are freed. All counts are checked before
// that, so a refused request leaves the old content as it was, while a failed allocation leaves
// the model empty.
ztErrCode TSP_InitTSInfo(TSInfo* p, const TSInfoInitNum* n) {
  if (p == nullptr || n == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],pstTSInfoInitNum[%u]\r\n", static_cast<void*>(p),
                  n == nullptr ? 0u : 1u);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The order here must match the want[] index given to each alloc call below, as nothing else
  // ties a count to its array.
  const U32 want[10] = {n->u32TSNumber, n->u32ProgramNumber, n->u32PIDNumber, n->u32TableNumber,
                        n->u32DescriptorNumber, n->u32OutputTSNumber, n->u32OutputProgramNumber,
                        n->u32OutputPIDNumber, n->u32OutputTableNumber, n->u32OutputDescriptorNumber};
  for (U32 w : want) {
    // Records are named by U16 indexes: an array past 65535 records could not be addressed.
    if (w > TSP_MAX_RECORD_NUM) {
      TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],pstTSInfoInitNum[%u]\r\n", static_cast<void*>(p), w);
      return ZT_ERR_TSP_INPUT_PARAM;
    }
  }
  TSP_FreeTSInfo(p);
  bool ok = true;
  // Allocates one array, or does nothing once an earlier call has failed. The capacity is stored
  // only after calloc succeeds, so a failed array stays null with capacity 0. With req 0 the
  // default def is used; with req 5 the array gets exactly 5 zeroed records.
  auto alloc = [&](auto*& arr, U32& cap, U32 req, U32 def, const char* msg) {
    if (!ok) return;
    using Rec = std::remove_reference_t<decltype(*arr)>;
    const U32 num = req != 0 ? req : def;
    arr = static_cast<Rec*>(std::calloc(num, sizeof(Rec)));
    if (arr == nullptr) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, msg, "TSP_InitTSInfo", __LINE__, num,
                 static_cast<U32>(sizeof(Rec)));
      ok = false;
      return;
    }
    cap = num;
  };
  alloc(p->pInputTS, p->u32InputTSNumber, want[0], INIT_TS_NUM,
        "[%s:%d]calloc for pInputTS fail,u32Num[%u],TSSize[%u]\r\n");
  alloc(p->pInputProgram, p->u32InputProgramNumber, want[1], INIT_PROG_NUM,
        "[%s:%d]calloc for pInputProgram fail,u32Num[%u],ProgSize[%u]\r\n");
  alloc(p->pInputPID, p->u32InputPIDNumber, want[2], INIT_PID_NUM,
        "[%s:%d]calloc for pInputPID fail,u32Num[%u],PIDSize[%u]\r\n");
  alloc(p->pInputTable, p->u32InputTableNumber, want[3], INIT_TABLE_NUM,
        "[%s:%d]calloc for pInputTable fail,u32Num[%u],TableSize[%u]\r\n");
  alloc(p->pInputDescriptor, p->u32InputDescriptorNumber, want[4], INIT_DESCRIPTOR_NUM,
        "[%s:%d]calloc for pInputDescriptor fail,u32Num[%u],DescriptorSize[%u]\r\n");
  alloc(p->pOutputTS, p->u32OutputTSNumber, want[5], INIT_OUTPUT_TS_NUM,
        "[%s:%d]calloc for pOutputTS fail,u32Num[%u],OutTSSize[%u]\r\n");
  alloc(p->pOutputProgram, p->u32OutputProgramNumber, want[6], INIT_OUTPUT_PROG_NUM,
        "[%s:%d]calloc for pOutputProgram fail,u32Num[%u],OutProgSize[%u]\r\n");
  alloc(p->pOutputPID, p->u32OutputPIDNumber, want[7], INIT_OUTPUT_PID_NUM,
        "[%s:%d]calloc for pOutputPID fail,u32Num[%u],OutPIDSize[%u]\r\n");
  alloc(p->pOutputTable, p->u32OutputTableNumber, want[8], INIT_OUTPUT_TABLE_NUM,
        "[%s:%d]calloc for pOutputTable fail,u32Num[%u],TSTableSize[%u]\r\n");
  alloc(p->pOutputDescriptor, p->u32OutputDescriptorNumber, want[9], INIT_OUTPUT_DESCRIPTOR_NUM,
        "[%s:%d]calloc for pOutputDescriptor fail,u32Num[%u],TSDescriptorSize[%u]\r\n");
  // Some arrays may exist at this point. Freeing them gives the caller either a complete model or
  // an empty one.
  if (!ok) {
    TSP_FreeTSInfo(p);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  return ZT_SUCCESS;
}

// Only the contents are wiped: memory and capacities stay, so the arrays can be refilled without a
// new TSP_InitTSInfo. The link fields become 0 rather than INDEX_INVALID_VALUE, so a record has to
// go through its initialiser before its links are followed.
void TSP_ClearAllInputTSInfo(TSInfo* p) {
  if (p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error\r\n");
    return;
  }
  ZeroArray(p->pInputTS, p->u32InputTSNumber);
  ZeroArray(p->pInputProgram, p->u32InputProgramNumber);
  ZeroArray(p->pInputPID, p->u32InputPIDNumber);
  ZeroArray(p->pInputTable, p->u32InputTableNumber);
  ZeroArray(p->pInputDescriptor, p->u32InputDescriptorNumber);
}

void TSP_ClearTSInfo(TSInfo* p) {
  if (p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error\r\n");
    return;
  }
  TSP_ClearAllInputTSInfo(p);
  TSP_ClearAllOutputTSInfo(p);
}

// ---- record initialisers ----

void TSP_InitInputTS(U16 u16InTSIndex, U16 u16Channel, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u],u16Channel[%u]\r\n", static_cast<void*>(p),
                  u16InTSIndex, u16Channel);
    return;
  }
  // The TS record comes first in the hierarchy: programme, PID and table records copy their slot
  // and channel from it, directly or through their parent, so it must be initialised before them.
  Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  std::memset(&ts, 0, sizeof ts);
  ts.u32StructVersion = TS_STRUCT_VERSION;
  ts.u8ValidFlag = TSP_FLAG_VALID;
  ts.u8SlotID = Status_GetSlotID();
  ts.u16ChannelID = u16Channel;
  ts.u16Index = u16InTSIndex;
  // Index 0 is a real record, so the zeros left by memset would link this TS to record 0 of each
  // array. INDEX_INVALID_VALUE marks a link that is not set.
  ts.u16ProgramIndex = ts.u16OtherPIDIndex = ts.u16EMMPIDIndex = INDEX_INVALID_VALUE;
  ts.u16NITIndex = ts.u16BATIndex = ts.u16TDTIndex = ts.u16TOTIndex = INDEX_INVALID_VALUE;
  ts.u16OtherNITIndex = ts.u16OtherSDTIndex = ts.u16BackupTSIndex = INDEX_INVALID_VALUE;
  // Slot 0 is a possible destination, so an unused entry needs its own mark instead of 0.
  std::memset(ts.aru8DestSlot, U8_INVALID_VALUE, sizeof ts.aru8DestSlot);
}

// Fills the record but does not chain it: the TS is only read, and u16NextIndex is left invalid.
// Linking the programme to its TS is the caller's task.
void TSP_InitInputProgram(U16 u16InTSIndex, U16 u16InProgIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber || u16InProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u],u16InProgIndex[%u]\r\n",
                  static_cast<void*>(p), u16InTSIndex, u16InProgIndex);
    return;
  }
  const Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  std::memset(&pr, 0, sizeof pr);
  pr.u32StructVersion = TS_STRUCT_VERSION;
  pr.u8ValidFlag = TSP_FLAG_VALID;
  pr.u8SlotID = ts.u8SlotID;
  pr.u16ChannelID = ts.u16ChannelID;
  pr.u16Index = u16InProgIndex;
  pr.u16NextIndex = INDEX_INVALID_VALUE;
  pr.u16TSIndex = u16InTSIndex;
  pr.u16PSECMPIDIndex = pr.u16PCRIndex = pr.u16PIDIndex = INDEX_INVALID_VALUE;
  pr.u16ProgramInfoDescriptorIndex = pr.u16SDTInfoDescriptorIndex = INDEX_INVALID_VALUE;
  pr.u16BackupProgramIndex = INDEX_INVALID_VALUE;
  // CAM numbers start at 0, so a zeroed field would count as a programme selected for descrambling
  // on CAM 0.
  pr.u8CAMIndex = INVALID_CAM_INDEX;
  std::memset(pr.aru8DestSlot, U8_INVALID_VALUE, sizeof pr.aru8DestSlot);
}

// The meaning of u16SrcIndex depends on the type: a TS index for EMM and other PIDs, the index of
// the elementary stream's PID record for an ES-level ECM, and a programme index for PCR, ES and
// programme-level ECM PIDs. An unknown type or a source out of range is logged and leaves the
// record zeroed.
void TSP_InitInputPID(U8 u8PIDType, U16 u16SrcIndex, U16 u16InPIDIndex, TSInfo* p) {
  if (p == nullptr || u16InPIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InPIDIndex[%u]\r\n", static_cast<void*>(p), u16InPIDIndex);
    return;
  }
  Input_TSPID& pid = p->pInputPID[u16InPIDIndex];
  // The record is wiped before the source is read. For PID_TYPE_ES_ECMPID the source must
  // therefore be a different record from u16InPIDIndex.
  std::memset(&pid, 0, sizeof pid);
  switch (u8PIDType) {
    case PID_TYPE_EMMPID:
    case PID_TYPE_OTHERPID:
      if (u16SrcIndex >= p->u32InputTSNumber) break;
      pid.u8SlotID = p->pInputTS[u16SrcIndex].u8SlotID;
      pid.u16ChannelID = p->pInputTS[u16SrcIndex].u16ChannelID;
      pid.u16TSIndex = u16SrcIndex;
      pid.u16ProgramIndex = INDEX_INVALID_VALUE;
      pid.u16PIDIndex = INDEX_INVALID_VALUE;
      goto common;
    case PID_TYPE_ES_ECMPID: {
      if (u16SrcIndex >= p->u32InputPIDNumber) break;
      const Input_TSPID& es = p->pInputPID[u16SrcIndex];
      pid.u8SlotID = es.u8SlotID;
      pid.u16ChannelID = es.u16ChannelID;
      pid.u16TSIndex = es.u16TSIndex;
      pid.u16ProgramIndex = es.u16ProgramIndex;
      // Takes the index stored in the ES record, so that record must have been initialised before
      // its ECM PIDs.
      pid.u16PIDIndex = es.u16Index;
      goto common;
    }
    case PID_TYPE_PCRPID:
    case PID_TYPE_ESPID:
    case PID_TYPE_PS_ECMPID: {
      if (u16SrcIndex >= p->u32InputProgramNumber) break;
      const Input_TSProgram& pr = p->pInputProgram[u16SrcIndex];
      pid.u8SlotID = pr.u8SlotID;
      pid.u16ChannelID = pr.u16ChannelID;
      pid.u16TSIndex = pr.u16TSIndex;
      pid.u16ProgramIndex = u16SrcIndex;
      pid.u16PIDIndex = INDEX_INVALID_VALUE;
      goto common;
    }
    default:
      break;
  }
  std::memset(&pid, 0, sizeof pid);
  TSP_LOG_ERROR("[%s:%d]Input Error:u8PIDType[%u],u16SrcIndex[%u]\r\n", u8PIDType, u16SrcIndex);
  return;
// Reached only once the source index has been accepted, so a refused record never gets the valid
// flag.
common:
  pid.u32StructVersion = TS_STRUCT_VERSION;
  pid.u8ValidFlag = TSP_FLAG_VALID;
  pid.u16Index = u16InPIDIndex;
  pid.u16NextIndex = INDEX_INVALID_VALUE;
  pid.u8PIDType = u8PIDType;
  pid.u16ESECMPIDIndex = pid.u16ESInfoDescriptorIndex = pid.u16BackupPIDIndex = INDEX_INVALID_VALUE;
  std::memset(pid.aru8DestSlot, U8_INVALID_VALUE, sizeof pid.aru8DestSlot);
}

void TSP_InitInputTable(U16 u16InTSIndex, U16 u16TableIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber || u16TableIndex >= p->u32InputTableNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u],u16TableIndex[%u]\r\n", static_cast<void*>(p),
                  u16InTSIndex, u16TableIndex);
    return;
  }
  TSTable& t = p->pInputTable[u16TableIndex];
  std::memset(&t, 0, sizeof t);
  t.u32StructVersion = TS_STRUCT_VERSION;
  t.u8ValidFlag = TSP_FLAG_VALID;
  t.u8SlotID = p->pInputTS[u16InTSIndex].u8SlotID;
  t.u16ChannelID = p->pInputTS[u16InTSIndex].u16ChannelID;
  t.u16Index = u16TableIndex;
  // The table is not yet part of a chain; the caller links it.
  t.u16NextIndex = INDEX_INVALID_VALUE;
  t.u16TSIndex = u16InTSIndex;
}

void TSP_InitOutputPID(Output_TSPID* o, const Input_TSPID* in) {
  if (o == nullptr || in == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstOutPID[%p],pstInPID[%p]\r\n", static_cast<void*>(o),
                  static_cast<const void*>(in));
    return;
  }
  // Fields not assigned here keep what they held, so the caller starts from a zeroed or prepared
  // record. Slot ID and CI stream ID, for example, are set by the sender afterwards.
  o->u8SourceSlotID = Status_GetSlotID();
  o->u16SourceChannelID = in->u16ChannelID;
  o->u16ProgramID = in->u16ProgramIndex;
  o->u8PIDType = in->u8PIDType;
  o->u8StreamType = in->u8StreamType;
  // Old and current PID start out equal. The old one keeps naming the PID at the input when u16PID
  // is later given another value.
  o->u16OldPID = in->u16PID;
  o->u16PID = in->u16PID;
  o->u16CASID = in->u16CASID;
  o->u16ESInfoLength = static_cast<U16>(TSP_BoundLength(in->u16ESInfoLength, MAX_DESCRIPTOR_LENGTH));
  // Copies the whole fixed-size buffer whatever the stored length says. The length goes through
  // TSP_BoundLength, so a bad value in the input record does not affect how much is copied.
  std::memcpy(o->aru8ESInfo, in->aru8ESInfo, MAX_DESCRIPTOR_LENGTH);
  o->u16SrcStreamID = TSP_InputChannel2StreamID(in->u16ChannelID);
  o->u16SrcCIPID = in->u16NewPID;
}

void TSP_InitOutputProg(Output_TSProgram* o, const Input_TSProgram* in) {
  if (o == nullptr || in == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstOutProg[%p],pstInProg[%p]\r\n", static_cast<void*>(o),
                  static_cast<const void*>(in));
    return;
  }
  // Both start at 0, so the record gets a defined port and channel even if the lookup writes
  // nothing.
  U32 port = 0, channel = 0;
  _web_GetInPortAndChannelByRealChannel(in->u16ChannelID, &port, &channel);
  o->u8SourceSlotID = Status_GetSlotID();
  o->u16SourceChannelID = in->u16ChannelID;
  o->u8SrcPort = static_cast<U8>(port);
  o->u16WebChannel = static_cast<U16>(channel);
  // Carries the index of the input record, not a service ID. The service ID, PCR PID and PMT PID
  // go into the Old fields.
  o->u16ProgramID = in->u16Index;
  o->u16OldServiceID = in->u16ServiceID;
  o->u16OldPCRPID = in->u16PCRPID;
  o->u16OldPMTPID = in->u16PMTPID;
  o->u8ServiceNameLen = static_cast<U8>(TSP_BoundLength(in->u8ServiceNameLen, MAX_SDT_NAME_LENGTH));
  o->u8ServiceProviderLen = static_cast<U8>(TSP_BoundLength(in->u8ServiceProviderLen, MAX_SDT_NAME_LENGTH));
  std::memcpy(o->aru8ServiceName, in->aru8ServiceName, MAX_SDT_NAME_LENGTH);
  std::memcpy(o->aru8ServiceProvider, in->aru8ServiceProvider, MAX_SDT_NAME_LENGTH);
  o->u8ServiceType = in->u8ServiceType;
  o->u8RunningStatus = in->u8RunningStatus;
  o->u8FreeCAMode = in->u8FreeCAMode;
  o->u8EITScheduleFlag = in->u8EITScheduleFlag;
  o->u8EITPresentFollowingFlag = in->u8EITPresentFollowingFlag;
  o->u8CAMIndex = in->u8CAMIndex;
  // CAM index 0 or 1 gives 1; any other value, 2 for instance, gives 0.
  o->u8CIFlag = (in->u8CAMIndex == 0 || in->u8CAMIndex == 1) ? 1 : 0;
  o->u16ProgramInfoLength = static_cast<U16>(TSP_BoundLength(in->u16ProgramInfoLength, MAX_DESCRIPTOR_LENGTH));
  o->u16SDTInfoLength = static_cast<U16>(TSP_BoundLength(in->u16SDTInfoLength, MAX_DESCRIPTOR_LENGTH));
  std::memcpy(o->aru8ProgramInfo, in->aru8ProgramInfo, MAX_DESCRIPTOR_LENGTH);
  std::memcpy(o->aru8SDTInfo, in->aru8SDTInfo, MAX_DESCRIPTOR_LENGTH);
}

void TSP_InitOutputTable(TSTable* o, const TSTable* in) {
  if (o == nullptr || in == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstOutTable[%p],pstInputTable[%p]\r\n", static_cast<void*>(o),
                  static_cast<const void*>(in));
    return;
  }
  // The copy includes u16Index, u16NextIndex and u16TSIndex, which still hold the values of the
  // source record afterwards.
  std::memcpy(o, in, sizeof *o);
}

// ---- PID classes ----

namespace {

enum class DescWalk { kFound, kNotFound };

// Walks a descriptor loop for one of the tags. A descriptor needs its tag and length byte:
// fewer than two bytes left end the walk. The fourth descriptor of length 0 ends it too.
DescWalk FindDescriptor(const U8* d, U16 len, U8 tag_a, U8 tag_b) {
  U32 zero_len = 0;
  // Each step skips two header bytes plus the body: with a first descriptor of length 4 at i = 0,
  // the next tag is read at i = 6. Computing in U32 keeps i from wrapping for lengths near 65535.
  for (U32 i = 0; i + 1 < len;) {
    const U8 tag = d[i];
    const U8 dlen = d[i + 1];
    // Tested before the tag, so the fourth empty descriptor ends the walk even when it carries a
    // wanted tag.
    if (dlen == 0 && ++zero_len >= 4) return DescWalk::kNotFound;
    if (tag == tag_a || tag == tag_b) return DescWalk::kFound;
    i += 2u + dlen;
  }
  return DescWalk::kNotFound;
}

}  // namespace

// Either DVB tag is enough, 0x6A for AC-3 or 0x7A for enhanced AC-3. An empty loop counts as a
// wrong argument and prints a message, which is why TSP_GetPIDType tests the length first.
BOOL TSP_CheckAC3Desc(const U8* pDesc, U16 Length) {
  if (pDesc == nullptr || Length == 0) {
    hal::console_write("[CheckAC3Desc]WRONG ARGUMENT!");
    return FALSE;
  }
  return FindDescriptor(pDesc, Length, 0x6A, 0x7A) == DescWalk::kFound ? TRUE : FALSE;
}

// The walker compares two tags; with a single one to look for, it is passed twice.
BOOL TSP_CheckDRADesc(const U8* pDesc, U16 Length) {
  if (pDesc == nullptr || Length == 0) {
    hal::console_write("[TSP_CheckDRADesc]WRONG ARGUMENT!");
    return FALSE;
  }
  return FindDescriptor(pDesc, Length, 0xA0, 0xA0) == DescWalk::kFound ? TRUE : FALSE;
}

// Sorts a PID into video, audio or private data by its PMT stream type. A bad index also returns
// PRIVATE_DATA_PID, so the caller cannot tell it from an unknown stream type except through the
// log.
U8 TSP_GetPIDType(U16 u16PIDIndex, const TSInfo* p) {
  if (p == nullptr || p->pInputPID == nullptr || u16PIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16PIDIndex[%u]\r\n", static_cast<const void*>(p),
                  u16PIDIndex);
    return PRIVATE_DATA_PID;
  }
  const Input_TSPID& pid = p->pInputPID[u16PIDIndex];
  switch (pid.u8StreamType) {
    // Among these are MPEG-2 video (0x02), H.264 (0x1B) and HEVC (0x24).
    case 0x01: case 0x02: case 0x10: case 0x1B: case 0x1E: case 0x24: case 0x42: case 0x80:
      return VIDEO_PID;
    case 0x03: case 0x04: case 0x0F: case 0x11: case 0x81: case 0x83: case 0x84: case 0xA1:
      return AUDIO_PID;
    case 0x06: {
      // PES private data is audio when its descriptors announce AC-3, E-AC-3 or DRA.
      const U16 len = static_cast<U16>(TSP_BoundLength(pid.u16ESInfoLength, MAX_DESCRIPTOR_LENGTH));
      if (len != 0 && (TSP_CheckAC3Desc(pid.aru8ESInfo, len) || TSP_CheckDRADesc(pid.aru8ESInfo, len)))
        return AUDIO_PID;
      return PRIVATE_DATA_PID;
    }
    default:
      return PRIVATE_DATA_PID;
  }
}

// ---- stream ids and the stream monitor ----

U16 TSP_InputChannel2StreamID(U16 u16Channel) {
  // The tuner type is read on every call, so the same channel maps to another stream ID once the
  // type changes. Channel 3 gives base + 3.
  const U16 base = Tuner_GetTunerType() == TUNER_S2_FTA ? FTA_TUNER_TS_INDEX : TUNER_TS_INDEX;
  return static_cast<U16>(base + u16Channel);
}

// Returns at once when the channel's stream is already monitored; otherwise it blocks the calling
// thread for TSP_STREAM_SETTLE_MS. Avoid calling it with a lock held that others need quickly.
void TSP_SetStreamIDBeforeGetPIDBitrate(U16 u16Channel) {
  const U16 sid = TSP_InputChannel2StreamID(u16Channel);
  U32 current = 0;
  FPGA_REG_Read(STR_MMNT_RSID, &current);
  // Only the low 16 bits of the register are compared with the 16-bit stream ID; the upper bits
  // are ignored.
  if ((current & 0xFFFFu) == sid) return;
  FPGA_REG_Write(STR_MMNT_RSID, sid);
  // The monitor measures the new stream for a period before its PID rates mean anything.
  hal::sleep_ms(TSP_STREAM_SETTLE_MS);
}

// Takes no stream argument, so the stream has to be chosen first with
// TSP_SetStreamIDBeforeGetPIDBitrate.
U32 TSP_GetPIDBitRate(U16 u16PID) { return FPGA_GetPIDBitRate(u16PID); }

// ---- the scanner's temporary models ----

ztErrCode TSP_InitTempTSInfo(void) {
  // The output counts stay 0, so TSP_InitTSInfo gives each temporary model output arrays of the
  // default sizes.
  TSInfoInitNum n{};
  n.u32TSNumber = INIT_TEMP_TS_NUM;
  n.u32ProgramNumber = INIT_TEMP_PROG_NUM;
  n.u32PIDNumber = INIT_TEMP_PID_NUM;
  n.u32TableNumber = INIT_TEMP_TABLE_NUM;
  n.u32DescriptorNumber = INIT_TEMP_DESCRIPTOR_NUM;
  for (TSInfo& t : s_arstTempTSInfo) {
    const ztErrCode rc = TSP_InitTSInfo(&t, &n);
    // Models set up before the failure keep their arrays. A later call frees and reallocates them,
    // so a retry does not leak.
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_InitTSInfo error\r\n");
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// Returns null for an index past the last model, so the caller must test the result.
TSInfo* TSP_GetTempTSInfo(U8 u8Index) {
  return u8Index < TSP_TEMP_TS_INFO_NUM ? &s_arstTempTSInfo[u8Index] : nullptr;
}
