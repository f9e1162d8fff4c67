// The card's own MIB module.
#include "eit70.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "MNG/bmn.h"
#include "StatusProcess/resource.h"
#include "event/event.h"
#include "hal/sinks.h"
#include "web_text_convert.h"

// net-snmp last: its configuration header defines many plain macros.
#define NETSNMP_REMOVE_U64 1  // the project's U64 is its own
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

namespace {

// Columns hang below a table's OID as entry 1, then column, then row index: the name of row 5 in
// the status table is kStatusTableOid followed by .1.2.5. Managers address objects by these
// numbers, so a changed arc breaks their queries.
const oid kRebootOid[] = {1, 3, 6, 1, 4, 1, 32473, 8, 3, 1};
const oid kStatusTableOid[] = {1, 3, 6, 1, 4, 1, 32473, 8, 1, 1};
const oid kSettingsTableOid[] = {1, 3, 6, 1, 4, 1, 32473, 8, 2, 1};

// Goes to 1 when handle_reboot refuses a SET and is not set back to 0 here, so later reads keep
// showing the refusal.
std::atomic<U32> rebootflag{0};
// Counts successful event writes only; a wake that is skipped or fails leaves it as it was.
std::atomic<U32> s_wakes{0};

// Rows of each table, rebuilt when a request PDU reaches the table and kept through the phases
// of a SET. Agent thread only.
using RowsPtr = std::shared_ptr<const std::vector<Eit70Row>>;
// A table's rows for the request under way, and the row its next first-row look-up starts at.
struct TableRows {
  // Owning the rows here keeps the row pointers handed out by the iterator valid even when the
  // cache moves on to a newer set.
  RowsPtr rows;
  // Written by rows_start just ahead of the iterator and used up by rows_first, which puts it back
  // to 0.
  size_t start = 0;
};
// Each table has its own state, so a request to one table does not replace the rows a SET on the
// other still points into. Both usually share one cached row set.
TableRows s_statusRows;
TableRows s_settingsRows;

// Only boards that output, have a non-zero type and have EIT enabled get rows. Both row builders
// use this test, which keeps their slot choice the same.
bool takes_part(const TResource_TS& res) {
  return (res.u8BoardFunctionType == BHV_OUTPUT || res.u8BoardFunctionType == BHV_INPUTOUTPUT) &&
         res.u8BoardType != 0 && res.u8EitEnable != 0;
}

// The length is bounded by the field size because a descriptor that fills the whole field has no
// terminating zero.
std::string descriptor_text(const U8* d) {
  return std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), BOARD_DESCRIPTOR_LEN));
}

// Fills the columns of a row from one programme's fields; each text is cut at 255 bytes.
void fill_row(Eit70Row& row, U32 type, U8 slot, const std::string& outDescriptor, U16 channel, U8 sourceSlot,
              U16 oldSid, U16 sid, U16 onid, U16 tsid, const U8* name, U32 nameLen, U8 enable) {
  // The three composed texts are built here one after another; snprintf cuts each at 255 bytes and
  // terminates it.
  char buf[EIT70_TEXT_LEN];
  // The stored length is capped at 32 bytes before conversion, so a larger length value does not
  // read further into the record.
  const std::string utf8 = web_StringConvertToUTF8(name, nameLen < 32 ? nameLen : 32);
  row.name = utf8.substr(0, EIT70_TEXT_LEN - 1);
  // Old and new service id, so 100 renamed to 101 shows as "100->101".
  snprintf(buf, sizeof buf, "%u%s%u", oldSid, "->", sid);
  row.serviceIds = buf;
  TResource_TS src;
  std::string srcDescriptor;
  // When the source slot has no resource record the descriptor stays empty and the text ends at
  // the colon, as in "Slot 3:".
  if (Resource_GetHandle(sourceSlot, &src) == 0) srcDescriptor = descriptor_text(src.u8BoardDescriptor);
  // UI slot numbers count from 0 and are shown from 1: a hardware slot that maps to UI slot 2
  // reads "Slot 3:".
  snprintf(buf, sizeof buf, "%s%u%s%s", "Slot ", ZTSYS_HWSlot2UISlot(type, sourceSlot) + 1u, ":",
           srcDescriptor.c_str());
  row.source = buf;
  // Gives for example "OUT:News[channel_5_][Webslot_3_][ServiceID_101_][NetworkID_1_][TSID_7_]".
  // The channel is shown from 0 as stored, while the slot is shown from 1. A long name can push
  // the trailing ids past the cut, which is why edits use the id fields below and not this text.
  snprintf(buf, sizeof buf, "%s%s%s%s%u%s%u%s%u%s%u%s%u%s", outDescriptor.c_str(), ":", utf8.c_str(), "[channel_",
           channel, "_][Webslot_", ZTSYS_HWSlot2UISlot(type, slot) + 1u, "_][ServiceID_", sid, "_][NetworkID_", onid,
           "_][TSID_", tsid, "_]");
  row.description = buf;
  row.enable = enable;
  row.slot = slot;
  row.channel = channel;
  row.serviceId = sid;
}

// Finds the record an edit of (channel, service id) changes in the slot's list; the caller
// holds eit_setting_mutex.
Output_EIT* find_programme(U8 slot, U16 channel, U16 sid) {
  // The returned pointer goes straight into the live list, so it may be used only until the caller
  // gives up the lock.
  OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  if (info == nullptr || info->pOutputEIT == nullptr) return nullptr;
  for (U32 i = 0; i < info->u32OutputEITNumber; i++) {
    Output_EIT& rec = info->pOutputEIT[i];
    // The first match wins when a list holds the same channel and service id twice.
    if (rec.u16ChannelID == channel && rec.u16ServiceID == sid) return &rec;
  }
  return nullptr;
}

// ---- table iterator ----

netsnmp_variable_list* rows_next(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info* ii) {
  // The loop context is the next row to hand out, and the data context is the row handed out now,
  // which the table handlers later receive as their iterator context.
  const std::vector<Eit70Row>* rows = static_cast<TableRows*>(ii->myvoid)->rows.get();
  auto* row = static_cast<const Eit70Row*>(*loop);
  // After the last row the loop pointer stands one past the end, and the null result ends the
  // walk.
  if (rows == nullptr || row == nullptr || row >= rows->data() + rows->size()) return nullptr;
  snmp_set_var_typed_integer(index, ASN_INTEGER, static_cast<long>(row->index));
  *data = const_cast<Eit70Row*>(row);
  *loop = const_cast<Eit70Row*>(row + 1);
  return index;
}

netsnmp_variable_list* rows_first(void** loop, void** data, netsnmp_variable_list* index, netsnmp_iterator_info* ii) {
  // Having rows_start pick the first row spares a long table a scan from row 0 for every look-up.
  TableRows* t = static_cast<TableRows*>(ii->myvoid);
  const std::vector<Eit70Row>* rows = t->rows.get();
  // Rows are numbered by position: those before the lowest row asked for cannot answer. A
  // further look-up within the same request (the next column of a GETNEXT) starts at row 0.
  const size_t start = t->start;
  t->start = 0;
  // A start past the last row, such as index 900 in a table of 40, has no row to offer, so the
  // look-up ends at once.
  if (rows == nullptr || start >= rows->size()) return nullptr;
  *loop = const_cast<Eit70Row*>(rows->data() + start);
  return rows_next(loop, data, index, ii);
}

// Ahead of the iterator: every new request PDU sees the rows as they stand now; the later
// phases of a SET keep the rows its first phase looked up.
int rows_refresh(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                 netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  // The action, commit, undo and free phases are left out on purpose. Their requests carry
  // pointers into the rows found in the first reservation phase, and fresh rows could be numbered
  // differently after an edit elsewhere.
  switch (reqinfo->mode) {
    case MODE_GET:
    case MODE_GETNEXT:
    case MODE_GETBULK:
    case MODE_SET_RESERVE1:
      static_cast<TableRows*>(handler->myvoid)->rows = eit70_CurrentRows();
      break;
    default:
      break;
  }
  return netsnmp_call_next_handler(handler, reginfo, reqinfo, requests);
}

// Right above the iterator, for every pass (each repetition of a GETBULK too): the lowest row
// the requests name, where the iterator's walk over the rows may start.
int rows_start(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
               netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  // Minus one means that no open request has been seen yet; it becomes row 0 below.
  long lowest = -1;
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    // The table helper has parsed the index by the time this handler runs, which is why it has to
    // sit below that helper in the chain.
    netsnmp_table_request_info* ti = netsnmp_extract_table_info(r);
    long v = 0;
    // A request without a usable integer index, such as a GETNEXT on the bare table, keeps 0 and
    // so makes the walk start at the first row.
    if (ti != nullptr && ti->number_indexes > 0 && ti->index_oid_len > 0 && ti->indexes != nullptr &&
        ti->indexes->type == ASN_INTEGER && ti->indexes->val.integer != nullptr) {
      v = *ti->indexes->val.integer;
    }
    if (v < 0) v = 0;
    // One walk serves all requests of the pass, so the smallest index decides. For rows 12 and 7
    // the start is 7. A GETNEXT from row 7 also starts there: row 7 itself does not qualify and
    // row 8 answers.
    if (lowest < 0 || v < lowest) lowest = v;
  }
  static_cast<TableRows*>(handler->myvoid)->start = lowest < 0 ? 0 : static_cast<size_t>(lowest);
  return netsnmp_call_next_handler(handler, reginfo, reqinfo, requests);
}

void set_string(netsnmp_request_info* r, const std::string& s) {
  snmp_set_var_typed_value(r->requestvb, ASN_OCTET_STR, s.data(), s.size());
}

// The table iterator resolves GETNEXT to a concrete row and calls down with MODE_GET, so a
// read-only table needs no other mode. The row comes from the iterator context and the column
// number picks the field.
int statusInfoTable_handler(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                            netsnmp_request_info* requests) {
  if (reqinfo->mode != MODE_GET) return SNMP_ERR_NOERROR;
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    auto* row = static_cast<Eit70Row*>(netsnmp_extract_iterator_context(r));
    netsnmp_table_request_info* ti = netsnmp_extract_table_info(r);
    // No row was found for the index, for example one past the end; the other requests of the same
    // PDU are still answered.
    if (row == nullptr || ti == nullptr) {
      netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
      continue;
    }
    switch (ti->colnum) {
      case 1: snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, static_cast<long>(row->index)); break;
      case 2: set_string(r, row->name); break;
      case 3: set_string(r, row->serviceIds); break;
      case 4: set_string(r, row->source); break;
      default: netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT); break;
    }
  }
  return SNMP_ERR_NOERROR;
}

// ---- the enable edit ----

struct Applied {
  U8 slot;
  U16 channel;
  U16 serviceId;
  // The flag as it stood before the edit, which the undo phase writes back.
  U8 previous;
};

// State of the SET under way: its report buffers (taken in the second reservation phase) and
// the edits made in its action phase.
struct PendingSet {
  std::unique_ptr<WebEITInfo> oldReport;
  std::unique_ptr<WebEITInfo> newReport;
  std::vector<Applied> applied;
  // Called at the start of a SET as well as at its end, so edits recorded by one SET cannot be
  // undone by the next.
  void release() {
    oldReport.reset();
    newReport.reset();
    applied.clear();
  }
} s_pending;

// Reads the varbind without checking its type; netsnmp_check_vb_int in the first reservation phase
// must have passed before. False means the value is neither 0 and 1, and callers then leave the
// flag alone without raising an error.
bool edit_value(netsnmp_request_info* r, U8& value) {
  const long v = *r->requestvb->val.integer;
  if (v != 0 && v != 1) return false;
  value = static_cast<U8>(v);
  return true;
}

// Sets one programme's flag and wakes the slot's build when its report changed. The
// previous flag goes to *previous. 0, or the edit's result.
U32 edit_enable(U8 slot, U16 channel, U16 sid, U8 value, U8* previous) {
  // The report before the edit has to be taken first, since the wake-up is decided by comparing it
  // with the one taken afterwards.
  EIT_SendEITInfoToSnmp(slot, s_pending.oldReport.get());
  // The old flag is read and the new one set within one hold of the lock, so no other holder can
  // change the flag in between and make the undo value stale.
  EIT_Lock();
  const Output_EIT* rec = find_programme(slot, channel, sid);
  if (previous != nullptr && rec != nullptr) *previous = rec->u8Enable;
  const U32 err = Snmp_ModifyEitEnableParams(slot, channel, sid, value);
  EIT_UnLock();
  if (err != 0) return err;
  EIT_SendEITInfoToSnmp(slot, s_pending.newReport.get());
  // Setting a flag to the value it already has gives two equal reports and no wake.
  const U32 woken = Snmp_ConstructOutputEITPacket(slot, s_pending.newReport.get(), s_pending.oldReport.get());
  if (woken != 0) {
    // The edit stands; the build reads it when it next runs.
    log_printf("ERROR", "WEB", "[%s:%d] wake of slot[%d] failed[0x%x]\n", __FUNCTION__, __LINE__, slot, woken);
  }
  return 0;
}

// A SET passes through here once per phase: the first reservation checks every varbind, the second
// takes memory, the action edits the lists, and commit, undo or free ends it. Failures are best
// caught in the reservations, when no flag has been touched yet.
int moduleSettingsTable_handler(netsnmp_mib_handler*, netsnmp_handler_registration*,
                                netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  switch (reqinfo->mode) {
    case MODE_GET:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        auto* row = static_cast<Eit70Row*>(netsnmp_extract_iterator_context(r));
        netsnmp_table_request_info* ti = netsnmp_extract_table_info(r);
        if (row == nullptr || ti == nullptr) {
          netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
          continue;
        }
        switch (ti->colnum) {
          case 1: snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, static_cast<long>(row->index)); break;
          case 2: set_string(r, row->description); break;
          case 3: snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, row->enable); break;
          default: netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT); break;
        }
      }
      break;
    case MODE_SET_RESERVE1:
      s_pending.release();
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        netsnmp_table_request_info* ti = netsnmp_extract_table_info(r);
        // Column 3, the enable flag, is the only one a manager may write.
        if (ti == nullptr || ti->colnum != 3) {
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
          return SNMP_ERR_NOERROR;
        }
        // This check covers type and length, which edit_value relies on in this and the later
        // phases.
        const int ret = netsnmp_check_vb_int(r->requestvb);
        if (ret != SNMP_ERR_NOERROR) {
          netsnmp_set_request_error(reqinfo, r, ret);
          return SNMP_ERR_NOERROR;
        }
        auto* row = static_cast<Eit70Row*>(netsnmp_extract_iterator_context(r));
        if (row == nullptr) {
          // Rows mirror the output lists, so a SET to an index without a row cannot create one.
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOCREATION);
          return SNMP_ERR_NOERROR;
        }
        U8 value;
        if (!edit_value(r, value)) continue;  // accepted, changes nothing
        EIT_Lock();
        // The row is a copy made when the request arrived. The live list may have been replaced
        // since, so the programme is looked up again by its ids.
        const bool present = find_programme(row->slot, row->channel, row->serviceId) != nullptr;
        EIT_UnLock();
        if (!present) {
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_INCONSISTENTVALUE);
          return SNMP_ERR_NOERROR;
        }
      }
      break;
    case MODE_SET_RESERVE2: {
      // Memory is taken before any edit, so running short of it refuses the SET while all flags
      // are still untouched.
      bool edits = false;
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        U8 value;
        if (!r->processed && edit_value(r, value)) edits = true;
      }
      // A SET holding only ignored values, say 2 or 7, needs no buffers; the action phase skips
      // the same varbinds.
      if (!edits) break;
      // One pair of reports serves all varbinds, because the action and undo phases handle them
      // one at a time.
      s_pending.oldReport.reset(new (std::nothrow) WebEITInfo);
      s_pending.newReport.reset(new (std::nothrow) WebEITInfo);
      if (!s_pending.oldReport || !s_pending.newReport) {
        s_pending.release();
        netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_RESOURCEUNAVAILABLE);
      }
      break;
    }
    case MODE_SET_ACTION:
      for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
        U8 value;
        if (r->processed || !edit_value(r, value)) continue;
        auto* row = static_cast<Eit70Row*>(netsnmp_extract_iterator_context(r));
        if (row == nullptr || !s_pending.oldReport) {
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_COMMITFAILED);
          return SNMP_ERR_NOERROR;
        }
        // The previous flag starts out as the new value; edit_enable overwrites it with the flag
        // found in the list.
        Applied a{row->slot, row->channel, row->serviceId, value};
        // Only a list replaced by another thread since the first phase can make this fail.
        if (edit_enable(row->slot, row->channel, row->serviceId, value, &a.previous) != 0) {
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_COMMITFAILED);
          return SNMP_ERR_NOERROR;
        }
        // Recorded only after the edit succeeded, so undo touches just the flags this SET changed.
        s_pending.applied.push_back(a);
      }
      break;
    case MODE_SET_UNDO:
      // Another varbind failed: the flags go back, and the builds are woken again where that
      // changes their reports.
      for (auto it = s_pending.applied.rbegin(); it != s_pending.applied.rend(); ++it) {
        // Reverse order matters when one SET names a programme twice. With the flag at 1, edits to
        // 0 and then 1 record previous values 1 and 0; undoing backwards writes 0, then 1, and
        // ends at the original 1. The report buffers are needed here too, so they are released
        // only after the loop.
        if (s_pending.oldReport) edit_enable(it->slot, it->channel, it->serviceId, it->previous, nullptr);
      }
      s_pending.release();
      break;
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
      // The edits already took effect in the action phase, so a commit only drops the record of
      // them. Free follows a failed reservation, where nothing was edited.
      s_pending.release();
      break;
    default:
      break;
  }
  return SNMP_ERR_NOERROR;
}

// ---- reboot scalar ----

int handle_reboot(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                  netsnmp_request_info* requests) {
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    switch (reqinfo->mode) {
      case MODE_GET:
        snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, static_cast<long>(rebootflag.load()));
        break;
      case MODE_SET_RESERVE1: {
        // The action phase dereferences the value as an integer, so any other type has to be
        // refused here.
        const int ret = netsnmp_check_vb_type(r->requestvb, ASN_INTEGER);
        if (ret != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, r, ret);
        break;
      }
      case MODE_SET_ACTION:
        // Only the value 0 asks for a reboot. Any other value stops at the first test without
        // reaching Snmp_Reboot, and it is answered like a request the backboard refused: flag 1
        // and a wrong-value error.
        if (*r->requestvb->val.integer != 0 || Snmp_Reboot() != 0) {
          rebootflag = 1;
          netsnmp_set_request_error(reqinfo, r, SNMP_ERR_WRONGVALUE);
        }
        break;
      case MODE_SET_RESERVE2:
      case MODE_SET_COMMIT:
      case MODE_SET_FREE:
      case MODE_SET_UNDO:
        break;
      default:
        snmp_log(LOG_ERR, "unknown mode (%d) in handle_reboot\n", reqinfo->mode);
        return SNMP_ERR_GENERR;
    }
  }
  return SNMP_ERR_NOERROR;
}

// The tables' registrations live as long as the process's agent library (which keeps them past
// its shutdown); held here so that they stay reachable.
struct Registration {
  netsnmp_handler_registration* reg;
  netsnmp_table_registration_info* tinfo;
  netsnmp_iterator_info* iinfo;
};
// Room for the two tables that init_eit70 registers; a further table needs a larger array and a
// higher limit in register_table.
Registration s_registrations[2];
int s_registered = 0;

// Builds the handler chain of one table. A request passes rows_refresh, the table helper that
// parses column and index, rows_start, the table iterator and finally the table's own handler. All
// the row functions reach the same TableRows through their myvoid pointers.
void register_table(const char* name, Netsnmp_Node_Handler* handler, const oid* id, size_t len, int modes,
                    unsigned int maxColumn, TableRows* rows) {
  netsnmp_handler_registration* reg = netsnmp_create_handler_registration(name, handler, id, len, modes);
  auto* tinfo = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
  auto* iinfo = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
  if (reg == nullptr || tinfo == nullptr || iinfo == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] %s registration failed\n", __FUNCTION__, __LINE__, name);
    return;
  }
  if (s_registered < 2) s_registrations[s_registered++] = {reg, tinfo, iinfo};
  // A single integer index, the row number; the 0 ends the variable argument list.
  netsnmp_table_helper_add_indexes(tinfo, ASN_INTEGER, 0);
  tinfo->min_column = 1;
  tinfo->max_column = maxColumn;
  iinfo->get_first_data_point = rows_first;
  iinfo->get_next_data_point = rows_next;
  iinfo->myvoid = rows;
  // Lets the iterator stop at the first fitting row instead of scanning them all. It holds only
  // because rows are handed out in rising index order.
  iinfo->flags |= NETSNMP_ITERATOR_FLAG_SORTED;
  iinfo->table_reginfo = tinfo;
  netsnmp_register_table_iterator(reg, iinfo);
  // Injected without a reference handler, it goes to the top of the chain and so runs before
  // anything looks at the rows.
  netsnmp_mib_handler* refresh = netsnmp_create_handler("eit70_rows", rows_refresh);
  if (refresh != nullptr) {
    refresh->myvoid = rows;
    netsnmp_inject_handler(reg, refresh);
  }
  netsnmp_mib_handler* start = netsnmp_create_handler("eit70_start", rows_start);
  if (start != nullptr) {
    start->myvoid = rows;
    // Placed directly above the iterator, so it runs again for each pass and sees the indexes as
    // that pass has them.
    netsnmp_inject_handler_before(reg, start, TABLE_ITERATOR_NAME);
  }
}

}  // namespace

// ---- rows ----

namespace {

template <typename T>
void append(std::string& key, const T& v) {
  // Takes the raw bytes, so it suits plain values and arrays only. A class holding pointers would
  // compare by address, and padding inside a struct could make equal values look different.
  key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Everything the rows are made of: chassis type, slot map and every slot's record fields the
// rows show (as bytes, in key), and the output list of each slot taking part, as it stands.
// Equal inputs give equal rows.
struct RowInputs {
  // Compared as a whole; one differing byte makes the rows be formatted again.
  std::string key;
  U32 type = 0;
  struct Slot {
    U8 slot;
    U32 channels;
    std::string descriptor;
    // Stays empty after collect_key. It is filled by copy_list only when the rows have to be
    // formatted anew.
    std::vector<Output_EIT> list;
  };
  std::vector<Slot> slots;
};

void collect_key(RowInputs& in) {
  in.type = ZTSYS_GetBhvType();
  append(in.key, in.type);
  U8 map[ZTSYS_SLOT_NUM] = {};
  ZTSYS_GetSlotMap(map);
  append(in.key, map);
  // Together with the type and the slot map this covers the inputs of the hardware to UI slot
  // conversion, whose results appear in the row texts.
  append(in.key, ZTSYS_IsSlotMapFromeBaseboard());
  for (U8 s = 0; s < EIT_SLOT_NUM; s++) {
    TResource_TS res;
    if (Resource_GetHandle(s, &res) != 0) continue;
    // The slot number marks whose fields follow, so a record that moves from one slot to another
    // changes the key even when its contents are equal.
    append(in.key, s);
    append(in.key, res.u8BoardDescriptor);
    append(in.key, res.u8BoardFunctionType);
    append(in.key, res.u8BoardType);
    append(in.key, res.u8EitEnable);
    append(in.key, res.u16OutputChannelNum);
    // The fields above are added for slots without rows too, because such a slot can be the source
    // of a programme and its descriptor then shows in the source text.
    if (!takes_part(res)) continue;
    // A board with 512 output channels is shown with its first 200.
    const U32 channels = res.u16OutputChannelNum < EIT70_SNMP_CHANNELS ? res.u16OutputChannelNum : EIT70_SNMP_CHANNELS;
    in.slots.push_back({s, channels, descriptor_text(res.u8BoardDescriptor), {}});
  }
}

// The slot's list equals the one kept; the caller holds eit_setting_mutex.
bool same_list(U8 slot, const std::vector<Output_EIT>& kept) {
  const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  // A slot without a list counts as empty, matching what copy_list keeps for it.
  const U32 n = info->pOutputEIT != nullptr ? info->u32OutputEITNumber : 0;
  // Whole records are compared, so a change in a field the rows do not show also leads to a new
  // formatting. The test for 0 keeps memcmp away from a null list.
  return n == kept.size() && (n == 0 || memcmp(info->pOutputEIT, kept.data(), n * sizeof(Output_EIT)) == 0);
}

void copy_list(U8 slot, std::vector<Output_EIT>& out) {
  const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  if (info->pOutputEIT == nullptr) {
    out.clear();
    return;
  }
  // A copy is taken so that the slower formatting can run after the lock is released.
  out.assign(info->pOutputEIT, info->pOutputEIT + info->u32OutputEITNumber);
}

// Groups each slot's records by channel first and then writes the rows channel by channel. List
// order is kept within a channel: records for channels 2, 0, 2 come out as 0, 2, 2.
std::shared_ptr<const std::vector<Eit70Row>> format_rows(const RowInputs& in) {
  auto rows = std::make_shared<std::vector<Eit70Row>>();
  for (const RowInputs::Slot& sl : in.slots) {
    // The slot's programmes by channel, in list order, as its report lists them.
    std::vector<std::vector<const Output_EIT*>> byChannel(sl.channels);
    for (const Output_EIT& rec : sl.list) {
      // Dropping channels outside the shown range here also keeps the byChannel index within
      // bounds.
      if (rec.u8SlotID != sl.slot || rec.u16ChannelID >= sl.channels) continue;
      auto& list = byChannel[rec.u16ChannelID];
      // Programmes beyond the per-channel limit are left out, the same limit
      // eit70_BuildRowsFromReports applies.
      if (list.size() < EIT_PROGRAM_NUM_PER_CHANNEL) list.push_back(&rec);
    }
    for (U32 c = 0; c < sl.channels; c++) {
      for (const Output_EIT* rec : byChannel[c]) {
        Eit70Row row;
        // The index equals the position in the whole vector, across slots: if the first slot gives
        // rows 0 to 2, the next begins at 3. rows_start and rows_first rely on this when they use
        // an index as an offset.
        row.index = static_cast<U32>(rows->size());
        fill_row(row, in.type, sl.slot, sl.descriptor, static_cast<U16>(c), rec->u8SourceSlotID,
                 rec->u16OldServiceID, rec->u16ServiceID, rec->u16OriginalNetworkId, rec->u16TransportStreamID,
                 rec->aru8ServiceName, rec->u8ServiceNameLen, rec->u8Enable);
        rows->push_back(std::move(row));
      }
    }
  }
  return rows;
}

// The rows last formatted and what they were formatted from.
std::mutex s_cacheMutex;  // the agent thread and other callers of eit70_CurrentRows
// Belongs to s_cacheRows; both are replaced together under the mutex, or later comparisons would
// judge the wrong rows.
RowInputs s_cacheInputs;
std::shared_ptr<const std::vector<Eit70Row>> s_cacheRows;
std::atomic<U32> s_formats{0};

}  // namespace

// Collects the cheap inputs first, then compares them and the live lists with what the kept rows
// were made from. The cache mutex is taken before the output-record lock, so a caller must not
// already hold that lock: another thread inside this function could then block it for good.
std::shared_ptr<const std::vector<Eit70Row>> eit70_CurrentRows(void) {
  RowInputs in;
  collect_key(in);
  std::lock_guard<std::mutex> lock(s_cacheMutex);
  // The equal slot count is also what allows the loop below to index both slot vectors with one
  // counter.
  bool same = s_cacheRows != nullptr && in.key == s_cacheInputs.key && in.slots.size() == s_cacheInputs.slots.size();
  EIT_Lock();
  for (size_t i = 0; same && i < in.slots.size(); i++) same = same_list(in.slots[i].slot, s_cacheInputs.slots[i].list);
  if (!same) {
    // Copies every list, not just the one that differed, since the new inputs replace the kept
    // ones entirely.
    for (RowInputs::Slot& sl : in.slots) copy_list(sl.slot, sl.list);
  }
  EIT_UnLock();
  if (!same) {
    // Formatting has to come before the move, which empties the inputs it reads. A new vector is
    // made each time instead of changing the old one, so requests still holding the earlier rows
    // are not disturbed.
    s_cacheRows = format_rows(in);
    s_cacheInputs = std::move(in);
    ++s_formats;
  }
  return s_cacheRows;
}

// Hands out a copy the caller may change without touching the shared rows.
std::vector<Eit70Row> eit70_BuildRows(void) { return *eit70_CurrentRows(); }

U32 eit70_FormatCount(void) { return s_formats.load(); }

// Goes through the slot reports instead of the records and keeps no cache, so each call formats
// everything. One report buffer is reused for all slots.
std::vector<Eit70Row> eit70_BuildRowsFromReports(void) {
  const U32 type = ZTSYS_GetBhvType();
  std::vector<Eit70Row> rows;
  auto report = std::make_unique<WebEITInfo>();
  for (U8 s = 0; s < EIT_SLOT_NUM; s++) {
    TResource_TS res;
    if (Resource_GetHandle(s, &res) != 0 || !takes_part(res)) continue;
    const U32 err = EIT_SendEITInfoToSnmp(s, report.get());
    if (err != 0) {
      hal::console_printf("<<Function:%s  Line:%d>> ", __FUNCTION__, __LINE__);
      hal::console_printf("EIT_SendEITInfoToSnmp error[0x%x].\n", err);
      // A slot whose report fails gives no rows, and the slots after it move up in numbering.
      continue;
    }
    const std::string outDescriptor = descriptor_text(report->u8BoardDescriptor);
    // The counts come from the report, so both loops are also bounded by the sizes of its arrays.
    for (U32 c = 0; c < report->u16ChannelNum && c < MAX_OUTPUT_CHANNEL_NUM; c++) {
      const WebEITChannel& ch = report->stChannel[c];
      for (U32 p = 0; p < ch.u16ProgramNum && p < EIT_PROGRAM_NUM_PER_CHANNEL; p++) {
        const WebEITProgram& e = ch.stProgram[p];
        Eit70Row row;
        row.index = static_cast<U32>(rows.size());
        fill_row(row, type, s, outDescriptor, static_cast<U16>(c), e.u8SourceSlotID, e.u16OldServiceID,
                 e.u16ServiceID, e.u16OriginalNetworkId, e.u16TransportStreamID, e.aru8ServiceName,
                 e.u8ServiceNameLen, e.u8Enable);
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

// ---- report, edit, wake-up, reboot ----

U32 EIT_SendEITInfoToSnmp(U8 u8Slot, WebEITInfo* pstWebEITInfo) {
  const U32 err = EIT_SendEITInfoToWeb(u8Slot, pstWebEITInfo);
  if (err != 0) return err;
  // The channel count itself is left as reported; with 512 channels, entries 200 to 511 are zeroed
  // and so list no programmes. Both reports of an edit pass through here, so a change in channel
  // 250 does not count as a difference and wakes no build.
  if (pstWebEITInfo->u16ChannelNum > EIT70_SNMP_CHANNELS) {
    log_printf("ERROR", "WEB", "[%s:%d] u16Channel[%d] out of range[200].\n", __FUNCTION__, __LINE__,
               static_cast<int>(EIT70_SNMP_CHANNELS));
    memset(&pstWebEITInfo->stChannel[EIT70_SNMP_CHANNELS], 0,
           sizeof(WebEITChannel) * (MAX_OUTPUT_CHANNEL_NUM - EIT70_SNMP_CHANNELS));
  }
  return 0;
}

U32 Snmp_ModifyEitEnableParams(U8 u8Slot, U16 u16Channel, U16 u16ServiceId, U8 u8Enable) {
  return EIT_ModifyEitEnableParams(u8Slot, u16Channel, u16ServiceId, u8Enable);
}

U32 Snmp_ConstructOutputEITPacket(U8 u8Slot, const WebEITInfo* pstNew, const WebEITInfo* pstOld) {
  if (u8Slot >= EIT_SLOT_NUM || pstNew == nullptr || pstOld == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] input params error. slot[%d] pstNewWebEITInfo[%p] pstOldWebEITInfo[%p]\n",
               __FUNCTION__, __LINE__, u8Slot, static_cast<const void*>(pstNew), static_cast<const void*>(pstOld));
    return 4;
  }
  // Equal reports mean the build would gain nothing from running, so this counts as success
  // without an event.
  if (memcmp(pstNew, pstOld, sizeof(WebEITInfo)) == 0) return 0;
  log_printf("INFO", "SYS", "[%s:%d] Event_Write:slot[%d]\n\n", __FUNCTION__, __LINE__, u8Slot);
  const S32 rc = Event_Write(EitEventFd[u8Slot].load());
  if (rc == 0) ++s_wakes;
  // A negative result turns into a large unsigned value, -1 into 0xFFFFFFFF, so any failure stays
  // non-zero for the caller.
  return static_cast<U32>(rc);
}

// Folds every error code of the backboard call into 1.
U32 Snmp_Reboot(void) { return BMN_Reboot() != 0 ? 1 : 0; }

// The three registrations do not depend on each other: a failure is logged and the remaining
// objects are still registered.
void init_eit70(void) {
  netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
      "reboot", handle_reboot, kRebootOid, OID_LENGTH(kRebootOid), HANDLER_CAN_RWRITE);
  if (reg == nullptr || netsnmp_register_scalar(reg) != MIB_REGISTERED_OK) {
    log_printf("ERROR", "WEB", "[%s:%d] reboot registration failed\n", __FUNCTION__, __LINE__);
  }
  // The 4 is the highest column served, matching the cases in statusInfoTable_handler; a new
  // column needs both changed.
  register_table("statusInfoTable", statusInfoTable_handler, kStatusTableOid, OID_LENGTH(kStatusTableOid),
                 HANDLER_CAN_RONLY, 4, &s_statusRows);
  // Registered as writable so that the SET phases reach the handler, which itself limits writing
  // to column 3.
  register_table("moduleSettingsTable", moduleSettingsTable_handler, kSettingsTableOid,
                 OID_LENGTH(kSettingsTableOid), HANDLER_CAN_RWRITE, 3, &s_settingsRows);
}

U32 eit70_RebootFlag(void) { return rebootflag.load(); }
U32 eit70_WakeCount(void) { return s_wakes.load(); }
