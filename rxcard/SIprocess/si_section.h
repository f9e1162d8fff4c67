// Named big-endian accessors of PSI/SI sections and descriptors. Positions count from the
// table_id byte; a getter and its setter sit side by side. The accessors do no bounds checks:
// the parsers check every position against the section before they call them.
#pragma once
#include "Common/zt_types.h"

namespace si {

inline U16 get16(const U8* p) { return static_cast<U16>(p[0] << 8 | p[1]); }
inline void set16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v >> 8);
  p[1] = static_cast<U8>(v);
}
inline U16 get13(const U8* p) { return static_cast<U16>((p[0] & 0x1F) << 8 | p[1]); }
inline void set13(U8* p, U16 v) {  // the three top bits stay reserved ones
  p[0] = static_cast<U8>(0xE0 | ((v >> 8) & 0x1F));
  p[1] = static_cast<U8>(v);
}
inline U16 get12(const U8* p) { return static_cast<U16>((p[0] & 0x0F) << 8 | p[1]); }
inline void set12(U8* p, U16 v) {  // the four top bits stay reserved ones
  p[0] = static_cast<U8>(0xF0 | ((v >> 8) & 0x0F));
  p[1] = static_cast<U8>(v);
}

// ---- the fields every section shares ----
constexpr U16 kPsiHeader = 8;  // table_id up to last_section_number
constexpr U16 kPsiCrc = 4;
inline U8 psi_get_tableid(const U8* s) { return s[0]; }
inline void psi_set_tableid(U8* s, U8 v) { s[0] = v; }
inline U16 psi_get_length(const U8* s) { return get12(s + 1); }  // section_length
inline void psi_set_length(U8* s, U16 v) { s[1] = static_cast<U8>(0xB0 | ((v >> 8) & 0x0F)), s[2] = static_cast<U8>(v); }
inline U16 psi_get_tableidext(const U8* s) { return get16(s + 3); }
inline void psi_set_tableidext(U8* s, U16 v) { set16(s + 3, v); }
inline U8 psi_get_version(const U8* s) { return static_cast<U8>((s[5] >> 1) & 0x1F); }
inline void psi_set_version(U8* s, U8 v) { s[5] = static_cast<U8>(0xC1 | ((v & 0x1F) << 1)); }
inline U8 psi_get_section(const U8* s) { return s[6]; }
inline void psi_set_section(U8* s, U8 v) { s[6] = v; }
inline U8 psi_get_lastsection(const U8* s) { return s[7]; }
inline void psi_set_lastsection(U8* s, U8 v) { s[7] = v; }
// Whole section size (section_length + 3); the CRC_32 starts 4 bytes before its end.
inline U16 psi_get_size(const U8* s) { return static_cast<U16>(psi_get_length(s) + 3); }

// ---- descriptors ----
constexpr U8 kCaDescriptorTag = 0x09;
constexpr U8 kServiceDescriptorTag = 0x48;
inline U8 desc_get_tag(const U8* d) { return d[0]; }
inline U8 desc_get_length(const U8* d) { return d[1]; }
inline void desc_set_tag(U8* d, U8 v) { d[0] = v; }
inline void desc_set_length(U8* d, U8 v) { d[1] = v; }
// CA descriptor (body at least 4 bytes).
constexpr U8 kDesc09MinBody = 4;
inline U16 desc09_get_sysid(const U8* d) { return get16(d + 2); }
inline void desc09_set_sysid(U8* d, U16 v) { set16(d + 2, v); }
inline U16 desc09_get_pid(const U8* d) { return get13(d + 4); }
inline void desc09_set_pid(U8* d, U16 v) { set13(d + 4, v); }
// Service descriptor: type, provider name length and name, service name length and name.
inline U8 desc48_get_type(const U8* d) { return d[2]; }
inline U8 desc48_get_provider_length(const U8* d) { return d[3]; }

// ---- PAT: entries of 4 bytes from byte 8 ----
constexpr U16 kPatEntry = 4;
inline U16 patn_get_program(const U8* e) { return get16(e); }
inline void patn_set_program(U8* e, U16 v) { set16(e, v); }
inline U16 patn_get_pid(const U8* e) { return get13(e + 2); }
inline void patn_set_pid(U8* e, U16 v) { set13(e + 2, v); }

// ---- PMT: PCR PID, programme info from byte 12; ES entries of 5 bytes + their loop ----
constexpr U16 kPmtHeader = 12;
constexpr U16 kPmtEsHeader = 5;
inline U16 pmt_get_pcrpid(const U8* s) { return get13(s + 8); }
inline void pmt_set_pcrpid(U8* s, U16 v) { set13(s + 8, v); }
inline U16 pmt_get_desclength(const U8* s) { return get12(s + 10); }
inline void pmt_set_desclength(U8* s, U16 v) { set12(s + 10, v); }
inline U8 pmtn_get_streamtype(const U8* e) { return e[0]; }
inline void pmtn_set_streamtype(U8* e, U8 v) { e[0] = v; }
inline U16 pmtn_get_pid(const U8* e) { return get13(e + 1); }
inline void pmtn_set_pid(U8* e, U16 v) { set13(e + 1, v); }
inline U16 pmtn_get_desclength(const U8* e) { return get12(e + 3); }
inline void pmtn_set_desclength(U8* e, U16 v) { set12(e + 3, v); }

// ---- CAT: descriptors from byte 8 ----
constexpr U16 kCatHeader = 8;

// ---- SDT: original network id, services of 5 bytes + their loop from byte 11 ----
constexpr U16 kSdtHeader = 11;
constexpr U16 kSdtServiceHeader = 5;
inline U16 sdt_get_onid(const U8* s) { return get16(s + 8); }
inline void sdt_set_onid(U8* s, U16 v) { set16(s + 8, v); }
inline U16 sdtn_get_sid(const U8* e) { return get16(e); }
inline void sdtn_set_sid(U8* e, U16 v) { set16(e, v); }
inline U8 sdtn_get_eitschedule(const U8* e) { return static_cast<U8>((e[2] >> 1) & 1); }
inline U8 sdtn_get_eitpresent(const U8* e) { return static_cast<U8>(e[2] & 1); }
inline U8 sdtn_get_running(const U8* e) { return static_cast<U8>(e[3] >> 5); }
inline U8 sdtn_get_ca(const U8* e) { return static_cast<U8>((e[3] >> 4) & 1); }
inline U16 sdtn_get_desclength(const U8* e) { return get12(e + 3); }

// ---- BAT: bouquet descriptors from byte 10, then the TS loop ----
constexpr U16 kBatHeader = 10;
constexpr U16 kBatTsHeader = 6;
inline U16 bat_get_desclength(const U8* s) { return get12(s + 8); }
inline void bat_set_desclength(U8* s, U16 v) { set12(s + 8, v); }
inline U16 batn_get_tsid(const U8* e) { return get16(e); }
inline U16 batn_get_onid(const U8* e) { return get16(e + 2); }
inline U16 batn_get_desclength(const U8* e) { return get12(e + 4); }

}  // namespace si
