// eitcard's SNMP agent thread.
#include "snmp_agent.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "eit70.h"
#include "hal/net.h"
#include "hal/paths.h"

// net-snmp last: its configuration header defines many plain macros.
#define NETSNMP_REMOVE_U64 1  // the project's U64 is its own
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/agent/mib_modules.h>

extern "C" {
// The library's own modules of this build (libnetsnmpmibs).
void init_snmp_mib(void);
void init_system_mib(void);
void init_sysORTable(void);
void init_vacm_vars(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
void init_snmpEngine(void);
void init_usmUser(void);
void init_vacm_context(void);
void shutdown_sysORTable(void);
void shutdown_snmpMPDStats(void);
void shutdown_usmStats(void);
}

namespace {

// The one name used for the agent, the store and the shutdown. net-snmp derives its file names
// from it, so snmpd.conf is what gets read.
const char* const kAppName = "snmpd";
const int kSelectSetSize = 1024;  // descriptors in each wait set

// A first run goes kIdle, kStarting, kServing. A test stop leads to kPaused, from which a new
// thread passes through kStarting to kServing again. kDown is final: snmp_start and Snmpd_Server
// both refuse to go on from it.
enum Phase : int { kIdle = 0, kStarting, kServing, kPaused, kDown };

std::atomic<int> s_phase{kIdle};
// Cleared by SnmpdShutDown and not set back, so a stop signal outlasts a later snmp_start.
std::atomic<int> s_running{1};      // 0 once a stop signal came
std::atomic<int> s_hookStop{0};     // test stop: end the loop, keep the library
std::atomic<int> s_reconfig{0};
std::atomic<int> s_dump{0};
// Raised after the work is finished, so a test that sees the count change knows the re-read or
// dump is complete.
std::atomic<U32> s_reconfigCount{0};
std::atomic<U32> s_dumpCount{0};
// Both ends stay -1 until the pipe exists; wake() and the loop test for that and do without it.
std::atomic<int> s_wakeRead{-1};
std::atomic<int> s_wakeWrite{-1};
// A lock inside an atomic could already be held by the thread the handler interrupted, and the
// handler would then wait for ever.
static_assert(std::atomic<int>::is_always_lock_free, "flags written by signal handlers");

bool s_initialised = false;  // agent thread only (one agent thread at a time)
// Serialises snmp_start and snmp_stop.
std::mutex s_startMutex;
ThreadGroup s_group("SNMP agent");

// Set by each eitcard_init_mib_modules call and cleared by modules_shutdown, so one set-up is
// undone once.
bool s_modulesShutdownNeeded = false;
bool s_modulesCallbackRegistered = false;

std::once_flag s_pathOnce;
// Static storage, because snmp_configuration_directory returns a pointer to it that stays valid
// for the life of the process.
char s_configPath[SNMP_CONFIG_PATH_LEN];

// Runs inside signal handlers, so it is limited to a lock-free load and write(), which are allowed
// there. The non-blocking pipe keeps it from hanging.
void wake(void) {
  const int fd = s_wakeWrite.load();
  if (fd >= 0) {
    const char b = 1;
    // A full pipe already holds a wake-up.
    if (write(fd, &b, 1) < 0) {
    }
  }
}

// Ends when the empty pipe makes read() fail, which relies on O_NONBLOCK. Several wake-ups thus
// collapse into one pass of the loop.
void drain_wake(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void make_wake_pipe(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    // On failure both descriptors stay -1, and since the lambda returns normally call_once does
    // not try again.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] snmp wake pipe failed errno[%d]\n", __FUNCTION__, __LINE__, errno);
      return;
    }
    s_wakeRead = fds[0];
    s_wakeWrite = fds[1];
  });
}

// The library's log: every message is dropped here (it may carry community strings or user
// names, and nothing reads it).
int drop_log(int, int, void*, void*) { return 0; }

// Existing log handlers are switched off first, then one callback handler taking every level up to
// LOG_DEBUG is added, which leads to drop_log.
void drop_library_log(void) {
  snmp_disable_log();
  netsnmp_log_handler* h = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
  if (h != nullptr) snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, drop_log, nullptr);
}

// Called by the library during snmp_shutdown. It repeats the should_init test used at start-up, so
// a module that was left out then is not shut down here.
int modules_shutdown(int, int, void*, void*) {
  if (!s_modulesShutdownNeeded) {
    snmp_log(LOG_ERR, "shutdown of mib modules called while not needed\n");
    return SNMPERR_GENERR;
  }
  if (should_init("sysORTable")) shutdown_sysORTable();
  if (should_init("snmpMPDStats")) shutdown_snmpMPDStats();
  if (should_init("usmStats")) shutdown_usmStats();
  s_modulesShutdownNeeded = false;
  return SNMPERR_SUCCESS;
}

// One configured listening address: "[udp:]address[:port]" or "[udp:]port".
struct ListenAddr {
  uint32_t addr = 0;  // card address, host order; 0 the wildcard
  uint16_t port = 161;
};

// Five digits at most keep strtoul far from overflow: "65535" passes, "65536" and "0" fail. The
// port is written only on success, so a caller's default survives a refusal.
bool parse_port(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = strtoul(text.c_str(), nullptr, 10);
  if (v == 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

bool parse_listen_addr(std::string text, ListenAddr& out) {
  // Blanks around the entry are the configuration's layout.
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  text = text.substr(b, e - b + 1);
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string head = text.substr(0, colon);
    if (strcasecmp(head.c_str(), "udp") == 0) {
      text = text.substr(colon + 1);
    } else if (head.find_first_not_of("0123456789.") != std::string::npos) {
      return false;  // another transport (tcp, udp6, unix, ...): not served
    }
  }
  const size_t last = text.rfind(':');
  std::string addr = text, port;
  if (last != std::string::npos) {
    addr = text.substr(0, last);
    port = text.substr(last + 1);
  } else if (text.find('.') == std::string::npos) {
    addr.clear();
    port = text;
  }
  if (!port.empty() && !parse_port(port, out.port)) return false;
  out.addr = 0;
  if (!addr.empty() && !hal::net::parse_addr(addr, out.addr)) return false;
  return true;
}

// Opens each configured listening address through the Network seam and hands the bound
// socket to the library as a UDP transport. false when one cannot be opened.
bool open_listeners(void) {
  // The library fills this setting from the configuration's agentaddress lines, so init_snmp must
  // have read the files before this runs.
  const char* conf = netsnmp_ds_get_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS);
  std::string list = conf != nullptr && conf[0] != '\0' ? conf : "udp:161";
  std::vector<std::string> items;
  // Splits at commas and keeps empty pieces. "161," yields "161" and "", and the empty one is
  // refused below, which fails the whole list.
  for (size_t pos = 0;;) {
    const size_t comma = list.find(',', pos);
    items.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  for (const std::string& item : items) {
    ListenAddr la;
    if (!parse_listen_addr(item, la)) {
      log_printf("ERROR", "WEB", "[%s:%d] snmp agentaddress [%s] not served\n", __FUNCTION__, __LINE__, item.c_str());
      return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (hal::net::bind(fd, la.addr, la.port) != 0) {
      log_printf("ERROR", "WEB", "[%s:%d] snmp bind %s:%u failed errno[%d]\n", __FUNCTION__, __LINE__,
                 hal::net::addr_to_string(la.addr).c_str(), la.port, errno);
      hal::net::close(fd);
      return false;
    }
    // The library's UDP transport, opened on a throw-away loopback port, then given the
    // socket bound above in place of its own.
    netsnmp_transport* t = netsnmp_transport_open_server(kAppName, "udp:127.0.0.1:0");
    // dup3 closes the throw-away socket and puts the bound one under the same descriptor number,
    // so the number stored in the transport remains right.
    if (t == nullptr || dup3(fd, t->sock, O_CLOEXEC) < 0) {
      if (t != nullptr) netsnmp_transport_free(t);
      hal::net::close(fd);
      return false;
    }
    // The transport's descriptor keeps the socket open; this second reference is no longer needed.
    hal::net::close(fd);
    // A result of 0 or less means the agent did not take the transport, so it is still ours to
    // free.
    if (netsnmp_register_agent_nsap(t) <= 0) {
      netsnmp_transport_free(t);
      return false;
    }
  }
  return true;
}

// Runs handlers that were registered with the library for other signals, in the agent thread
// rather than in signal context. Each call takes one pending count per signal; two pending need
// two calls.
void run_external_signals(void) {
  for (int i = 0; i < NUM_EXTERNAL_SIGS; i++) {
    if (external_signal_scheduled[i] > 0 && external_signal_handler[i] != nullptr) {
      external_signal_scheduled[i]--;
      external_signal_handler[i](i);
    }
  }
}

void reconfigure(void) {
  sigset_t hup, old;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, &old);
  // Cleared before the files are read: a SIGHUP handled by another thread meanwhile sets it again
  // and causes one more re-read instead of being lost.
  s_reconfig = 0;
  netsnmp_logging_restart();
  update_config();
  send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 3);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ++s_reconfigCount;
}

bool loop_goes_on(void) { return s_running.load() != 0 && s_hookStop.load() == 0; }

// Each pass handles pending flags, collects the library's descriptors and next timer, waits,
// serves what is ready, then does the periodic work. Returns 0 after a requested stop and -1 when
// select fails.
int agent_loop(void) {
  netsnmp_large_fd_set readfds, writefds, exceptfds;
  netsnmp_large_fd_set_init(&readfds, kSelectSetSize);
  netsnmp_large_fd_set_init(&writefds, kSelectSetSize);
  netsnmp_large_fd_set_init(&exceptfds, kSelectSetSize);
  s_reconfig = 0;  // a SIGHUP before serving is dropped
  const int wakeFd = s_wakeRead.load();
  int result = 0;
  while (loop_goes_on()) {
    if (s_reconfig.load() != 0) reconfigure();
    // exchange reads and clears in one step, so several earlier SIGUSR1 give one dump and one
    // arriving during the dump gives another.
    if (s_dump.exchange(0) != 0) {
      dump_registry();
      ++s_dumpCount;
    }
    int numfds = 0, block = 0;
    // An upper limit that snmp_select_info2 lowers when a timer of the library is due sooner.
    struct timeval timeout = {2147483647, 0};
    struct timeval* tvp = &timeout;
    NETSNMP_LARGE_FD_ZERO(&readfds);
    NETSNMP_LARGE_FD_ZERO(&writefds);
    NETSNMP_LARGE_FD_ZERO(&exceptfds);
    snmp_select_info2(&numfds, &readfds, tvp, &block);
    if (block == 1) tvp = nullptr;  // no timer of the library pending
    netsnmp_external_event_info2(&numfds, &readfds, &writefds, &exceptfds);
    if (wakeFd >= 0 && wakeFd < kSelectSetSize) {
      NETSNMP_LARGE_FD_SET(wakeFd, &readfds);
      // select needs the highest descriptor plus one: a wake descriptor of 7 requires at least 8.
      if (numfds <= wakeFd) numfds = wakeFd + 1;
    }
    int count;
    // A wait cut short by a signal is repeated unless a stop or re-read is due. A dump request
    // needs no test here, as its byte in the wake pipe makes the repeated select return.
    for (;;) {
      run_external_signals();
      count = netsnmp_large_fd_set_select(numfds, &readfds, &writefds, &exceptfds, tvp);
      if (count >= 0 || errno != EINTR) break;
      if (!loop_goes_on() || s_reconfig.load() != 0) break;
    }
    if (count > 0) {
      if (wakeFd >= 0 && NETSNMP_LARGE_FD_ISSET(wakeFd, &readfds)) {
        drain_wake(wakeFd);
        // The wake descriptor is taken out of the set and the count so that the library's readers
        // do not take it for one of theirs.
        NETSNMP_LARGE_FD_CLR(wakeFd, &readfds);
        --count;
      }
      // Lowers count for each descriptor it handles; snmp_read2 is needed only if some are left.
      netsnmp_dispatch_external_events2(&count, &readfds, &writefds, &exceptfds);
      if (count > 0) snmp_read2(&readfds);
    } else if (count == 0) {
      snmp_timeout();
    } else if (errno == EINTR) {
      // The outer loop then ends or re-reads the configuration, whichever broke the wait.
      continue;
    } else {
      log_printf("ERROR", "WEB", "[%s:%d] snmp select failed errno[%d]\n", __FUNCTION__, __LINE__, errno);
      result = -1;
      break;
    }
    // Done after a timeout as well as after traffic: saves persistent data if that was asked for,
    // runs the library's due timers and moves delayed requests on.
    snmp_store_if_needed();
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
  }
  netsnmp_large_fd_set_cleanup(&readfds);
  netsnmp_large_fd_set_cleanup(&writefds);
  netsnmp_large_fd_set_cleanup(&exceptfds);
  return result;
}

// An environment value counts only when it is an absolute path; otherwise the built-in directory
// is used. Either one goes through hal::path.
std::string persistent_dir(void) {
  const char* env = getenv("SNMP_PERSISTENT_DIR");
  return hal::path(env != nullptr && env[0] == '/' ? env : SNMP_PERSISTENT_DIR);
}

// Steps up to serving; false (the process then ends) when the library cannot start.
bool initialise(void) {
  // Comes first so that messages from the steps below are dropped too.
  drop_library_log();
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_CACHE_TIMEOUT, 5);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, kAppName);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);  // master
  // No packet dump: it would write community strings and user names into the log.
  const std::string pdir = persistent_dir();
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, pdir.c_str());
  // The search path has to be in place before init_snmp reads the configuration files.
  snmp_configuration_directory();
  // Notifications leave from the card's own address (a configured "clientaddr" may name
  // another), never from an address the Network seam has not given.
  uint32_t wire = 0;
  if (hal::net::own_addr() != 0 && hal::net::to_wire(hal::net::own_addr(), wire)) {
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, hal::net::addr_to_string(wire).c_str());
  }
  // The order matters: modules register their configuration keywords after init_agent and before
  // init_snmp reads the files, and the listeners need the addresses found in them.
  if (init_agent(kAppName) != 0) return false;
  eitcard_init_mib_modules();
  init_snmp(kAppName);
  if (!open_listeners()) return false;
  // A failure here is only logged and the agent still serves.
  if (mkdirhier(pdir.c_str(), 0700, 0) != SNMPERR_SUCCESS) {
    log_printf("ERROR", "WEB", "[%s:%d] snmp persistent directory failed\n", __FUNCTION__, __LINE__);
  }
  snmp_store(kAppName);
  return true;
}

}  // namespace

// ---- search path ----

std::string snmp_build_configuration_path(const char* home) {
  // The library searches these directories from left to right. A HOME of "/root" appends
  // "/root/.snmp" passed through hal::path; "root" appends "root/.snmp" as it stands.
  std::string p = hal::path("/usr/local/etc/snmp") + ":" + hal::path("/zentor_app/app") + ":" +
                  hal::path("/usr/local/lib/snmp");
  if (home != nullptr) {
    // HOME goes through the Paths seam like every other directory; a relative one names no
    // directory of the card.
    p += ":";
    p += home[0] == '/' ? hal::path(std::string(home) + "/.snmp") : std::string(home) + "/.snmp";
  }
  // Leaves room for the zero byte that snmp_configuration_directory copies along: 2559 characters
  // fill its buffer of 2560 exactly.
  if (p.size() > SNMP_CONFIG_PATH_LEN - 1) p.resize(SNMP_CONFIG_PATH_LEN - 1);
  return p;
}

const char* snmp_configuration_directory(void) {
  // HOME is read once; a later change of it has no effect on the path.
  std::call_once(s_pathOnce, [] {
    const std::string p = snmp_build_configuration_path(getenv("HOME"));
    memcpy(s_configPath, p.c_str(), p.size() + 1);
    set_configuration_directory(s_configPath);
  });
  return s_configPath;
}

void SNMP_refreshConfig(void) {
  free_config();
  read_configs();
}

// ---- MIB modules ----

void eitcard_init_mib_modules(void) {
  if (should_init("eit70")) init_eit70();
  if (should_init("snmp_mib")) init_snmp_mib();
  if (should_init("system_mib")) init_system_mib();
  if (should_init("sysORTable")) init_sysORTable();
  if (should_init("vacm_vars")) init_vacm_vars();
  if (should_init("snmpMPDStats")) init_snmpMPDStats();
  if (should_init("usmStats")) init_usmStats();
  if (should_init("snmpEngine")) init_snmpEngine();
  if (should_init("usmUser")) init_usmUser();
  if (should_init("vacm_context")) init_vacm_context();
  s_modulesShutdownNeeded = true;
  if (!s_modulesCallbackRegistered) {
    // Set before the attempt, so a failed registration is logged but not repeated.
    s_modulesCallbackRegistered = true;
    if (snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, modules_shutdown, nullptr) !=
        SNMPERR_SUCCESS) {
      snmp_log(LOG_ERR, "error registering for SHUTDOWN callback for mib modules\n");
    }
  }
}

// ---- signals ----

void SnmpdShutDown(int) {
  // write() may change errno, and the interrupted code may be about to read it. The flag is set
  // before the wake-up so that the woken loop finds it.
  const int saved = errno;
  s_running = 0;
  wake();
  errno = saved;
}

void SnmpdReconfig(int) {
  const int saved = errno;
  // Before serving, a re-read is not asked for yet.
  if (s_phase.load() == kServing) {
    s_reconfig = 1;
    wake();
  }
  errno = saved;
}

void SnmpdDump(int) {
  const int saved = errno;
  // No phase test here: a dump asked for before serving is kept and done on the loop's first pass.
  s_dump = 1;
  wake();
  errno = saved;
}

// _exit is allowed in a handler, and skips exit handlers and static destructors.
void SnmpdCatchRandomSignal(int) { _exit(1); }

void snmp_install_signals(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pipe comes before the handlers so that the first signal can already wake the loop.
    make_wake_pipe();
    struct Entry {
      int sig;
      void (*handler)(int);
    };
    for (const Entry& e : {Entry{SIGTERM, SnmpdShutDown}, Entry{SIGINT, SnmpdShutDown}, Entry{SIGHUP, SnmpdReconfig},
                           Entry{SIGUSR1, SnmpdDump}, Entry{SIGXFSZ, SnmpdCatchRandomSignal},
                           Entry{SIGPIPE, SIG_IGN}}) {
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = e.handler;
      sigemptyset(&sa.sa_mask);
      // Interrupted calls in other threads resume by themselves. select does not, whatever this
      // flag says, which is why agent_loop handles EINTR.
      sa.sa_flags = SA_RESTART;
      sigaction(e.sig, &sa, nullptr);
    }
  });
}

// ---- thread ----

void* Snmpd_Server(void*) {
  if (s_phase.load() == kDown) return nullptr;
  s_phase = kStarting;
  // Only the process's first run initialises the library and sends the cold start trap; a run
  // after a test stop goes straight to serving.
  if (!s_initialised) {
    if (!initialise()) _exit(1);
    s_initialised = true;
    s_phase = kServing;
    send_easy_trap(SNMP_TRAP_COLDSTART, 0);
  } else {
    s_phase = kServing;
  }
  if (!netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_QUIT_IMMEDIATELY)) agent_loop();
  // When a test stop and a stop signal coincide the signal wins, and the library is shut down.
  if (s_hookStop.load() != 0 && s_running.load() != 0) {
    s_phase = kPaused;
    return nullptr;
  }
  // The trap must leave before snmp_shutdown closes the sessions. That call also triggers
  // modules_shutdown, and kDown is set last so that it means all of this is finished.
  send_easy_trap(SNMP_TRAP_ENTERPRISESPECIFIC, 2);
  snmp_shutdown(kAppName);
  shutdown_master_agent();
  shutdown_agent();
  s_phase = kDown;
  return nullptr;
}

U32 snmp_start(void) {
  std::lock_guard<std::mutex> lock(s_startMutex);
  make_wake_pipe();
  // Refuses while an earlier agent thread is still alive, as two would share the library's state.
  if (s_phase.load() == kDown || s_group.live() != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Snmp thread create failed!\r\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  // Must precede the spawn, or a new thread after a test stop would leave its loop at once.
  s_hookStop = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Thread attribute creation failed\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  // Nobody joins the thread; snmp_stop waits through s_group instead.
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Thread attribute setting failed\n\n", __FUNCTION__, __LINE__);
    pthread_attr_destroy(&attr);
    return 1;
  }
  pthread_t tid;
  const int rc = s_group.spawn(Snmpd_Server, nullptr, &tid, &attr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Snmp thread create failed!\r\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  log_printf("INFO", "WEB", "[%s:%d] Snmp thread create successfully!\r\n\n", __FUNCTION__, __LINE__);
  return 0;
}

bool snmp_stop(void) {
  // Held during the wait as well, so a concurrent snmp_start cannot clear s_hookStop before the
  // thread has seen it.
  std::lock_guard<std::mutex> lock(s_startMutex);
  s_hookStop = 1;
  wake();
  return s_group.wait_stopped();
}

bool snmp_serving(void) { return s_phase.load() == kServing; }
U32 snmp_reconfig_count(void) { return s_reconfigCount.load(); }
U32 snmp_dump_count(void) { return s_dumpCount.load(); }
bool snmp_shut_down(void) { return s_phase.load() == kDown; }
