// Fuzz target: the HTTP server's configuration parser on arbitrary text. A text it accepts
// gives a configuration whose MIME lookup answers for any name, and parsing it again gives the
// same configuration.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "web_config.h"

namespace {
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebServerConfig cfg;
  std::string err;
  if (!web_ParseConfig(text, cfg, err)) {
    check(!err.empty());
    return 0;
  }
  check(!web_MimeType(cfg, "index.html").empty());
  check(!web_MimeType(cfg, text.substr(0, 64)).empty());
  WebServerConfig again;
  check(web_ParseConfig(text, again, err));
  check(again.port == cfg.port && again.bind_addr == cfg.bind_addr && again.document_root == cfg.document_root &&
        again.max_request_kib == cfg.max_request_kib && again.index_files == cfg.index_files &&
        again.mime == cfg.mime);
  return 0;
}
