// Name conversions of the web and SNMP front ends, per name.
#include <benchmark/benchmark.h>

#include <string>

#include "web_text_convert.h"

namespace {

// Times one conversion per iteration of a name built once before the loop; keeping the result
// stops the compiler from dropping the call.
void convert(benchmark::State& state, const std::string& name) {
  const U8* p = reinterpret_cast<const U8*>(name.data());
  for (auto _ : state) benchmark::DoNotOptimize(web_StringConvertToUTF8(p, static_cast<U32>(name.size())));
}

void BM_StringConvert_Latin(benchmark::State& state) { convert(state, "\x05Le magazine de la sant\xE9"); }
// The leading 0x13 selects GB2312 in DVB text; nine two-byte characters and plain ASCII follow.
void BM_StringConvert_GB2312(benchmark::State& state) {
  convert(state, "\x13\xD6\xD0\xD1\xEB\xB5\xE7\xCA\xD3\xCC\xA8\xD7\xDB\xBA\xCF\xC6\xB5\xB5\xC0 CCTV-1");
}
// The second byte 0x71 falls in the ASCII range, so Big5 must be read in pairs.
void BM_StringConvert_Big5(benchmark::State& state) { convert(state, "\x14\xA4\xA4\xB5\xD8\xB9\x71\xB5\xF8"); }

// Seven characters of three bytes each, 21 bytes without a selector byte.
void BM_UTF8ToServiceName_Chinese(benchmark::State& state) {
  const std::string name = "\xE4\xB8\xAD\xE5\xA4\xAE\xE7\x94\xB5\xE8\xA7\x86\xE5\x8F\xB0\xE7\xBB\xBC\xE5\x90\x88";
  const U8* p = reinterpret_cast<const U8*>(name.data());
  for (auto _ : state) benchmark::DoNotOptimize(web_UTF8ToServiceName(p, static_cast<U32>(name.size())));
}

}  // namespace

BENCHMARK(BM_StringConvert_Latin);
BENCHMARK(BM_StringConvert_GB2312);
BENCHMARK(BM_StringConvert_Big5);
BENCHMARK(BM_UTF8ToServiceName_Chinese);
