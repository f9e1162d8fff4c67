// ZOVudi server: one thread that takes one request per TCP connection on port 8000, checks
// the frame, collects multi-piece transfers, carries the command out and answers.
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Comm/ZOVudi.h"
#include "Common/byte_order.h"
#include "Common/err.h"
#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/net.h"
#include "hal/sinks.h"

ST_ZT_TMPDATA g_ZOVudi_Tmpdata[ZOVUDI_TMPDATA_NUM];
std::atomic<U8> g_isUpgrading{0};

namespace {

// The upgrade image in pieces is at most this long.
constexpr U64 kUpgradeMaxLen = 64ull << 20;
constexpr U32 kDebugBufLen = 2800;
constexpr const char* kUpgradeFile = "/var/volatile/upgradefile";

// A reassembly entry that has not moved for this long belongs to an abandoned transfer: a
// sender that is still alive gets each piece answered within its receive time-out (3 s) and
// gives a piece up after four unanswered attempts, so it moves its entry at least every 12 s;
// 60 s is five times that, and longer than the card's own long pauses between two requests
// (the IP change's resend schedule of about 20 s). Such an entry is taken only when a new
// transfer finds the table full, so a transfer held up behind a long action (an import, an
// upgrade) still completes while there is room.
constexpr U64 kTmpDataAbandonedUs = 60ull * 1000 * 1000;

// Upgrade transfer state (0xF01).
std::unique_ptr<U8[]> p_u8Data;
U64 s_upgradeBufLen = 0;
U32 s_upgradeSumNum = 0;
U32 u32RecLen = 0;
U32 u32shouldRecPackIndex = 0;

// Debug receive buffer (0x102) with its own fill level.
U8 u8recData[kDebugBufLen];
U32 u32DebugRecLen = 0;

// The request frame, reused for every request.
ST_ZT_ZOVUDI s_request;

// Clock time at which each reassembly entry last took a piece.
U64 s_tmpMovedUs[ZOVUDI_TMPDATA_NUM];

// Server thread lifecycle. Neither is ever destroyed: the detached thread may still be ending
// when the process exits.
ThreadGroup& s_server = *new ThreadGroup("ZOVudi server thread");
// Guards the listening socket's open/close, and the start's check and spawn, against the stop hook.
std::mutex& s_srvMu = *new std::mutex;

const ZOVudi_Actions& actions() { return *ZOVudi_GetActions(); }

// ---------------------------------------------------------------- who may ask for what

// Commands that act on the card as a whole: only from the backboard.
bool is_whole_card_command(U16 cmd) {
  switch (cmd) {
    case ZOVUDI_SEND_SUBPLUGFLAG: case ZOVUDI_SEND_IP: case ZOVUDI_SEND_BACKUPPARA: case ZOVUDI_SEND_EXPORTPARA:
    case ZOVUDI_SEND_UPGRADE: case ZOVUDI_REQ_REBOOT: case ZOVUDI_SEND_FTPUPGRADE: case ZOVUDI_SEND_NETTEST:
    case ZOVUDI_SEND_SYSTIME:
      return true;
    default:
      return false;
  }
}

// Commands about the sender's own slot: only from the address in that slot's record.
bool is_own_slot_command(U16 cmd) {
  return cmd == ZOVUDI_SEND_EITINFO || cmd == ZOVUDI_SEND_EITEVENT || cmd == ZOVUDI_SEND_INPUTTSNUM;
}

bool from_backboard(const ST_ZT_ZOVUDI* f, U32 peer) {
  const U32 bb = Resource_getBoardIPAddress(SLOT_BB);
  return f->u8SlotID == SLOT_BB && peer != 0 && peer == bb;
}

bool from_slot_address(U32 slot, U32 peer) {
  return slot <= SLOT_BB && peer != 0 && peer == Resource_getBoardIPAddress(slot);
}

// The sender slot is a byte the sender writes itself: the TCP peer's address must back it.
bool peer_may_send(const ST_ZT_ZOVUDI* f, U32 peer) {
  const U16 cmd = f->u16CMD;
  if (is_whole_card_command(cmd)) return from_backboard(f, peer);
  if (is_own_slot_command(cmd)) return from_slot_address(f->u8SlotID, peer);
  // The record names its slot (byte 272); the record store's own rule says who may send it.
  if (cmd == ZOVUDI_SEND_RESOUR) return Resource_MayReplaceRecord(f->pu8Data[272], f->u8SlotID, peer);
  return true;
}

// Multi-piece transfers exist only for these commands.
bool takes_pieces(U16 cmd) {
  return cmd == ZOVUDI_SEND_EITINFO || cmd == ZOVUDI_SEND_UPGRADE || cmd == ZOVUDI_SEND_DATA;
}

// ---------------------------------------------------------------- commands

void free_entry(S32 idx) {
  if (idx >= 0 && idx < ZOVUDI_TMPDATA_NUM) memset(&g_ZOVudi_Tmpdata[idx], 0, sizeof g_ZOVudi_Tmpdata[idx]);
}

void handle_eit_list(int fd, ST_ZT_ZOVUDI* f) {
  const auto construct = actions().constructOutputEIT;
  if (construct == nullptr) {
    ZOVudi_ResponseError(fd);
    return;
  }
  if (f->u32SumTansNum >= 2) {
    log_printf("INFO", "SYS", "[%s:%d] u16CMD = %d \nu8SlotID = %d \nu32curPacket = %d \n\n", __FUNCTION__, __LINE__,
               f->u16CMD, f->u8SlotID, static_cast<int>(f->u32CurTansNum));
    ZOVudi_CombinePack(f);
    const S32 idx = ZOVudi_FindTmpData(f);
    if (idx < 0) {
      ZOVudi_ResponseErrorCode(fd, ZT_ERR_COMM_IP_TEMP_FULL);
      return;
    }
    ST_ZT_TMPDATA& e = g_ZOVudi_Tmpdata[idx];
    if (e.u32curPacket != f->u32CurTansNum) {
      ZOVudi_ResponseErrorCode(fd, ZT_ERR_COMM_IP_TEMP_COMBINE);
      free_entry(idx);
      return;
    }
    if (f->u32CurTansNum != f->u32SumTansNum - 1) {
      ZOVudi_ResponseSuccess(fd);
      return;
    }
    const ztErrCode r = construct(f->u8SlotID, e.pu8Data, static_cast<U16>(e.u32Length));
    if (r != 0) {
      ZOVudi_ResponseErrorCode(fd, ZT_ERR_TSP_CONSTRUCT_OUTPUT_TS);
    } else {
      ZOVudi_ResponseSuccess(fd);
      log_printf("INFO", "SYS", "[%s:%d] u32Length : %d\n", __FUNCTION__, __LINE__, static_cast<int>(e.u32Length));
    }
    free_entry(idx);
    return;
  }
  if (f->u32SumTansNum == 1) {
    const ztErrCode r = construct(f->u8SlotID, f->pu8Data, static_cast<U16>(f->u32Length));
    // A refused list is answered as the reassembled path answers it.
    if (r != 0) ZOVudi_ResponseErrorCode(fd, ZT_ERR_TSP_CONSTRUCT_OUTPUT_TS);
    else ZOVudi_ResponseSuccess(fd);
    log_printf("INFO", "SYS", "[%s:%d] u32Length : %d\r\n\n", __FUNCTION__, __LINE__, static_cast<int>(f->u32Length));
    return;
  }
  // A piece count of 0 carries no list.
  ZOVudi_ResponseError(fd);
}

void drop_upgrade_buffer() {
  p_u8Data.reset();
  s_upgradeBufLen = 0;
}

void handle_upgrade_piece(int fd, const ST_ZT_ZOVUDI* f) {
  const auto receive = actions().upgradeReceiveFile;
  const auto install = actions().upgradeInstall;
  if (receive == nullptr || install == nullptr) {
    ZOVudi_ResponseError(fd);
    return;
  }
  const U32 index = f->u32CurTansNum;
  const U32 count = f->u32SumTansNum;
  if (index == 0) {
    // A new transfer: nothing of an earlier one survives.
    drop_upgrade_buffer();
    u32RecLen = 0;
    u32shouldRecPackIndex = 0;
    s_upgradeSumNum = count;
    g_isUpgrading = 1;
    hal::console_write("#####receive upgrade total packet " + std::to_string(count) + "\r\n");
    const U64 size = static_cast<U64>(ZOVUDI_DATA_MAX_LEN) * count;
    if (count == 0 || size > kUpgradeMaxLen) {
      log_printf("ERROR", "UPGRADE", "[%s:%d] upgrade of %u pieces refused\n", __FUNCTION__, __LINE__, count);
    } else {
      p_u8Data.reset(new (std::nothrow) U8[size]);
      if (p_u8Data) s_upgradeBufLen = size;
      else hal::console_write("***ZOVUDI UPGRADE CMD malloc fail\r");
    }
  }
  if (index != u32shouldRecPackIndex || count != s_upgradeSumNum || index >= count) {
    g_isUpgrading = 0;
    hal::console_write("##debug## ZOVUDI_SEND_UPGRADE receive packet index error sould rec " +
                       std::to_string(u32shouldRecPackIndex) + ", rec " + std::to_string(index) + "\r\n");
    drop_upgrade_buffer();
  } else if (p_u8Data) {
    if (static_cast<U64>(u32RecLen) + f->u32Length > s_upgradeBufLen) {
      log_printf("ERROR", "UPGRADE", "[%s:%d] upgrade piece %u over the image size\n", __FUNCTION__, __LINE__, index);
      g_isUpgrading = 0;
      drop_upgrade_buffer();
    } else {
      memcpy(p_u8Data.get() + u32RecLen, f->pu8Data, f->u32Length);
      u32RecLen += f->u32Length;
    }
  }
  ++u32shouldRecPackIndex;
  ZOVudi_ResponseSuccess(fd);
  if (count >= 1 && index == count - 1) {
    g_isUpgrading = 0;
    hal::console_write("###receive upgrade file finish\r");
    if (p_u8Data) {
      receive(p_u8Data.get(), u32RecLen);
      install(kUpgradeFile);
    }
    drop_upgrade_buffer();
    u32shouldRecPackIndex = 0;
  }
}

void handle_debug_data(int fd, const ST_ZT_ZOVUDI* f) {
  if (f->u32CurTansNum == 0) u32DebugRecLen = 0;
  if (u32DebugRecLen + f->u32Length > kDebugBufLen) {
    log_printf("ERROR", "COMM", "[%s:%d] debug data over %u bytes\n", __FUNCTION__, __LINE__, kDebugBufLen);
    ZOVudi_ResponseError(fd);
    return;
  }
  memcpy(u8recData + u32DebugRecLen, f->pu8Data, f->u32Length);
  u32DebugRecLen += f->u32Length;
  ZOVudi_ResponseSuccess(fd);
  if (f->u32SumTansNum >= 1 && f->u32CurTansNum == f->u32SumTansNum - 1) debgPrint();
}

// Payload length a command must carry, or -1 when any length will do.
S32 fixed_payload_len(U16 cmd) {
  switch (cmd) {
    case ZOVUDI_SEND_RESOUR: return RESOURCE_LEN;
    case ZOVUDI_SEND_IP: return 16;
    case ZOVUDI_SEND_SUBPLUGFLAG: return 2;
    case ZOVUDI_SEND_INPUTTSNUM: return 1;
    case ZOVUDI_SEND_SYSTIME: return 4;
    default: return -1;
  }
}

// Entry of the listening socket: open, bind to every local address, listen.
bool server_socket_setup() {
  std::lock_guard<std::mutex> lk(s_srvMu);
  if (s_server.stopping()) return false;
  if (socketS_open() == 0 && socketS_bind() == 0 && socketS_listen() == 0) return true;
  socketS_close();
  return false;
}

// An occupied entry idle for kTmpDataAbandonedUs or longer, the one idle longest; -1 when none.
S32 abandoned_entry() {
  const U64 now = hal::now_us();
  S32 found = -1;
  for (S32 i = 0; i < ZOVUDI_TMPDATA_NUM; ++i) {
    const U64 moved = s_tmpMovedUs[i];
    const U64 idle = now > moved ? now - moved : 0;
    if (g_ZOVudi_Tmpdata[i].u8OccupyFlag == 0 || idle < kTmpDataAbandonedUs) continue;
    if (found < 0 || moved < s_tmpMovedUs[found]) found = i;
  }
  if (found >= 0)
    log_printf("INFO", "SYS", "[%s:%d] Temp data of slot %d cmd 0x%x idle %d s: taken for a new transfer\n",
               __FUNCTION__, __LINE__, g_ZOVudi_Tmpdata[found].u8SlotID, g_ZOVudi_Tmpdata[found].u16CMD,
               static_cast<int>((now - s_tmpMovedUs[found]) / 1000000u));
  return found;
}

void server_socket_close() {
  std::lock_guard<std::mutex> lk(s_srvMu);
  socketS_close();
}

}  // namespace

// ---------------------------------------------------------------- reassembly

ztErrCode ZOVudi_CombinePack(const ST_ZT_ZOVUDI* pstFrame) {
  const ST_ZT_ZOVUDI* f = pstFrame;
  if (f->u32CurTansNum == 0) {
    // A first piece restarts the transfer of its (slot, command): a retried transfer never
    // mixes with the remains of the earlier one.
    S32 idx = ZOVudi_FindTmpData(f);
    for (S32 i = 0; idx < 0 && i < ZOVUDI_TMPDATA_NUM; ++i)
      if (g_ZOVudi_Tmpdata[i].u8OccupyFlag == 0) idx = i;
    if (idx < 0) idx = abandoned_entry();
    if (idx < 0) {
      log_printf("ERROR", "SYS", "[%s:%d] Temp data is full!\n", __FUNCTION__, __LINE__);
      return ZT_ERR_COMM_IP_TEMP_FULL;
    }
    ST_ZT_TMPDATA& e = g_ZOVudi_Tmpdata[idx];
    memset(&e, 0, sizeof e);
    e.u8OccupyFlag = 1;
    e.u8SlotID = f->u8SlotID;
    e.u16CMD = f->u16CMD;
    e.u32curPacket = 0;
    e.u32Length = f->u32Length;
    memcpy(e.pu8Data, f->pu8Data, f->u32Length);
    s_tmpMovedUs[idx] = hal::now_us();
    log_printf("INFO", "SYS", "[%s:%d] Temp data combine %d success!\n", __FUNCTION__, __LINE__,
               static_cast<int>(f->u32CurTansNum));
    log_printf("INFO", "SYS", "[%s:%d] Temp data len = %d\n", __FUNCTION__, __LINE__, static_cast<int>(e.u32Length));
    log_printf("INFO", "SYS", "[%s:%d] cnt = %d\nu8OccupyFlag = %d \nu16CMD = %d \nu8SlotID = %d \nu32curPacket = %d \n\n",
               __FUNCTION__, __LINE__, static_cast<int>(idx), e.u8OccupyFlag, e.u16CMD, e.u8SlotID,
               static_cast<int>(e.u32curPacket));
    return 0;
  }
  for (S32 i = 0; i < ZOVUDI_TMPDATA_NUM; ++i) {
    ST_ZT_TMPDATA& e = g_ZOVudi_Tmpdata[i];
    if (e.u8OccupyFlag == 0 || e.u16CMD != f->u16CMD || e.u8SlotID != f->u8SlotID) continue;
    if (e.u32curPacket + 1 != f->u32CurTansNum) continue;
    if (e.u32Length + f->u32Length > ZOVUDI_TMPDATA_LEN) {
      // Left unappended: the command sees the piece missing and drops the transfer.
      log_printf("ERROR", "SYS", "[%s:%d] Temp data over %d bytes!\n", __FUNCTION__, __LINE__, ZOVUDI_TMPDATA_LEN);
      return ZT_ERR_COMM_IP_TEMP_COMBINE;
    }
    memcpy(e.pu8Data + e.u32Length, f->pu8Data, f->u32Length);
    e.u32Length += f->u32Length;
    e.u32curPacket = f->u32CurTansNum;
    s_tmpMovedUs[i] = hal::now_us();
    log_printf("INFO", "SYS", "[%s:%d] Temp data combine %d success!\n", __FUNCTION__, __LINE__,
               static_cast<int>(e.u32curPacket));
    log_printf("INFO", "SYS", "[%s:%d] Temp data len = %d\n", __FUNCTION__, __LINE__, static_cast<int>(f->u32Length));
    return 0;
  }
  log_printf("ERROR", "SYS", "[%s:%d] Temp data is not exist!\n", __FUNCTION__, __LINE__);
  return ZT_ERR_COMM_IP_TEMP_FULL;
}

S32 ZOVudi_FindTmpData(const ST_ZT_ZOVUDI* pstFrame) {
  for (S32 i = 0; i < ZOVUDI_TMPDATA_NUM; ++i) {
    const ST_ZT_TMPDATA& e = g_ZOVudi_Tmpdata[i];
    if (e.u8OccupyFlag && e.u16CMD == pstFrame->u16CMD && e.u8SlotID == pstFrame->u8SlotID) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- small commands

ztErrCode ZOVudi_SetInputTSNum(const ST_ZT_ZOVUDI* pstFrame) {
  const U8 slot = pstFrame->u8SlotID;
  if (slot > SLOT_BB) return 0;
  log_printf("INFO", "SYS", "[%s:%d] Receive Slot [%d] InputTS Num [%d]\n", __FUNCTION__, __LINE__, slot,
             pstFrame->pu8Data[0]);
  if (actions().setInputTSNum) actions().setInputTSNum(slot, pstFrame->pu8Data[0]);
  return 0;
}

ztErrCode ZOVudi_ChangeIP(U8 u8Slot, const U8* pu8Data) {
  const ZOVudi_Actions& a = actions();
  if (u8Slot != SLOT_BB || pu8Data == nullptr || !a.setIP || !a.setMask || !a.setGateway) {
    log_printf("ERROR", "COMM", "[%s:%d] [%s]:Input Error,pu8Data[%p],u8Slot[%u]\r\n\n", __FUNCTION__, __LINE__,
               __FUNCTION__, static_cast<const void*>(pu8Data), u8Slot);
    return ZT_ERR_PARAMS;
  }
  const U32 bb = get_le32(pu8Data);
  const U32 own = get_le32(pu8Data + 4);
  const U32 mask = get_le32(pu8Data + 8);
  const U32 gateway = get_le32(pu8Data + 12);
  Resource_setBackBoardIpAddr(bb);
  a.setIP(own);
  Resource_setSelfIpAddr(own);
  a.setMask(mask);
  a.setGateway(gateway);
  log_printf("INFO", "SYS", "[%s:%d] u32BBIPAddr[%s],u32SelfIPAddr[%s]\r\n\n", __FUNCTION__, __LINE__,
             hal::net::addr_to_string(bb).c_str(), hal::net::addr_to_string(own).c_str());
  hal::sleep_ms(1000);
  ZOVudi_SendResToBackBoard();
  return 0;
}

void debgPrint(void) {
  std::string out;
  out.reserve(kDebugBufLen * 5);
  for (U32 i = 0; i < kDebugBufLen; ++i) {
    out += " " + std::to_string(u8recData[i]) + " ";
    if ((i + 1) % 20 == 0) out += "\n";
  }
  out += "\n";
  hal::console_write(out);
}

// ---------------------------------------------------------------- dispatch

void ZOVudi_Response(int socketFd, ST_ZT_ZOVUDI* pstFrame, U32 u32PeerAddr) {
  ST_ZT_ZOVUDI* f = pstFrame;
  const int fd = socketFd;
  const U16 cmd = f->u16CMD;
  if (f->u32SumTansNum >= 2 && !takes_pieces(cmd)) {
    log_printf("ERROR", "COMM", "[%s:%d] command 0x%x from slot %u does not come in pieces\n", __FUNCTION__, __LINE__,
               cmd, f->u8SlotID);
    ZOVudi_ResponseError(fd);
    return;
  }
  if (!peer_may_send(f, u32PeerAddr)) {
    log_printf("ERROR", "COMM", "[%s:%d] command 0x%x claiming slot %u refused from %s\n", __FUNCTION__, __LINE__, cmd,
               f->u8SlotID, hal::net::addr_to_string(u32PeerAddr).c_str());
    ZOVudi_ResponseError(fd);
    return;
  }
  const S32 fixedLen = fixed_payload_len(cmd);
  if (fixedLen >= 0 && f->u32Length != static_cast<U32>(fixedLen)) {
    log_printf("ERROR", "COMM", "[%s:%d] command 0x%x with %u payload bytes, %d expected\n", __FUNCTION__, __LINE__, cmd,
               f->u32Length, static_cast<int>(fixedLen));
    ZOVudi_ResponseError(fd);
    return;
  }
  const ZOVudi_Actions& a = actions();
  switch (cmd) {
    case ZOVUDI_SEND_RESOUR:
      Resource_setSlotResource(f->u8SlotID, f->pu8Data, f->u32Length, u32PeerAddr);
      ZOVudi_ResponseSuccess(fd);
      break;
    case ZOVUDI_SEND_DATA:
      handle_debug_data(fd, f);
      break;
    case ZOVUDI_SEND_DONE_FLAG:
    case ZOVUDI_CMD_0208:
    case ZOVUDI_CMD_0F05:
      ZOVudi_ResponseSuccess(fd);
      break;
    case ZOVUDI_SEND_EITINFO:
      handle_eit_list(fd, f);
      break;
    case ZOVUDI_SEND_EITEVENT:
      if (!a.wakeEitBuild) {
        ZOVudi_ResponseError(fd);
        break;
      }
      if (f->u8SlotID <= SLOT_BB) {
        a.wakeEitBuild(f->u8SlotID);
        log_printf("INFO", "SYS", "[%s:%d] Event_Write:slot[%d]\n\n", __FUNCTION__, __LINE__, f->u8SlotID);
      }
      ZOVudi_ResponseSuccess(fd);
      break;
    case ZOVUDI_SEND_INPUTTSNUM:
      if (!a.setInputTSNum) {
        ZOVudi_ResponseError(fd);
        break;
      }
      ZOVudi_ResponseSuccess(fd);
      ZOVudi_SetInputTSNum(f);
      break;
    case ZOVUDI_SEND_SUBPLUGFLAG: {
      const U16 bits = get_le16(f->pu8Data);
      log_printf("INFO", "COMM", "[%s:%d] Get subplugflag %x\n", __FUNCTION__, __LINE__, bits);
      Status_SetSubBoardPlugStatus(bits);
      Resource_Refresh();
      ZOVudi_ResponseSuccess(fd);
      break;
    }
    case ZOVUDI_SEND_IP:
      if (!a.setIP || !a.setMask || !a.setGateway) {
        ZOVudi_ResponseError(fd);
        break;
      }
      ZOVudi_ResponseSuccess(fd);
      ZOVudi_ChangeIP(f->u8SlotID, f->pu8Data);
      break;
    case ZOVUDI_SEND_BACKUPPARA:
      if (!a.importConfig) {
        ZOVudi_ResponseError(fd);
        break;
      }
      ZOVudi_ResponseSuccess(fd);
      log_printf("INFO", "COMM", "[%s:%d] start to import the conf file\n", __FUNCTION__, __LINE__);
      a.importConfig();
      break;
    case ZOVUDI_SEND_EXPORTPARA:
      if (!a.exportConfig) {
        ZOVudi_ResponseError(fd);
        break;
      }
      ZOVudi_ResponseSuccess(fd);
      a.exportConfig();
      break;
    case ZOVUDI_SEND_UPGRADE:
      handle_upgrade_piece(fd, f);
      break;
    case ZOVUDI_REQ_REBOOT:
      if (!a.reboot) {
        ZOVudi_ResponseError(fd);
        break;
      }
      ZOVudi_ResponseSuccess(fd);
      hal::sleep_ms(5000);
      a.reboot();
      break;
    case ZOVUDI_SEND_FTPUPGRADE:
      if (!a.ftpUpgrade) {
        ZOVudi_ResponseError(fd);
        break;
      }
      log_printf("INFO", "COMM", "[%s:%d] Upgrade file size: %d\n", __FUNCTION__, __LINE__,
                 static_cast<int>(get_be32(f->pu8Data)));
      ZOVudi_ResponseSuccess(fd);
      a.ftpUpgrade();
      break;
    case ZOVUDI_SEND_NETTEST: {
      if (!a.networkTest) {
        ZOVudi_ResponseError(fd);
        break;
      }
      char text[ZOVUDI_DATA_MAX_LEN + 1];
      memcpy(text, f->pu8Data, f->u32Length);
      text[f->u32Length] = '\0';
      log_printf("DEBUG", "COMM", "[%s:%d] start to test the network quality\n", __FUNCTION__, __LINE__);
      a.networkTest(text);
      ZOVudi_ResponseSuccess(fd);
      break;
    }
    case ZOVUDI_SEND_SYSTIME:
      ZOVudi_ResponseSuccess(fd);
      ZTSYS_SetSystemTime(get_be32(f->pu8Data));
      break;
    default:
      ZOVudi_ResponseError(fd);
      break;
  }
}

void ZOVudi_HandleRequest(int socketFd, const U8* pu8Bytes, U32 u32Count, U32 u32PeerAddr) {
  static const U8 kNone = 0;
  if (ZOVudi_ParseData(pu8Bytes ? pu8Bytes : &kNone, u32Count, &s_request) != 0) {
    ZOVudi_ResponseError(socketFd);
    return;
  }
  ZOVudi_Response(socketFd, &s_request, u32PeerAddr);
}

// ---------------------------------------------------------------- thread

void* ZOVudi_Server_Service(void*) {
  bool listening = false;
  U8 buf[ZOVUDI_RECV_MAX_LEN];
  while (!s_server.stopping()) {
    if (!listening) {
      listening = server_socket_setup();
      if (!listening) {
        hal::sleep_ms(1000);
        continue;
      }
    }
    const int fd = hal::net::accept(socketSfd.load());
    if (fd < 0) {
      if (s_server.stopping()) break;
      log_printf("ERROR", "COMM", "[%s:%d] accept socket error: %s(errno: %d)\n\n", __FUNCTION__, __LINE__,
                 strerror(errno), errno);
      if (errno != EINTR && errno != ECONNABORTED) {
        // The listening socket is unusable: open it again after a pause.
        server_socket_close();
        listening = false;
        hal::sleep_ms(1000);
      }
      continue;
    }
    const U32 peer = hal::net::peer_addr(fd);
    const S32 n = ZOVudi_RecvFrame(fd, buf, sizeof buf);
    ZOVudi_HandleRequest(fd, buf, n > 0 ? static_cast<U32>(n) : 0, peer);
    ::close(fd);
  }
  server_socket_close();
  return nullptr;
}

ztErrCode IPServer_Start(void) {
  pthread_t tid;
  int rc;
  {
    std::lock_guard<std::mutex> lk(s_srvMu);
    // A thread that still runs, even one asked to stop and not yet ended, is the server.
    if (s_server.live() != 0) return 0;
    s_server.reset();
    rc = s_server.spawn(ZOVudi_Server_Service, nullptr, &tid);
  }
  if (rc != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] IP communication thread create error :%s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(rc), rc);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] IP communication create successfully!\n", __FUNCTION__, __LINE__);
  rc = pthread_detach(tid);
  if (rc != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] IP communication thread detach error :%s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(rc), rc);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] IP communication pthread detach successfully!\n", __FUNCTION__, __LINE__);
  return 0;
}

ztErrCode IPServer_Stop(U32 u32WaitMs) {
  {
    std::lock_guard<std::mutex> lk(s_srvMu);
    if (s_server.live() == 0) return 0;
    s_server.request_stop();
    socketS_shutdown();
  }
  if (!s_server.ended_within(u32WaitMs)) {
    log_printf("ERROR", "COMM", "[%s:%d] IP communication thread still running %u ms after the stop\n",
               __FUNCTION__, __LINE__, u32WaitMs);
    return ZT_ERR_ZOVUDI_TIME_OUT;
  }
  return 0;
}
