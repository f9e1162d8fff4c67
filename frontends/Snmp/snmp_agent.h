// eitcard's SNMP agent: net-snmp's agent run inside the process as one thread, its
// configuration search path, its signal handlers and its request loop.
//
// The library is process-global: it is initialised once per process. A test stop
// (snmp_stop) only ends the request loop; a later snmp_start serves again with the same
// library state. A stop signal (SIGTERM, SIGINT) shuts the library down for good.
#pragma once
#include <string>

#include "Common/zt_types.h"

// Size of the search path text, its ending zero byte included.
constexpr U32 SNMP_CONFIG_PATH_LEN = 2560;
// The agent's persistent directory (through the Paths seam).
#define SNMP_PERSISTENT_DIR "/var/net-snmp"

// Thread body of the agent; its argument is ignored.
void* Snmpd_Server(void* arg);
// Starts the agent thread, detached. 0, or 1 when the thread could not be created.
U32 snmp_start(void);

// This build's MIB modules, the card's own first, each when the library's module list allows
// it; registers their shutdown callback on the first call.
void eitcard_init_mib_modules(void);

// The configuration search path, computed and handed to the library on the first call.
const char* snmp_configuration_directory(void);
// The search path for a given HOME (nullptr: unset), every directory through the Paths seam,
// cut to SNMP_CONFIG_PATH_LEN - 1 bytes.
std::string snmp_build_configuration_path(const char* home);

// Frees every configuration handler's data and reads all configuration files again.
void SNMP_refreshConfig(void);

// Signal handlers.
void SnmpdShutDown(int sig);
void SnmpdReconfig(int sig);
void SnmpdDump(int sig);
void SnmpdCatchRandomSignal(int sig);
// Installs the process's signal dispositions once (SIGTERM, SIGINT: stop the agent; SIGHUP:
// re-read its configuration once it serves; SIGUSR1: dump its registry; SIGXFSZ: end the
// process with status 1; SIGPIPE ignored). Handlers set flags and wake the agent's loop, so a
// signal that reaches any thread acts at once.
void snmp_install_signals(void);

// ---- test hooks ----
// Ends the request loop (not the library) and waits for the thread; true when it ended.
bool snmp_stop(void);
// True while the agent serves requests.
bool snmp_serving(void);
// Completed re-reads of the configuration after SIGHUP, and registry dumps after SIGUSR1.
U32 snmp_reconfig_count(void);
U32 snmp_dump_count(void);
// True once a stop signal has shut the library down.
bool snmp_shut_down(void);
