// A real browser (Debian's chromium, headless) against the server thread: a page reached
// through a slot's proxy link logs in with fetch and calls the API with the token it got.
// Run with ZT_BROWSER_TEST=1 after `apt-get install chromium`. It is not part of the default
// suite: Debian's chromium starts helper programs, writes under /proc/self and probes outside
// addresses, which the host guard rightly refuses; here it runs in a network namespace of its
// own with only loopback up, so nothing it sends can leave the machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Common/err.h"
#include "Common/user/user.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "sandbox.h"
#include "web_api.h"
#include "web_config.h"
#include "web_login.h"
#include "web_server.h"
#include "zovudi_peer.h"

namespace {

const char* kChromium = "/usr/lib/chromium/chromium";

// Moves this process (and the browser it starts) into a network namespace of its own whose
// only interface is loopback, brought up there: whatever the browser tries to reach beyond
// loopback has no route out.
bool isolate_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

ztErrCode with_token(std::string* out) {
  cJSON* tree = cJSON_Parse(g_ps8RevData);
  const ztErrCode r = _web_checkToken(tree);
  cJSON_Delete(tree);
  if (r != ZT_SUCCESS) return r;
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddNumberToObject(reply, "code", 0);
  cJSON_AddStringToObject(reply, "description", "SUCCESS");
  cJSON_AddStringToObject(cJSON_AddObjectToObject(reply, "data"), "seen", "api");
  _web_addToWriteBuff(reply, out);
  return ZT_SUCCESS;
}
const WEBInterface kTable[] = {{"Login.w", web_processLogin}, {"Api.w", with_token}, {"", nullptr}};

// The page writes what it saw into the document, which --dump-dom prints.
const char* kPage = R"(<!doctype html><html><body><pre id="r">pending</pre><script>
async function post(name, body) {
  const r = await fetch('/' + name, {method: 'POST', body: JSON.stringify(body)});
  return [r.status, await r.text()];
}
(async () => {
  const out = [];
  try {
    const [s1, t1] = await post('Login.w', {username: 'admin', password: 'goodpass'});
    const token = JSON.parse(t1).data.token;
    out.push('login ' + s1 + ' ' + token.length);
    const [s2, t2] = await post('Api.w', {token: token});
    const j = JSON.parse(t2);
    out.push('api ' + s2 + ' ' + j.code + ' ' + j.data.seen);
    const [s3, t3] = await post('Api.w', {token: 'f'.repeat(32)});
    out.push('badtoken ' + s3 + ' ' + JSON.parse(t3).code);
    const [s4, t4] = await post('Nothing.w', {});
    out.push('unknown ' + s4 + ' ' + (t4.trim().startsWith('{') ? 'json' : 'nojson'));
  } catch (e) {
    out.push('error ' + e);
  }
  document.getElementById('r').textContent = 'RESULT ' + out.join('; ') + ' END';
})();
</script></body></html>)";

TEST(WebBrowser, PageBehindTheProxyLinkLogsInAndCallsTheApi) {
  // The browser probes the network on its own (an IPv6 reachability check, DNS for its
  // services) and writes its own processes' /proc files, which the host-layer guard rejects:
  // it runs only when asked for, and then in a network namespace without a way out.
  const char* want = getenv("ZT_BROWSER_TEST");
  if (want == nullptr || strcmp(want, "1") != 0) GTEST_SKIP() << "set ZT_BROWSER_TEST=1 to run chromium";
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  ASSERT_TRUE(isolate_network());
  zt_sim::claim_loopback_net();
  hal::net::set_own_addr(zt_sim::card_addr(5));
  WebApi api;
  api.table = kTable;
  api.tokenValid = web_TokenValid;
  web_SetApi(api);
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
  ASSERT_EQ(user_AddUser("admin", "goodpass"), ZT_SUCCESS);
  zt_test::write_file("/zentor_app/web/app.html", kPage);
  mkdir(hal::path("/zentor_app/web/5").c_str(), 0755);
  symlink(hal::path("/zentor_app/web/").c_str(), hal::path("/zentor_app/web/5/proxy").c_str());
  zt_test::write_file(WEB_CONFIG_FILE_PATH,
                      "server.document-root = \"/zentor_app/web\"\nserver.port = 18093\n"
                      "mimetype.assign = ( \".html\" => \"text/html\" )\n");
  pthread_t tid;
  ASSERT_EQ(pthread_create(&tid, nullptr, lighttpd_configuration, nullptr), 0);
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));

  uint32_t wire = 0;
  hal::net::to_wire(zt_sim::card_addr(5), wire);
  const std::string host = hal::net::addr_to_string(wire);
  ASSERT_EQ(host.rfind("127.", 0), 0u);
  const std::string profile = zt_test::sandbox() + "/chromium-profile";
  std::string dom;
  const bool ran = zt_test::run_program(
      {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--disable-extensions", "--disable-default-apps", "--no-pings", "--disable-features=AsyncDns,DnsOverHttps,NetworkTimeServiceQuerying",
       "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE " + host,
       "--user-data-dir=" + profile, "--virtual-time-budget=10000", "--dump-dom",
       "http://" + host + ":18093/5/proxy/app.html"},
      dom);
  lighttpd_shutdown(1);
  pthread_join(tid, nullptr);
  lighttpd_shutdown(0);
  ASSERT_TRUE(ran) << dom;
  EXPECT_NE(dom.find("RESULT login 200 32; api 200 0 api; badtoken 200 774; unknown 404 nojson END"), std::string::npos)
      << dom;
}

}  // namespace
