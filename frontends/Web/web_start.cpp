/*
 * Manages the life of the HTTP server thread. web_Start installs the request table and callbacks,
 * then spawns lighttpd_configuration detached, with s_server keeping count of it.
 * web_MonitorServer looks at the accept queue twice and, if connections wait both times, stops the
 * server and goes through web_Start again. Both stopping paths raise the stop flags first and
 * clear them once the old run has closed, since a new run needs them cleared.
 */
#include "web_start.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "web_log.h"
#include "web_login.h"
#include "web_server.h"

namespace {

// The HTTP server thread (detached); counted so that web_Stop can wait for its end.
ThreadGroup s_server("HTTP server");

void set_chassis_type(U32 type) { ZTSYS_SetBhvType(type); }

// The directory for one UI slot and its link back to the web root; what exists stays.
bool make_slot_dir(U8 ui_slot) {
  // The root path ends in a slash, so UI slot 5 gives "/zentor_app/web/5" before hal::path maps
  // it.
  const std::string dir = hal::path(std::string(WEB_ROOT_PATH) + std::to_string(ui_slot));
  // A monitor restart comes through here again, so EEXIST has to count as success.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (symlink(hal::path(WEB_ROOT_PATH).c_str(), (dir + "/proxy").c_str()) != 0 && errno != EEXIST) return false;
  return true;
}

}  // namespace

S32 web_CreateSlotDirs(void) {
  const U8 own = Status_GetSlotID();
  bool ok = true;
  // The call stands left of &&, so type 1 is still tried after type 0 has failed.
  for (U32 type = 0; type <= 1; ++type) ok = make_slot_dir(ZTSYS_HWSlot2UISlot(type, own)) && ok;
  return ok ? 0 : -1;
}

S32 web_Start(void) {
  WebApi api;
  api.table = arstWEBComm;
  api.tokenValid = web_TokenValid;
  api.setChassisType = set_chassis_type;
  web_SetApi(api);
  // The result is dropped: a missing slot directory does not keep the server from starting.
  web_CreateSlotDirs();
  web_RegisterLogHooks();

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Thread attribute creation failed\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    pthread_attr_destroy(&attr);
    log_printf("ERROR", "WEB", "[%s:%d] Thread attribute setting failed\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  pthread_t tid;
  const int r = s_server.spawn(lighttpd_configuration, nullptr, &tid, &attr);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Web thread create failed!\r\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  log_printf("INFO", "WEB", "[%s:%d] Web thread create successfully!\r\n\n", __FUNCTION__, __LINE__);
  return 0;
}

S32 web_GetHttpRequestCount(void) { return web_ServerAcceptQueue(); }

S32 web_MonitorServer(void) {
  if (web_GetHttpRequestCount() == 0) return 0;
  // A queue that empties within these 2 s was a passing burst and needs no restart.
  hal::sleep_us(WEB_MONITOR_RECHECK_US);
  if (web_GetHttpRequestCount() == 0) return 0;
  log_printf("ERROR", "WEB", "[%s:%d] Restart web server!\n\n", __FUNCTION__, __LINE__);
  lighttpd_shutdown(1);
  // Six checks, 3 s apart, give the server up to 18 s to close.
  for (int i = 0; i < WEB_MONITOR_CLOSE_CHECKS; ++i) {
    hal::sleep_us(WEB_MONITOR_CLOSE_CHECK_US);
    if (lighttpd_isServerClose()) {
      log_printf("INFO", "WEB", "[%s:%d] Close server successfully!\n\n", __FUNCTION__, __LINE__);
      // The old thread may still be on its way out; the new one starts after it.
      s_server.ended_within(ZT_STOP_WAIT_MS);
      lighttpd_shutdown(0);
      web_Start();
      return 3;
    }
  }
  log_printf("ERROR", "WEB", "[%s:%d] Close server Timeout!\n\n", __FUNCTION__, __LINE__);
  return 4;
}

bool web_Stop(void) {
  lighttpd_shutdown(1);
  // On a timeout the flags stay raised, so a slow server still sees the stop request.
  if (!s_server.wait_stopped()) return false;
  lighttpd_shutdown(0);
  return true;
}
