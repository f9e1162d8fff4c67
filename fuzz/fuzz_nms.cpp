// Network-management requests: one request read from a connected socket and executed (head,
// payload, parameter blocks), and the parameter-block parser on its own.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MNG/nms.h"
#include "hal/clock.h"

namespace {
hal::VirtualClock* clock_once() {
  static hal::VirtualClock c;
  hal::set_clock(&c);
  return &c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clock_once();
  if (size == 0) return 0;
  // First byte: which path; the rest: the bytes.
  const uint8_t mode = data[0] & 1;
  ++data;
  --size;
  if (mode == 0) {
    NMS_ParsePayloadParameters(data, static_cast<U32>(size));
    NMS_ParsePayload(data, static_cast<U32>(size));
    NMS_DestroyPayload();
    return 0;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(sv[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  NMSConn conn;
  NMS_ResetConnection(&conn);
  conn.nSocket = sv[0];
  NMS_HandleReceive(&conn);
  if (conn.nSocket >= 0) close(conn.nSocket);
  close(sv[1]);
  return 0;
}
