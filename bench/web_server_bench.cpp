// The card's HTTP server for an outside load generator (bench/web_wrk.sh runs wrk against it
// and against Debian's lighttpd on the same files): serves DIR on PORT of the card's loopback
// address (printed as "url http://ADDR:PORT") with "Beat.w" answered by a success envelope,
// until standard input closes.
//
//   bench_web_server DIR PORT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_sandbox.h"
#include "hal/net.h"
#include "web_api.h"
#include "web_config.h"
#include "web_server.h"

namespace {

ztErrCode beat(std::string* out) { return web_processSuccess(out); }
const WEBInterface kTable[] = {{"Beat.w", beat}, {"", nullptr}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_web_server DIR PORT\n");
    return 2;
  }
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  const int port = atoi(argv[2]);
  zt_bench::Sandbox box("web");
  const uint32_t card = 0xC0A80110;  // 192.168.1.16, mapped into this machine's loopback range
  hal::net::set_own_addr(card);
  uint32_t wire = 0;
  if (!hal::net::to_wire(card, wire)) return 1;
  // The document root is the card path /docroot, a link to DIR inside the sandbox.
  std::filesystem::create_symlink(dir, hal::path("/docroot"));
  std::filesystem::create_directories(std::filesystem::path(hal::path(WEB_CONFIG_FILE_PATH)).parent_path());
  FILE* f = fopen(hal::path(WEB_CONFIG_FILE_PATH).c_str(), "w");
  if (f == nullptr) return 1;
  fprintf(f,
          "server.document-root = \"/docroot\"\nserver.port = %d\n"
          "mimetype.assign = ( \".html\" => \"text/html\", \".bin\" => \"application/octet-stream\" )\n",
          port);
  fclose(f);
  WebApi api;
  api.table = kTable;
  web_SetApi(api);
  pthread_t tid;
  if (pthread_create(&tid, nullptr, lighttpd_configuration, nullptr) != 0) return 1;
  while (!lighttpd_isServerWorking()) {
    void* r = nullptr;
    if (pthread_tryjoin_np(tid, &r) == 0) return 1;  // start-up failed (logged)
    usleep(10000);
  }
  printf("url http://%s:%d\n", hal::net::addr_to_string(wire).c_str(), port);
  fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  lighttpd_shutdown(1);
  void* r = nullptr;
  pthread_join(tid, &r);
  return r == nullptr ? 0 : 1;
}
