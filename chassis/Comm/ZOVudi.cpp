// ZOVudi frame codec and client side: frames, one-frame sends on a socket, and transfers to
// an address or a slot with their attempt rules.
#include "Comm/ZOVudi.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Common/byte_order.h"
#include "Common/err.h"
#include "Common/tools.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/net.h"
#include "hal/sinks.h"

namespace {

// Holds the outcome of the latest send, whichever thread made it: a later success clears an
// earlier failure. ZOVudi_SendTo and ZOVudi_SendData both write it, while ZOVudi_SendCmd changes
// it only through ZOVudi_SendTo, so a command that cannot connect leaves it as it was.
std::atomic<U8> s_sendFailFlag{0};

// The action table is replaced whole (at start-up, by tests) while the server and the UART
// link read it. Each replacement is a new immutable copy published through one atomic
// pointer; copies are never freed, so a reader's table stays whole and valid however long it
// holds it. Each copy links to the one before, so all stay reachable.
struct ActionsCopy {
  ZOVudi_Actions actions;
  const ActionsCopy* previous;
};
// The initial table, so s_actions never holds null and actions() can dereference it unchecked.
const ActionsCopy s_noActions{};
std::atomic<const ActionsCopy*> s_actions{&s_noActions};
std::mutex s_actionsSetMutex;  // one replacement at a time

// The acquire load pairs with the release store in ZOVudi_SetActions: whoever sees the new pointer
// also sees the filled table behind it.
const ZOVudi_Actions& actions() { return s_actions.load(std::memory_order_acquire)->actions; }

// Writes the header field by field in little-endian order, so the wire layout depends neither on
// the compiler's struct layout nor on the CPU. The CRC is computed over these same bytes.
void put_header(const ST_ZT_ZOVUDI* f, U8* out) {
  out[0] = f->u8SlotID;
  out[1] = f->u8Res;
  put_le16(out + 2, f->u16CMD);
  put_le32(out + 4, f->u32CurTansNum);
  put_le32(out + 8, f->u32SumTansNum);
  put_le32(out + 12, f->u32Length);
}

// Zero bytes needed to reach the next multiple of 4: length 5 gives 3, length 8 gives 0. The outer
// mask turns the 4 of an aligned length into 0.
U32 padding(U32 len) { return (4 - (len & 3)) & 3; }

// Outcome of one connection to a peer.
enum class AttemptKind { SocketFail, ConnectFail, SendFail, Answered };
// kind selects the retry rule in ZOVudi_SendData and ZOVudi_SendCmd: socket and connect failures
// end the transfer at once, send failures and bad answers are repeated up to different limits.
// Answered also covers a missing or unreadable answer, so test code as well before taking it for
// success.
struct Attempt {
  AttemptKind kind;
  ztErrCode code;  // failure code of the attempt (0 when the peer answered 1)
  U16 answer;      // the answer's command, 0 when none came or it did not parse
};

// One attempt: connect, send one frame, read and check the answer, close.
Attempt attempt_once(U32 addr, U32 cmd, const U8* data, U32 len, U32 index, U32 count, const char* connectLevel) {
  int fd = -1;
  if (socketC_open(&fd) != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] IP communication socket open failed!\n", __FUNCTION__, __LINE__);
    return {AttemptKind::SocketFail, ZT_ERR_SOCKET_OPEN_FAIL, 0};
  }
  // Frames leave from the card's own address, the one its peers know it by.
  const U32 own = Resource_getSelfIpAddr();
  // The bind result is not checked; if it fails, the connect still goes ahead without the chosen
  // source address.
  if (own != 0 && own != ZT_ERR_PARAMS) hal::net::bind(fd, own, 0);
  // Address 0 is no card: on the card a connect to it would reach this card itself.
  if (addr == 0 || socketC_connect(fd, addr) != 0) {
    // The caller sets the level: ZOVudi_SendData logs a failed connect as ERROR, ZOVudi_SendCmd
    // only as INFO.
    log_printf(connectLevel, "COMM", "[%s:%d] IP communication socket connect failed!\n", __FUNCTION__, __LINE__);
    ::close(fd);
    return {AttemptKind::ConnectFail, ZT_ERR_SOCKET_CONNECT_FAIL, 0};
  }
  const ztErrCode sent = ZOVudi_SendTo(fd, cmd, data, len, index, count);
  if (sent != 0) {
    ::close(fd);
    return {AttemptKind::SendFail, sent, 0};
  }
  U8 buf[ZOVUDI_RECV_MAX_LEN];
  ST_ZT_ZOVUDI answer;
  memset(&answer, 0, sizeof answer);
  const S32 n = ZOVudi_RecvFrame(fd, buf, sizeof buf);
  ::close(fd);
  // The frame went out but nothing came back. This counts as Answered, so it falls under the
  // shorter retry limit for answers, not the one for send failures.
  if (n <= 0) {
    log_printf("ERROR", "COMM", "[%s:%d] no answer from 0x%x for command 0x%x\n", __FUNCTION__, __LINE__, addr, cmd);
    return {AttemptKind::Answered, ZT_ERR_ZOVUDI_TIME_OUT, 0};
  }
  // A frame cut short by the time-out or by the peer closing arrives here with its partial count,
  // and the length check refuses it.
  const ztErrCode parsed = ZOVudi_ParseData(buf, static_cast<U32>(n), &answer);
  if (parsed != 0) return {AttemptKind::Answered, parsed, 0};
  if (answer.u16CMD == ZOVUDI_SUCCESS_CMD) return {AttemptKind::Answered, 0, ZOVUDI_SUCCESS_CMD};
  // An answer of command 0 carries no code; it must not read as success.
  return {AttemptKind::Answered, answer.u16CMD != 0 ? static_cast<ztErrCode>(answer.u16CMD) : static_cast<ztErrCode>(ZT_ERR_ZOVUDI_TIME_OUT), answer.u16CMD};
}

// The 21-send schedule of the senders to the backboard: the second send at once, the others
// 1 s apart. The result of the last send.
template <typename Send>
ztErrCode send_with_retries(Send send) {
  // One send plus up to 20 retries. The sleep follows the retry, so a retry that succeeds still
  // costs its second, and a complete failure holds the calling thread for at least 20 s.
  ztErrCode ret = send();
  U32 retries = 0;
  while (ret != 0) {
    if (++retries > 20) break;
    ret = send();
    hal::sleep_ms(1000);
  }
  return ret;
}

}  // namespace

// ---------------------------------------------------------------- frame

void ZOVudi_setStruct(ST_ZT_ZOVUDI* pstFrame, U32 u32Cmd, U32 u32CurIndex, U32 u32SumNum) {
  // Fills only the slot, command and counters; the caller has to clear the frame first and set
  // payload, length and CRC afterwards. Only the low 16 bits of u32Cmd fit in the frame.
  pstFrame->u8SlotID = Status_GetSlotID();
  pstFrame->u16CMD = static_cast<U16>(u32Cmd);
  pstFrame->u32CurTansNum = u32CurIndex;
  pstFrame->u32SumTansNum = u32SumNum;
}

// Whole frame size including padding: 5 payload bytes take IP_ST_MIN_LEN + 5 + 3. ZOVudi_LoadData,
// ZOVudi_ParseData and ZOVudi_RecvFrame share this formula, so sender and receiver agree on where
// the CRC lies.
U32 ZOVudi_WireLength(U32 u32Length) { return IP_ST_MIN_LEN + u32Length + padding(u32Length); }

// Covers header and payload but not the padding, the same range ZOVudi_ParseData checks on the raw
// bytes. An excessive length is clamped here to keep the copy inside the local buffer, while the
// header bytes still carry the original value.
U32 ZOVudi_FrameCRC(const ST_ZT_ZOVUDI* pstFrame) {
  U8 bytes[ZOVUDI_HEADER_LEN + ZOVUDI_DATA_MAX_LEN];
  const U32 len = pstFrame->u32Length <= ZOVUDI_DATA_MAX_LEN ? pstFrame->u32Length : ZOVUDI_DATA_MAX_LEN;
  put_header(pstFrame, bytes);
  memcpy(bytes + ZOVUDI_HEADER_LEN, pstFrame->pu8Data, len);
  return Common_CRCCalculate(bytes, ZOVUDI_HEADER_LEN + len, IP_CRC_32);
}

// Writes the stored CRC without recomputing it, so set u32StructCRC after the last change to the
// frame. pu8Out needs room for ZOVudi_WireLength(u32Length) bytes. On a refused frame nothing is
// written and the length is 0.
void ZOVudi_LoadData(const ST_ZT_ZOVUDI* pstFrame, U8* pu8Out, U32* pu32Len) {
  if (pstFrame == nullptr || pu8Out == nullptr || pu32Len == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] Param NULL\n", __FUNCTION__, __LINE__);
    if (pu32Len) *pu32Len = 0;
    return;
  }
  const U32 len = pstFrame->u32Length;
  if (len > ZOVUDI_DATA_MAX_LEN) {
    log_printf("ERROR", "COMM", "[%s:%d] frame length %u over %d\n", __FUNCTION__, __LINE__, len,
               ZOVUDI_DATA_MAX_LEN);
    *pu32Len = 0;
    return;
  }
  put_header(pstFrame, pu8Out);
  memcpy(pu8Out + ZOVUDI_HEADER_LEN, pstFrame->pu8Data, len);
  const U32 pad = padding(len);
  memset(pu8Out + ZOVUDI_HEADER_LEN + len, 0, pad);
  put_le32(pu8Out + ZOVUDI_HEADER_LEN + len + pad, pstFrame->u32StructCRC);
  *pu32Len = ZOVudi_WireLength(len);
}

// Leaves u8Res and the two counters as the caller had them; they enter the CRC, so they must be
// set before this call.
void ZOVudi_SetCommST(ST_ZT_ZOVUDI* pstFrame, U8 u8Slot, U32 u32Cmd) {
  if (pstFrame == nullptr) return;
  pstFrame->u8SlotID = u8Slot;
  pstFrame->u16CMD = static_cast<U16>(u32Cmd);
  pstFrame->u32Length = 0;
  if (u32Cmd == ZOVUDI_SEND_RESOUR) {
    // Five bytes: the four letters and the terminating zero.
    memcpy(pstFrame->pu8Data, "text", 5);
    pstFrame->u32Length = 5;
  }
  pstFrame->u32StructCRC = ZOVudi_FrameCRC(pstFrame);
}

ztErrCode ZOVudi_ParseData(const U8* pu8Bytes, U32 u32Count, ST_ZT_ZOVUDI* pstFrame) {
  if (pu8Bytes == nullptr || pstFrame == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] Param NULL\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  // Cleared before the checks, so after any later failure the caller finds a zero frame rather
  // than an older answer.
  memset(pstFrame, 0, sizeof *pstFrame);
  // Must come before the length field at offset 12 and the trailing CRC are read.
  if (u32Count < IP_ST_MIN_LEN) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive IP data too less, %d\n", __FUNCTION__, __LINE__,
               static_cast<int>(u32Count));
    return ZT_ERR_COMM_IP_RECV_MISS;
  }
  const U32 len = get_le32(pu8Bytes + 12);
  // The limit is tested first, which keeps a huge received length from wrapping around in
  // ZOVudi_WireLength. The count must match exactly, so bytes following the frame are refused too.
  if (len > ZOVUDI_DATA_MAX_LEN || u32Count != ZOVudi_WireLength(len)) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive ip data len error, %d\n", __FUNCTION__, __LINE__,
               static_cast<int>(u32Count));
    return ZT_ERR_COMM_IP_RECV_MISS;
  }
  // The CRC occupies the last bytes, after the padding: with 5 payload bytes it starts 8 bytes
  // behind the header.
  const U32 received = get_le32(pu8Bytes + u32Count - ZOVUDI_CRC_LEN);
  const U32 computed = Common_CRCCalculate(pu8Bytes, ZOVUDI_HEADER_LEN + len, IP_CRC_32);
  if (received != computed) {
    log_printf("ERROR", "COMM", "[%s:%d] Receive IP data CRC error [%d:%d]\n", __FUNCTION__, __LINE__,
               static_cast<int>(received), static_cast<int>(computed));
    return ZT_ERR_CRC;
  }
  pstFrame->u8SlotID = pu8Bytes[0];
  pstFrame->u8Res = pu8Bytes[1];
  pstFrame->u16CMD = get_le16(pu8Bytes + 2);
  pstFrame->u32CurTansNum = get_le32(pu8Bytes + 4);
  pstFrame->u32SumTansNum = get_le32(pu8Bytes + 8);
  pstFrame->u32Length = len;
  memcpy(pstFrame->pu8Data, pu8Bytes + ZOVUDI_HEADER_LEN, len);
  pstFrame->u32StructCRC = received;
  return 0;
}

// ---------------------------------------------------------------- one frame on a socket

ztErrCode ZOVudi_SendTo(int socketFd, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen, U32 u32CurIndex,
                        U32 u32SumNum) {
  // Refused before anything reaches the socket, but the fail flag is raised all the same.
  if (u32DataLen > ZOVUDI_DATA_MAX_LEN) {
    hal::console_write("*** over flow datalen > 1400\r");
    s_sendFailFlag = 1;
    return ZT_ERR_SOCKET_CONNECT_FAIL;
  }
  if (u32DataLen > 0 && pu8Data == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] bad param, u32DataLen>0 while data point null\n\n", __FUNCTION__, __LINE__);
    s_sendFailFlag = 1;
    return ZT_ERR_SOCKET_CONNECT_FAIL;
  }
  ST_ZT_ZOVUDI frame;
  // Gives u8Res a defined value; it is sent and enters the CRC.
  memset(&frame, 0, sizeof frame);
  ZOVudi_setStruct(&frame, u32Cmd, u32CurIndex, u32SumNum);
  if (u32DataLen > 0) memcpy(frame.pu8Data, pu8Data, u32DataLen);
  // The length has to be in place before the CRC, which covers it and uses it to find the end of
  // the payload.
  frame.u32Length = u32DataLen;
  frame.u32StructCRC = ZOVudi_FrameCRC(&frame);
  U8 wire[ZOVUDI_FRAME_MAX_LEN];
  U32 wireLen = 0;
  ZOVudi_LoadData(&frame, wire, &wireLen);

  timeval tv{};
  // Splits milliseconds into seconds and microseconds; 1500 ms would become 1 s and 500000 us. The
  // limit applies to each send call, not to the whole frame.
  tv.tv_sec = ZOVUDI_SEND_TIMEOUT_MS / 1000;
  tv.tv_usec = (ZOVUDI_SEND_TIMEOUT_MS % 1000) * 1000;
  setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  U32 done = 0;
  while (done < wireLen) {
    // send may take only part of the frame, so the loop continues from done. MSG_NOSIGNAL turns a
    // connection closed by the peer into an error return instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(socketFd, wire + done, wireLen - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // An expired send time-out also ends here, as -1 with EAGAIN. Part of the frame may already be
    // out, so the connection cannot be used for another frame.
    if (n <= 0) {
      log_printf("ERROR", "COMM", "[%s:%d] send to client error: %s(errno: %d)\n\n", __FUNCTION__, __LINE__,
                 strerror(errno), errno);
      s_sendFailFlag = 1;
      return ZT_ERR_SOCKET_SEND_FAIL;
    }
    done += static_cast<U32>(n);
  }
  // Means the kernel took the whole frame, not that the peer accepted it; ZOVudi_SendData raises
  // the flag again if it gives up on the answer.
  s_sendFailFlag = 0;
  return 0;
}

ztErrCode ZOVudi_ResponseSuccess(int socketFd) { return ZOVudi_SendTo(socketFd, ZOVUDI_SUCCESS_CMD, nullptr, 0, 0, 1); }
ztErrCode ZOVudi_ResponseError(int socketFd) { return ZOVudi_SendTo(socketFd, ZOVUDI_DATA_ERROR, nullptr, 0, 0, 1); }
// The code travels in the command field of an empty frame, where attempt_once on the other side
// reads it back as the failure code. Only its low 16 bits are sent.
ztErrCode ZOVudi_ResponseErrorCode(int socketFd, U32 u32Code) {
  return ZOVudi_SendTo(socketFd, u32Code, nullptr, 0, 0, 1);
}
ztErrCode ZOVudi_SendResource(int socketFd) { return ZOVudi_SendTo(socketFd, ZOVUDI_SEND_RESOUR, nullptr, 0, 0, 0); }

// Reads the header first, takes the frame size from it, then reads the rest. Returns the bytes
// received, possibly an incomplete frame, or -1 when none came, whether through time-out, close or
// error. ZOVudi_ParseData has to judge the content.
S32 ZOVudi_RecvFrame(int socketFd, U8* pu8Buf, U32 u32BufLen) {
  using clk = std::chrono::steady_clock;
  // One deadline for the whole frame, so a peer sending single bytes cannot extend the wait. The
  // steady clock is unaffected when the system time is set.
  const auto deadline = clk::now() + std::chrono::milliseconds(ZOVUDI_RECV_TIMEOUT_MS);
  U32 got = 0;
  U32 need = ZOVUDI_HEADER_LEN;  // until the header says how long the frame is
  bool sized = false;
  while (got < need && got < u32BufLen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk::now()).count();
    if (left <= 0) break;
    pollfd p{socketFd, POLLIN, 0};
    const int pr = ::poll(&p, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;  // time-out or error
    // Asks for all the free space, not just the missing bytes; a second frame sent right behind
    // would be read along and make the length check fail. MSG_DONTWAIT keeps a false readiness
    // report from blocking past the deadline.
    const ssize_t n = ::recv(socketFd, pu8Buf + got, u32BufLen - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // closed by the peer, or failed
    got += static_cast<U32>(n);
    if (!sized && got >= ZOVUDI_HEADER_LEN) {
      sized = true;
      const U32 len = get_le32(pu8Buf + 12);
      // A length the frame cannot have: stop here, the check refuses it.
      need = len <= ZOVUDI_DATA_MAX_LEN ? ZOVudi_WireLength(len) : got;
    }
  }
  return got > 0 ? static_cast<S32>(got) : -1;
}

// ---------------------------------------------------------------- transfers

ztErrCode ZOVudi_SendData(U32 u32IpAddr, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen) {
  // An empty transfer succeeds without connecting and leaves the fail flag alone; use
  // ZOVudi_SendCmd for a command without data.
  if (u32DataLen == 0) return 0;
  if (pu8Data == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] bad param, u32DataLen>0 while data point null\n\n", __FUNCTION__, __LINE__);
    return ZT_ERR_SOCKET_CONNECT_FAIL;
  }
  // Rounds up: with a limit of 1400, 3000 bytes make 3 pieces of 1400, 1400 and 200. Each piece
  // gets its own connection and carries its index and the total. If a later piece fails, the
  // earlier ones have already been delivered.
  const U32 pieces = (u32DataLen + ZOVUDI_DATA_MAX_LEN - 1) / ZOVUDI_DATA_MAX_LEN;
  const U8* p = pu8Data;
  U32 remaining = u32DataLen;
  for (U32 piece = 0; piece < pieces; ++piece) {
    const U32 len = remaining < ZOVUDI_DATA_MAX_LEN ? remaining : ZOVUDI_DATA_MAX_LEN;
    // Starts anew for each piece, but send failures and bad answers within a piece share it.
    U32 counter = 0;
    for (;;) {
      const Attempt a = attempt_once(u32IpAddr, u32Cmd, p, len, piece, pieces, "ERROR");
      if (a.kind == AttemptKind::SocketFail || a.kind == AttemptKind::ConnectFail) {
        s_sendFailFlag = 1;
        return a.code;
      }
      if (a.kind == AttemptKind::Answered) {
        if (a.code == 0) break;
        // Retries at counter 0, 1 and 2, so four bad answers in a row end the transfer with the
        // last one's code. There is no pause between attempts.
        if (counter <= 2) {
          ++counter;
          continue;
        }
        s_sendFailFlag = 1;
        return a.code;
      }
      // Send failures alone get six attempts, as the counter must reach 5. A bad answer after
      // three or more send failures ends the transfer at once, because the counter is already
      // above 2.
      if (counter > 4) {
        log_printf("ERROR", "COMM", "[%s:%d] send failed time out error code 0x%x!\n", __FUNCTION__, __LINE__, a.code);
        s_sendFailFlag = 1;
        return a.code;
      }
      ++counter;
    }
    p += len;
    remaining -= len;
  }
  s_sendFailFlag = 0;
  return 0;
}

// Same attempt limits as ZOVudi_SendData, but different results: open and connect failures keep
// their code, while every other failure, including a refusal code from the peer, comes back as
// ZT_ERR_ZOVUDI_TIME_OUT.
ztErrCode ZOVudi_SendCmd(U32 u32IpAddr, U32 u32Cmd) {
  U32 counter = 0;
  for (;;) {
    const Attempt a = attempt_once(u32IpAddr, u32Cmd, nullptr, 0, 0, 1, "INFO");
    if (a.kind == AttemptKind::SocketFail || a.kind == AttemptKind::ConnectFail) return a.code;
    if (a.kind == AttemptKind::Answered) {
      if (a.code == 0) return 0;
      if (counter <= 2) {
        ++counter;
        continue;
      }
      return ZT_ERR_ZOVUDI_TIME_OUT;
    }
    if (counter > 4) {
      log_printf("ERROR", "COMM", "[%s:%d] send failed time out error code 0x%x!\n", __FUNCTION__, __LINE__, a.code);
      return ZT_ERR_ZOVUDI_TIME_OUT;
    }
    ++counter;
  }
}

ztErrCode ZOVudi_SendCmd2Slot(U8 u8Slot, U32 u32Cmd) {
  // SLOT_BB, the backboard, is the highest slot accepted.
  if (u8Slot > SLOT_BB) return ZT_ERR_PARAMS;
  const U32 ip = Resource_getBoardIPAddress(u8Slot);
  log_printf("INFO", "COMM", "[%s:%d]u32IpAddr[%s],u32cmd[%08X]\r\n", __FUNCTION__, __LINE__,
             hal::net::addr_to_string(ip).c_str(), u32Cmd);
  return ZOVudi_SendCmd(ip, u32Cmd);
}

ztErrCode ZOVudi_SendData2Slot(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen) {
  if (u8Slot > SLOT_BB) return ZT_ERR_PARAMS;
  return ZOVudi_SendData(Resource_getBoardIPAddress(u8Slot), u32Cmd, pu8Data, u32DataLen);
}

U8 ZOVudi_SendFailToLed(void) { return s_sendFailFlag.load(); }

// ---------------------------------------------------------------- senders

ztErrCode ZOVudi_SendResToBackBoard(void) {
  log_printf("INFO", "SYS", "[%s:%d] Start Send Resource To BackBoard:0x%x\n\n", __FUNCTION__, __LINE__,
             Resource_getBoardIPAddress(SLOT_BB));
  // The record is read afresh for each attempt, so a retry sends the card's current state, not
  // that of the first try.
  const ztErrCode ret = send_with_retries([] {
    TResource_TS own;
    memset(&own, 0, sizeof own);
    Resource_getSelfHandle(&own);
    return ZOVudi_SendData(Resource_getBoardIPAddress(SLOT_BB), ZOVUDI_SEND_RESOUR, reinterpret_cast<const U8*>(&own),
                           sizeof own);
  });
  if (ret == 0) {
    s_sendFailFlag = 0;
    return 0;
  }
  s_sendFailFlag = 1;
  log_printf("ERROR", "SYS", "[%s:%d] Send Resource To BackBoard:0x%x Fail\n\n", __FUNCTION__, __LINE__, ret);
  // Reports the failure through the installed hook, if there is one. The function returns 0 on
  // this path too, so the caller learns of the failure only from the log or the report.
  if (const auto report = actions().sendErrorCodeToBB) report(ret);
  s_sendFailFlag = 0;
  return 0;
}

// Sends the record only when its progress byte differs from the caller's last value. That value is
// updated before the send, so a failed transfer is not repeated until the progress changes again.
ztErrCode ZOVudi_SendUpProFlagToBackBoard(U8* pu8LastSent) {
  const ZOVudi_Actions& a = actions();
  if (pu8LastSent == nullptr || a.upgradeProgressRecord == nullptr) return 0;
  U8* record = a.upgradeProgressRecord();
  if (record == nullptr || record[UPGRADE_PROFLAG_PROGRESS] == *pu8LastSent) return 0;
  *pu8LastSent = record[UPGRADE_PROFLAG_PROGRESS];
  log_printf("INFO", "SYS", "[%s:%d] Start Send PROCESS UPGRADE To BackBoard:0x%x\n\n", __FUNCTION__, __LINE__,
             Resource_getBoardIPAddress(SLOT_BB));
  const ztErrCode ret = send_with_retries([record] {
    // A private copy per attempt, since the record is shared and may move on between retries; a
    // retry can therefore carry newer progress than *pu8LastSent.
    U8 copy[UPGRADE_PROFLAG_LEN];
    memcpy(copy, record, sizeof copy);
    return ZOVudi_SendData(Resource_getBoardIPAddress(SLOT_BB), ZOVUDI_SEND_UPGRADEPROGRESS, copy, sizeof copy);
  });
  if (ret != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Send PROCESS UPGRADE To BackBoard:0x%x Fail\n\n", __FUNCTION__, __LINE__, ret);
    // Written to the live record, not to the copy that was sent.
    record[UPGRADE_PROFLAG_DELIVERED] = 0;
    if (a.sendErrorCodeToBB) a.sendErrorCodeToBB(ret);
  }
  return 0;
}

// Commands each slot, the backboard's included, whose record shows an output function with EIT
// enabled. Returns the result of the last slot commanded, or 0 if none qualified; earlier failures
// appear only in the log.
ztErrCode ZOVudi_SendEITInfoCmd(void) {
  ztErrCode last = 0;
  for (U8 slot = 0; slot <= SLOT_BB; ++slot) {
    TResource_TS rec;
    if (Resource_GetHandle(slot, &rec) != 0) continue;
    if ((rec.u8BoardFunctionType != BHV_OUTPUT && rec.u8BoardFunctionType != BHV_INPUTOUTPUT) || rec.u8EitEnable == 0)
      continue;
    last = ZOVudi_SendCmd2Slot(slot, ZOVUDI_SEND_EITINFO);
    if (last != 0) log_printf("ERROR", "SYS", "[%s:%d] ZOVudi_SendCmd2Slot error[0x%x]\n", __FUNCTION__, __LINE__, last);
  }
  return last;
}

ztErrCode ZOVudi_SendClearCmd2Slot(U8 u8Slot) {
  // The result is dropped, so the caller gets 0 even when the slot is out of range or cannot be
  // reached.
  ZOVudi_SendCmd2Slot(u8Slot, ZOVUDI_SEND_CLEAR_OUTPUT_TS);
  return 0;
}

ztErrCode ZOVudi_Request_SendResource(void) {
  U32 addr = 0;
  hal::net::parse_addr("192.168.3.10", addr);
  int fd = -1;
  if (socketC_open(&fd) != 0) return ZT_ERR_SOCKET_OPEN_FAIL;
  if (socketC_connect(fd, addr) != 0) {
    ::close(fd);
    return ZT_ERR_SOCKET_CONNECT_FAIL;
  }
  // Stays in force unless a try succeeds, so a failed send, a bad answer and silence all return
  // the time-out code.
  ztErrCode ret = ZT_ERR_ZOVUDI_TIME_OUT;
  // Up to four tries over the same connection, each waiting at most ZOVUDI_RECV_TIMEOUT_MS for its
  // answer.
  for (int i = 0; i < 4; ++i) {
    if (ZOVudi_SendResource(fd) != 0) continue;
    U8 buf[ZOVUDI_RECV_MAX_LEN];
    ST_ZT_ZOVUDI answer;
    const S32 n = ZOVudi_RecvFrame(fd, buf, sizeof buf);
    // The order matters: answer is uninitialised until ZOVudi_ParseData clears it, so its command
    // may be read only after the parse.
    if (n > 0 && ZOVudi_ParseData(buf, static_cast<U32>(n), &answer) == 0 && answer.u16CMD == ZOVUDI_SUCCESS_CMD) {
      ret = 0;
      break;
    }
  }
  ::close(fd);
  return ret;
}

// ---------------------------------------------------------------- actions

void ZOVudi_SetActions(const ZOVudi_Actions* pstActions) {
  // Without the lock two replacements could link to the same predecessor, and one copy would drop
  // out of the chain.
  std::lock_guard<std::mutex> lk(s_actionsSetMutex);
  // A null argument installs an empty table. The relaxed load is enough because the mutex already
  // orders the writers.
  const ActionsCopy* copy =
      new ActionsCopy{pstActions ? *pstActions : ZOVudi_Actions{}, s_actions.load(std::memory_order_relaxed)};
  // Must come last: the release store publishes a copy that is completely filled.
  s_actions.store(copy, std::memory_order_release);
}

// The pointer stays valid but keeps showing the table current at the call; call again to see a
// later replacement.
const ZOVudi_Actions* ZOVudi_GetActions(void) { return &actions(); }
