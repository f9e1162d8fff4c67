// EIT reception: the receive thread of an input slot. It hands each datagram to the section
// filter's receive path (EIT/eit_filter.h).
#pragma once
#include "EIT/eit_data.h"
#include "EIT/eit_filter.h"

// Starts the receive thread of an input slot (detached). 0 when a thread was started, -1
// when the context is missing, already running, or the thread could not be started.
int EIT_RecvUdpStart(EitControlContext_t* context);

// The receive thread: UDP port 1234 + slot on the card's own address, the slot's input
// store and one reassembly context per input channel. It ends when the slot's
// u8BoardFunctionType becomes 255 or u32StopRequest is set, at the latest one receive
// time-out (EIT_RECV_TIMEOUT_MS) later.
void* EIT_RecvUdpThreadHandle(void* context);

constexpr U32 EIT_RECV_BUFFER_LEN = 1048576;  // bytes of the receive buffer
constexpr U32 EIT_RECV_TIMEOUT_MS = 500;      // longest wait before the end condition is checked again
constexpr U16 EIT_RECV_PORT_BASE = 1234;      // receive port of slot n: 1234 + n
