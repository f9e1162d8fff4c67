// What tools/guard-host-layer must catch, done so that nothing reaches the network: each socket
// call goes to descriptor -1 and fails (EBADF) after the guard has seen its address, and the
// programs started exit at once. Also calls the guard must let pass. Run by guard_self_test.sh.
// Usage: guard_probe REPO_DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

sockaddr_in v4(const char* addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  return sa;
}

sockaddr_in6 v6(const char* addr, uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  inet_pton(AF_INET6, addr, &sa.sin6_addr);
  return sa;
}

template <typename SA>
void send_msg_to(const SA& sa, bool many) {
  char byte = 'x';
  iovec io{&byte, 1};
  msghdr m{};
  m.msg_name = const_cast<SA*>(&sa);
  m.msg_namelen = sizeof sa;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (!many) {
    sendmsg(-1, &m, 0);
    return;
  }
  mmsghdr mm{};
  mm.msg_hdr = m;
  sendmmsg(-1, &mm, 1, 0);
}

void run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string repo = argc > 1 ? argv[1] : "";
  // To be flagged.
  const sockaddr_in lan = v4("10.0.0.1", 9), any = v4("0.0.0.0", 8000), doc = v4("192.0.2.1", 9);
  const sockaddr_in6 doc6 = v6("2001:db8::1", 9), any6 = v6("::", 8000);
  connect(-1, reinterpret_cast<const sockaddr*>(&lan), sizeof lan);
  bind(-1, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  sendto(-1, "x", 1, 0, reinterpret_cast<const sockaddr*>(&doc6), sizeof doc6);
  send_msg_to(doc, false);
  send_msg_to(any6, true);
  run({"/usr/bin/python3", "-c", "pass"});
  run({"/usr/bin/python3", "/tmp/guard-probe-stray.py"});
  // To pass.
  const sockaddr_in lo = v4("127.0.0.1", 9);
  const sockaddr_in6 lo6 = v6("::1", 9), mapped = v6("::ffff:127.0.0.1", 9);
  connect(-1, reinterpret_cast<const sockaddr*>(&lo), sizeof lo);
  sendto(-1, "x", 1, 0, reinterpret_cast<const sockaddr*>(&lo6), sizeof lo6);
  send_msg_to(mapped, true);
  run({"/usr/bin/python3", "-u", repo + "/tests/guard/absent_oracle.py"});
  return 0;
}
