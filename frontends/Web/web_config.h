// The HTTP server's configuration file (lighttpd syntax), the subset the card's server applies:
// server.port, server.bind, server.document-root, server.max-request-size (KiB),
// server.errorfile-prefix, server.errorlog, index-file.names and mimetype.assign. Other keys
// (modules, user, group, chroot, workers, conditionals, includes) are reported once and left
// alone.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define WEB_CONFIG_FILE_PATH "/zentor_app/tools/lighttpd/config/lighttpd.conf"

struct WebServerConfig {
  uint16_t port = 80;
  uint32_t bind_addr = 0;         // card address, host order; 0: the card's own address
  std::string document_root;      // card path
  uint64_t max_request_kib = 0;   // 0: no limit of the configuration's own
  std::string errorfile_prefix;   // card path prefix of "<status>.html" error pages
  std::string errorlog;           // card path of the error log, "" for none
  std::vector<std::string> index_files;
  std::vector<std::pair<std::string, std::string>> mime;  // suffix, type
  std::vector<std::string> ignored;                        // keys read but not applied
};

// Parses the text of a configuration file. false with a reason in err (line number included)
// when the text is no configuration or a value is out of range.
bool web_ParseConfig(const std::string& text, WebServerConfig& cfg, std::string& err);
// The MIME type for a file name: the longest matching suffix of mimetype.assign, else
// "application/octet-stream".
std::string web_MimeType(const WebServerConfig& cfg, const std::string& name);
