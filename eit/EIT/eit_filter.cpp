// Section filter: reassembly of EIT sections from the TS packets of one input stream, and
// the receive path's handling of the units of one datagram.
#include "EIT/eit_filter.h"

#include <algorithm>
#include <cstring>

#include "Common/err.h"
#include "Common/tools.h"
#include "CommonModules/Log/log.h"
#include "EIT/eit_input.h"
#include "EIT/eit_unit.h"

namespace {

constexpr U32 kUnitEnd = PACKET_LENGTH_ZENTOR;

U32 refuse(EITSection* c) {
  EIT_ResetSection(c);
  return ZT_ERR_TSP_TS_ERROR;
}

// No section under collection: the stream waits for the next section start.
void drop_section(EITSection* c) {
  c->u8WaitFirst = 1;
  c->u16ReceivedLength = 0;
  c->u16SectionLength = 0;
}

enum class Take { kNeedMore, kComplete, kBad };

// Appends bytes [p, end) of the unit to the section under collection, no more than the
// section still needs; advances p. The 3-byte section header is gathered first (it may be
// split across packets); the length it gives is checked once it is complete.
Take collect(const U8* unit, U32& p, U32 end, EITSection* c) {
  while (c->u16ReceivedLength < eit_section::kHeaderLen && p < end)
    c->aru8Section[c->u16ReceivedLength++] = unit[p++];
  if (c->u16ReceivedLength < eit_section::kHeaderLen) return Take::kNeedMore;
  if (c->u16SectionLength == 0) {
    const U16 len = eit_section::section_length(c->aru8Section);
    if (len > eit_section::kMaxSectionLength || len < eit_section::kEitMinSectionLength) {
      log_printf("DEBUG", "SIP", "[%s:%d]u16SectionLen[%u],error!\r\n", "EIT_Filter", __LINE__, len);
      return Take::kBad;
    }
    c->u16SectionLength = len;
  }
  const U32 total = c->u16SectionLength + eit_section::kHeaderLen;
  const U32 take = std::min<U32>(total - c->u16ReceivedLength, end - p);
  std::memcpy(c->aru8Section + c->u16ReceivedLength, unit + p, take);
  c->u16ReceivedLength = static_cast<U16>(c->u16ReceivedLength + take);
  p += take;
  return c->u16ReceivedLength == total ? Take::kComplete : Take::kNeedMore;
}

// A section has all its bytes: check its CRC and fill the key. false on a CRC error.
bool finish(const U8* unit, EITSection* c, EITSectionKey* key) {
  const U8* s = c->aru8Section;
  if (Common_CRCCalculate(s, c->u16ReceivedLength, 0) != 0) {
    log_printf("DEBUG", "TSP", "[%s:%d]CRC error!\r\n", "EIT_Filter", __LINE__);
    return false;
  }
  c->u8Complete = 1;
  c->u8WaitFirst = 1;  // the next section starts afresh
  key->u8SrcSlot = eit_unit::slot(unit);
  key->u16SrcStreamId = eit_unit::stream(unit);
  key->u8TableId = eit_section::table_id(s);
  key->u16SectionLength = eit_section::section_length(s);
  key->u16ServiceId = eit_section::service_id(s);
  key->u8VersionBits = eit_section::version_bits(s);
  key->u8SectionNumber = eit_section::section_number(s);
  key->u8LastSectionNumber = eit_section::last_section_number(s);
  key->u16TransportStreamId = eit_section::transport_stream_id(s);
  key->u16OriginalNetworkId = eit_section::original_network_id(s);
  key->u8SegmentLastSectionNumber = eit_section::segment_last_section_number(s);
  key->u8LastTableId = eit_section::last_table_id(s);
  return true;
}

// Sections from position p to the end of the packet: the one under collection goes on,
// then new ones start back to back until the packet ends or 0xFF stuffing begins.
U32 parse_sections(const U8* unit, U32 p, EITSection* c, EITSectionKey* key) {
  while (p < kUnitEnd) {
    if (c->u8WaitFirst) {
      if (unit[p] == 0xFF) break;  // stuffing: the rest of the packet carries no section
      c->u8WaitFirst = 0;
      c->u16ReceivedLength = 0;
      c->u16SectionLength = 0;
    }
    const Take t = collect(unit, p, kUnitEnd, c);
    if (t == Take::kNeedMore) return ZT_SUCCESS;  // goes on in the stream's next packet
    if (t == Take::kBad || !finish(unit, c, key)) return refuse(c);
    if (p < kUnitEnd && unit[p] != 0xFF) c->u16ResumePos = static_cast<U16>(p);
    return ZT_SUCCESS;
  }
  drop_section(c);
  return ZT_SUCCESS;
}

}  // namespace

void EIT_ResetSection(EITSection* c) {
  c->u8InUse = 0;
  c->u8SlotID = 0;
  c->u16StreamId = 0;
  c->u16ContinuityCounter = 0;
  c->u16SectionLength = 0;
  c->u16ReceivedLength = 0;
  c->u8WaitFirst = 0;
  c->u8Complete = 0;
  c->u16ResumePos = 0;
}

U32 EIT_Filter(const U8* unit, EITSection* c, EITSectionKey* key) {
  if (unit == nullptr || c == nullptr || key == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d]Input Error,pstEITSection[%p],pu8TSPacket[%p]\r\n", __FUNCTION__, __LINE__,
               static_cast<void*>(c), static_cast<const void*>(unit));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  c->u8Complete = 0;

  // The rest of a unit whose previous section was just handed out.
  if (c->u16ResumePos != 0) {
    const U32 p = c->u16ResumePos;
    c->u16ResumePos = 0;
    return parse_sections(unit, p, c, key);
  }

  if (!c->u8InUse) {
    c->u16ContinuityCounter = 0;
    c->u16ReceivedLength = 0;
    c->u16SectionLength = 0;
    c->u8WaitFirst = 1;
  }
  c->u8InUse = 1;
  c->u8SlotID = eit_unit::slot(unit);
  c->u16StreamId = eit_unit::stream(unit);

  const U16 pid = eit_unit::pid(unit);
  if (pid != EIT_PID) {
    log_printf("ERROR", "SIP", "[%s:%d]PID error,PID[%u][%u]\r\n", __FUNCTION__, __LINE__, EIT_PID, pid);
    return refuse(c);
  }
  if (eit_unit::transport_error(unit)) {
    log_printf("DEBUG", "SIP", "[%s:%d]Transport Indicator ERR\r\n", __FUNCTION__, __LINE__);
    return refuse(c);
  }
  const bool start = eit_unit::unit_start(unit);
  if (c->u8WaitFirst && !start) {
    log_printf("DEBUG", "SIP", "[%s:%d]Not The First Packet!\r\n", __FUNCTION__, __LINE__);
    return refuse(c);
  }
  const U8 afc = eit_unit::adaptation_field_control(unit);
  if (afc != 1 && afc != 3) {
    log_printf("DEBUG", "SIP", "[%s:%d]No payload in packet,u8AdaptationFieldControl[%u]\r\n", __FUNCTION__, __LINE__,
               afc);
    return refuse(c);
  }
  U32 p = eit_unit::kPayloadOffset;
  U8 af_len = 0;
  if (afc == 3) {
    af_len = eit_unit::adaptation_field_length(unit);
    if (af_len > 182) {
      log_printf("DEBUG", "SIP", "[%s:%d]u8AdaptationFieldLength[%u] error!\r\n", __FUNCTION__, __LINE__, af_len);
      return refuse(c);
    }
    p = eit_unit::kPayloadOffset + af_len + 1;
  }
  U32 target = 0;  // first byte of the first section that starts in this packet
  if (start) {
    const U8 pointer = unit[p];
    ++p;
    target = p + pointer;
    if (target >= kUnitEnd) {
      log_printf("DEBUG", "SIP", "[%s:%d]PointerFiled[%u] error,u8AdaptationFieldLength[%u]!\r\n", __FUNCTION__,
                 __LINE__, pointer, af_len);
      return refuse(c);
    }
  }

  const U8 cc = eit_unit::continuity_counter(unit);
  if (!c->u8WaitFirst) {  // a section is under collection: this packet must be the next one
    if (cc != ((c->u16ContinuityCounter + 1) & 0x0F)) {
      log_printf("DEBUG", "SIP", "[%s:%d]u8ContinueCounter[%d][%d],error!\r\n", __FUNCTION__, __LINE__,
                 c->u16ContinuityCounter, cc);
      if (!start) return refuse(c);
      drop_section(c);  // the section that starts at the pointer target is still whole
    }
  }
  c->u16ContinuityCounter = cc;

  if (start) {
    if (!c->u8WaitFirst) {
      // The bytes before the pointer target finish the section in progress.
      U32 q = p;
      const Take t = collect(unit, q, target, c);
      if (t == Take::kComplete && finish(unit, c, key)) {
        c->u16ResumePos = static_cast<U16>(target);
        return ZT_SUCCESS;
      }
      if (t == Take::kNeedMore)
        log_printf("DEBUG", "SIP", "[%s:%d]Section cut short by PointerFiled[%u]!\r\n", __FUNCTION__, __LINE__,
                   static_cast<U32>(target - p));
      drop_section(c);
    }
    p = target;
  }
  return parse_sections(unit, p, c, key);
}

void EIT_RecvProcessDatagram(EitRecvWork* work, const U8* data, U32 length) {
  if (work == nullptr || data == nullptr) return;
  const U8 own = eit_unit::header_slot(work->u8Slot);
  InputEITInfo* store = EIT_GetInputEitInfo(work->u8Slot);
  for (U32 off = 0; off + PACKET_LENGTH_ZENTOR <= length; off += PACKET_LENGTH_ZENTOR) {
    const U8* unit = data + off;
    if (eit_unit::slot(unit) != own) continue;
    const U16 stream = eit_unit::stream(unit);

    EITSection* ctx = nullptr;
    for (U32 i = 0; i < work->u32ContextNum && ctx == nullptr; ++i) {
      EITSection* c = &work->pContexts[i];
      if (c->u8InUse && c->u16StreamId == stream) ctx = c;
    }
    for (U32 i = 0; i < work->u32ContextNum && ctx == nullptr; ++i)
      if (!work->pContexts[i].u8InUse) ctx = &work->pContexts[i];
    if (ctx == nullptr) continue;  // every context is taken by other streams

    for (;;) {
      EITSectionKey key{};
      EIT_Filter(unit, ctx, &key);
      if (!ctx->u8Complete) break;
      ctx->u8Complete = 0;
      const U8 tid = key.u8TableId;
      if (tid == EIT_TID_ACTUAL || (tid >= EIT_TID_ACTUAL_SCHEDULE && tid <= EIT_TID_ACTUAL_SCHEDULE_LAST)) {
        std::lock_guard<std::mutex> setting(eit_setting_mutex);
        if (EIT_CheckInputEitNeedOutput(&key)) {
          std::lock_guard<std::mutex> input(eit_input_mutex[work->u8Slot]);
          EIT_StoreInputSection(store, &key, ctx);
        }
      }
      if (ctx->u16ResumePos == 0) {
        EIT_ResetSection(ctx);  // the stream takes a context again with its next section
        break;
      }
    }
  }
}
