// ts.config: the header of capacities, the ten record arrays raw, and a CRC-32/MPEG-2 stored
// most significant byte first, so that the CRC over the whole file is 0.
// The file is outside input (it is restored from backups): a header count above the record
// limit makes it damaged, like a CRC error; the records themselves are checked where they are
// used (every stored index against its array, every walk bounded).
#include "Common/tools.h"
#include "Parameter/param.h"
#include "TSProcess/tsp_internal.h"
#include "hal/clock.h"

// Saves the whole TS parameter database to one file and rebuilds it from there. Both directions
// describe the file with the same ten counts, taken from the live handle when saving and from the
// file header when restoring, so the offsets are worked out in one way. A restore reads the
// header, judges its counts, reads and checks the full image, sets up the handle and copies the
// records in. It then saves again, so a missing or rejected file is replaced by an image of the
// freshly initialised database.
#define TSP_READ_TRIES 2u
#define TSP_READ_RETRY_MS 100u

namespace {

// The position in the array is the file format: count, kSize and Arrays() must list the ten arrays
// in the same order, or records land in the wrong array.
struct Layout {
  U32 count[10];  // file order: input TS, programme, PID, table, descriptor, then output
  // Records go to the file as raw memory, so a change to one of these structs moves the offsets of
  // the arrays behind it.
  static constexpr U32 kSize[10] = {sizeof(Input_TSStream), sizeof(Input_TSProgram), sizeof(Input_TSPID),
                                    sizeof(TSTable),        sizeof(TSDescriptor),    sizeof(Output_TSStream),
                                    sizeof(Output_TSProgram), sizeof(Output_TSPID),  sizeof(TSTable),
                                    sizeof(TSDescriptor)};
  // Sums in 64 bits because counts from a file header are not yet checked here: 0x40000000 records
  // of 4 bytes would wrap to 0 in 32 bits.
  U64 Total() const {
    U64 t = TS_CONFIG_HEADER_LEN + TS_CONFIG_CRC_LEN;
    for (U32 i = 0; i < 10; ++i) t += static_cast<U64>(count[i]) * kSize[i];
    return t;
  }
  void Log(U32 total) const {
    TSP_LOG_DEBUG("TSNum[%u],ProgNum[%u],PIDNum[%u],TableNum[%u],DescNum[%u]\r\n", count[0], count[1], count[2],
                  count[3], count[4]);
    TSP_LOG_DEBUG("OutTSNum[%u],OutProgNum[%u],OutPIDNum[%u],OutTableNum[%u],OutDescNum[%u]\r\n", count[5], count[6],
                  count[7], count[8], count[9]);
    TSP_LOG_DEBUG("TSSize[%u],ProgSize[%u],PIDSize[%u],TableSize[%u],DescSize[%u]\r\n", kSize[0], kSize[1], kSize[2],
                  kSize[3], kSize[4]);
    TSP_LOG_DEBUG("OutTSSize[%u],OutProgSize[%u],OutPIDSize[%u]\r\n", kSize[5], kSize[6], kSize[7]);
    TSP_LOG_DEBUG("u32TotalSize[%u]\r\n", total);
  }
};

Layout FromHandle(const TSInfo& p) {
  return Layout{{p.u32InputTSNumber, p.u32InputProgramNumber, p.u32InputPIDNumber, p.u32InputTableNumber,
                 p.u32InputDescriptorNumber, p.u32OutputTSNumber, p.u32OutputProgramNumber, p.u32OutputPIDNumber,
                 p.u32OutputTableNumber, p.u32OutputDescriptorNumber}};
}

Layout FromHeader(const TSIndex& h) {
  return Layout{{h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber, h.u32DescriptorNumber,
                 h.u32OutputTSNumber, h.u32OutputProgramNumber, h.u32OutputPIDNumber, h.u32OutputTableNumber,
                 h.u32OutputDescriptorNumber}};
}

// Array addresses of a handle, in file order.
void* Arrays(TSInfo& p, U32 i) {
  void* const a[10] = {p.pInputTS,  p.pInputProgram,  p.pInputPID,  p.pInputTable,  p.pInputDescriptor,
                       p.pOutputTS, p.pOutputProgram, p.pOutputPID, p.pOutputTable, p.pOutputDescriptor};
  return a[i];
}

}  // namespace

ztErrCode TSP_StoreTSConfiguration(void) {
  TSP_LOG_DEBUG("TSP_StoreTSConfiguration\r\n");
  TSInfo& p = *TSP_GetTSParamHandle();
  const Layout lay = FromHandle(p);
  TSIndex h{};
  h.u32StructVersion = TS_STRUCT_VERSION;
  h.u32TSNumber = lay.count[0];
  h.u32ProgramNumber = lay.count[1];
  h.u32PIDNumber = lay.count[2];
  h.u32TableNumber = lay.count[3];
  h.u32DescriptorNumber = lay.count[4];
  h.u32OutputTSNumber = lay.count[5];
  h.u32OutputProgramNumber = lay.count[6];
  h.u32OutputPIDNumber = lay.count[7];
  h.u32OutputTableNumber = lay.count[8];
  h.u32OutputDescriptorNumber = lay.count[9];
  // Capacities never pass 65535 records, so the total always fits in 32 bits.
  const U32 total = static_cast<U32>(lay.Total());
  lay.Log(total);
  // calloc keeps header bytes beyond sizeof h, if there are any, at zero instead of stray heap
  // content.
  U8* buf = static_cast<U8*>(std::calloc(total, 1));
  if (buf == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc for u32TotalSize[%u] fail\r\n", total);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  std::memcpy(buf, &h, sizeof h);
  U32 off = TS_CONFIG_HEADER_LEN;
  for (U32 i = 0; i < 10; ++i) {
    const U32 len = lay.count[i] * Layout::kSize[i];
    // An empty array is skipped, so memcpy is not handed a pointer that may be null.
    if (len != 0) std::memcpy(buf + off, Arrays(p, i), len);
    off += len;
  }
  const U32 crc = Common_CRCCalculate(buf, total - TS_CONFIG_CRC_LEN, 0);
  // off has now reached total - TS_CONFIG_CRC_LEN. A CRC of 0x12345678 is written as 12 34 56 78;
  // another byte order would make the zero test on restore fail.
  buf[off + 0] = static_cast<U8>(crc >> 24);
  buf[off + 1] = static_cast<U8>(crc >> 16);
  buf[off + 2] = static_cast<U8>(crc >> 8);
  buf[off + 3] = static_cast<U8>(crc);
  const ztErrCode rc = PARAM_WriteFile(FILE_NAME_TS_CONFIG, buf, total);
  std::free(buf);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]PARAM_WriteFile error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  return ZT_SUCCESS;
}

ztErrCode TSP_RestoreTSConfiguration(void) {
  TSInfo& p = *TSP_GetTSParamHandle();
  TSInfoInitNum want{};
  TSIndex h{};
  TSP_LOG_DEBUG("TSP_RestoreTSConfiguration\r\n");

  U8 tries = 0;
  ztErrCode rc = ZT_ERR_FAILURE;
  for (tries = 0; tries < TSP_READ_TRIES; ++tries) {
    rc = PARAM_ReadFile(FILE_NAME_TS_CONFIG, reinterpret_cast<U8*>(&h), sizeof h);
    // A missing file ends the loop at once, since waiting cannot help. Other errors get a second
    // try, and tries is 2 when both reads failed.
    if (rc == ZT_SUCCESS || rc == ZT_ERR_FILE_NOT_EXISTING) break;
    TSP_LOG_DEBUG("[%s:%d]PARAM_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\r\n", __FUNCTION__, __LINE__, tries,
                  rc);
    hal::sleep_ms(TSP_READ_RETRY_MS);
  }
  TSP_LOG_DEBUG("u8TryTimes[%u],enErrCode[%08X]\r\n", tries, rc);

  bool passed = false;
  U8* buf = nullptr;
  Layout lay{};
  if (rc != ZT_SUCCESS) {
    TSP_LOG_DEBUG("[%s:%d]u8TryTimes[%u],enErrCode[%08X]\r\n", __FUNCTION__, __LINE__, tries, rc);
  } else {
    lay = FromHeader(h);
    const U64 total64 = lay.Total();
    // Logged before the counts are judged, so a rejected header still shows up; the total is cut
    // to its low 32 bits here.
    lay.Log(static_cast<U32>(total64));
    // Both tests come before the allocation, so a wild count cannot size the buffer. A count equal
    // to TSP_MAX_RECORD_NUM is still accepted.
    bool damaged = total64 > 0xFFFFFFFFull;
    for (U32 c : lay.count) damaged = damaged || c > TSP_MAX_RECORD_NUM;
    if (!damaged) {
      const U32 total = static_cast<U32>(total64);
      buf = static_cast<U8*>(std::calloc(total, 1));
      if (buf == nullptr) {
        TSP_LOG_ERROR("[%s:%d]calloc for u32TotalSize[%u] fail\r\n", total);
        // Leaves before the handle is initialised and the file rewritten, so a memory shortage
        // does not cost the stored configuration.
        return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
      }
      for (tries = 0; tries < TSP_READ_TRIES; ++tries) {
        const ztErrCode r = PARAM_ReadFile(FILE_NAME_TS_CONFIG, buf, total);
        if (r != ZT_SUCCESS) {
          TSP_LOG_ERROR("[%s:%d]PARAM_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\r\n", tries, r);
          hal::sleep_ms(TSP_READ_RETRY_MS);
          continue;
        }
        if (Common_CRCCalculate(buf, total, 0) != 0) {
          TSP_LOG_ERROR("[%s:%d]CRC error,u8TryTimes[%u]\r\n", tries);
          // Reads the image again into the same buffer, without the pause that a read error gets.
          continue;
        }
        passed = true;
        break;
      }
      TSP_LOG_DEBUG("u8TryTimes[%u]\r\n", tries);
    }
    // Without a checked image want stays all zero, which asks for default capacities throughout.
    if (passed) {
      want.u32TSNumber = lay.count[0];
      want.u32ProgramNumber = lay.count[1];
      want.u32PIDNumber = lay.count[2];
      want.u32TableNumber = lay.count[3];
      want.u32DescriptorNumber = lay.count[4];
      want.u32OutputTSNumber = lay.count[5];
      want.u32OutputProgramNumber = lay.count[6];
      want.u32OutputPIDNumber = lay.count[7];
      want.u32OutputTableNumber = lay.count[8];
      want.u32OutputDescriptorNumber = lay.count[9];
    }
  }

  // Has to run before the copy below, which writes into the arrays of the initialised handle.
  rc = TSP_InitTSInfo(&p, &want);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_InitTSInfo error,enErrCode[%08X]\r\n", rc);
    std::free(buf);
    return rc;
  }
  if (passed) {
    // A count of 0 asked for the default capacity: its array starts empty and the stored
    // records of the others are copied by their own counts.
    U32 off = TS_CONFIG_HEADER_LEN;
    for (U32 i = 0; i < 10; ++i) {
      const U32 len = lay.count[i] * Layout::kSize[i];
      if (len != 0) std::memcpy(Arrays(p, i), buf + off, len);
      off += len;
    }
  }
  // buf is still null when no image was read; free accepts that.
  std::free(buf);

  // Writes the capacities the handle has now, for example a default where the old header held 0.
  rc = TSP_StoreTSConfiguration();
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_StoreTSConfiguration error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  return ZT_SUCCESS;
}
