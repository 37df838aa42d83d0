// fuzz_options.cpp - the run-time defaults of the libFuzzer programs.
//
// libFuzzer's per-input leak scan is turned off: the fuzz targets reuse one host from input to
// input, so the host's own records make libFuzzer scan the whole heap after nearly every input.
// The session watch checks the study's heap exactly after every call instead, and the leak check
// at exit still runs. A -detect_leaks flag on the command line overrides this.
//
// AddressSanitizer gets a smaller quarantine, shorter allocation stacks and no fill of fresh
// blocks: a session allocates and frees many small blocks, and with the defaults most of the time
// went into fresh pages, stack traces and filling. The replay of an input in the dev preset gives
// the full stacks. ASAN_OPTIONS overrides these.
#include <vector>

extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=2:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char flag[] = "-detect_leaks=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}
