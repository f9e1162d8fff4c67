// The card's own MIB module under 1.3.6.1.4.1.32473.8: the reboot scalar, the status table of
// the output programmes and the settings table with its EIT enable column. Runs on the SNMP
// agent thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Common/zt_types.h"
#include "EIT/eit_report.h"

constexpr U32 EIT70_TEXT_LEN = 256;       // texts are cut to 255 bytes
constexpr U32 EIT70_SNMP_CHANNELS = 200;  // channels the tables show per output slot

// One programme as both tables show it. The ids name the programme for an edit: they are
// kept here, never read back out of the display text.
struct Eit70Row {
  U32 index = 0;
  std::string name;        // statusInfoTable column 2
  std::string serviceIds;  // statusInfoTable column 3
  std::string source;      // statusInfoTable column 4
  std::string description; // moduleSettingsTable column 2
  S32 enable = 0;          // moduleSettingsTable column 3
  U8 slot = 0;             // hardware output slot
  U16 channel = 0;
  U16 serviceId = 0;
};

// Registers the reboot scalar and both tables.
void init_eit70(void);

// The rows of both tables as they stand now, built from the output records. The formatted rows
// are kept while their inputs (output lists, resource records, chassis type, slot map) stay
// the same, so a walk formats them once.
std::shared_ptr<const std::vector<Eit70Row>> eit70_CurrentRows(void);
std::vector<Eit70Row> eit70_BuildRows(void);
// The same rows built from one report per output slot taking part.
std::vector<Eit70Row> eit70_BuildRowsFromReports(void);

// The report of a slot as the web front end fills it, with channels 0 to 199 only.
U32 EIT_SendEITInfoToSnmp(U8 u8Slot, WebEITInfo* pstWebEITInfo);
// The edit of one programme's EIT enable flag; the caller holds eit_setting_mutex.
U32 Snmp_ModifyEitEnableParams(U8 u8Slot, U16 u16Channel, U16 u16ServiceId, U8 u8Enable);
// Wakes the slot's build when the two reports differ: 0, 4 for bad arguments, else the
// result of the wake-up.
U32 Snmp_ConstructOutputEITPacket(U8 u8Slot, const WebEITInfo* pstNew, const WebEITInfo* pstOld);
// 1 when the backboard did not take the reboot request, else 0.
U32 Snmp_Reboot(void);

// ---- test hooks ----
// The reboot scalar's value.
U32 eit70_RebootFlag(void);
// Builds woken by the settings table.
U32 eit70_WakeCount(void);
// Times the rows were formatted anew.
U32 eit70_FormatCount(void);
