// The CIS parser on a module's attribute memory: the 336-byte window as the host reads it,
// and shorter buffers given with their own length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CI/pcmcia.h"
#include "hal/sinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hal::set_console_capture(true);
  hal::clear_console_capture();
  PCMCIA_INFO info;
  BYTE window[MAX_CIS_SIZE];
  std::memset(window, 0xFF, sizeof(window));
  std::memcpy(window, data, size < sizeof(window) ? size : sizeof(window));
  PCMCIA_ParseAttribMem(window, MAX_CIS_SIZE, &info);
  // The exact bytes, so that reads past the end show.
  if (size <= MAX_CIS_SIZE) {
    BYTE* exact = new BYTE[size > 0 ? size : 1];
    if (size > 0) std::memcpy(exact, data, size);
    PCMCIA_ParseAttribMem(exact, static_cast<DWORD>(size), &info);
    delete[] exact;
  }
  return 0;
}
