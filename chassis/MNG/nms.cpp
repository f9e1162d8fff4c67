/*
 * Serves network-management requests over TCP, holding one client connection at a time. The server
 * thread polls the listener and the client; once a message head is in, the command is looked up in
 * a table, the rest of the request is received and joined into a payload, and the row's execute
 * and response functions run in that order. The connection, stream buffer, saved head, payload and
 * error code are shared by these steps without a lock, so they have to stay on the server thread.
 * Handlers ask for a disconnect through nClose, and the receive step closes the socket afterwards.
 */
#include "MNG/nms.h"

#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Common/err.h"
#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "hal/clock.h"
#include "hal/net.h"

#ifdef ZT_RXCARD_NMS
#define NMS_EOL "\r\n"
#else
#define NMS_EOL "\n"
#endif
// Log lines of this layer: module SYS, level ERROR unless said.
#define NMS_ERR(fmt, ...) log_printf("ERROR", "SYS", "[%s:%d] " fmt NMS_EOL, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define NMS_INFO(fmt, ...) log_printf("INFO", "SYS", "[%s:%d] " fmt NMS_EOL, __FUNCTION__, __LINE__, ##__VA_ARGS__)

#define NMS_SETUP_ATTEMPTS 5
// Six empty reads with 50 ms after each give a client about 300 ms to deliver a complete head.
#define NMS_EMPTY_READS 6
#define NMS_EMPTY_READ_PAUSE_MS 50
// Counted in milliseconds of the pauses made while sending, not by a clock.
#define NMS_SEND_BUDGET 5000
#define NMS_LOOP_BUSY_MS 30
#define NMS_LOOP_IDLE_MS 200

namespace {

// One table row. Without pExe the rest of the request is not received either; without pRes the
// client gets no answer.
struct Command {
  U32 u32CMD;
  HandleExecute pExe;
  HandleResponse pRes;
};

const Command s_stMgsComm[] = {
    {NMS_KVD_TEST, NMS_Test, NMS_Response},
    {NMS_KVD_QUIT, NMS_Quit, nullptr},
};

NMSConn s_stNMSConn;
// Holds the incoming request, and NMS_TXD builds its outgoing messages in it too, so received
// bytes are gone after a transmit. A receive fills at most NMS_RX_BUF_SIZE bytes, which leaves the
// last byte zero.
S8 s_ars8NMSStream[NMS_RX_BUF_SIZE + 1];
COMM_HEAD_t s_stCOMMHeadR;
NMS_Payload_t s_Payload;
// Result of the latest step of a command; NMS_Response sends it to the client.
U32 s_nError = 0;
// Set when the request being executed broke a receive limit: nothing of it runs and the
// connection is closed.
bool s_refused = false;

ThreadGroup s_server("network-management server");

// Joining single bytes works at any address and on any host byte order: 78 56 34 12 gives
// 0x12345678.
U32 le32(const U8* p) { return U32{p[0]} | U32{p[1]} << 8 | U32{p[2]} << 16 | U32{p[3]} << 24; }
U16 le16(const U8* p) { return static_cast<U16>(p[0] | p[1] << 8); }
void put_le32(U8* p, U32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<U8>(v >> (8 * i));
}
void put_le16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v);
  p[1] = static_cast<U8>(v >> 8);
}

// The head on the wire is four little-endian 32-bit words followed by four single bytes.
// write_head must keep the same offsets.
COMM_HEAD_t read_head(const U8* p) {
  COMM_HEAD_t h;
  h.dwDataType = le32(p);
  h.dwDataLength = le32(p + 4);
  h.dwInallFrameNum = le32(p + 8);
  h.dwFrameNo = le32(p + 12);
  h.ucDataRet = p[16];
  h.ucDataExt1 = p[17];
  h.ucDataExt2 = p[18];
  h.ucDataExt3 = p[19];
  return h;
}

void write_head(U8* p, const COMM_HEAD_t& h) {
  put_le32(p, h.dwDataType);
  put_le32(p + 4, h.dwDataLength);
  put_le32(p + 8, h.dwInallFrameNum);
  put_le32(p + 12, h.dwFrameNo);
  p[16] = h.ucDataRet;
  p[17] = h.ucDataExt1;
  p[18] = h.ucDataExt2;
  p[19] = h.ucDataExt3;
}

// Block fields at the start of a parameter block.
struct BlockHead {
  // total is the data size of the whole transfer and len that of this block; index counts from 0.
  // The fields take 10 bytes, and the block's data follows them.
  U32 total;
  U16 count;
  U16 index;
  U16 len;
};
BlockHead read_block(const U8* p) { return {le32(p), le16(p + 4), le16(p + 6), le16(p + 8)}; }

// These types carry their data in numbered blocks over one or more messages; other types have one
// plain payload behind the head.
bool parameter_type(U32 type) {
  switch (type) {
    case NMS_KVD_SET_TS_INFO:
    case NMS_KVD_CLEAR_ALL_TS:
    case NMS_KVD_GET_SINGLE_TS_INFO:
    case NMS_KVD_CLEAR_SINGLE_TS_INFO:
    case NMS_KVD_SAVE_TS:
    case NMS_SET_SB_PARAM:
    case NMS_KVD_SET_SYSTEM_INFO:
      return true;
    default:
      return false;
  }
}

// A request that breaks a receive limit is not carried out and its connection is closed.
U32 refuse(NMSConn* pstConn) {
  // The socket stays open for now: NMS_ExecuteCommands skips the handlers on s_refused, and
  // NMS_HandleReceive closes the connection on nClose.
  s_refused = true;
  pstConn->nClose = NMS_DISCONNECT;
  return ERROR_NMG_PARAM;
}

void close_client(NMSConn* pstConn) {
  // The reset puts nSocket back to -1, so a second call closes nothing.
  if (pstConn->nSocket >= 0) hal::net::close(pstConn->nSocket);
  NMS_ResetConnection(pstConn);
}

// One set-up of the listening socket: the socket, or -1 after the step's log line and pause.
int listen_once(void) {
#ifdef ZT_RXCARD_NMS
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
#else
  // Close-on-exec keeps programs started by this process from inheriting the listener and holding
  // the port.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#endif
  if (fd < 0) {
    NMS_ERR("Socket creation failed.");
    return -1;
  }
#ifndef ZT_RXCARD_NMS
  const int on = 1;
  // Lets a restarted server bind again while connections of the previous one are still in
  // TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // Copied at once because later calls may change errno.
    const int e = errno;
    NMS_ERR("setsockopt SO_REUSEADDR err :%s(errno: %d)", strerror(e), e);
    ::close(fd);
    return -2;
  }
#endif
  if (hal::net::bind(fd, INADDR_ANY, NMS_PORT) != 0) {
    NMS_ERR("Bind failed.");
    hal::net::close(fd);
    // Each failing step has its own negative value; open_listener picks out -3, the bind failure,
    // for a longer pause.
    return -3;
  }
  if (listen(fd, 1) != 0) {
    NMS_ERR("Listen failed.");
    hal::net::close(fd);
    return -4;
  }
  return fd;
}

// Sleeps in short steps so that a stop request ends the wait.
void pause_ms(U32 ms) {
  // A wait of 25 ms sleeps 10, 10 and 5, so a stop request is noticed within about 10 ms.
  for (U32 done = 0; done < ms && !s_server.stopping(); done += 10) hal::sleep_ms(ms - done < 10 ? ms - done : 10);
}

int open_listener(void) {
#ifdef ZT_RXCARD_NMS
  log_printf("DEBUG", "SYS", "[%s:%d] [NMS_SocketServerTask]start.\r\n", __FUNCTION__, __LINE__);
  // This build keeps trying until the listener is up or a stop is requested; the other one gives
  // up after NMS_SETUP_ATTEMPTS.
  while (!s_server.stopping()) {
    const int fd = listen_once();
    if (fd >= 0) return fd;
    pause_ms(10);
  }
  return -1;
#else
  NMS_INFO("NMS_SocketServerTask start.");
  for (int attempt = 0; attempt < NMS_SETUP_ATTEMPTS && !s_server.stopping(); ++attempt) {
    const int fd = listen_once();
    if (fd >= 0) return fd;
    // A busy port gets more time to become free. Five failed binds take about 25 seconds in all,
    // as the last attempt is followed by a pause too.
    pause_ms(fd == -3 ? 5000 : 1000);
  }
  NMS_ERR("Socket Server Create err");
  return -1;
#endif
}

}  // namespace

// ---- connection ----

void NMS_ResetConnection(NMSConn* pstConn) {
  if (pstConn == nullptr) return;
  memset(pstConn, 0, sizeof *pstConn);
  // Zero is a valid descriptor, so the cleared field must be set to -1 to mean no connection. The
  // socket is not closed here; close_client does that first.
  pstConn->nSocket = -1;
  pstConn->eState = READY;
}

U32 HandleAcceptConnection(S32 listenSocket, NMSConn* pstConn, U32) {
  if (pstConn == nullptr) return ERROR_NMG_PARAM;
  // A new client replaces the current one, which is closed before the accept and therefore gone
  // even if the accept fails.
  if (pstConn->nSocket >= 0) close_client(pstConn);
  const int fd = hal::net::accept(listenSocket);
  if (fd < 0) {
    NMS_ERR("accept failed.");
    return ERROR_NMG_ACCEPT;
  }
  pstConn->nSocket = fd;
  pstConn->eState = READY;
  return 0;
}

S32 NonblockingReceive(S32 socketFd, void* pBuf, U32 u32MaxLen) {
  // Gives -1 when nothing is waiting and 0 when the peer has closed its side.
  return static_cast<S32>(recv(socketFd, pBuf, u32MaxLen, MSG_DONTWAIT));
}

U32 NMG_ReceiveData(S32 socketFd, U8* pu8Buf, U32 u32Len) {
  if (socketFd < 0 || pu8Buf == nullptr) {
    NMS_ERR("invalid input");
    return 0;
  }
  U32 got = 0;
  // empty counts reads in a row without data, since progress sets it back to 0. The result can be
  // shorter than u32Len, so callers have to compare the two.
  for (U32 empty = 0; got < u32Len && empty < MAX_TRY_READ_TIMES;) {
    const S32 n = NonblockingReceive(socketFd, pu8Buf + got, u32Len - got);
    if (n > 0) {
      got += static_cast<U32>(n);
      empty = 0;
      hal::sleep_ms(2);
    } else {
      ++empty;
      hal::sleep_ms(n == 0 ? 20 : 100);
    }
  }
  return got;
}

U32 SendDataPerPacket(S32 socketFd, const U8* pu8Data, S32 s32Len) {
  if (pu8Data == nullptr || s32Len < 0 || socketFd < 0) return ERROR_NMG_PARAM;
  S32 sent = 0;
  // A failed send costs 64 + 2 of the budget, so 76 failures in a row use up the 5000 and end the
  // attempt. Progress does not refill it.
  for (S32 budget = NMS_SEND_BUDGET; sent < s32Len && budget > 0;) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // could end the process.
    const ssize_t n = send(socketFd, pu8Data + sent, static_cast<size_t>(s32Len - sent), MSG_NOSIGNAL);
    if (n < 0) {
      hal::sleep_ms(64);
      budget -= 64;
    } else if (n == 0) {
      hal::sleep_ms(32);
      budget -= 32;
    } else {
      sent += static_cast<S32>(n);
    }
    if (sent < s32Len) {
      hal::sleep_ms(2);
      budget -= 2;
    }
  }
  if (sent < s32Len) {
    NMS_ERR("ERROR_NMG_SEND.");
    return ERROR_NMG_SEND;
  }
  return 0;
}

U32 NMS_SendData(S32 socketFd, const U8* pu8Data, S32 s32Len) {
  if (pu8Data == nullptr || s32Len < 0 || socketFd < 0) return ERROR_NMG_PARAM;
  // Sends in pieces of at most NMS_PER_PACKET with a short pause between them. On an error the
  // earlier pieces are already out, so the client may hold part of a message.
  for (S32 off = 0; off < s32Len;) {
    const S32 piece = s32Len - off < NMS_PER_PACKET ? s32Len - off : NMS_PER_PACKET;
    const U32 rc = SendDataPerPacket(socketFd, pu8Data + off, piece);
    if (rc != 0) return rc;
    off += piece;
    if (off < s32Len) hal::sleep_ms(8);
  }
  return 0;
}

// ---- request state ----

void NMS_RecordErrorCode(U32 u32Err) { s_nError = u32Err; }
U32 NMS_ReadErrorCode(void) { return s_nError; }
void NMS_SaveCOMMHead(const COMM_HEAD_t* pstHead) {
  if (pstHead) s_stCOMMHeadR = *pstHead;
}
COMM_HEAD_t* NMS_GetCOMMHead(void) { return &s_stCOMMHeadR; }
NMS_Payload_t* NMS_GetPayload(void) { return &s_Payload; }
void NMS_DestroyPayload(void) {
  // free accepts null, and the fields are cleared, so repeated calls do no harm.
  free(s_Payload.pu8Data);
  s_Payload.pu8Data = nullptr;
  s_Payload.u32Len = 0;
}
S8* NMS_GetStreamBuffer(void) { return s_ars8NMSStream; }

// ---- payload ----

U32 NMS_ParsePayload(const U8* pcBuf, U32 u32Len) {
  if (pcBuf == nullptr || u32Len == 0) {
    NMS_ERR("Invalid input. NULL == pcBuf || 0 == u32DataLen");
    return ERROR_NMG_PARAM;
  }
  // Must come before the length check below, where u32Len - NMS_HEAD_LEN would wrap around for a
  // shorter input.
  if (u32Len < NMS_HEAD_LEN) {
    NMS_ERR("data len(%u) error.", u32Len);
    return ERROR_NMG_PARAM;
  }
  const COMM_HEAD_t head = read_head(pcBuf);
  if (head.dwDataLength > NMS_DATA_MAX_LEN || head.dwDataLength > u32Len - NMS_HEAD_LEN) {
    NMS_ERR("payload of %u bytes refused (%u at hand)", head.dwDataLength, u32Len - NMS_HEAD_LEN);
    return ERROR_NMG_PARAM;
  }
  U8* data = nullptr;
  if (head.dwDataLength > 0) {
    data = static_cast<U8*>(malloc(head.dwDataLength));
    if (data == nullptr) {
      NMS_ERR("malloc failed.");
      return ERROR_NMG_MALLOC;
    }
    memcpy(data, pcBuf + NMS_HEAD_LEN, head.dwDataLength);
  }
  // The old payload is released only when the new one is complete, so a failure above leaves it as
  // it was. A data length of 0 stores a null pointer with length 0.
  NMS_DestroyPayload();
  s_Payload.pu8Data = data;
  s_Payload.u32Len = head.dwDataLength;
  return 0;
}

U32 NMS_ParsePayloadParameters(const U8* pcBuf, U32 u32Len) {
  if (pcBuf == nullptr) {
    NMS_ERR("invalid input.");
    return ERROR_NMG_PARAM;
  }
  if (u32Len < NMS_PARAM_MSG_LEN) {
    NMS_ERR("data len(%u) error.", u32Len);
    return ERROR_NMG_PARAM;
  }
  // The first block sets the count and total for the whole transfer; a count of 0 is taken as a
  // single block.
  const BlockHead first = read_block(pcBuf + NMS_HEAD_LEN);
  if (first.index != 0) {
    NMS_ERR("0 != stCSRsp.wParameterSendIndex");
    return ERROR_NMG_RECV;
  }
  const U32 count = first.count == 0 ? 1 : first.count;
  // The limits of the receive buffers: every block whole within the bytes given, at most 1022
  // data bytes a block, all of them together within dwParameterTotelLen.
  if (count > NMS_PARAM_BLOCK_MAX || count > u32Len / NMS_PARAM_MSG_LEN ||
      first.total > count * MAX_PARAMETER_PER_PACKET_BUF_LEN) {
    NMS_ERR("parameter transfer refused: %u blocks, %u bytes in all, %u bytes given", count, first.total, u32Len);
    return ERROR_NMG_PARAM;
  }
  NMS_INFO("stCSRsp.dwParameterTotelLen = %u", first.total);
  // At least one byte is requested, so a null result means failure and not an empty transfer.
  U8* data = static_cast<U8*>(calloc(first.total == 0 ? 1 : first.total, 1));
  if (data == nullptr) {
    NMS_ERR("malloc failed.");
    return ERROR_NMG_MALLOC;
  }
  U32 joined = 0;
  for (U32 pos = 0; pos < count; ++pos) {
    const U8* msg = pcBuf + pos * NMS_PARAM_MSG_LEN + NMS_HEAD_LEN;
    const BlockHead b = read_block(msg);
    if (b.index != pos) {
      NMS_ERR("index error %u != %u", pos, b.index);
      free(data);
      return ERROR_NMG_RECV;
    }
    // joined never passes first.total, so the subtraction cannot wrap. With a total of 1500 and
    // 1022 bytes joined, a block of 478 fits and one of 479 is refused.
    if (b.len > MAX_PARAMETER_PER_PACKET_BUF_LEN || b.len > first.total - joined) {
      NMS_ERR("parameter block %u of %u bytes refused (%u of %u bytes joined)", pos, b.len, joined, first.total);
      free(data);
      return ERROR_NMG_PARAM;
    }
    memcpy(data + joined, msg + 10, b.len);
    joined += b.len;
  }
  NMS_DestroyPayload();
  s_Payload.pu8Data = data;
  // The length is what the blocks really held, which may be less than the announced total.
  s_Payload.u32Len = joined;
  return 0;
}

U32 NMS_RXD(NMSConn* pstConn) {
  if (pstConn == nullptr) {
    NMS_ERR("invalid pstConn.");
    return ERROR_NMG_PARAM;
  }
  if (pstConn->nSocket < 0) {
    NMS_ERR("invalid socket.");
    return ERROR_NMG_PARAM;
  }
  if (pstConn->ps8ReadPos == nullptr) {
    NMS_ERR("invalid readpos.");
    return ERROR_NMG_PARAM;
  }
  // Expects the head saved by NMS_ExecuteCommands and the request's first bytes at ps8ReadPos. It
  // completes the first message, works out the full size from it, fetches the rest and has the
  // result parsed into s_Payload.
  U8* stream = reinterpret_cast<U8*>(pstConn->ps8ReadPos);
  const COMM_HEAD_t* head = NMS_GetCOMMHead();
  // The length comes from the client, so it is bounded before the sums and reads below use it.
  if (head->dwDataLength > NMS_DATA_MAX_LEN) {
    NMS_ERR("dwDataLength %u over %u: request refused, connection closed", head->dwDataLength, NMS_DATA_MAX_LEN);
    return refuse(pstConn);
  }
  const U32 first_len = NMS_HEAD_LEN + head->dwDataLength;
  U32 had = pstConn->u32ReadLen < first_len ? pstConn->u32ReadLen : first_len;
  if (had < first_len) {
    had += NMG_ReceiveData(pstConn->nSocket, stream + had, first_len - had);
    pstConn->u32ReadLen = had;
    if (had < first_len) {
      NMS_ERR("NMG_ReceiveData Failed.");
      return ERROR_NMG_RECV;
    }
  }
  U32 total = first_len;
  NMS_ERR("1. u32TotalLen = %u. pstCHead->dwDataType = %x", total, head->dwDataType);
  const bool blocks = parameter_type(head->dwDataType);
  if (blocks) {
    // The block fields and the parser's fixed message step need one whole parameter message.
    if (first_len < NMS_PARAM_MSG_LEN) {
      NMS_ERR("parameter message of %u bytes refused, connection closed", first_len);
      return refuse(pstConn);
    }
    const BlockHead b = read_block(stream + NMS_HEAD_LEN);
    if (b.index != 0) {
      NMS_ERR("0 != stCSRsp.wParameterSendIndex");
      return ERROR_NMG_RECV;
    }
    if (b.count != 0) {
      if (b.count > NMS_PARAM_BLOCK_MAX || b.total > U32{b.count} * MAX_PARAMETER_PER_PACKET_BUF_LEN) {
        NMS_ERR("parameter transfer of %u blocks, %u bytes refused, connection closed", b.count, b.total);
        return refuse(pstConn);
      }
      // Each block travels in a message of its own with its own head, so three blocks make 3 *
      // NMS_PARAM_MSG_LEN bytes. With a count of 0 the total stays at the first message.
      total = U32{b.count} * NMS_PARAM_MSG_LEN;
      NMS_ERR("2 u32TotalLen = %u, stCSRsp.wParameterSendTotelCnt = %u", total, b.count);
    }
  }
  NMS_ERR("3 u32TotalLen = %u, u32HadRecvLen = %u", total, had);
  U8* request = static_cast<U8*>(calloc(total, 1));
  if (request == nullptr) {
    NMS_ERR("malloc failed.");
    return ERROR_NMG_MALLOC;
  }
  const U32 copy = had < total ? had : total;
  memcpy(request, stream, copy);
  if (copy < total) {
    const U32 got = NMG_ReceiveData(pstConn->nSocket, request + copy, total - copy);
    if (got != total - copy) {
      NMS_ERR("NMG_ReceiveData Failed, u32Ret(%u) != u32TotalLen - u32HadRecvLen(%u)", got, total - copy);
      free(request);
      return ERROR_NMG_RECV;
    }
  }
  U32 rc;
  if (blocks) {
    rc = NMS_ParsePayloadParameters(request, total);
    if (rc != 0) {
      NMS_ERR("NMS_ParsePayloadParameters Failed.");
      // A broken limit closes the connection, whereas a wrong block index gives ERROR_NMG_RECV and
      // leaves it open.
      if (rc == ERROR_NMG_PARAM) refuse(pstConn);
    }
  } else {
    rc = NMS_ParsePayload(request, total);
    if (rc != 0) NMS_ERR("NMS_ParsePayload Failed.");
  }
  free(request);
  return rc;
}

// ---- commands ----

U32 NMS_ExecuteCommands(NMSConn* pstConn) {
  if (pstConn == nullptr) {
    NMS_ERR("invalid conn.");
    return ERROR_NMG_PARAM;
  }
  if (pstConn->ps8ReadPos == nullptr) {
    NMS_ERR("invalid pstConn->ps8ReadPos.");
    return ERROR_NMG_PARAM;
  }
  if (pstConn->u32ReadLen == 0) {
    NMS_ERR("invalid pstConn->u32ReadLen.");
    return ERROR_NMG_PARAM;
  }
  // Clears what the previous request left, so that neither its error code nor its refusal affects
  // this one.
  NMS_RecordErrorCode(0);
  s_refused = false;
  U8 raw[NMS_HEAD_LEN] = {0};
  memcpy(raw, pstConn->ps8ReadPos, pstConn->u32ReadLen < NMS_HEAD_LEN ? pstConn->u32ReadLen : NMS_HEAD_LEN);
  const COMM_HEAD_t head = read_head(raw);
  NMS_SaveCOMMHead(&head);

  const Command* row = nullptr;
  for (const Command& c : s_stMgsComm)
    if (c.u32CMD == head.dwDataType) {
      row = &c;
      break;
    }
  if (row == nullptr) {
    NMS_INFO("Unknown CMD 0x%08x.", head.dwDataType);
  } else {
    NMS_INFO("u32CMD = 0x%08x", row->u32CMD);
    if (row->pExe) {
      if (NMS_RXD(pstConn) != 0) NMS_ERR("NMS_RXD Failed(Cmd 0x%08x).", row->u32CMD);
      // Only a refusal stops the handler. After other receive failures pExe still runs, without a
      // new payload, so handlers need to check what NMS_GetPayload gives them.
      if (!s_refused) {
        const U32 rc = row->pExe(pstConn);
        if (rc != 0) NMS_ERR("Exe Cmd 0x%08x Return 0x%x", row->u32CMD, rc);
        // Stored before pRes runs, because NMS_Response reads the code from there.
        NMS_RecordErrorCode(rc);
      }
    }
    if (row->pRes && !s_refused) {
      const U32 rc = row->pRes(pstConn);
      if (rc != 0) NMS_ERR("Res Cmd 0x%08x Return 0x%x", row->u32CMD, rc);
      NMS_RecordErrorCode(rc);
    }
  }
  // The payload lives for one command; a handler that needs the data later must copy it.
  NMS_DestroyPayload();
  return 0;
}

U32 NMS_CommRsp(NMSConn* pstConn, U32 u32Result) {
  if (pstConn == nullptr || pstConn->nSocket < 0) {
    NMS_ERR("invalid input");
    return ERROR_NMG_PARAM;
  }
  U8 head[NMS_HEAD_LEN];
  // The answer is a head announcing 4 data bytes in one frame, then the result in little-endian
  // order: 5 goes out as 05 00 00 00.
  write_head(head, COMM_HEAD_t{NMS_KVD_COMMON_RSP, 4, 1, 0, 0, 0, 0, 0});
  U8 result[4];
  put_le32(result, u32Result);
  U32 rc = NMS_SendData(pstConn->nSocket, head, sizeof head);
  if (rc == 0) rc = NMS_SendData(pstConn->nSocket, result, sizeof result);
  if (rc != 0) NMS_ERR("NMS_SendData Failed.");
  return rc;
}

U32 NMS_Response(NMSConn* pstConn) {
  if (pstConn == nullptr) {
    NMS_ERR("Invalid input.NULL == pstConn");
    return ERROR_NMG_PARAM;
  }
  return NMS_CommRsp(pstConn, NMS_ReadErrorCode());
}

U32 NMS_Test(NMSConn* pstConn) {
  if (pstConn == nullptr) {
    NMS_ERR("Invalid input.NULL == pstConn");
    return ERROR_NMG_PARAM;
  }
  NMS_ERR("Test.");
  return 0;
}

U32 NMS_Quit(NMSConn* pstConn) {
  if (pstConn == nullptr) {
    NMS_ERR("Invalid input, NULL == pstConn");
    return ERROR_NMG_PARAM;
  }
  // Only marks the connection. The socket must stay valid until the command has returned to
  // NMS_HandleReceive.
  pstConn->nClose = NMS_DISCONNECT;
  NMS_ERR("Quit.");
  return 0;
}

U32 NMS_TXD(NMSConn* pstConn, const COMM_HEAD_t* pstHead, const U8* pu8Data, U32 u32Len) {
  if (pstConn == nullptr || pstConn->nSocket < 0 || pstHead == nullptr || pu8Data == nullptr) {
    NMS_ERR("invalid input");
    return ERROR_NMG_PARAM;
  }
  // Rounds up: 1500 bytes give (1500 + 1021) / 1022 = 2 blocks, of 1022 and 478 bytes. A length of
  // 0 sends nothing and returns 0.
  const U32 count = (u32Len + MAX_PARAMETER_PER_PACKET_BUF_LEN - 1) / MAX_PARAMETER_PER_PACKET_BUF_LEN;
  U8* msg = reinterpret_cast<U8*>(s_ars8NMSStream);
  for (U32 i = 0; i < count; ++i) {
    const U32 off = i * MAX_PARAMETER_PER_PACKET_BUF_LEN;
    const U32 len = u32Len - off < MAX_PARAMETER_PER_PACKET_BUF_LEN ? u32Len - off : MAX_PARAMETER_PER_PACKET_BUF_LEN;
    // Messages go out at full length, so clearing first keeps old buffer content out of the tail
    // of a short block.
    memset(msg, 0, NMS_PARAM_MSG_LEN);
    write_head(msg, *pstHead);
    U8* block = msg + NMS_HEAD_LEN;
    put_le32(block, u32Len);
    put_le16(block + 4, static_cast<U16>(count));
    put_le16(block + 6, static_cast<U16>(i));
    put_le16(block + 8, static_cast<U16>(len));
    memcpy(block + 10, pu8Data + off, len);
    const U32 rc = NMS_SendData(pstConn->nSocket, msg, NMS_PARAM_MSG_LEN);
    if (rc != 0) {
      NMS_ERR("NMS_SendData Failed.");
      return rc;
    }
  }
  return 0;
}

// ---- server ----

U32 NMS_HandleReceive(NMSConn* pstConn) {
  if (pstConn == nullptr || pstConn->nSocket < 0) {
    NMS_ERR("Invalid Input...");
    return ERROR_NMG_PARAM;
  }
  memset(s_ars8NMSStream, 0, sizeof s_ars8NMSStream);
  pstConn->ps8ReadPos = s_ars8NMSStream;
  pstConn->ps8WritePos = s_ars8NMSStream;
  pstConn->nClose = 0;
  U32 have = 0;
  // CLOSE here ends the reading after one command, not the connection. Data does not reset empty,
  // so the six empty reads count for the whole call.
  for (U32 empty = 0; empty < NMS_EMPTY_READS && pstConn->eState != CLOSE;) {
    const S32 n = NonblockingReceive(pstConn->nSocket, s_ars8NMSStream + have, NMS_RX_BUF_SIZE - have);
    if (n > 0) {
      have += static_cast<U32>(n);
      // The command type is known only with a complete head; shorter pieces are collected until
      // then.
      if (have >= NMS_HEAD_LEN) {
        pstConn->u32ReadLen = have;
        if (NMS_ExecuteCommands(pstConn) != 0) NMS_ERR("ExecuteCommands failed.");
        pstConn->eState = CLOSE;
      }
    } else {
      ++empty;
      hal::sleep_ms(NMS_EMPTY_READ_PAUSE_MS);
    }
  }
  if (pstConn->nClose == NMS_DISCONNECT)
    close_client(pstConn);
  else
    pstConn->eState = READY;
  return 0;
}

void* NMS_SocketServerTask(void*) {
  ThreadGroup::Member member(s_server);
  const int listener = open_listener();
  if (listener < 0) return nullptr;
  // The static connection starts with nSocket 0, which the loop would take for a connected client.
  NMS_ResetConnection(&s_stNMSConn);
  while (!s_server.stopping()) {
    fd_set rd;
    // select overwrites the set, so it is rebuilt on each pass.
    FD_ZERO(&rd);
    FD_SET(listener, &rd);
    int top = listener;
    if (s_stNMSConn.nSocket != -1) {
      FD_SET(s_stNMSConn.nSocket, &rd);
      if (s_stNMSConn.nSocket > top) top = s_stNMSConn.nSocket;
    }
    // The zero timeout makes select a plain poll; the sleep at the end of the pass sets the pace
    // and lets a stop request be seen soon.
    timeval zero{0, 0};
    bool busy = false;
    if (select(top + 1, &rd, nullptr, nullptr, &zero) > 0) {
      if (FD_ISSET(listener, &rd)) {
        busy = true;
        if (HandleAcceptConnection(listener, &s_stNMSConn, 2) != 0) NMS_ERR("HandleAcceptConnection ZTNM failed");
      }
      if (s_stNMSConn.nSocket != -1 && FD_ISSET(s_stNMSConn.nSocket, &rd)) {
        busy = true;
        const U32 rc = NMS_HandleReceive(&s_stNMSConn);
        if (rc != 0) NMS_ERR("NMS_HandleReceive Failed. 0x%08x", rc);
      }
    }
    hal::sleep_ms(busy ? NMS_LOOP_BUSY_MS : NMS_LOOP_IDLE_MS);
  }
  close_client(&s_stNMSConn);
  hal::net::close(listener);
  return nullptr;
}

ztErrCode NMGServer_Start(void) {
  s_server.reset();
  pthread_t tid;
  // Success means that the thread has started, not that it listens: a listener that cannot be set
  // up shows only in the log.
  const int rc = s_server.spawn(NMS_SocketServerTask, nullptr, &tid);
  if (rc != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] NMGServer communication thread create error :%s(errno: %d)" NMS_EOL,
               __FUNCTION__, __LINE__, strerror(rc), rc);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] NMGServer communication create successfully!" NMS_EOL, __FUNCTION__, __LINE__);
  // Nobody joins the thread; NMGServer_Stop waits through s_server instead.
  const int d = pthread_detach(tid);
  if (d != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] NMGServer communication thread detach error :%s(errno: %d)" NMS_EOL,
               __FUNCTION__, __LINE__, strerror(d), d);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] NMGServer communication pthread detach successfully!" NMS_EOL, __FUNCTION__,
             __LINE__);
  return 0;
}

bool NMGServer_Stop(void) { return s_server.stop_and_wait(); }
