// ZOVudi server requests: frame checks and the command dispatch, reassembly and the upgrade
// in pieces included. One input is a sequence of requests, each
//   [peer byte][length, 2 bytes LE][bytes]
// The peer byte's low bits pick the TCP peer (backboard, output card 5, a stranger, the card
// itself); with bit 7 set the bytes are a 16-byte header and a payload that get a correct
// length and CRC, so the dispatch is reached past the frame checks.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Comm/ZOVudi.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "event/event.h"
#include "Common/tools.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kBB = 0xC0A8010Au;
constexpr U32 kOwn = 0xC0A8010Du;  // slot 2
constexpr U32 kOut = 0xC0A80110u;  // slot 5
constexpr U32 kStranger = 0xC0A80140u;

int g_answerFd = -1;  // the server's end of a socket pair
int g_drainFd = -1;

void drain() {
  U8 buf[4096];
  while (::recv(g_drainFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

void put_record(U8 slot, U32 ip) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u32IPAddress = ip;
  r.u8BoardFunctionType = BHV_OUTPUT;
  Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, kBB);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static hal::VirtualClock clock;
  hal::set_clock(&clock);
  hal::set_console_capture(true);
  Status_SetSlotID(2);
  Resource_setBackBoardIpAddr(kBB);
  Resource_setSelfIpAddr(kOwn);
  put_record(5, kOut);
  EitEventFd[5] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ZOVudi_Actions a{};
  // The list check of the EIT engine, without its file save on every input.
  a.constructOutputEIT = [](U8, const U8* d, U16 n) -> ztErrCode {
    U32 count = 0;
    return EIT_CheckOutputEITList(d, n, &count);
  };
  a.importConfig = []() -> U32 { return 0; };
  a.exportConfig = []() -> ztErrCode { return 0; };
  a.upgradeReceiveFile = [](const U8* d, U32 n) -> ztErrCode {
    volatile U8 sink = n ? d[n - 1] : 0;  // touch the whole image's end
    (void)sink;
    return 0;
  };
  a.upgradeInstall = [](const char*) -> ztErrCode { return 0; };
  a.ftpUpgrade = [] {};
  a.reboot = []() -> ztErrCode { return 0; };
  a.networkTest = [](const char* t) -> ztErrCode { return strlen(t) > 0 ? 0 : 4; };
  a.wakeEitBuild = [](U8 slot) -> S32 { return Event_Write(EitEventFd[slot].load()); };
  a.setInputTSNum = [](U8 slot, U32 n) { u32InputTSNum[slot] = n; };
  ZOVudi_SetActions(&a);
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return 1;
  g_answerFd = sp[0];
  g_drainFd = sp[1];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const U32 peers[4] = {kBB, kOut, kStranger, kOwn};
  // Each input starts with an empty reassembly table.
  memset(g_ZOVudi_Tmpdata, 0, sizeof g_ZOVudi_Tmpdata);
  size_t pos = 0;
  for (int requests = 0; requests < 64 && pos + 3 <= size; ++requests) {
    const U8 sel = data[pos];
    const size_t len = std::min<size_t>(data[pos + 1] | (data[pos + 2] << 8), size - pos - 3);
    const U8* bytes = data + pos + 3;
    pos += 3 + len;
    std::vector<U8> req(bytes, bytes + len);
    if ((sel & 0x80) && req.size() >= 16) {
      // Header as given, length and CRC made right.
      const U32 payload = static_cast<U32>(std::min<size_t>(req.size() - 16, ZOVUDI_DATA_MAX_LEN));
      req.resize(16 + payload);
      req[12] = static_cast<U8>(payload);
      req[13] = static_cast<U8>(payload >> 8);
      req[14] = req[15] = 0;
      const U32 crc = Common_CRCCalculate(req.data(), static_cast<U32>(req.size()), IP_CRC_32);
      while (req.size() % 4) req.push_back(0);
      for (int i = 0; i < 4; ++i) req.push_back(static_cast<U8>(crc >> (8 * i)));
    }
    ZOVudi_HandleRequest(g_answerFd, req.data(), static_cast<U32>(req.size()), peers[sel & 3]);
    drain();
    hal::clear_console_capture();
    hal::clear_command_journal();
  }
  return 0;
}
