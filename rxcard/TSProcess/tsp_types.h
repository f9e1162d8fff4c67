// Records of the TS parameter database. They are written raw to /zentor_data/ts.config and
// the output and table records are sent raw to the output cards, so every record is a
// fixed-width little-endian layout, checked here field by field: the same bytes on x86-64
// and on the card's 32-bit ARM (no pointers, long, size_t or bool inside a record).
#pragma once
#include <cstddef>

#include "Common/zt_types.h"

// Defines the records that describe input and output transport streams and the handle that holds
// them. Streams, programmes and PIDs have separate input and output layouts, while TSTable and
// TSDescriptor serve both sides. TSInfo ties the ten record arrays together, TSInfoInitNum asks
// for their capacities and TSIndex carries the counts in the saved file. Records refer to one
// another by array index and not by address, so they stay meaningful after being saved, sent or
// moved to a larger array. The smaller types carry index lists, destinations and PID map entries,
// and the assertions at the end pin the layouts.
#define TS_STRUCT_VERSION 0u
#define TSP_FLAG_VALID 1u
// Invalid is 0, so a zero-filled record counts as unused. Its index fields are then 0 as well,
// which names the first record and not "none"; they need INDEX_INVALID_VALUE set explicitly.
#define TSP_FLAG_INVALID 0u
// Index 65535 is given up to mean "none", which leaves 0 to 65534 as usable indexes, 65535 records
// in all.
#define INDEX_INVALID_VALUE 0xFFFFu
#define U8_INVALID_VALUE 0xFFu
#define INVALID_CAM_INDEX 0xFFu
#define MAX_DEST 4u
#define MAX_OUTPUT_CHANNEL_NUM 256u
// 256 channels at 32 to a word make 8 words per destination slot. Raising the channel number
// widens every destination bitmap and so moves the offsets checked below.
#define MAX_DEST_CHANNEL_WORDS (MAX_OUTPUT_CHANNEL_NUM / 32u)
// Room for descriptor bytes inside a programme or PID record. A longer descriptor loop does not
// fit there, whereas a TSDescriptor has 1024 bytes.
#define MAX_DESCRIPTOR_LENGTH 188u
#define MAX_SDT_NAME_LENGTH 32u
// The longest section: 3 header bytes plus a length of at most 1021. The section filter demands a
// buffer of exactly this size.
#define ONE_SECTION_LENGTH 1024u
#define MAX_INDEX_LIST_NUMBER 300u
#define MAX_BOARD_NAME_LEN 20u

// Records are named by U16 indexes with 0xFFFF for none, so no array holds more than this.
#define TSP_MAX_RECORD_NUM 65535u

// Default capacities and growth steps.
#define INIT_TS_NUM 8u
#define INIT_PROG_NUM 100u
#define INIT_PID_NUM 600u
#define INIT_TABLE_NUM 50u
#define INIT_DESCRIPTOR_NUM 50u
#define INIT_OUTPUT_TS_NUM 2u
#define INIT_OUTPUT_PROG_NUM 50u
#define INIT_OUTPUT_PID_NUM 300u
#define INIT_OUTPUT_TABLE_NUM 1u
#define INIT_OUTPUT_DESCRIPTOR_NUM 1u
// Growth is by a fixed number of records and not by doubling, so one PID step adds 500 * 492 =
// 246000 bytes on the input side.
#define ALLOCATE_PROG_NUM_PER_TIME 100u
#define ALLOCATE_PID_NUM_PER_TIME 500u
#define ALLOCATE_TABLE_NUM_PER_TIME 100u
#define ALLOCATE_OUTPUT_PROG_NUM_PER_TIME 50u
#define ALLOCATE_OUTPUT_PID_NUM_PER_TIME 500u

// The scanner's temporary models.
#define INIT_TEMP_TS_NUM 1u
#define INIT_TEMP_PROG_NUM 40u
#define INIT_TEMP_PID_NUM 400u
#define INIT_TEMP_TABLE_NUM 20u
#define INIT_TEMP_DESCRIPTOR_NUM 20u
// Equal to the number of scanners, MAX_TS_SCANNER_NUM; keep the two in step if either changes.
#define TSP_TEMP_TS_INFO_NUM 4u

// PID record kinds.
#define PID_TYPE_UNKNOWN 0u
#define PID_TYPE_PMTPID 1u
#define PID_TYPE_PCRPID 2u
#define PID_TYPE_ESPID 3u
#define PID_TYPE_EMMPID 4u
#define PID_TYPE_PS_ECMPID 5u
#define PID_TYPE_ES_ECMPID 6u
#define PID_TYPE_OTHERPID 7u

// Table record kinds.
#define TABLE_TYPE_NIT 2u

// PID classes shown on the web and used by the stream monitor.
enum PIDClass_e : U8 {
  // A numbering of its own, not interchangeable with PID_TYPE_*: EMM is 3 here but 4 there, and ES
  // ECM is 5 here but 6 there. The U8 base keeps a value to one byte.
  VIDEO_PID = 0,
  AUDIO_PID = 1,
  PCR_PID = 2,
  EMM_PID = 3,
  PSECM_PID = 4,
  ESECM_PID = 5,
  OTHER_PID = 6,
  PAT_TABLE_PID = 7,
  PMT_TABLE_PID = 8,
  SDT_TABLE_PID = 9,
  CAT_TABLE_PID = 10,
  PRIVATE_DATA_PID = 11,
};

// State of one input stream. Its index fields lead to records in the other input arrays, with
// INDEX_INVALID_VALUE where there is none.
typedef struct {
  U32 u32StructVersion;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16Index;
  U16 u16NetworkID;
  U16 u16TransportStreamID;
  U16 u16OriginalNetworkID;
  U16 u16ProgramNum;
  U16 u16ProgramIndex;
  U16 u16OtherPIDNum;
  U16 u16OtherPIDIndex;
  U16 u16EMMPIDNumber;
  U16 u16EMMPIDIndex;
  U16 u16NITIndex;
  U16 u16BATIndex;
  U16 u16TDTIndex;
  U16 u16TOTIndex;
  U16 u16OtherNITIndex;
  U16 u16OtherSDTIndex;
  U8 aru8DestSlot[MAX_DEST];
  // One row of 8 words for each of the MAX_DEST slots in aru8DestSlot, 128 bytes in all. The
  // bypass words below have the same shape, so a slot and channel are found at the same place in
  // both.
  U32 aru32DestChannel[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  U32 aru32BypassFlag[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  U16 u16BackupTSIndex;
  U16 u16BackupGroup;
  U8 u8BackupFlag;
  // Fills bytes 305 to 307 explicitly, so that aru32Res starts on a 4-byte boundary without hidden
  // padding whose content would be undefined in the raw file.
  U8 aru8Res[3];
  // Reserve for later fields. Taking a new field from here keeps the record size and the earlier
  // offsets, so saved files stay readable.
  U32 aru32Res[100];
} Input_TSStream;

// One programme of an input stream. u16TSIndex names the stream it belongs to, and u16NextIndex
// allows programmes to be chained without a pointer.
typedef struct {
  U32 u32StructVersion;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16Index;
  U16 u16NextIndex;
  U16 u16TSIndex;
  U16 u16PSECMPIDNumber;
  U16 u16PSECMPIDIndex;
  U16 u16ServiceID;
  U16 u16PMTPID;
  U16 u16PCRPID;
  U16 u16PCRIndex;
  U16 u16ESNumber;
  U16 u16PIDIndex;
  U8 u8FunctionFlag;
  U8 u8CAMIndex;
  // The length is kept apart in u8ServiceNameLen, so a name that fills all 32 bytes has no
  // terminator and must not be handled as a C string.
  U8 aru8ServiceName[MAX_SDT_NAME_LENGTH];
  U8 aru8ServiceProvider[MAX_SDT_NAME_LENGTH];
  U8 u8ServiceNameLen;
  U8 u8ServiceProviderLen;
  U8 u8ServiceType;
  U8 u8RunningStatus;
  U8 u8FreeCAMode;
  U8 u8EITScheduleFlag;
  U8 u8EITPresentFollowingFlag;
  U8 u8VersionNumber;
  U8 aru8ProgramInfo[MAX_DESCRIPTOR_LENGTH];
  U8 aru8SDTInfo[MAX_DESCRIPTOR_LENGTH];
  // Counts bytes in the inline array above, which ends at MAX_DESCRIPTOR_LENGTH. Check the value
  // against 188 before using it as a copy length, since the field itself can hold far more.
  U16 u16ProgramInfoLength;
  U16 u16SDTInfoLength;
  U16 u16ProgramInfoDescriptorIndex;
  U16 u16SDTInfoDescriptorIndex;
  U16 u16MajorChannelNum;
  U16 u16MinorChannelNum;
  U32 u32CarrierFrequency;
  U16 u16ChannelTSID;
  U16 u16SourceId;
  U8 u8ModulationMode;
  U8 u8VCTType;
  U16 u16Res1;
  U16 u16BackupProgramIndex;
  U16 u16BackupGroup;
  U8 u8BackupFlag;
  U8 aru8Res[3];
  U8 aru8DestSlot[MAX_DEST];
  U32 aru32DestChannel[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  U16 u16NewPMTPID;
  U16 u16NewPCRPID;
  U16 u16NewServiceID;
  U16 u16Res2;
  U32 aru32Res[98];
} Input_TSProgram;

// One PID of an input stream. The meaning of the record depends on u8PIDType, one of the
// PID_TYPE_* values.
typedef struct {
  U32 u32StructVersion;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16Index;
  U16 u16NextIndex;
  U16 u16TSIndex;
  U16 u16ProgramIndex;
  U16 u16PIDIndex;
  U16 u16ESECMPIDNumber;
  U16 u16ESECMPIDIndex;
  U16 u16Res;
  U8 u8PIDType;
  U8 u8StreamType;
  U8 u8FunctionFlag;
  U8 u8CAMIndex;
  U16 u16PID;
  U16 u16CASID;
  U8 aru8DestSlot[MAX_DEST];
  U32 aru32DestChannel[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  U8 aru8ESInfo[MAX_DESCRIPTOR_LENGTH];
  U16 u16ESInfoLength;
  U16 u16ESInfoDescriptorIndex;
  U16 u16BackupPIDIndex;
  U16 u16BackupGroup;
  U8 u8BackupFlag;
  // A single byte despite the array prefix. It brings u16NewPID to the even offset 362.
  U8 aru8Res;
  U16 u16NewPID;
  U32 aru32Res2[32];
} Input_TSPID;

typedef struct {
  U32 u32StructVersion;
  // Table, descriptor and output records carry this length after the version, while the input
  // stream, programme and PID records do not. The valid flag therefore sits at 8 here and at 4 in
  // those, so the record kinds cannot be read through a common header.
  U32 u32Length;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16Index;
  U16 u16NextIndex;
  U16 u16TSIndex;
  U8 u8TableType;
  // Keeps u16PID on the even offset 20, as u8TableType alone would leave it at 19.
  U8 u8Res0;
  U16 u16PID;
  U16 u16TableID;
  U16 u16SectionNumber;
  U16 u16LastSectionNumber;
  U16 u16TableInfoLen;
  // Holds one complete section at most. A table spread over several sections needs a record for
  // each, told apart by u16SectionNumber.
  U8 aru8TableInfo[ONE_SECTION_LENGTH];
  // The section bytes end at 30 + 1024 = 1054; these two bytes bring the reserve to 1056, a
  // multiple of 4.
  U16 u16Res1;
  U32 aru32Res[32];
} TSTable;

typedef struct {
  U32 u32StructVersion;
  U32 u32Length;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16ProgramIndex;
  // Has to stay 1024 bytes for the checked offsets to hold; it starts at 14 and ends at 1038,
  // where u16Res1 fills up to 1040.
  U8 aru8DescriptorInfo[1024];
  U16 u16Res1;
  U32 aru32Res[32];
} TSDescriptor;

// State of one output stream. The field order differs from Input_TSStream, so values have to be
// copied field by field and never as a block.
typedef struct {
  U32 u32StructVersion;
  U32 u32Length;
  U16 u16NetworkID;
  U16 u16TransportStreamID;
  U16 u16OriginalNetworkID;
  U8 u8ValidFlag;
  U8 u8SlotID;
  U16 u16ChannelID;
  U16 u16ProgramNum;
  U16 u16ProgramIndex;
  U16 u16OtherPIDNum;
  U16 u16OtherPIDIndex;
  U16 u16EMMPIDNumber;
  U16 u16EMMPIDIndex;
  U8 u8VersionNumber;
  U8 u8ChangeFlag;
  U8 u8BypassFlag;
  U8 u8SrcSlotID;
  U16 u16SrcChannelID;
  U16 u16NITIndex;
  U16 u16BATIndex;
  U16 u16TDTIndex;
  U16 u16TOTIndex;
  U16 u16OtherNITIndex;
  U16 u16OtherSDTIndex;
  U8 u8SDTVersionNumber;
  U8 u8SDTChangeFlag;
  U8 u8CATVersionNumber;
  U8 u8CATChangeFlag;
  U16 u16SrcStreamID;
  U8 u8SrcPort;
  U8 u8Res;
  U32 u32Res[98];
} Output_TSStream;

// One programme of an output stream. The u16Old* fields sit beside the current service id, PCR PID
// and PMT PID, so both sets of numbers are available in one record.
typedef struct {
  U32 u32StructVersion;
  U32 u32Length;
  U8 u8ValidFlag;
  U8 u8SourceSlotID;
  U16 u16SourceChannelID;
  U16 u16ChannelID;
  U8 u8SlotID;
  U8 u8PMTVersionNumber;
  U16 u16TSIndex;
  U16 u16ProgramIndex;
  U16 u16ProgramID;
  U16 u16NextProgramIndex;
  U16 u16PSECMPIDNumber;
  U16 u16PSECMPIDIndex;
  U16 u16OldServiceID;
  U16 u16OldPCRPID;
  U16 u16OldPMTPID;
  U16 u16ServiceID;
  U16 u16PCRPID;
  U16 u16PMTPID;
  U16 u16ESNumber;
  U16 u16PCRIndex;
  U16 u16PIDIndex;
  U8 u8ServiceNameLen;
  U8 u8ServiceProviderLen;
  U8 aru8ServiceName[MAX_SDT_NAME_LENGTH];
  U8 aru8ServiceProvider[MAX_SDT_NAME_LENGTH];
  U8 u8ServiceType;
  U8 u8RunningStatus;
  U8 u8FreeCAMode;
  U8 u8EITScheduleFlag;
  U8 u8EITPresentFollowingFlag;
  U8 u8PMTChangeFlag;
  U16 u16ProgramInfoLength;
  U8 aru8ProgramInfo[MAX_DESCRIPTOR_LENGTH];
  U16 u16SDTInfoLength;
  U8 u8CAMIndex;
  U8 u8CIFlag;
  U8 aru8SDTInfo[MAX_DESCRIPTOR_LENGTH];
  U16 u16ProgramInfoDescriptorIndex;
  U16 u16SDTInfoDescriptorIndex;
  U16 u16MajorChannelNum;
  U16 u16MinorChannelNum;
  U32 u32CarrierFrequency;
  U16 u16ChannelTSID;
  U16 u16SourceId;
  U8 u8ModulationMode;
  U8 u8VCTType;
  U8 u8SrcPort;
  U8 u8Res2;
  U16 u16WebChannel;
  U16 u16Res;
  U32 u32Res[99];
} Output_TSProgram;

typedef struct {
  U32 u32StructVersion;
  U32 u32Length;
  U8 u8ValidFlag;
  U8 u8SourceSlotID;
  U16 u16SourceChannelID;
  U8 u8SlotID;
  U8 u8Res;
  U16 u16ChannelID;
  // The TS, programme, PID and next-PID indexes are U32 here but U16 in the other records.
  // INDEX_INVALID_VALUE stored in them reads 0x0000FFFF and not all ones, so compare with the
  // constant.
  U32 u32TSIndex;
  U32 u32ProgramIndex;
  U32 u32PIDIndex;
  U16 u16ProgramID;
  U16 u16PIDID;
  U32 u32NextPIDIndex;
  U16 u16ESECMPIDNumber;
  U16 u16ESECMPIDIndex;
  U8 u8PIDType;
  U8 u8StreamType;
  U16 u16OldPID;
  U16 u16PID;
  U16 u16CASID;
  U16 u16ESInfoLength;
  U16 u16SrcStreamID;
  U8 aru8ESInfo[MAX_DESCRIPTOR_LENGTH];
  U16 u16ESInfoDescriptorIndex;
  U16 u16SrcCIPID;
  U16 u16SrcCIStreamID;
  U16 u16Res2;
  U32 u32Res[31];
} Output_TSPID;

// Header of ts.config.
typedef struct {
  // Stands first in the header as in the records, so a reader can check the version before relying
  // on anything behind it.
  U32 u32StructVersion;
  U32 u32TSNumber;
  U32 u32OutputTSNumber;
  U32 u32ProgramNumber;
  U32 u32OutputProgramNumber;
  U32 u32PIDNumber;
  U32 u32OutputPIDNumber;
  U32 u32TableNumber;
  U32 u32OutputTableNumber;
  U32 u32DescriptorNumber;
  U32 u32OutputDescriptorNumber;
  // Eleven counters and 53 reserved words make 64 words, which fixes the header at 256 bytes.
  U32 aru32Res[53];
} TSIndex;

// The database handle (memory only): ten arrays and their capacities.
typedef struct {
  // The pointers make the size of this type differ between 32-bit and 64-bit builds, so it must
  // not be saved or sent, and no layout assertion covers it.
  Input_TSStream* pInputTS;
  Input_TSProgram* pInputProgram;
  Input_TSPID* pInputPID;
  TSTable* pInputTable;
  TSDescriptor* pInputDescriptor;
  // Bounds the indexes of the matching array. It counts allocated and not occupied records, so a
  // walk up to it also has to look at each record's valid flag.
  U32 u32InputTSNumber;
  U32 u32InputProgramNumber;
  U32 u32InputPIDNumber;
  U32 u32InputTableNumber;
  U32 u32InputDescriptorNumber;
  Output_TSStream* pOutputTS;
  Output_TSProgram* pOutputProgram;
  Output_TSPID* pOutputPID;
  TSTable* pOutputTable;
  TSDescriptor* pOutputDescriptor;
  U32 u32OutputTSNumber;
  U32 u32OutputProgramNumber;
  U32 u32OutputPIDNumber;
  U32 u32OutputTableNumber;
  U32 u32OutputDescriptorNumber;
} TSInfo;

// Requested capacities; 0 asks for the default.
typedef struct {
  // The names without "Output" are the input side. A zero does not ask for an empty array but for
  // the default capacity.
  U32 u32TSNumber;
  U32 u32ProgramNumber;
  U32 u32PIDNumber;
  U32 u32TableNumber;
  U32 u32DescriptorNumber;
  U32 u32OutputTSNumber;
  U32 u32OutputProgramNumber;
  U32 u32OutputPIDNumber;
  U32 u32OutputTableNumber;
  U32 u32OutputDescriptorNumber;
} TSInfoInitNum;

// Record indexes filled by every list getter; a usable list holds at most 299.
typedef struct {
  U16 aru16IndexList[MAX_INDEX_LIST_NUMBER];
  // Number of entries filled in. The array has 300 places, yet a list is usable only up to 299
  // entries, so a count of 300 has to be treated as too many.
  U16 u16IndexListNum;
} IndexInfoList;

// One destination slot of an input TS or programme, and the set of up to four.
typedef struct {
  // The same 8-word shape as one row of the destination bitmaps in the input records, so a row can
  // be copied across word for word.
  U32 aru32Channel[MAX_DEST_CHANNEL_WORDS];
  U32 aru32BypassFlag[MAX_DEST_CHANNEL_WORDS];
  U8 aru8BoardName[MAX_BOARD_NAME_LEN];
  U8 u8Slot;
} DestInfo;
typedef struct {
  DestInfo arstDestSlotInfo[MAX_DEST];
  U8 u8DestSlotNum;
} Dest;

// One entry of the PID map of an output TS.
typedef struct {
  // A map entry takes 6 bytes, so a full map of 8192 entries needs 49152 bytes.
  U8 u8UseFlag;
  U8 u8SrcSlot;
  U16 u16SrcChannel;
  U16 u16OldPID;
} PIDUseInfo;
// One entry for each value of a 13-bit PID, 0 to 8191, so a PID can index the map directly.
#define TSP_PID_MAP_SIZE 8192u
// 2048 words of 32 bits give 65536 bits, one for each possible 16-bit service id.
#define TSP_SERVICE_ID_MAP_WORDS 2048u

// ---- layouts ----
#define TSP_AT(T, f, o) static_assert(offsetof(T, f) == (o), #T "." #f)
// 308 bytes of fields plus 100 reserved words make 708. A failure here or below means that the
// stored format has changed; restore the layout instead of adjusting the number, unless old files
// and the output cards are dealt with too.
static_assert(sizeof(Input_TSStream) == 708);
TSP_AT(Input_TSStream, u8ValidFlag, 4);
TSP_AT(Input_TSStream, u8SlotID, 5);
TSP_AT(Input_TSStream, u16ChannelID, 6);
TSP_AT(Input_TSStream, u16Index, 8);
TSP_AT(Input_TSStream, u16NetworkID, 10);
TSP_AT(Input_TSStream, u16TransportStreamID, 12);
TSP_AT(Input_TSStream, u16OriginalNetworkID, 14);
TSP_AT(Input_TSStream, u16ProgramNum, 16);
TSP_AT(Input_TSStream, u16ProgramIndex, 18);
TSP_AT(Input_TSStream, u16OtherPIDNum, 20);
TSP_AT(Input_TSStream, u16OtherPIDIndex, 22);
TSP_AT(Input_TSStream, u16EMMPIDNumber, 24);
TSP_AT(Input_TSStream, u16EMMPIDIndex, 26);
TSP_AT(Input_TSStream, u16NITIndex, 28);
TSP_AT(Input_TSStream, u16BATIndex, 30);
TSP_AT(Input_TSStream, u16TDTIndex, 32);
TSP_AT(Input_TSStream, u16TOTIndex, 34);
TSP_AT(Input_TSStream, u16OtherNITIndex, 36);
TSP_AT(Input_TSStream, u16OtherSDTIndex, 38);
TSP_AT(Input_TSStream, aru8DestSlot, 40);
TSP_AT(Input_TSStream, aru32DestChannel, 44);
TSP_AT(Input_TSStream, aru32BypassFlag, 172);
// 172 + 4 * 8 * 4 = 300: the offset depends on MAX_DEST and MAX_DEST_CHANNEL_WORDS, so changing
// either breaks the build here.
TSP_AT(Input_TSStream, u16BackupTSIndex, 300);
TSP_AT(Input_TSStream, u16BackupGroup, 302);
TSP_AT(Input_TSStream, u8BackupFlag, 304);
TSP_AT(Input_TSStream, aru8Res, 305);
TSP_AT(Input_TSStream, aru32Res, 308);

static_assert(sizeof(Input_TSProgram) == 1044);
TSP_AT(Input_TSProgram, u8ValidFlag, 4);
TSP_AT(Input_TSProgram, u8SlotID, 5);
TSP_AT(Input_TSProgram, u16ChannelID, 6);
TSP_AT(Input_TSProgram, u16Index, 8);
TSP_AT(Input_TSProgram, u16NextIndex, 10);
TSP_AT(Input_TSProgram, u16TSIndex, 12);
TSP_AT(Input_TSProgram, u16PSECMPIDNumber, 14);
TSP_AT(Input_TSProgram, u16PSECMPIDIndex, 16);
TSP_AT(Input_TSProgram, u16ServiceID, 18);
TSP_AT(Input_TSProgram, u16PMTPID, 20);
TSP_AT(Input_TSProgram, u16PCRPID, 22);
TSP_AT(Input_TSProgram, u16PCRIndex, 24);
TSP_AT(Input_TSProgram, u16ESNumber, 26);
TSP_AT(Input_TSProgram, u16PIDIndex, 28);
TSP_AT(Input_TSProgram, u8FunctionFlag, 30);
TSP_AT(Input_TSProgram, u8CAMIndex, 31);
TSP_AT(Input_TSProgram, aru8ServiceName, 32);
TSP_AT(Input_TSProgram, aru8ServiceProvider, 64);
TSP_AT(Input_TSProgram, u8ServiceNameLen, 96);
TSP_AT(Input_TSProgram, u8ServiceProviderLen, 97);
TSP_AT(Input_TSProgram, u8ServiceType, 98);
TSP_AT(Input_TSProgram, u8RunningStatus, 99);
TSP_AT(Input_TSProgram, u8FreeCAMode, 100);
TSP_AT(Input_TSProgram, u8EITScheduleFlag, 101);
TSP_AT(Input_TSProgram, u8EITPresentFollowingFlag, 102);
TSP_AT(Input_TSProgram, u8VersionNumber, 103);
TSP_AT(Input_TSProgram, aru8ProgramInfo, 104);
TSP_AT(Input_TSProgram, aru8SDTInfo, 292);
TSP_AT(Input_TSProgram, u16ProgramInfoLength, 480);
TSP_AT(Input_TSProgram, u16SDTInfoLength, 482);
TSP_AT(Input_TSProgram, u16ProgramInfoDescriptorIndex, 484);
TSP_AT(Input_TSProgram, u16SDTInfoDescriptorIndex, 486);
TSP_AT(Input_TSProgram, u16MajorChannelNum, 488);
TSP_AT(Input_TSProgram, u16MinorChannelNum, 490);
// A U32 needs an offset divisible by 4. The six U16 fields from 480 on take 12 bytes and bring it
// to 492 without padding.
TSP_AT(Input_TSProgram, u32CarrierFrequency, 492);
TSP_AT(Input_TSProgram, u16ChannelTSID, 496);
TSP_AT(Input_TSProgram, u16SourceId, 498);
TSP_AT(Input_TSProgram, u8ModulationMode, 500);
TSP_AT(Input_TSProgram, u8VCTType, 501);
TSP_AT(Input_TSProgram, u16Res1, 502);
TSP_AT(Input_TSProgram, u16BackupProgramIndex, 504);
TSP_AT(Input_TSProgram, u16BackupGroup, 506);
TSP_AT(Input_TSProgram, u8BackupFlag, 508);
TSP_AT(Input_TSProgram, aru8Res, 509);
TSP_AT(Input_TSProgram, aru8DestSlot, 512);
TSP_AT(Input_TSProgram, aru32DestChannel, 516);
TSP_AT(Input_TSProgram, u16NewPMTPID, 644);
TSP_AT(Input_TSProgram, u16NewPCRPID, 646);
TSP_AT(Input_TSProgram, u16NewServiceID, 648);
TSP_AT(Input_TSProgram, u16Res2, 650);
// 652 + 98 * 4 = 1044, the asserted size, so nothing is padded at the end.
TSP_AT(Input_TSProgram, aru32Res, 652);

static_assert(sizeof(Input_TSPID) == 492);
TSP_AT(Input_TSPID, u8ValidFlag, 4);
TSP_AT(Input_TSPID, u8SlotID, 5);
TSP_AT(Input_TSPID, u16ChannelID, 6);
TSP_AT(Input_TSPID, u16Index, 8);
TSP_AT(Input_TSPID, u16NextIndex, 10);
TSP_AT(Input_TSPID, u16TSIndex, 12);
TSP_AT(Input_TSPID, u16ProgramIndex, 14);
TSP_AT(Input_TSPID, u16PIDIndex, 16);
TSP_AT(Input_TSPID, u16ESECMPIDNumber, 18);
TSP_AT(Input_TSPID, u16ESECMPIDIndex, 20);
TSP_AT(Input_TSPID, u16Res, 22);
TSP_AT(Input_TSPID, u8PIDType, 24);
TSP_AT(Input_TSPID, u8StreamType, 25);
TSP_AT(Input_TSPID, u8FunctionFlag, 26);
TSP_AT(Input_TSPID, u8CAMIndex, 27);
TSP_AT(Input_TSPID, u16PID, 28);
TSP_AT(Input_TSPID, u16CASID, 30);
TSP_AT(Input_TSPID, aru8DestSlot, 32);
TSP_AT(Input_TSPID, aru32DestChannel, 36);
TSP_AT(Input_TSPID, aru8ESInfo, 164);
TSP_AT(Input_TSPID, u16ESInfoLength, 352);
TSP_AT(Input_TSPID, u16ESInfoDescriptorIndex, 354);
TSP_AT(Input_TSPID, u16BackupPIDIndex, 356);
TSP_AT(Input_TSPID, u16BackupGroup, 358);
TSP_AT(Input_TSPID, u8BackupFlag, 360);
TSP_AT(Input_TSPID, aru8Res, 361);
TSP_AT(Input_TSPID, u16NewPID, 362);
TSP_AT(Input_TSPID, aru32Res2, 364);

static_assert(sizeof(TSTable) == 1184);
TSP_AT(TSTable, u32Length, 4);
TSP_AT(TSTable, u8ValidFlag, 8);
TSP_AT(TSTable, u8SlotID, 9);
TSP_AT(TSTable, u16ChannelID, 10);
TSP_AT(TSTable, u16Index, 12);
TSP_AT(TSTable, u16NextIndex, 14);
TSP_AT(TSTable, u16TSIndex, 16);
TSP_AT(TSTable, u8TableType, 18);
TSP_AT(TSTable, u16PID, 20);
TSP_AT(TSTable, u16TableID, 22);
TSP_AT(TSTable, u16SectionNumber, 24);
TSP_AT(TSTable, u16LastSectionNumber, 26);
TSP_AT(TSTable, u16TableInfoLen, 28);
TSP_AT(TSTable, aru8TableInfo, 30);
TSP_AT(TSTable, aru32Res, 1056);

static_assert(sizeof(TSDescriptor) == 1168);
TSP_AT(TSDescriptor, u32Length, 4);
TSP_AT(TSDescriptor, u8ValidFlag, 8);
TSP_AT(TSDescriptor, u8SlotID, 9);
TSP_AT(TSDescriptor, u16ChannelID, 10);
TSP_AT(TSDescriptor, u16ProgramIndex, 12);
TSP_AT(TSDescriptor, aru8DescriptorInfo, 14);
TSP_AT(TSDescriptor, aru32Res, 1040);

static_assert(sizeof(Output_TSStream) == 448);
TSP_AT(Output_TSStream, u32Length, 4);
TSP_AT(Output_TSStream, u16NetworkID, 8);
TSP_AT(Output_TSStream, u16TransportStreamID, 10);
TSP_AT(Output_TSStream, u16OriginalNetworkID, 12);
// The valid flag comes after three ids and so lies at 14, unlike the 8 used by the other output
// records.
TSP_AT(Output_TSStream, u8ValidFlag, 14);
TSP_AT(Output_TSStream, u8SlotID, 15);
TSP_AT(Output_TSStream, u16ChannelID, 16);
TSP_AT(Output_TSStream, u16ProgramNum, 18);
TSP_AT(Output_TSStream, u16ProgramIndex, 20);
TSP_AT(Output_TSStream, u16OtherPIDNum, 22);
TSP_AT(Output_TSStream, u16OtherPIDIndex, 24);
TSP_AT(Output_TSStream, u16EMMPIDNumber, 26);
TSP_AT(Output_TSStream, u16EMMPIDIndex, 28);
TSP_AT(Output_TSStream, u8VersionNumber, 30);
TSP_AT(Output_TSStream, u8ChangeFlag, 31);
TSP_AT(Output_TSStream, u8BypassFlag, 32);
TSP_AT(Output_TSStream, u8SrcSlotID, 33);
TSP_AT(Output_TSStream, u16SrcChannelID, 34);
TSP_AT(Output_TSStream, u16NITIndex, 36);
TSP_AT(Output_TSStream, u16BATIndex, 38);
TSP_AT(Output_TSStream, u16TDTIndex, 40);
TSP_AT(Output_TSStream, u16TOTIndex, 42);
TSP_AT(Output_TSStream, u16OtherNITIndex, 44);
TSP_AT(Output_TSStream, u16OtherSDTIndex, 46);
TSP_AT(Output_TSStream, u8SDTVersionNumber, 48);
TSP_AT(Output_TSStream, u8SDTChangeFlag, 49);
TSP_AT(Output_TSStream, u8CATVersionNumber, 50);
TSP_AT(Output_TSStream, u8CATChangeFlag, 51);
TSP_AT(Output_TSStream, u16SrcStreamID, 52);
TSP_AT(Output_TSStream, u8SrcPort, 54);
TSP_AT(Output_TSStream, u8Res, 55);
TSP_AT(Output_TSStream, u32Res, 56);

static_assert(sizeof(Output_TSProgram) == 920);
TSP_AT(Output_TSProgram, u32Length, 4);
TSP_AT(Output_TSProgram, u8ValidFlag, 8);
TSP_AT(Output_TSProgram, u8SourceSlotID, 9);
TSP_AT(Output_TSProgram, u16SourceChannelID, 10);
TSP_AT(Output_TSProgram, u16ChannelID, 12);
TSP_AT(Output_TSProgram, u8SlotID, 14);
TSP_AT(Output_TSProgram, u8PMTVersionNumber, 15);
TSP_AT(Output_TSProgram, u16TSIndex, 16);
TSP_AT(Output_TSProgram, u16ProgramIndex, 18);
TSP_AT(Output_TSProgram, u16ProgramID, 20);
TSP_AT(Output_TSProgram, u16NextProgramIndex, 22);
TSP_AT(Output_TSProgram, u16PSECMPIDNumber, 24);
TSP_AT(Output_TSProgram, u16PSECMPIDIndex, 26);
TSP_AT(Output_TSProgram, u16OldServiceID, 28);
TSP_AT(Output_TSProgram, u16OldPCRPID, 30);
TSP_AT(Output_TSProgram, u16OldPMTPID, 32);
TSP_AT(Output_TSProgram, u16ServiceID, 34);
TSP_AT(Output_TSProgram, u16PCRPID, 36);
TSP_AT(Output_TSProgram, u16PMTPID, 38);
TSP_AT(Output_TSProgram, u16ESNumber, 40);
TSP_AT(Output_TSProgram, u16PCRIndex, 42);
TSP_AT(Output_TSProgram, u16PIDIndex, 44);
TSP_AT(Output_TSProgram, u8ServiceNameLen, 46);
TSP_AT(Output_TSProgram, u8ServiceProviderLen, 47);
TSP_AT(Output_TSProgram, aru8ServiceName, 48);
TSP_AT(Output_TSProgram, aru8ServiceProvider, 80);
TSP_AT(Output_TSProgram, u8ServiceType, 112);
TSP_AT(Output_TSProgram, u8RunningStatus, 113);
TSP_AT(Output_TSProgram, u8FreeCAMode, 114);
TSP_AT(Output_TSProgram, u8EITScheduleFlag, 115);
TSP_AT(Output_TSProgram, u8EITPresentFollowingFlag, 116);
TSP_AT(Output_TSProgram, u8PMTChangeFlag, 117);
TSP_AT(Output_TSProgram, u16ProgramInfoLength, 118);
TSP_AT(Output_TSProgram, aru8ProgramInfo, 120);
TSP_AT(Output_TSProgram, u16SDTInfoLength, 308);
TSP_AT(Output_TSProgram, u8CAMIndex, 310);
TSP_AT(Output_TSProgram, u8CIFlag, 311);
TSP_AT(Output_TSProgram, aru8SDTInfo, 312);
TSP_AT(Output_TSProgram, u16ProgramInfoDescriptorIndex, 500);
TSP_AT(Output_TSProgram, u16SDTInfoDescriptorIndex, 502);
TSP_AT(Output_TSProgram, u16MajorChannelNum, 504);
TSP_AT(Output_TSProgram, u16MinorChannelNum, 506);
TSP_AT(Output_TSProgram, u32CarrierFrequency, 508);
TSP_AT(Output_TSProgram, u16ChannelTSID, 512);
TSP_AT(Output_TSProgram, u16SourceId, 514);
TSP_AT(Output_TSProgram, u8ModulationMode, 516);
TSP_AT(Output_TSProgram, u8VCTType, 517);
TSP_AT(Output_TSProgram, u8SrcPort, 518);
TSP_AT(Output_TSProgram, u8Res2, 519);
TSP_AT(Output_TSProgram, u16WebChannel, 520);
TSP_AT(Output_TSProgram, u16Res, 522);
TSP_AT(Output_TSProgram, u32Res, 524);

static_assert(sizeof(Output_TSPID) == 372);
TSP_AT(Output_TSPID, u32Length, 4);
TSP_AT(Output_TSPID, u8ValidFlag, 8);
TSP_AT(Output_TSPID, u8SourceSlotID, 9);
TSP_AT(Output_TSPID, u16SourceChannelID, 10);
TSP_AT(Output_TSPID, u8SlotID, 12);
TSP_AT(Output_TSPID, u8Res, 13);
TSP_AT(Output_TSPID, u16ChannelID, 14);
// The first 16 bytes are packed so that the U32 indexes start aligned; u8Res at 13 is what keeps
// u16ChannelID on an even offset.
TSP_AT(Output_TSPID, u32TSIndex, 16);
TSP_AT(Output_TSPID, u32ProgramIndex, 20);
TSP_AT(Output_TSPID, u32PIDIndex, 24);
TSP_AT(Output_TSPID, u16ProgramID, 28);
TSP_AT(Output_TSPID, u16PIDID, 30);
TSP_AT(Output_TSPID, u32NextPIDIndex, 32);
TSP_AT(Output_TSPID, u16ESECMPIDNumber, 36);
TSP_AT(Output_TSPID, u16ESECMPIDIndex, 38);
TSP_AT(Output_TSPID, u8PIDType, 40);
TSP_AT(Output_TSPID, u8StreamType, 41);
TSP_AT(Output_TSPID, u16OldPID, 42);
TSP_AT(Output_TSPID, u16PID, 44);
TSP_AT(Output_TSPID, u16CASID, 46);
TSP_AT(Output_TSPID, u16ESInfoLength, 48);
TSP_AT(Output_TSPID, u16SrcStreamID, 50);
TSP_AT(Output_TSPID, aru8ESInfo, 52);
TSP_AT(Output_TSPID, u16ESInfoDescriptorIndex, 240);
TSP_AT(Output_TSPID, u16SrcCIPID, 242);
TSP_AT(Output_TSPID, u16SrcCIStreamID, 244);
TSP_AT(Output_TSPID, u16Res2, 246);
// 248 + 31 * 4 = 372. The count is odd because the fields before it end at 248, and the sum only
// has to be a multiple of 4.
TSP_AT(Output_TSPID, u32Res, 248);

static_assert(sizeof(TSIndex) == 256);
TSP_AT(TSIndex, u32TSNumber, 4);
TSP_AT(TSIndex, u32OutputTSNumber, 8);
TSP_AT(TSIndex, u32ProgramNumber, 12);
TSP_AT(TSIndex, u32OutputProgramNumber, 16);
TSP_AT(TSIndex, u32PIDNumber, 20);
TSP_AT(TSIndex, u32OutputPIDNumber, 24);
TSP_AT(TSIndex, u32TableNumber, 28);
TSP_AT(TSIndex, u32OutputTableNumber, 32);
TSP_AT(TSIndex, u32DescriptorNumber, 36);
TSP_AT(TSIndex, u32OutputDescriptorNumber, 40);
TSP_AT(TSIndex, aru32Res, 44);
// With nothing wider than a U16 inside, the alignment is 2 and the size stays 6; a U32 field would
// round it up to a multiple of 4.
static_assert(sizeof(PIDUseInfo) == 6);
#undef TSP_AT
