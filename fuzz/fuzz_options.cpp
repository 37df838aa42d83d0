// fuzz_options.cpp - the run-time defaults of the libFuzzer programs.
//
// libFuzzer's per-input leak scan is turned off: the fuzz targets reuse one host from input to
// input, so the host's own records make libFuzzer scan the whole heap after nearly every input.
// The session watch checks the study's heap exactly after every call instead, and the leak check
// at exit still runs. Nor does a run read its corpus folder again every second (-reload=0): that
// only serves several processes fuzzing into one folder. Flags on the command line override both.
//
// AddressSanitizer keeps what it detects and gives up only what it reports beside it: a 16 MB
// quarantine (a freed block stays poisoned until 16 MB more were freed, far more than one input
// frees, so a use after free within an input is still caught), allocation and free stacks of two
// frames (malloc_context_size=2: the allocating function and its caller; the replay of the input
// in the dev preset gives the full stacks) and no fill of fresh blocks (a fill only makes a read
// of an uninitialised byte likelier to show; AddressSanitizer does not detect such a read, the
// valgrind session over the same corpora does). Two frames are the fewest with which
// LeakSanitizer still reports a leak: with 0 or 1 its check at exit finds nothing, however much
// leaked (scripts/fuzz.sh checks that the check at exit still reports, with leak_probe.cpp).
// ASAN_OPTIONS overrides these.
#include <vector>

extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=2:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char no_leak_scan[] = "-detect_leaks=0";
  static char no_reload[] = "-reload=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, {no_leak_scan, no_reload});
  args.push_back(nullptr);
  *argc += 2;
  *argv = args.data();
  return 0;
}
