// Raw serial ports to the backboard: /dev/ttyPS0 and /dev/ttyPS1 (the UART link uses
// ttyPS1). One lock serialises every read and write on both ports.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

#define UART0_DEV_NAME "/dev/ttyPS0"
#define UART1_DEV_NAME "/dev/ttyPS1"
#define UART_RD_LENGTH 140  // bytes per read; read buffers hold at least this many

typedef enum {
  ZT_UART_SUCCESS = 0,
  ZT_UART_PARAM_ERR = 1,
  ZT_UART_OPEN_ERR = 2,
  ZT_UART_ALREADY_OPEN_ERR = 3,
  ZT_UART_GET_OLDCONFIG_ERR = 4,
  ZT_UART_SET_CONFIG_ERR = 5,
} UARTErrCode;

// Descriptors of the two ports; -1 until opened, a value below 1 counts as not open.
extern std::atomic<int> g_UART0Fd;
extern std::atomic<int> g_UART1Fd;

// Opens a port read/write, non-blocking, without making it the controlling terminal.
// The descriptor, or -1.
int uart_OpenDev(const char* path);
// Raw setting: speed 2400/4800/9600 or else 115200, 7 or 8 data bits, 1 or 2 stop bits,
// parity 'E'/'e', 'O'/'o', 'S'/'s' or none; reads return at once. UARTErrCode.
U32 uart_Set(int fd, int speed, int dataBits, int stopBits, int parity);
U32 uart0_Init(void);
U32 uart1_Init(void);
// Zeroes UART_RD_LENGTH bytes of buffer and reads what is waiting, up to that many; the
// count, or -1 when nothing waits, goes to *length. 0, or 1 for a bad descriptor/pointer.
U32 uart_Read(int fd, U8* buffer, S32* length);
// Writes length bytes. 0 (a short write is only logged), or 1 for a bad descriptor/pointer.
U32 uart_Write(int fd, const U8* buffer, S32 length);
U32 uart0_Read(U8* buffer, S32* length);
U32 uart0_Write(const U8* buffer, S32 length);
U32 uart1_Read(U8* buffer, S32* length);
U32 uart1_Write(const U8* buffer, S32 length);
// Discards pending input and output of ttyPS1.
void uart1_Flush(void);

// Closes both ports (tests and shutdown); they can be opened again.
void uart_CloseAll(void);
