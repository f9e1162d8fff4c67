// The AVL6381 boot's walk of a firmware image: any bytes as an image. Every block handed on
// must lie inside the image, fit one 16-bit transfer with its address, and follow the previous
// one; a refused image hands on nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Tuner/DVBC/AVL6381/avl6381.h"

namespace {

struct Seen {
  const uint8_t* begin;
  const uint8_t* end;
  const uint8_t* next;  // where the next block's data may start at the earliest
  unsigned blocks;
};

AVL6381_ErrorCode Check(void* ctx, U32 address, const U8* data, U32 length) {
  auto* s = static_cast<Seen*>(ctx);
  if (data < s->next || data - 3 < s->begin || length > 65532 || length == 0 ||
      static_cast<size_t>(s->end - data) < length || address > 0xFFFFFF)
    abort();
  s->next = data + length + 8;
  ++s->blocks;
  return AVL6381_EC_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Seen s{data, data + size, data, 0};
  const AVL6381_ErrorCode r = AVL6381_WalkImage(data, static_cast<U32>(size), Check, &s);
  if (r != AVL6381_EC_OK && s.blocks != 0) abort();
  return 0;
}
