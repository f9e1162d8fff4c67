/*
 * Serves the card's web pages and requests by driving libmicrohttpd from a select loop on the
 * thread that calls lighttpd_configuration. GET and HEAD are answered from the document root; a
 * POST body is gathered in a Conn over several calls and then handed to web_ProcessData. All
 * request callbacks run inside that loop, so a slow request holds up the others. Other threads
 * stop the server and ask for its state through atomics, and reach the listening socket only under
 * s_fdMu.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "web_api.h"
#include "web_config.h"

namespace {

std::atomic<S32> g_ServerFinished{0};
std::atomic<S32> g_ServerWorking{0};
// Starting the server does not clear this flag. After a stop, lighttpd_shutdown(0) has to come
// before the next start, or the loop ends at once.
std::atomic<S32> srv_shutdown{0};
std::atomic<S32> graceful_shutdown{0};

std::mutex s_fdMu;  // guards s_listenFd against the thread closing it
int s_listenFd = -1;
U16 s_port = 0;

// Handed to the callbacks as their context. It must outlive the daemon and is read without a lock,
// because it does not change once the daemon runs.
struct Server {
  WebServerConfig cfg;
};

// Lines of the server's own error log: the card's log (module WEB) and, when the
// configuration names one, the error log file.
void server_log(const Server* s, const char* level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void server_log(const Server* s, const char* level, const char* fmt, ...) {
  // Longer messages are cut to 511 characters.
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  log_printf(level, "WEB", "[%s:%d] %s\n", __FUNCTION__, __LINE__, text);
  if (s == nullptr || s->cfg.errorlog.empty()) return;
  // The file is opened for each line, so one that was moved away is created again by the next
  // message. A file that cannot be opened costs only this copy, since the card's log already has
  // the line.
  FILE* f = fopen(hal::path(s->cfg.errorlog).c_str(), "ae");
  if (f == nullptr) return;
  const time_t now = time(nullptr);
  struct tm tmv;
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime_r(&now, &tmv));
  fprintf(f, "%s: (web) %s\n", stamp, text);
  fclose(f);
}

// One request's state across the calls libmicrohttpd makes for it.
struct Conn {
  bool post = false;
  std::string body;
};

MHD_Result queue_text(MHD_Connection* c, unsigned status, const std::string& body, const char* type, bool close) {
  // The bytes are copied because the body is usually a local of the caller, while libmicrohttpd
  // sends them after this function has returned.
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  if (type != nullptr) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result ret = MHD_queue_response(c, status, r);
  // This drops only our own reference; a queued response stays alive until it has been sent.
  MHD_destroy_response(r);
  return ret;
}

const char* status_text(unsigned status) {
  switch (status) {
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

// An error answer: the configured error page "<prefix><status>.html" when there is one, else
// a small built-in HTML page.
MHD_Result queue_error(const Server* s, MHD_Connection* c, unsigned status, bool close = false) {
  // The status number becomes part of the file name: a prefix ending in "err-" and status 404 look
  // for "err-404.html". If that file cannot be opened, the built-in page is used.
  if (!s->cfg.errorfile_prefix.empty()) {
    const std::string p = hal::path(s->cfg.errorfile_prefix + std::to_string(status) + ".html");
    FILE* f = fopen(p.c_str(), "re");
    if (f != nullptr) {
      std::string page;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0 && page.size() < (1u << 20)) page.append(buf, n);
      fclose(f);
      return queue_text(c, status, page, "text/html", close);
    }
  }
  char page[256];
  snprintf(page, sizeof page,
           "<!DOCTYPE html>\n<html><head><title>%u %s</title></head><body><h1>%u %s</h1></body></html>\n", status,
           status_text(status), status, status_text(status));
  return queue_text(c, status, page, "text/html", close);
}

// Works on the path after unescaping, so an encoded "%2e%2e" already arrives as "..". Only a whole
// segment counts: "/a/../b" is refused, "/a..b" is not.
bool path_refused(const char* url) {
  if (url == nullptr || url[0] != '/') return true;
  for (const char* p = url; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) return true;  // NUL (escaped) and control bytes
  const std::string u(url);
  size_t b = 0;
  while (b < u.size()) {
    size_t e = u.find('/', b);
    if (e == std::string::npos) e = u.size();
    if (u.compare(b, e - b, "..") == 0 && e - b == 2) return true;
    b = e + 1;
  }
  return false;
}

// Checks the path before it touches the file system, then settles directories, and opens only
// regular files.
MHD_Result serve_file(const Server* s, MHD_Connection* c, const char* url) {
  if (path_refused(url)) return queue_error(s, c, MHD_HTTP_FORBIDDEN);
  std::string rel(url);
  std::string full = hal::path(s->cfg.document_root + rel);
  struct stat st;
  if (stat(full.c_str(), &st) != 0)
    return queue_error(s, c, errno == EACCES ? MHD_HTTP_FORBIDDEN : MHD_HTTP_NOT_FOUND);
  if (S_ISDIR(st.st_mode)) {
    // Without the final slash the browser would resolve the page's relative links against the
    // parent directory, so it is sent to the address with the slash first.
    if (rel.back() != '/') {
      MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      if (r == nullptr) return MHD_NO;
      MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, (rel + "/").c_str());
      const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_MOVED_PERMANENTLY, r);
      MHD_destroy_response(r);
      return ret;
    }
    bool found = false;
    for (const auto& name : s->cfg.index_files) {
      // An index name is appended to the directory path, so names that would lead out of the
      // directory are skipped.
      if (name.empty() || name.find('/') != std::string::npos || name == "..") continue;
      const std::string cand = full + name;
      // The same st is filled again here, and the size used for the answer is therefore that of
      // the index file.
      if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        full = cand;
        // The type is chosen by rel, which would otherwise still end in a slash.
        rel += name;
        found = true;
        break;
      }
    }
    if (!found) return queue_error(s, c, MHD_HTTP_FORBIDDEN);
  }
  // Refused before the open, because opening a named pipe for reading could block the whole server
  // loop.
  if (!S_ISREG(st.st_mode)) return queue_error(s, c, MHD_HTTP_FORBIDDEN);
  const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return queue_error(s, c, errno == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN);
  // From here on the response owns fd and closes it when it is destroyed, so fd is closed by hand
  // only when this call fails.
  MHD_Response* r = MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
  if (r == nullptr) {
    close(fd);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, web_MimeType(s->cfg, rel).c_str());
  const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ret;
}

// Gives 0 when the client's address is unknown or not IPv4. The login keys its failure records by
// this value, so such clients share one record.
uint32_t peer_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return 0;
  const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
  return hal::net::from_wire(ntohl(in->sin_addr.s_addr));
}

// Called several times for one POST: first with the headers, then once for each piece of the body,
// and last with an upload size of 0. The null *con_cls marks the first call, in which other
// methods are answered at once.
MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                      const char* upload, size_t* upload_size, void** con_cls) {
  const Server* s = static_cast<const Server*>(cls);
  Conn* conn = static_cast<Conn*>(*con_cls);
  if (conn == nullptr) {
    conn = new Conn;
    *con_cls = conn;
    if (strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
      if (strcmp(method, MHD_HTTP_METHOD_GET) == 0 || strcmp(method, MHD_HTTP_METHOD_HEAD) == 0)
        return serve_file(s, c, url);
      return queue_error(s, c, MHD_HTTP_NOT_IMPLEMENTED);
    }
    conn->post = true;
    const char* te = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // The length must be known in advance for the limits below. Closing the connection spares the
    // server a body it will not read.
    if (te != nullptr || cl == nullptr) return queue_error(s, c, MHD_HTTP_LENGTH_REQUIRED, true);
    char* end = nullptr;
    errno = 0;
    const unsigned long long declared = strtoull(cl, &end, 10);
    if (errno != 0 || end == cl) return queue_error(s, c, MHD_HTTP_BAD_REQUEST, true);
    // The configured limit is in KiB and inclusive: with 64, a length of 65536 passes and 65537
    // gets 413. A limit of 0 switches this check off, but WEB_POST_BODY_MAX still applies.
    if (s->cfg.max_request_kib != 0 && declared > s->cfg.max_request_kib * 1024)
      return queue_error(s, c, 413, true);
    if (declared > WEB_POST_BODY_MAX) {
      server_log(s, "WARNING", "oversized request content_length %llu -> sending Status 403", declared);
      return queue_error(s, c, MHD_HTTP_FORBIDDEN, true);
    }
    // Room for the whole body up front keeps append from moving the text, which would leave copies
    // of a password in freed memory that the later wipe does not reach.
    conn->body.reserve(static_cast<size_t>(declared));
    return MHD_YES;
  }
  if (!conn->post) return MHD_YES;
  if (*upload_size != 0) {
    // Setting the size to 0 afterwards tells libmicrohttpd that the piece was consumed.
    conn->body.append(upload, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  // The whole body is here: its text ends at its first zero byte.
  WebRequest req;
  req.method = method;
  req.path = url;
  // Points into conn->body, so the body may be wiped only after web_ProcessData has returned.
  req.body = conn->body.c_str();
  req.peer_addr = peer_of(c);
  std::string out;
  const ztErrCode r = web_ProcessData(&out, req);
  explicit_bzero(conn->body.data(), conn->body.size());
  conn->body.clear();
  // Only an unknown request becomes an HTTP error. Other results go out with status 200 and
  // whatever the handler put into out.
  if (r == ZT_ERR_WEB_NOTEXIST) return queue_error(s, c, MHD_HTTP_NOT_FOUND);
  return queue_text(c, MHD_HTTP_OK, out, nullptr, false);
}

// Also runs for connections that break off or time out, so a half-received body is wiped and freed
// too.
void on_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode toe) {
  Conn* conn = static_cast<Conn*>(*con_cls);
  if (conn != nullptr) {
    if (!conn->body.empty()) explicit_bzero(conn->body.data(), conn->body.size());
    delete conn;
  }
  *con_cls = nullptr;
}

// Decodes %XX escapes in place; an escaped zero byte becomes a control byte that the file
// lookup refuses, so that it cannot end the path early.
size_t unescape(void* cls, MHD_Connection* c, char* s) {
  // Writing never overtakes reading, since three characters shrink to one. An incomplete escape is
  // copied as it stands: "%41%zz" becomes "A%zz".
  char* w = s;
  for (const char* r = s; *r != '\0';) {
    if (r[0] == '%' && isxdigit(static_cast<unsigned char>(r[1])) && isxdigit(static_cast<unsigned char>(r[2]))) {
      char hex[3] = {r[1], r[2], 0};
      char v = static_cast<char>(strtol(hex, nullptr, 16));
      *w++ = v == '\0' ? '\x01' : v;
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return static_cast<size_t>(w - s);
}

// Frees s, so the caller must return at once with the result, a pointer value of -1 that differs
// from the null of a normal end.
void* fail_start(Server* s, const char* why) {
  server_log(s, "ERROR", "web server start failed: %s", why);
  delete s;
  return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}

}  // namespace

void* lighttpd_configuration(void* arg) {
  setlocale(LC_TIME, "C");
  g_ServerFinished = 0;
  g_ServerWorking = 0;
  auto* s = new Server;
  {
    FILE* f = fopen(hal::path(WEB_CONFIG_FILE_PATH).c_str(), "re");
    if (f == nullptr) return fail_start(s, "cannot open " WEB_CONFIG_FILE_PATH);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
    fclose(f);
    std::string err;
    if (!web_ParseConfig(text, s->cfg, err)) return fail_start(s, ("configuration: " + err).c_str());
  }
  for (const auto& key : s->cfg.ignored) server_log(s, "WARNING", "configuration key %s is not applied", key.c_str());
  if (s->cfg.document_root.empty()) return fail_start(s, "server.document-root is not set");

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail_start(s, "socket failed");
  const int one = 1;
  // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (hal::net::bind(fd, s->cfg.bind_addr, s->cfg.port) != 0 || listen(fd, 128) != 0) {
    // The message is built before the socket is closed, because closing could overwrite errno.
    char why[96];
    snprintf(why, sizeof why, "cannot listen on port %u: %s", s->cfg.port, strerror(errno));
    hal::net::close(fd);
    return fail_start(s, why);
  }
  // The port argument is 0 because the listening socket is already bound and passed in. Without a
  // threading flag the daemon does nothing until the loop below runs it. Idle connections are
  // dropped after 60 s.
  MHD_Daemon* d = MHD_start_daemon(MHD_NO_FLAG, 0, nullptr, nullptr, on_request, s, MHD_OPTION_LISTEN_SOCKET, fd,
                                   MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_UNESCAPE_CALLBACK,
                                   unescape, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
  if (d == nullptr) {
    hal::net::close(fd);
    return fail_start(s, "the HTTP engine did not start");
  }
  {
    std::lock_guard<std::mutex> lk(s_fdMu);
    s_listenFd = fd;
    s_port = s->cfg.port;
  }
  g_ServerWorking = 1;
  while (srv_shutdown.load() == 0) {
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    MHD_socket maxfd = 0;
    if (MHD_get_fdset2(d, &rs, &ws, &es, &maxfd, FD_SETSIZE) != MHD_YES) break;
    uint64_t ms = WEB_SERVER_POLL_MS;
    MHD_UNSIGNED_LONG_LONG t;
    // The shorter time wins: libmicrohttpd's own deadlines are met, and a stop request is noticed
    // after one poll interval at the latest while the loop is idle.
    if (MHD_get_timeout(d, &t) == MHD_YES && t < ms) ms = t;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // tv_usec must stay below one million, so 1500 ms are split into 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (select(maxfd + 1, &rs, &ws, &es, &tv) < 0) {
      // A signal is no failure; going round again also checks the stop flag.
      if (errno == EINTR) continue;
      server_log(s, "ERROR", "select failed: %s", strerror(errno));
      break;
    }
    MHD_run_from_select(d, &rs, &ws, &es);
  }
  {
    // Withdrawn before the socket is closed, so web_ServerAcceptQueue cannot query a descriptor
    // that is closed or already reused.
    std::lock_guard<std::mutex> lk(s_fdMu);
    s_listenFd = -1;
    s_port = 0;
  }
  // The listening socket came from the network seam and goes back through it.
  const bool ours = MHD_quiesce_daemon(d) != MHD_INVALID_SOCKET;
  // Ends the open connections, which still calls on_completed for them, so s is deleted only
  // afterwards.
  MHD_stop_daemon(d);
  if (ours) hal::net::close(fd);
  delete s;
  // Set last, after the socket is closed: once lighttpd_isServerClose is true, the listening
  // socket is gone.
  g_ServerFinished = 1;
  g_ServerWorking = 0;
  return nullptr;
}

// Only sets the flags and does not wait. The caller watches lighttpd_isServerClose to learn when
// the loop has really ended.
int lighttpd_shutdown(U8 isShutDown) {
  srv_shutdown = isShutDown;
  graceful_shutdown = isShutDown;
  return 0;
}

BOOL lighttpd_isServerClose(void) { return g_ServerFinished.load() == 1; }

BOOL lighttpd_isServerWorking(void) {
  return srv_shutdown.load() == 0 && graceful_shutdown.load() == 0 && g_ServerFinished.load() == 0 &&
         g_ServerWorking.load() == 1;
}

// Gives 0 when no server is listening or the query fails, so 0 does not prove that a server is
// running.
S32 web_ServerAcceptQueue(void) {
  std::lock_guard<std::mutex> lk(s_fdMu);
  if (s_listenFd < 0) return 0;
  struct tcp_info info;
  socklen_t len = sizeof info;
  memset(&info, 0, sizeof info);
  if (getsockopt(s_listenFd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  // On a listening socket the kernel reports the accept queue's length here.
  return static_cast<S32>(info.tcpi_unacked);
}

// Gives 0 before the server listens and again after it stops.
U16 web_ServerPort(void) {
  std::lock_guard<std::mutex> lk(s_fdMu);
  return s_port;
}
