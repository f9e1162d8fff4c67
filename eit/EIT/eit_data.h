// Data shared by the EIT engine: the output programme records, the per-slot output lists,
// input section stores and built packet arrays, the change counters and wake-up
// descriptors, the thread contexts, the locks and the build-busy flag.
//
// Lock order: eit_construct_mutex[output slot] before eit_setting_mutex before
// eit_input_mutex[input slot]; a thread holds at most one lock of each kind, and the log
// locks are taken only innermost.
#pragma once
#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <mutex>
#include <type_traits>

#include "Common/zt_types.h"

// ---- constants ----
constexpr U32 PACKET_LENGTH_ZENTOR = 196;        // bytes of one stream unit
constexpr U16 EIT_PID = 0x0012;                  // PID of every EIT packet received and sent
constexpr U8 EIT_TID_ACTUAL = 0x4E;              // present/following, actual TS
constexpr U8 EIT_TID_OTHER = 0x4F;               // present/following, other TS (filler units)
constexpr U8 EIT_TID_ACTUAL_SCHEDULE = 0x50;     // first schedule table kept (0x50 to 0x5F)
constexpr U8 EIT_TID_ACTUAL_SCHEDULE_LAST = 0x5F;
constexpr U8 EIT_TID_OTHER_SCHEDULE = 0x60;      // schedule, other TS (filler units)
constexpr U32 MAX_OUTPUT_CHANNEL_NUM = 256;      // output channels per output slot
constexpr U32 EIT_PROGRAM_NUM_PER_CHANNEL = 300; // output records per channel in lists and reports
constexpr U32 EIT_SECTION_NUM_PER_OUTPUT = 300;  // stored sections one output record's build takes
constexpr U32 EIT_SECTION_BUFFER_LEN = 4096;     // a section under reassembly or rewrite
constexpr U32 EIT_INPUT_STORE_INIT_NUM = 1000;   // entries of a new input store
constexpr U32 EIT_INPUT_STORE_STEP_NUM = 100;    // growth step of an input store
// Store positions are U16 and 0xFFFF means none: a store never grows beyond this.
constexpr U32 EIT_INPUT_STORE_MAX_NUM = 0xFFFF;
constexpr U32 EIT_SLOT_NUM = 17;                 // slots 0-15 and the backboard
constexpr U8 EIT_SLOT_BACKBOARD = 16;
constexpr U8 EIT_UNIT_SLOT_BACKBOARD = 63;       // slot 16 as a unit header writes it
constexpr U16 EIT_INDEX_NONE = 0xFFFF;

// ---- result codes of the EIT engine ----
enum : U32 {
  EIT_ERR_SECTION_EXIST = 0xC01,   // the store already holds a section of this identity
  EIT_ERR_OUTPUT_ALLOC = 0xC02,    // output list allocation
  EIT_ERR_PARAMS = 0xC03,          // missing argument
  EIT_ERR_NO_DATA = 0xC04,         // stored section missing or inconsistent
  EIT_ERR_INPUT = 0xC0000,         // bad slot or buffer
  EIT_ERR_LENGTH = 0xC0006,        // list length not a count and whole records
};

// ---- output programme record: 180 bytes, little-endian, sent raw in ZOVudi 0x116 ----
typedef struct {
  U8 u8Enable;        // 1 = EIT enabled for this programme
  U8 u8ValidFlag;     // set by the build: 1 when a present/following section is stored
  U8 u8SourceSlotID;  // slot of the input card carrying the source service (0-16)
  U8 u8EitSlotID;
  U8 u8SlotID;        // the output card's slot
  U8 u8SrcPort;
  U16 u16SourceChannelID;
  U16 u16EitChannelID;
  U16 u16ChannelID;   // output channel of the output card
  U16 u16SrcStreamId; // stream number of the source service's EIT in the input unit headers
  U16 u16TSIndex;
  U16 u16Index;
  U16 u16ProgramID;
  U16 u16NextIndex;
  U16 u16OldServiceID;       // service_id of the source service in the input EIT
  U16 u16ServiceID;          // service_id written into the output sections
  U16 u16TransportStreamID;  // transport_stream_id written into the output sections
  U16 u16OriginalNetworkId;  // original_network_id written into the output sections
  U8 u8ServiceNameLen;
  U8 u8ServiceProviderLen;
  U8 aru8ServiceName[32];
  U8 aru8ServiceProvider[32];
  U8 u8EitVersionNumber;     // version_number of the output sections (low five bits)
  U8 aru8Reserved[83];       // carried as received
} Output_EIT;

// The record is the wire image: both the host and the card are little-endian.
static_assert(std::endian::native == std::endian::little, "Output_EIT is a little-endian wire image");
static_assert(std::is_standard_layout_v<Output_EIT> && std::is_trivially_copyable_v<Output_EIT>);
static_assert(sizeof(Output_EIT) == 180);
static_assert(offsetof(Output_EIT, u8Enable) == 0);
static_assert(offsetof(Output_EIT, u8ValidFlag) == 1);
static_assert(offsetof(Output_EIT, u8SourceSlotID) == 2);
static_assert(offsetof(Output_EIT, u8EitSlotID) == 3);
static_assert(offsetof(Output_EIT, u8SlotID) == 4);
static_assert(offsetof(Output_EIT, u8SrcPort) == 5);
static_assert(offsetof(Output_EIT, u16SourceChannelID) == 6);
static_assert(offsetof(Output_EIT, u16EitChannelID) == 8);
static_assert(offsetof(Output_EIT, u16ChannelID) == 10);
static_assert(offsetof(Output_EIT, u16SrcStreamId) == 12);
static_assert(offsetof(Output_EIT, u16TSIndex) == 14);
static_assert(offsetof(Output_EIT, u16Index) == 16);
static_assert(offsetof(Output_EIT, u16ProgramID) == 18);
static_assert(offsetof(Output_EIT, u16NextIndex) == 20);
static_assert(offsetof(Output_EIT, u16OldServiceID) == 22);
static_assert(offsetof(Output_EIT, u16ServiceID) == 24);
static_assert(offsetof(Output_EIT, u16TransportStreamID) == 26);
static_assert(offsetof(Output_EIT, u16OriginalNetworkId) == 28);
static_assert(offsetof(Output_EIT, u8ServiceNameLen) == 30);
static_assert(offsetof(Output_EIT, u8ServiceProviderLen) == 31);
static_assert(offsetof(Output_EIT, aru8ServiceName) == 32);
static_assert(offsetof(Output_EIT, aru8ServiceProvider) == 64);
static_assert(offsetof(Output_EIT, u8EitVersionNumber) == 96);
static_assert(offsetof(Output_EIT, aru8Reserved) == 97);

// The one enable test of the engine: only the value 1 enables a programme (0 and any other
// value count as disabled), for the need test, the change counts, the packet counting and
// the build alike.
inline bool EIT_OutputEitEnabled(const Output_EIT* rec) { return rec->u8Enable == 1; }

// The output list of one output slot; replaced whole, guarded by eit_setting_mutex.
typedef struct {
  U32 u32OutputEITNumber;  // records in pOutputEIT
  Output_EIT* pOutputEIT;  // owned by the list
} OutputEITInfo;

// The identity of a completed input section (two-byte section fields in native order).
typedef struct {
  U8 u8SrcSlot;        // slot from the unit header, 63 for the backboard
  U16 u16SrcStreamId;  // stream number from the unit header
  U8 u8TableId;
  U16 u16SectionLength;
  U16 u16ServiceId;
  U8 u8VersionBits;    // section byte 5 & 0x3E
  U8 u8SectionNumber;
  U8 u8LastSectionNumber;
  U16 u16TransportStreamId;
  U16 u16OriginalNetworkId;
  U8 u8SegmentLastSectionNumber;
  U8 u8LastTableId;
} EITSectionKey;

// One stored input section.
typedef struct {
  U8 u8Used;           // 1 when the entry holds a section; any other value is free
  U8 u8Updating;       // 1 while the copy is being replaced
  U16 u16EntryIndex;   // the entry's own position
  U16 u16Next;         // always EIT_INDEX_NONE
  U32 u32CRC;          // last four bytes of the section as one native word
  EITSectionKey stKey;
  U16 u16Length;       // section_length + 3
  U8* pu8Section;      // the whole section, owned by the entry
} Input_EIT;

struct EITStoreIndex;  // look-up structure of a store (input section store)

// The input section store of one input slot; exists while the slot's receive thread runs.
// Entries change only through the store operations, which keep pIndex in step.
typedef struct {
  U32 u32InputEITNumber;  // entries allocated
  Input_EIT* pInputEIT;   // the entries, owned by the store
  EITStoreIndex* pIndex;  // identity and sub-table look-up over the entries in use
} InputEITInfo;

// Reassembly context of one input stream inside a receive thread. Zeroed = free.
typedef struct {
  U8 u8InUse;
  U8 u8SlotID;               // slot from the last unit header
  U16 u16StreamId;
  U16 u16ContinuityCounter;  // continuity counter of the last accepted packet
  U16 u16SectionLength;      // section_length of the section under collection (valid from 3 bytes)
  U16 u16ReceivedLength;     // bytes collected
  U8 u8WaitFirst;            // 1 while no section is under collection
  U8 u8Complete;             // 1 after a section passed all checks
  U16 u16ResumePos;          // unit offset where the same unit goes on after a completed section; 0 none
  U8 aru8Section[EIT_SECTION_BUFFER_LEN];
} EITSection;

// One built packet: a 196-byte stream unit ready to send but for its continuity counter.
typedef struct {
  U8 aru8Unit[PACKET_LENGTH_ZENTOR];
} PIDPacket;
static_assert(sizeof(PIDPacket) == PACKET_LENGTH_ZENTOR);

// One channel's packets of one kind.
typedef struct {
  U8 u8Valid;        // 1 once a packet is stored
  U8 u8TableId;      // 0x4E in present/following entries, 0xFF in schedule entries
  U16 u16Channel;
  U16 u16Total;      // packets counted for the channel
  U16 u16Index;      // packets stored so far
  PIDPacket* pstPIDPacket;  // u16Total packets, owned by the entry
} EITChannelPacket;

// The built packets of one output slot.
typedef struct {
  U32 u32ChannelNum;                  // the output card's channel count at the last build
  EITChannelPacket* pCurrentPFEit;    // u32ChannelNum entries
  EITChannelPacket* pCurrentScheduleEit;
} EITPacketInfo;

typedef struct {
  U32 u32PFTotal;
  U32 u32ScheduleTotal;
} EITPacketTotal;

// Thread context of one slot's receive or send thread.
typedef struct {
  U8 u8Slot;
  std::atomic<U32> u32Running;     // 1 from the thread's creation until it has ended
  std::atomic<U32> u32StopRequest; // test hook: 1 asks the thread to end as if its slot went away
  std::atomic<U32> u32Bound;       // test hook: 1 while a receive thread's socket is bound
  pthread_t tThread;
  pthread_attr_t stAttr;
} EitControlContext_t;

// ---- shared tables ----
// Totals of each output slot's previous build, per channel; under eit_construct_mutex[slot].
extern EITPacketTotal gstEITPacketTotal[EIT_SLOT_NUM][MAX_OUTPUT_CHANNEL_NUM];
// [source slot][destination slot]: changed sections counted since the destination's last
// wake-up; under eit_setting_mutex.
extern U32 gu32EitEventFdCount[EIT_SLOT_NUM][EIT_SLOT_NUM];
// Wake-up descriptor of each output slot's build thread, -1 until it exists.
extern std::atomic<int> EitEventFd[EIT_SLOT_NUM];
// Input TS count reported by each slot (ZOVudi 0x119).
extern std::atomic<U32> u32InputTSNum[EIT_SLOT_NUM];

extern EitControlContext_t stInputControlContext[EIT_SLOT_NUM];
extern EitControlContext_t stOutputControlContext[EIT_SLOT_NUM];

// ---- locks ----
extern std::mutex eit_construct_mutex[EIT_SLOT_NUM];  // per output slot: EITPacketInfo and totals
extern std::mutex eit_setting_mutex;                  // output lists and change counters
extern std::mutex eit_input_mutex[EIT_SLOT_NUM];      // per input slot: InputEITInfo and entries

// ---- build-busy flag ----
// 1 while a build runs: receive threads do not receive, send threads skip their cycle.
// Set and cleared only through EIT_SetConstructBusyFlag so that waiters are woken.
void EIT_SetConstructBusyFlag(U32 busy);
U32 EIT_GetConstructBusyFlag();
// Waits until the flag is clear or timeout_ms have passed; true when it is clear.
bool EIT_WaitConstructIdle(U32 timeout_ms);

// ---- the receive and send threads of a slot ----
// Starts routine(ctx) as the slot's detached thread unless one runs (claimed by its running
// mark, cleared again on every failure), with the stop request and the bound mark cleared.
// start is the starting function's name and thread the thread's, as the log lines give them.
// 0, or -1 when the context is missing, a thread runs or it cannot be started.
int EIT_StartSlotThread(EitControlContext_t* ctx, void* (*routine)(void*), const char* start, const char* thread);

// ---- the card in a slot ----
// The function type of the card in slot as its resource record gives it (BHV_UNDEFINED, 255,
// when there is no record for the slot), with the record's EIT enable byte and IP address when
// asked for.
U8 EIT_SlotFunctionType(U32 slot, U8* eitEnable, U32* address);

// ---- accessors ----
void EIT_Construct_Lock_Init();
void EIT_Construct_Lock(U32 slot);    // slot above 16: logged, nothing locked
void EIT_Construct_UnLock(U32 slot);
void EIT_Lock_Init();
void EIT_Lock();                      // eit_setting_mutex
void EIT_UnLock();

// A slot above 16 is logged and gives nullptr. The pointers stay valid for the life of the
// program; reading through them follows the locks above.
InputEITInfo* EIT_GetInputEitInfo(U32 slot);
OutputEITInfo* EIT_GetOutputEitInfo(U32 slot);
EITPacketInfo* EIT_GetEITPacket(U32 slot);

// nullptr for a slot above 16, without a log.
EitControlContext_t* Eit_GetInputControlContext(U32 slot);
EitControlContext_t* Eit_GetOutputControlContext(U32 slot);

// Once, before any EIT thread: locks, contexts (slot numbers, not running) and the 17
// wake-up descriptors (-1).
void Eit_InitControlContext();
// Once, before any build: every slot's EITPacketInfo empty.
void EIT_InitEITPacket();

// Change counters; the caller holds eit_setting_mutex.
void EIT_GetEitEventFdCount(U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM]);
void EIT_SetEitEventFdCount(U32 source, U32 destination);  // +1; a slot above 16: nothing
void EIT_ClearEitEventFdCount(U32 destination);           // column to 0; above 16: nothing
