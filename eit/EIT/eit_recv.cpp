// Receive thread of an input slot: stream units from the slot's input card over UDP into
// the slot's input section store.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "CommonModules/Log/log.h"
#include "EIT/eit_input.h"
#include "EIT/eit_recv.h"
#include "StatusProcess/resource.h"
#include "Udp/udp.h"
#include "hal/clock.h"
#include "hal/net.h"

namespace {

// Reassembly contexts beyond the number of distinct 10-bit stream numbers are never used.
constexpr U32 kMaxContexts = 1024;
// A bind that failed is tried again after this long, or at once when the own address changes.
constexpr U64 kRebindRetryMs = 10000;
// Datagrams from a wrong source are logged at most once per this period.
constexpr U64 kDropLogPeriodMs = 10000;

// The socket on port 1234 + slot of the card's own address. It follows the own address:
// when the address changes the socket is bound again on the new one.
struct RecvSocket {
  U8 slot;
  S32 fd = -1;
  U32 bound_addr = 0;  // own address of the last bind attempt
  bool bound = false;
  U64 last_attempt_ms = 0;

  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    bound = false;
  }

  void rebind(U32 own) {
    close_fd();
    bound_addr = own;
    last_attempt_ms = hal::now_ms();
    if (own == 0) return;  // no address yet: never the wildcard, which would take any port 1234 + n
    if (ztUDP_OpenSockfd(&fd) != ZTUDP_OK) return;  // logged by the helper
    bound = ztUDP_bindSockfd(fd, slot, own) == ZTUDP_OK;
    if (bound)
      log_printf("INFO", "SYS", "[%s:%d] Slot[%d] receives on %s:%u\n", "EIT_RecvUdpThreadHandle", __LINE__, slot,
                 hal::net::addr_to_string(own).c_str(), static_cast<unsigned>(EIT_RECV_PORT_BASE + slot));
  }

  void follow(U32 own) {
    if (fd >= 0 && bound && own == bound_addr) return;
    if (own != bound_addr || hal::now_ms() - last_attempt_ms >= kRebindRetryMs) rebind(own);
  }
};

// Datagrams whose source is not the sending slot's address.
struct DropLog {
  U32 count = 0;
  U64 last_ms = 0;
  bool logged = false;

  void drop(U8 slot, U32 from, U32 expected) {
    ++count;
    const U64 now = hal::now_ms();
    if (logged && now - last_ms < kDropLogPeriodMs) return;
    log_printf("WARNING", "SYS", "[%s:%d] Slot[%d] dropped %u datagram(s) from %s, not the slot's address %s\n",
               "EIT_RecvUdpThreadHandle", __LINE__, slot, count, hal::net::addr_to_string(from).c_str(),
               hal::net::addr_to_string(expected).c_str());
    count = 0;
    last_ms = now;
    logged = true;
  }
};

}  // namespace

int EIT_RecvUdpStart(EitControlContext_t* ctx) {
  return EIT_StartSlotThread(ctx, EIT_RecvUdpThreadHandle, "EIT_RecvUdpStart", "EITRecvUdpMainThread");
}

void* EIT_RecvUdpThreadHandle(void* arg) {
  auto* ctx = static_cast<EitControlContext_t*>(arg);
  if (ctx == nullptr) {
    log_printf("INFO", "SYS", "[%s:%d] EIT_RecvUdpThreadHandle parameters err\n", __FUNCTION__, __LINE__);
    return nullptr;
  }
  const U8 slot = ctx->u8Slot;
  U32 n = Resource_getInputChannelNum(slot);
  if (slot > EIT_SLOT_BACKBOARD) n = 0;
  if (n > kMaxContexts) n = kMaxContexts;
  log_printf("INFO", "COMM", "[%s:%d] tid name = EIT_RecvUdpThreadHandle[%d] tid = %d\n", __FUNCTION__, __LINE__, slot,
             static_cast<int>(syscall(SYS_gettid)));

  EitRecvWork work{};
  work.u8Slot = slot;
  work.u32ContextNum = n;
  RecvSocket sock{slot};
  U8* buffer = nullptr;
  bool store_created = false;

  work.pContexts = static_cast<EITSection*>(std::calloc(n ? n : 1, sizeof(EITSection)));
  buffer = static_cast<U8*>(std::malloc(EIT_RECV_BUFFER_LEN));
  if (work.pContexts == nullptr || buffer == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d]malloc[%d] space error\r\n", __FUNCTION__, __LINE__,
               static_cast<int>(work.pContexts == nullptr ? n * sizeof(EITSection) : EIT_RECV_BUFFER_LEN));
  } else {
    U32 rc;
    {
      std::lock_guard<std::mutex> lk(eit_input_mutex[slot]);
      rc = EIT_InitInputEITInfo(slot);
    }
    if (rc != 0) {
      log_printf("ERROR", "COMM", "[%s:%d] EIT_InitInputEITInfo slot[%d] error!\n", __FUNCTION__, __LINE__, slot);
    } else {
      store_created = true;
      sock.rebind(Resource_getSelfIpAddr());
      ctx->u32Bound.store(sock.bound ? 1 : 0);
      DropLog drops;
      for (;;) {
        U32 expected_addr = 0;
        if (EIT_SlotFunctionType(slot, nullptr, &expected_addr) == BHV_UNDEFINED || ctx->u32StopRequest.load()) break;
        // While a build runs nothing is received; the wait ends with the build or the time-out.
        if (EIT_GetConstructBusyFlag()) {
          EIT_WaitConstructIdle(EIT_RECV_TIMEOUT_MS);
          continue;
        }
        sock.follow(Resource_getSelfIpAddr());
        ctx->u32Bound.store(sock.bound ? 1 : 0);

        pollfd pfd{sock.bound ? sock.fd : -1, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(EIT_RECV_TIMEOUT_MS));
        if (ready <= 0 || !(pfd.revents & POLLIN)) continue;  // time-out: check the end condition

        sockaddr_in from{};
        U32 length = 0;
        if (ztUDP_Recvfrom(sock.fd, &from, buffer, EIT_RECV_BUFFER_LEN, &length) != ZTUDP_OK) continue;
        const U32 source = ntohl(from.sin_addr.s_addr);
        if (source != expected_addr || expected_addr == 0) {
          drops.drop(slot, source, expected_addr);
          continue;
        }
        EIT_RecvProcessDatagram(&work, buffer, length);
      }
    }
  }

  std::free(work.pContexts);
  std::free(buffer);
  if (store_created) {
    std::lock_guard<std::mutex> lk(eit_input_mutex[slot]);
    EIT_FreeInputEITInfo(slot);
  }
  sock.close_fd();
  ctx->u32Bound.store(0);
  log_printf("INFO", "SYS", "[%s:%d] Udp thread(%d) is exiting\n", __FUNCTION__, __LINE__, slot);
  pthread_attr_destroy(&ctx->stAttr);
  // Last: once the mark is clear the supervisor may start a new thread on this context.
  ctx->u32Running.store(0);
  return nullptr;
}
