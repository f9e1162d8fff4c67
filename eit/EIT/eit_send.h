// Paced sending of an output slot's built EIT to its output card: UDP port 1234, seven
// stream units per datagram, present/following packets about once a second and schedule
// packets in passes spread over about six seconds, with one continuity counter per output
// channel and filler units padding each channel's last datagram.
#pragma once
#include "EIT/eit_data.h"
#include "EIT/eit_packet.h"

constexpr U16 EIT_SEND_PORT = 1234;
constexpr U32 EIT_SEND_POLL_US = 10000;          // one cycle every 10 ms
constexpr U32 EIT_PF_INTERVAL_TICKS = 10;        // a PF pass once more than 10 ticks have passed
constexpr U32 EIT_SCHEDULE_INTERVAL_TICKS = 50;  // a schedule pass once more than 50 have passed
// Missed PF passes sent back to back in one cycle at most: a held-up thread catches up
// about ten seconds, a jump of the tick counter does not flood the output card.
constexpr U32 EIT_PF_MAX_ROUNDS = 100;

typedef void (*EitSendDatagramFn)(void* arg, const U8* datagram, U32 length);

// The send thread's working data, apart from its socket.
typedef struct {
  U8 u8Slot;
  U32 (*pfnTick)(void);                              // the tick counter (GetTimeCnt)
  U8 aru8ContinuityCounter[MAX_OUTPUT_CHANNEL_NUM];  // 0-15 per output channel
  U32 u32LastPFTick;
  U32 u32LastScheduleTick;
  U8 aru8Datagram[EIT_DATAGRAM_LENGTH];
} EitSendWork;

// Counters zero, both pass times the current tick.
void EIT_SendInitWork(EitSendWork* work, U8 u8Slot, U32 (*pfnTick)(void));

// Builds datagram k (0-based) of one channel entry into the work's buffer: the entry's
// stored packets 7k to 7k+6, filler units (u8Kind 0 PF, 1 schedule) past the last stored
// one, every unit with the channel's next continuity counter. Only stored packets are sent.
void EIT_SendBuildDatagram(EitSendWork* work, const EITChannelPacket* entry, U32 u32Channel, U32 k,
                           U8 u8Kind);

// The passes of one cycle over the slot's built packets: PF when due (missed rounds back to
// back), schedule when due, with a pause of 6 s / N after each of its N datagrams, counted from
// that datagram, during which the PF rounds that come due go out as well. The caller holds the
// slot's eit_construct_mutex.
void EIT_SendCycle(EitSendWork* work, const EITPacketInfo* info, EitSendDatagramFn send, void* arg);

// Starts the send thread of an output slot (detached). 0 when a thread was started, -1 when
// the context is missing, already running, or the thread could not be started.
int EIT_SendUdpStart(EitControlContext_t* context);

// The send thread. It ends when the slot's u8BoardFunctionType becomes 255 or the context's
// u32StopRequest is set, at the latest one cycle (or one schedule pass) later.
void* EIT_SendUdpThreadHandle(void* context);
