/*
 * Asks the chassis backboard over the UART for the time, the slot map and the card's addresses,
 * and reports error codes to it. A request is framed by UartComm_BuildFrame and written to the
 * line; the answer is polled by UartComm_RecvData and accepted only after UartComm_ParseData has
 * checked it. The start-up calls and the service thread share the line through s_exchangeMutex,
 * held for a whole exchange or retry loop. They also share the IP request flag in the status
 * module: whichever gets an address first sets it, and the other then stops asking. The line must
 * be open before a start-up call; the service thread opens it itself.
 */
#include "Comm/UartComm.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Comm/ZOVudi.h"
#include "Common/byte_order.h"
#include "Common/err.h"
#include "Common/thread_group.h"
#include "Common/tools.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/UART/uart.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/net.h"

namespace {

// One request and its answer are one exchange: the start-up requests, the error reports (from
// any thread) and the service thread never interleave their frames on the line.
std::mutex s_exchangeMutex;

// Carries the stop request that the service loops poll, and lets UartComm_ServiceStop wait for a
// thread that is detached and cannot be joined.
ThreadGroup s_service("UART service thread");

// The interface set-up belongs to the network set-up of the card; the chassis link reaches it
// through the actions installed at start-up, and only stores the addresses when none is.
void set_interface_ip(U32 addr) {
  if (const auto fn = ZOVudi_GetActions()->setIP) fn(addr);
}
void set_interface_mask(U32 mask) {
  if (const auto fn = ZOVudi_GetActions()->setMask) fn(mask);
}
void set_interface_gateway(U32 gateway) {
  if (const auto fn = ZOVudi_GetActions()->setGateway) fn(gateway);
}

// One request of a request loop: sends it and reads the answer. 0 when the answer parses,
// carries the expected command and at least need payload bytes; a short payload counts as a
// failed attempt (0x503).
ztErrCode exchange(U8 slot, U8 request, const U8* data, U16 length, U8 expected, U16 need, ST_ZT_UARTCOMM* answer) {
  // Callers pass an uninitialised struct; after a failed exchange it holds zeros instead of stack
  // contents.
  memset(answer, 0, sizeof *answer);
  UartComm_sendData(slot, request, data, length);
  ztErrCode rc = UartComm_RecvData(slot, answer);
  // A valid frame with another command, such as a late answer to an earlier request, counts as a
  // miss and is not taken for this answer.
  if (rc == 0 && answer->u8CMD != expected) rc = ZT_ERR_COMM_UART_RECV_MISS;
  if (rc == 0 && answer->u16Length < need) rc = ZT_ERR_COMM_UART_RECV_MISS;
  return rc;
}

// The shared request loop: up to 72 requests, the line discarded between them. 0 or the last
// failure.
ztErrCode request_loop(U8 request, const U8* data, U16 length, U8 expected, U16 need, ST_ZT_UARTCOMM* answer,
                       U32* attempts) {
  const U8 slot = Status_GetSlotID();
  ztErrCode rc = ZT_ERR_COMM_UART_RECV_MISS;
  for (U32 cnt = 0;; ++cnt) {
    rc = exchange(slot, request, data, length, expected, need, answer);
    if (rc == 0) {
      *attempts = cnt;
      return 0;
    }
    // Tested after the attempt and with >, so UARTCOMM_REQ_MAX_RETRY + 2 requests go out: 72 for a
    // limit of 70. The count handed back is the index of the last attempt, 71 in that case.
    if (cnt > UARTCOMM_REQ_MAX_RETRY) {
      *attempts = cnt;
      return rc;
    }
    // Drops what is left of a late or damaged answer, since the parser needs the next read to
    // begin exactly at a header.
    uart1_Flush();
  }
}

}  // namespace

// ---- codec ----

BOOL UartComm_HeaderCheck(U32 u32Word) { return u32Word == UARTCOMM_ST_HEADER ? TRUE : FALSE; }

// Frame layout: header at 0, slot at 4, command at 5, 16-bit length at 6, payload from 8, then the
// CRC, numbers low byte first. A payload of 4 bytes puts the CRC at 12 and makes 16 bytes in all.
// Returns 0, with nothing written, for a null buffer or a payload that is too long; pu8Out must
// have room for the payload and the 12 fixed bytes.
U32 UartComm_BuildFrame(U8 u8Slot, U8 u8Cmd, const U8* pu8Data, U16 u16Length, U8* pu8Out) {
  if (pu8Out == nullptr || u16Length > UARTCOMM_DATA_MAX_LEN) return 0;
  put_le32(pu8Out, UARTCOMM_ST_HEADER);
  pu8Out[4] = u8Slot;
  pu8Out[5] = u8Cmd;
  put_le16(pu8Out + 6, u16Length);
  if (u16Length > 0) {
    if (pu8Data != nullptr) memcpy(pu8Out + 8, pu8Data, u16Length);
    else memset(pu8Out + 8, 0, u16Length);
  }
  // The CRC runs from the slot byte to the end of the payload and leaves out the header word.
  // UartComm_ParseData has to use the same range.
  put_le32(pu8Out + 8 + u16Length, Common_CRCCalculate(pu8Out + 4, u16Length + 4u, UARTCOMM_CRC_32));
  return u16Length + static_cast<U32>(UARTCOMM_ST_MIN_LEN);
}

// Accepts exactly one whole frame addressed to u8SlotID. The fields of pstFrame are filled only
// after every check has passed; a frame rejected for its header, slot, length or CRC leaves it
// zeroed.
ztErrCode UartComm_ParseData(const U8* pu8Bytes, U32 u32Count, U8 u8SlotID, ST_ZT_UARTCOMM* pstFrame) {
  if (pu8Bytes == nullptr || pstFrame == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] Param NULL\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  // Comes before any field is read, as the fixed offsets below need at least this many bytes.
  if (u32Count < UARTCOMM_ST_MIN_LEN) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive serial data too less, %d\n", __FUNCTION__, __LINE__,
               static_cast<int>(u32Count));
    return ZT_ERR_COMM_UART_RECV_MISS;
  }
  memset(pstFrame, 0, sizeof *pstFrame);
  const U32 header = get_le32(pu8Bytes);
  if (!UartComm_HeaderCheck(header)) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive serial header error, %x\n", __FUNCTION__, __LINE__, header);
    return ZT_ERR_COMM_UART_RECV_HEADER;
  }
  if (pu8Bytes[4] != u8SlotID) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive serial slotID error [%d:%d]\n", __FUNCTION__, __LINE__,
               pu8Bytes[4], u8SlotID);
    return ZT_ERR_COMM_UART_RECV_SLOT;
  }
  // The whole 16-bit length: a high byte is never dropped, and nothing beyond the payload
  // field is taken.
  const U32 length = get_le16(pu8Bytes + 6);
  // The limit keeps the later copy inside pu8Data. The exact match keeps the CRC read inside the
  // received bytes, and it also rejects a cut frame, trailing bytes or two frames in one read.
  if (length > UARTCOMM_DATA_MAX_LEN || u32Count != length + UARTCOMM_ST_MIN_LEN) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive serial data len error, %d\n", __FUNCTION__, __LINE__,
               static_cast<int>(length));
    return ZT_ERR_COMM_UART_RECV_MISS;
  }
  const U32 received = get_le32(pu8Bytes + 8 + length);
  const U32 computed = Common_CRCCalculate(pu8Bytes + 4, length + 4, UARTCOMM_CRC_32);
  if (received != computed) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive serial data CRC error [%d:%d]\n", __FUNCTION__, __LINE__,
               static_cast<int>(received), static_cast<int>(computed));
    return ZT_ERR_COMM_UART_RECV_MISS;
  }
  pstFrame->u32Header = header;
  pstFrame->u8SlotID = pu8Bytes[4];
  pstFrame->u8CMD = pu8Bytes[5];
  pstFrame->u16Length = static_cast<U16>(length);
  log_printf("INFO", "COMM", "[%s:%d] Receive serial CMD : 0x%x\n", __FUNCTION__, __LINE__, pstFrame->u8CMD);
  memcpy(pstFrame->pu8Data, pu8Bytes + 8, length);
  pstFrame->u32StructCRC = received;
  return 0;
}

// ---- the line ----

U32 UartComm_init(void) { return uart1_Init(); }

// Sends one frame and does not wait for an answer. A null pointer with a length is logged, yet the
// frame still goes out with a zero payload; a payload that is too long is dropped without a log
// line.
void UartComm_sendData(U8 u8Slot, U8 u8Cmd, const U8* pu8Data, U16 u16Length) {
  if (u16Length > 0 && pu8Data == nullptr)
    log_printf("ERROR", "COMM", "[%s:%d] param err , dataLen > 0 while data point null\r\n\n", __FUNCTION__,
               __LINE__);
  U8 wire[UARTCOMM_DATA_MAX_LEN + UARTCOMM_ST_MIN_LEN];
  const U32 n = UartComm_BuildFrame(u8Slot, u8Cmd, pu8Data, u16Length, wire);
  if (n == 0) return;
  uart1_Write(wire, static_cast<S32>(n));
}

void UartComm_RequestIP(U8 u8Slot) { UartComm_sendData(u8Slot, UARTCOMM_REQ_IP_CMD, nullptr, 0); }

void UartComm_RequestBreak(U8 u8Slot) { UartComm_sendData(u8Slot, UARTCOMM_REQ_BREAK_CMD, nullptr, 0); }

// Polls the line up to UARTCOMM_RECV_DELAY_NUM times, pausing after each failure. Each read is
// parsed by itself, so the pieces of a frame split over two reads are not joined. The code
// returned is that of the last poll: a CRC or slot error followed by an empty read ends as a miss.
ztErrCode UartComm_RecvData(U8 u8SlotID, ST_ZT_UARTCOMM* pstFrame) {
  ztErrCode rc = ZT_ERR_COMM_UART_RECV_MISS;
  for (U32 i = 0; i < UARTCOMM_RECV_DELAY_NUM; ++i) {
    U8 buffer[UART_RD_LENGTH];
    memset(buffer, 0, sizeof buffer);
    // Preset so that a read which leaves the count untouched is treated as nothing received.
    S32 got = -1;
    uart1_Read(buffer, &got);
    if (got > 0) {
      rc = UartComm_ParseData(buffer, static_cast<U32>(got), u8SlotID, pstFrame);
      if (rc == 0) return 0;
    } else {
      rc = ZT_ERR_COMM_UART_RECV_MISS;
    }
    hal::sleep_us(UARTCOMM_RECV_DELAY);
  }
  return rc;
}

// ---- start-up exchanges ----

ztErrCode UartComm_GetTime(void) {
  std::lock_guard<std::mutex> lk(s_exchangeMutex);
  ST_ZT_UARTCOMM answer;
  U32 cnt = 0;
  // Asking for at least 4 payload bytes ensures that the seconds decoded below were really
  // received.
  const ztErrCode rc = request_loop(UARTCOMM_REQ_TIME_CMD, nullptr, 0, UARTCOMM_REP_TIME_CMD, 4, &answer, &cnt);
  if (rc != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] get time failed, time out cnt %d\r\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(cnt));
    return rc;
  }
  const U32 seconds = get_le32(answer.pu8Data);
  log_printf("INFO", "COMM", "[%s:%d] Uart communication success .\r\n\n", __FUNCTION__, __LINE__);
  log_printf("INFO", "COMM", "[%s:%d] get time %d\r\n\n", __FUNCTION__, __LINE__, static_cast<int>(seconds));
  Status_SetSystemTime(seconds);
  return 0;
}

ztErrCode UartComm_GetSlotMap(void) {
  std::lock_guard<std::mutex> lk(s_exchangeMutex);
  ST_ZT_UARTCOMM answer;
  U32 cnt = 0;
  const ztErrCode rc = request_loop(UARTCOMM_REQ_SLOTMAP_CMD, nullptr, 0, UARTCOMM_REP_SLOTMAP_CMD,
                                    UARTCOMM_SLOTMAP_LEN, &answer, &cnt);
  if (rc != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] get SlotMap failed, time out cnt %d\r\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(cnt));
    return rc;
  }
  char line[LOG_MSG_LEN];
  // snprintf returns the length it wanted, which can exceed the buffer. The loop tests pos first,
  // so the remaining size never wraps below zero.
  int pos = snprintf(line, sizeof line, "[%s:%d] GetSlotMap", __FUNCTION__, __LINE__);
  for (U32 i = 0; i < UARTCOMM_SLOTMAP_LEN && pos > 0 && static_cast<size_t>(pos) < sizeof line; ++i)
    pos += snprintf(line + pos, sizeof line - static_cast<size_t>(pos), " 0x%02x", answer.pu8Data[i]);
  log_printf("INFO", "SYS", "%s\n", line);
  ZTSYS_SetSlotMap(answer.pu8Data);
  ZTSYS_SetSlotMapFromeBaseboard();
  return 0;
}

// Returns the IP request flag, not an error code: 1 means that the addresses were received. The
// mutex is held through all retries, so error reports and the service thread wait until this ends.
U32 UartComm_GetIpAddr(U8 u8Slot) {
  std::lock_guard<std::mutex> lk(s_exchangeMutex);
  const U32 defaultBB = UARTCOMM_DEFAULT_BB_IP;
  // Each slot falls back to its own address, the base plus the slot number, so two cards do not
  // end up with the same one.
  const U32 defaultOwn = UARTCOMM_DEFAULT_CARD_IP_BASE + u8Slot;
  U32 failures = 0;
  do {
    if (Status_GetIPReqflag() != 1) {
      ST_ZT_UARTCOMM answer;
      // All four addresses are required: backboard, own, mask and gateway, 4 bytes each in that
      // order.
      const ztErrCode rc = exchange(u8Slot, UARTCOMM_REQ_IP_CMD, nullptr, 0, UARTCOMM_REP_IP_CMD,
                                    4 * UARTCOMM_IP_DATA_LEN, &answer);
      if (rc != 0) {
        ++failures;
        hal::sleep_us(UARTCOMM_IP_RETRY_DELAY);
      } else {
        const U32 bb = get_le32(answer.pu8Data);
        const U32 own = get_le32(answer.pu8Data + 4);
        const U32 mask = get_le32(answer.pu8Data + 8);
        const U32 gateway = get_le32(answer.pu8Data + 12);
        UartComm_sendData(u8Slot, UARTCOMM_SUCCESS_CMD, nullptr, 0);
        log_printf("INFO", "COMM", "[%s:%d] BackBoard ip: %s \r\n\n", __FUNCTION__, __LINE__,
                   hal::net::addr_to_string(bb).c_str());
        Resource_setBackBoardIpAddr(bb);
        log_printf("INFO", "COMM", "[%s:%d] self ip: %s \r\n\n", __FUNCTION__, __LINE__,
                   hal::net::addr_to_string(own).c_str());
        set_interface_ip(own);
        Resource_setSelfIpAddr(own);
        set_interface_mask(mask);
        // The value arrives low byte first but is stored high byte first, so 0xFFFFFF00 is kept as
        // FF FF FF 00.
        put_be32(g_U8MaskIP, mask);
        set_interface_gateway(gateway);
        put_be32(g_U8GateIP, gateway);
        // Set last, because the service thread stops asking for an address once it sees 1.
        Status_SetIPReqflag(1);
      }
    }
    if (Status_GetIPReqflag() != 0) return Status_GetIPReqflag();
  } while (failures < UARTCOMM_IP_MAX_FAIL);

  log_printf("ERROR", "SYS", "[%s:%d] Uart Comm Error!\n", __FUNCTION__, __LINE__);
  // Only the backboard and own addresses get defaults; mask and gateway stay as they were. The
  // flag is not set here, so a running service thread goes on asking for a real address.
  Resource_setBackBoardIpAddr(defaultBB);
  set_interface_ip(defaultOwn);
  Resource_setSelfIpAddr(defaultOwn);
  return Status_GetIPReqflag();
}

// Needs only the right command in the answer, no payload. The caller blocks through all the
// retries when the backboard is silent, and other users of the line wait with it.
ztErrCode UartComm_SendErrorCodeToBB(U32 u32Code) {
  std::lock_guard<std::mutex> lk(s_exchangeMutex);
  U8 payload[4];
  put_le32(payload, u32Code);
  ST_ZT_UARTCOMM answer;
  U32 cnt = 0;
  const ztErrCode rc = request_loop(UARTCOMM_REQ_ERRCODE_CMD, payload, sizeof payload, UARTCOMM_REP_ERRCODE_CMD, 0,
                                    &answer, &cnt);
  if (rc != 0)
    log_printf("ERROR", "COMM", "[%s:%d] Send err code failed, time out cnt %d\r\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(cnt));
  return rc;
}

// ---- service thread ----

void* UartComm_Service(void*) {
  const U32 opened = uart1_Init();
  // A failure to open the line becomes the thread's result, and no exchange is tried.
  if (opened != 0) return reinterpret_cast<void*>(static_cast<uintptr_t>(opened));
  const U8 slot = Status_GetSlotID();
  bool done = Status_GetCommFinishflag() != 0;
  while (!done && !s_service.stopping()) {
    while (Status_GetIPReqflag() != 1 && !s_service.stopping()) {
      // Locked anew on each pass, so that other exchanges can get in between two attempts.
      std::lock_guard<std::mutex> lk(s_exchangeMutex);
      ST_ZT_UARTCOMM answer;
      // exchange only sets a minimum length; the second test demands exactly one address, so the
      // four-address answer that UartComm_GetIpAddr expects is not accepted here.
      if (exchange(slot, UARTCOMM_REQ_IP_CMD, nullptr, 0, UARTCOMM_REP_IP_CMD, UARTCOMM_IP_DATA_LEN, &answer) == 0 &&
          answer.u16Length == UARTCOMM_IP_DATA_LEN) {
        const U32 own = get_le32(answer.pu8Data);
        log_printf("INFO", "COMM", "[%s:%d] BackBoard response ip : 0x%x\n", __FUNCTION__, __LINE__, own);
        set_interface_ip(own);
        Status_SetIPReqflag(1);
      }
      uart1_Flush();
    }
    // The loop above also ends on a stop request, in which case no break request should follow.
    if (s_service.stopping()) break;
    if (Status_GetCommFinishflag() == 0) {
      std::lock_guard<std::mutex> lk(s_exchangeMutex);
      ST_ZT_UARTCOMM answer;
      if (exchange(slot, UARTCOMM_REQ_BREAK_CMD, nullptr, 0, UARTCOMM_REP_BREAK_CMD, 0, &answer) == 0) {
        done = true;
        break;
      }
      uart1_Flush();
    } else {
      done = true;
    }
  }
  U32 result = 0;
  if (done) {
    log_printf("INFO", "COMM", "[%s:%d] Response break up!\n", __FUNCTION__, __LINE__);
    // Recorded only when the exchange was completed. A later start then finishes at once, while a
    // service that was stopped early begins its requests again.
    Status_SetCommFinishflag(1);
    result = 1;
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

ztErrCode UartComm_Start(void) {
  s_service.reset();
  pthread_t tid;
  int ret = s_service.spawn(UartComm_Service, nullptr, &tid);
  if (ret != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] serial communication thread create error :%s(errno: %d)\n", __FUNCTION__,
               __LINE__, strerror(ret), ret);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] serial communication create successfully!\n", __FUNCTION__, __LINE__);
  // Nobody joins the thread. It is already running at this point, so an error returned from here
  // does not mean that it failed to start.
  ret = pthread_detach(tid);
  if (ret != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] serial communication thread detach error :%s(errno: %d)\n", __FUNCTION__,
               __LINE__, strerror(ret), ret);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] serial communication pthread detach successfully!\n", __FUNCTION__, __LINE__);
  return 0;
}

// The service looks for the stop request only between exchanges, so this can wait for a full round
// of receive polls.
bool UartComm_ServiceStop(void) { return s_service.stop_and_wait(); }
