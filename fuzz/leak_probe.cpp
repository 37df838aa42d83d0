// leak_probe.cpp - a libFuzzer program that loses one heap block per input, built with the fuzz
// targets' run-time defaults (fuzz_options.cpp). scripts/fuzz.sh runs it before the fuzz targets
// to see that LeakSanitizer's check at exit still reports a leak under those defaults: the
// per-input leak scan is off there, and the check at exit is all that is left of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void* volatile g_block = nullptr;  // a volatile store: the allocation cannot be left out
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_block = std::malloc(16 + (size > 0 ? data[0] : 0));
  g_block = nullptr;  // the only pointer to the block is gone
  return 0;
}
