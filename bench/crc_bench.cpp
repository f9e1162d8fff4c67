// CRC-32 throughput: table form against the bit-serial reference.
#include <benchmark/benchmark.h>

#include <vector>

#include "Common/tools.h"

namespace {
// Times one CRC function, fixed at compile time, over a buffer filled before the loop; both forms
// get identical input and report bytes per second.
template <U32 (*F)(const U8*, U32, U32)>
void BM_Crc(benchmark::State& st) {
  std::vector<U8> buf(static_cast<size_t>(st.range(0)));
  // Since 7 is odd, the pattern runs through all 256 byte values before repeating.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<U8>(i * 7 + 3);
  for (auto _ : st) benchmark::DoNotOptimize(F(buf.data(), static_cast<U32>(buf.size()), 0));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
}  // namespace

BENCHMARK(BM_Crc<Common_CRCCalculate>)->Name("crc32_table")->Arg(188)->Arg(4096)->Arg(16 << 20);
BENCHMARK(BM_Crc<Common_CRCCalculateBitwise>)->Name("crc32_bitserial")->Arg(188)->Arg(4096)->Arg(16 << 20);
