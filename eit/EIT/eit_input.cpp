// Input section store.
//
// Beside the entry array each store keeps a look-up structure over the entries in use: per
// sub-table (source slot, stream, table_id, service_id) the position of each section
// number. It makes the look-up of a section and the sub-table shrink test independent of
// the size of the store, which holds many thousands of schedule sections on a busy card.
// Positions are exactly those of a search of the array in position order.
#include "EIT/eit_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Common/err.h"
#include "EIT/eit_unit.h"

// Stores complete EIT sections as heap copies in a growable array per input slot, with a hash
// look-up from sub-table and section number to array position. A section arrives through
// EIT_StoreInputSection, which finds its old position or a free one, drops entries that are no
// longer wanted, then copies the bytes in. When the copied section's CRC differs from the entry's
// previous one, the output slots whose enabled records use that service are signalled. Array and
// look-up must change together, so entries are filled and cleared next to index_add and
// index_remove. No lock is taken here; the receive path holds eit_setting_mutex and the slot's
// eit_input_mutex around a store.
struct EITSubTable {
  U16 aru16Pos[256];  // position of each section_number, EIT_INDEX_NONE when absent
  U16 u16Count = 0;   // sections present
  U8 u8MaxSection = 0;  // highest section_number present (valid when u16Count > 0)
  // Position 0 is a valid entry, so absence needs its own marker and the array cannot simply be
  // zeroed.
  EITSubTable() { std::fill(std::begin(aru16Pos), std::end(aru16Pos), EIT_INDEX_NONE); }
};

// Owned by the store through pIndex and deleted in release_store. The hint is a lower bound for
// the free-entry search: the entry at the hint may itself be in use, but no free entry may lie
// below it, or that entry would never be found again.
struct EITStoreIndex {
  std::unordered_map<U64, EITSubTable> subtables;
  U32 u32FreeHint = 0;  // every entry below this position is in use
};

namespace {

// Packs the four fields into separate bit ranges, so different sub-tables cannot collide. Slot 3,
// stream 0x0102, table 0x4E, service 0x0010 give 0x0301024E0010. EIT_ClearAllUnusedInputEit
// unpacks the value with the same shifts, so the two must change together.
U64 subtable_id(const EITSectionKey& k) {
  return (static_cast<U64>(k.u8SrcSlot) << 40) | (static_cast<U64>(k.u16SrcStreamId) << 24) |
         (static_cast<U64>(k.u8TableId) << 16) | k.u16ServiceId;
}

// (record slot, stream, service_id) of a section, as the need test compares it.
U64 service_id_of(U8 record_slot, U16 stream, U16 service) {
  return (static_cast<U64>(record_slot) << 32) | (static_cast<U64>(stream) << 16) | service;
}

bool same_identity(const EITSectionKey& a, const EITSectionKey& b) {
  return a.u8SrcSlot == b.u8SrcSlot && a.u16SrcStreamId == b.u16SrcStreamId && a.u8TableId == b.u8TableId &&
         a.u16ServiceId == b.u16ServiceId && a.u8SectionNumber == b.u8SectionNumber;
}

// A section number already present only has its position replaced; count and maximum change only
// for a new number, which keeps u16Count equal to the number of occupied positions.
void index_add(EITStoreIndex* idx, const EITSectionKey& k, U16 pos) {
  EITSubTable& st = idx->subtables[subtable_id(k)];
  if (st.aru16Pos[k.u8SectionNumber] == EIT_INDEX_NONE) {
    if (st.u16Count == 0 || k.u8SectionNumber > st.u8MaxSection) st.u8MaxSection = k.u8SectionNumber;
    ++st.u16Count;
  }
  st.aru16Pos[k.u8SectionNumber] = pos;
}

void index_remove(EITStoreIndex* idx, const EITSectionKey& k, U16 pos) {
  auto it = idx->subtables.find(subtable_id(k));
  // An entry whose position is not the indexed one, such as a later duplicate, leaves the look-up
  // untouched, so the first entry stays reachable.
  if (it == idx->subtables.end() || it->second.aru16Pos[k.u8SectionNumber] != pos) return;
  EITSubTable& st = it->second;
  st.aru16Pos[k.u8SectionNumber] = EIT_INDEX_NONE;
  // Erasing the empty sub-table invalidates both it and st, hence the immediate return. Past this
  // point at least one section remains.
  if (--st.u16Count == 0) {
    idx->subtables.erase(it);
    return;
  }
  // The highest section went away, so walk down to the next one present: with 0, 1 and 5 stored,
  // removing 5 passes 4, 3 and 2 and leaves 1.
  if (k.u8SectionNumber == st.u8MaxSection) {
    int n = st.u8MaxSection;
    while (n > 0 && st.aru16Pos[n] == EIT_INDEX_NONE) --n;
    st.u8MaxSection = static_cast<U8>(n);
  }
}

// The store's look-up structure, built from its entries when the store has none yet.
EITStoreIndex* index_of(InputEITInfo* store) {
  if (store->pIndex) return store->pIndex;
  auto* idx = new EITStoreIndex;
  bool free_seen = false;
  for (U32 i = 0; i < store->u32InputEITNumber; ++i) {
    const Input_EIT& e = store->pInputEIT[i];
    if (e.u8Used != 1) {
      // Only the first free entry sets the hint; later ones lie above it.
      if (!free_seen) idx->u32FreeHint = i;
      free_seen = true;
      continue;
    }
    // A duplicate identity keeps its first position, as a search in position order finds it.
    auto it = idx->subtables.find(subtable_id(e.stKey));
    if (it == idx->subtables.end() || it->second.aru16Pos[e.stKey.u8SectionNumber] == EIT_INDEX_NONE)
      index_add(idx, e.stKey, static_cast<U16>(i));
  }
  // With no free entry the hint equals the array size, so the next search goes straight to
  // growing.
  if (!free_seen) idx->u32FreeHint = store->u32InputEITNumber;
  store->pIndex = idx;
  return idx;
}

// Releases an entry's copy and zeroes it (it becomes free).
void clear_entry(InputEITInfo* store, EITStoreIndex* idx, U32 pos, const char* caller, int line) {
  Input_EIT& e = store->pInputEIT[pos];
  log_printf("INFO", "TSP", "[%s:%d] Clear Input EIT index[%d] srcSlot[0x%x] srcStreamId[0x%x] srcServiceId[0x%x]\n",
             caller, line, static_cast<int>(pos), e.stKey.u8SrcSlot, e.stKey.u16SrcStreamId,
             e.stKey.u16ServiceId);
  // Must run before the memset, because it finds the sub-table through the key still held in the
  // entry.
  index_remove(idx, e.stKey, static_cast<U16>(pos));
  std::free(e.pu8Section);
  std::memset(&e, 0, sizeof e);
  // Lowering the hint keeps the rule that no free entry lies below it.
  if (pos < idx->u32FreeHint) idx->u32FreeHint = pos;
}

// Visits enabled output records in slot order until f returns true, which ends the walk over all
// slots, not just the current one.
template <typename F>
void for_each_enabled_record(F&& f) {
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const OutputEITInfo* list = EIT_GetOutputEitInfo(slot);
    if (list->pOutputEIT == nullptr) continue;
    for (U32 i = 0; i < list->u32OutputEITNumber; ++i) {
      const Output_EIT* rec = &list->pOutputEIT[i];
      if (EIT_OutputEitEnabled(rec) && f(slot, rec)) return;
    }
  }
}

void release_store(InputEITInfo* store) {
  if (store->pInputEIT) {
    for (U32 i = 0; i < store->u32InputEITNumber; ++i) std::free(store->pInputEIT[i].pu8Section);
    std::free(store->pInputEIT);
  }
  delete store->pIndex;
  // The cleared pointers and count let a second release run without effect, and let the other
  // functions recognise a store that has no entries.
  store->pInputEIT = nullptr;
  store->pIndex = nullptr;
  store->u32InputEITNumber = 0;
}

}  // namespace

U32 EIT_InitInputEITInfo(U32 slot) {
  InputEITInfo* store = EIT_GetInputEitInfo(slot);
  if (store == nullptr) return ZT_ERR_PARAMS;
  // The old contents go first, so a failed allocation leaves an empty store rather than the
  // previous one.
  release_store(store);
  auto* entries = static_cast<Input_EIT*>(std::calloc(EIT_INPUT_STORE_INIT_NUM, sizeof(Input_EIT)));
  if (entries == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] calloc for pInputEIT fail,u32Num[%u],Input_EIT[%u].\n", __FUNCTION__,
               __LINE__, static_cast<int>(slot), EIT_INPUT_STORE_INIT_NUM, static_cast<U32>(sizeof(Input_EIT)));
    return ZT_ERR_MALLOC_FALIURE;
  }
  store->pInputEIT = entries;
  store->u32InputEITNumber = EIT_INPUT_STORE_INIT_NUM;
  // A fresh look-up, with no sub-tables and hint 0, matches the zeroed entries, all of which are
  // free.
  store->pIndex = new EITStoreIndex;
  return ZT_SUCCESS;
}

U32 EIT_FreeInputEITInfo(U32 slot) {
  InputEITInfo* store = EIT_GetInputEitInfo(slot);
  if (store == nullptr) return ZT_ERR_PARAMS;
  release_store(store);
  return ZT_SUCCESS;
}

U32 EIT_CheckInputEitNeedOutput(const EITSectionKey* key) {
  if (key == nullptr) return 0;
  // The key carries the slot as numbered in the unit header, while output records use their own
  // numbering, so it is converted before comparing.
  const U8 source = eit_unit::record_slot(key->u8SrcSlot);
  bool needed = false;
  for_each_enabled_record([&](U32, const Output_EIT* rec) {
    // Overwriting needed for every record is correct because a match stops the walk at once, so a
    // later mismatch cannot reset it.
    needed = rec->u8SourceSlotID == source && rec->u16SrcStreamId == key->u16SrcStreamId &&
             rec->u16OldServiceID == key->u16ServiceId;
    return needed;
  });
  return needed ? 1 : 0;
}

// Returns EIT_ERR_SECTION_EXIST with the section's position, or ZT_SUCCESS with the position of a
// free entry. The free entry is not reserved: it stays free until EIT_ConstructInputEIT fills it,
// so a second call before that can return the same position. Growth may move the array, so
// pointers to entries must not be kept across this call.
U32 EIT_GetInputEITIndex(InputEITInfo* store, const EITSectionKey* key, U16* index) {
  // A store without entries has not been created (or was released with its thread).
  if (store == nullptr || store->pInputEIT == nullptr || index == nullptr || key == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d]Input Error:pstInputEIT[%p], pu16Index[%p] \r\n", __FUNCTION__, __LINE__,
               static_cast<void*>(store), static_cast<void*>(index));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  *index = EIT_INDEX_NONE;
  EITStoreIndex* idx = index_of(store);

  auto it = idx->subtables.find(subtable_id(*key));
  if (it != idx->subtables.end() && it->second.aru16Pos[key->u8SectionNumber] != EIT_INDEX_NONE) {
    *index = it->second.aru16Pos[key->u8SectionNumber];
    return EIT_ERR_SECTION_EXIST;
  }

  for (U32 i = idx->u32FreeHint; i < store->u32InputEITNumber; ++i) {
    if (store->pInputEIT[i].u8Used != 1) {
      // The hint stays on the entry handed out, not one past it, because that entry is still free.
      idx->u32FreeHint = i;
      *index = static_cast<U16>(i);
      return ZT_SUCCESS;
    }
  }
  idx->u32FreeHint = store->u32InputEITNumber;

  // No free entry: grow. Positions must stay below EIT_INDEX_NONE.
  const U32 count = store->u32InputEITNumber;
  const U32 grown = count + EIT_INPUT_STORE_STEP_NUM;
  Input_EIT* entries = nullptr;
  if (grown <= EIT_INPUT_STORE_MAX_NUM)
    entries = static_cast<Input_EIT*>(std::realloc(store->pInputEIT, grown * sizeof(Input_EIT)));
  // Reached both at the size limit and when realloc fails. The old array is still owned by the
  // store and unchanged in either case, and *index stays EIT_INDEX_NONE.
  if (entries == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d]realloc() fail\r\n", __FUNCTION__, __LINE__);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  // realloc leaves the added part uninitialised; zeroing it marks those entries free and gives
  // them a null section pointer and CRC 0.
  std::memset(entries + count, 0, EIT_INPUT_STORE_STEP_NUM * sizeof(Input_EIT));
  store->pInputEIT = entries;
  store->u32InputEITNumber = grown;
  idx->u32FreeHint = count;
  *index = static_cast<U16>(count);
  return ZT_SUCCESS;
}

void EIT_ConstructInputEIT(U16 index, const EITSectionKey* key, const EITSection* section, InputEITInfo* store) {
  if (store == nullptr || section == nullptr || key == nullptr || store->pInputEIT == nullptr ||
      index >= store->u32InputEITNumber) {
    log_printf("ERROR", "TSP", "[%s:%d]Input Error:u16EITIndex[%u], pstEITSection[%p],pstInputEIT[%p],\r\n",
               __FUNCTION__, __LINE__, index, static_cast<const void*>(section), static_cast<void*>(store));
    return;
  }
  const U8* s = section->aru8Section;
  const U32 length = eit_section::section_length(s) + eit_section::kHeaderLen;
  // The upper limit keeps the copy inside the section buffer; the lower one ensures that the four
  // CRC bytes read below lie after the 3-byte header.
  if (length > EIT_SECTION_BUFFER_LEN || length < eit_section::kHeaderLen + 4) {
    log_printf("ERROR", "TSP", "[%s:%d]Input Error:u16EITIndex[%u], pstEITSection[%p],pstInputEIT[%p],\r\n",
               __FUNCTION__, __LINE__, index, static_cast<const void*>(section), static_cast<void*>(store));
    return;
  }
  EITStoreIndex* idx = index_of(store);
  Input_EIT& e = store->pInputEIT[index];

  e.u8Updating = 1;
  // The old copy is released and a new one made; a copy of the same size is reused.
  if (e.pu8Section == nullptr || e.u16Length != length) {
    std::free(e.pu8Section);
    e.pu8Section = nullptr;
    e.u16Length = static_cast<U16>(length);
    e.pu8Section = static_cast<U8*>(std::malloc(length));
    if (e.pu8Section == nullptr) {
      log_printf("ERROR", "TSP", "[%s:%d]malloc %d byte failure\r\n", __FUNCTION__, __LINE__, static_cast<int>(length));
      return;
    }
  }
  std::memcpy(e.pu8Section, s, length);
  e.u8Updating = 0;
  // Both tests need the entry's old key, so they come before stKey is overwritten. A reused entry
  // gives up its old identity first; a refresh of the same section leaves the look-up as it is.
  if (e.u8Used == 1 && !same_identity(e.stKey, *key)) index_remove(idx, e.stKey, index);
  if (e.u8Used != 1 || !same_identity(e.stKey, *key)) index_add(idx, *key, index);
  e.u8Used = 1;
  e.u16EntryIndex = index;
  e.u16Next = EIT_INDEX_NONE;
  e.stKey = *key;

  U32 crc;
  // The CRC is the section's last four bytes: section_length 100 gives length 103 and offset 99.
  // It is compared only for equality, so byte order does not matter. A repeated, unchanged section
  // therefore causes no update.
  std::memcpy(&crc, s + length - 4, sizeof crc);
  if (crc != e.u32CRC) {
    log_printf("DEBUG", "SYS",
               "[%s:%d] index:%d new crc:0x%x old crc:0x%x srcSlot[0x%x] srcStreamId[0x%x] ServiceId[0x%x] "
               "TableId[0x%x] LastTableId[0x%x] SectionNum[0x%x] LastSectionNum[0x%x]\n",
               __FUNCTION__, __LINE__, index, crc, e.u32CRC, key->u8SrcSlot, key->u16SrcStreamId, key->u16ServiceId,
               key->u8TableId, key->u8LastTableId, key->u8SectionNumber, key->u8LastSectionNumber);
    e.u32CRC = crc;
    EIT_CheckDestSlotNeedUpdate(key);
  }
}

// Drops the sections of the key's sub-table numbered above its last section number. With 0 to 5
// stored and a new last number of 2, the entries of 3, 4 and 5 are cleared.
void EIT_ClearUnusedInputEit(InputEITInfo* store, const EITSectionKey* key) {
  if (store == nullptr || store->pInputEIT == nullptr || store->u32InputEITNumber == 0 || key == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error\n", __FUNCTION__, __LINE__);
    return;
  }
  EITStoreIndex* idx = index_of(store);
  auto it = idx->subtables.find(subtable_id(*key));
  if (it == idx->subtables.end() || it->second.u8MaxSection <= key->u8LastSectionNumber) return;
  // Positions are gathered before clearing, because clear_entry lowers u8MaxSection and may erase
  // the sub-table that this loop reads.
  std::vector<U16> surplus;
  for (U32 n = key->u8LastSectionNumber + 1u; n <= it->second.u8MaxSection; ++n)
    if (it->second.aru16Pos[n] != EIT_INDEX_NONE) surplus.push_back(it->second.aru16Pos[n]);
  std::sort(surplus.begin(), surplus.end());  // dropped in position order
  for (U16 pos : surplus) clear_entry(store, idx, pos, __FUNCTION__, __LINE__);
}

void EIT_ClearAllUnusedInputEit(InputEITInfo* store) {
  if (store == nullptr || store->pInputEIT == nullptr || store->u32InputEITNumber == 0) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error\n", __FUNCTION__, __LINE__);
    return;
  }
  EITStoreIndex* idx = index_of(store);
  // The services enabled records need, once for the whole store.
  std::vector<U64> needed;
  for_each_enabled_record([&](U32, const Output_EIT* rec) {
    needed.push_back(service_id_of(rec->u8SourceSlotID, rec->u16SrcStreamId, rec->u16OldServiceID));
    return false;
  });
  // binary_search below requires sorted input; duplicates from several records naming the same
  // service do no harm.
  std::sort(needed.begin(), needed.end());
  std::vector<U16> unused;
  // Clearing inside this loop could erase the sub-table being visited, so positions are only
  // collected here.
  for (const auto& [id, st] : idx->subtables) {
    // Undoes the packing of subtable_id; the casts cut off higher fields, so 0x0301024E0010
    // shifted by 24 is 0x030102 and becomes stream 0x0102. The table_id is ignored, since records
    // select by service.
    const U8 header_slot = static_cast<U8>(id >> 40);
    const U64 service = service_id_of(eit_unit::record_slot(header_slot), static_cast<U16>(id >> 24),
                                      static_cast<U16>(id));
    if (std::binary_search(needed.begin(), needed.end(), service)) continue;
    for (U32 n = 0; n <= st.u8MaxSection; ++n)
      if (st.aru16Pos[n] != EIT_INDEX_NONE) unused.push_back(st.aru16Pos[n]);
  }
  std::sort(unused.begin(), unused.end());  // dropped in position order
  for (U16 pos : unused) clear_entry(store, idx, pos, __FUNCTION__, __LINE__);
}

void EIT_CheckDestSlotNeedUpdate(const EITSectionKey* key) {
  if (key == nullptr) return;
  const U8 source = eit_unit::record_slot(key->u8SrcSlot);
  // Marking first means a destination slot is signalled once, however many of its records use the
  // service.
  bool marked[EIT_SLOT_NUM] = {};
  for_each_enabled_record([&](U32 slot, const Output_EIT* rec) {
    if (rec->u8SourceSlotID == source && rec->u16SrcStreamId == key->u16SrcStreamId &&
        rec->u16OldServiceID == key->u16ServiceId)
      marked[slot] = true;
    return false;
  });
  for (U32 dest = 0; dest < EIT_SLOT_NUM; ++dest)
    if (marked[dest]) EIT_SetEitEventFdCount(source, dest);
}

// The result is that of the look-up, so EIT_ERR_SECTION_EXIST here means a stored section was
// found, not a failure. The position stays usable across the clean-up, which zeroes entries but
// never moves them; if the clean-up clears this very entry, EIT_ConstructInputEIT adds it to the
// look-up again.
U32 EIT_StoreInputSection(InputEITInfo* store, const EITSectionKey* key, const EITSection* section) {
  U16 index = EIT_INDEX_NONE;
  const U32 rc = EIT_GetInputEITIndex(store, key, &index);
  if (rc == EIT_ERR_SECTION_EXIST) {
    EIT_ClearUnusedInputEit(store, key);  // a sub-table that shrank loses its surplus
    EIT_ConstructInputEIT(index, key, section, store);
  } else if (rc == ZT_SUCCESS) {
    EIT_ClearAllUnusedInputEit(store);  // frees the entries of programmes disabled since
    EIT_ConstructInputEIT(index, key, section, store);
  } else {
    log_printf("ERROR", "TSP", "[%s:%d]EIT_GetInputEITIndex error[0x%x]\r\n", __FUNCTION__, __LINE__, rc);
  }
  return rc;
}
