// One fuzz target: the check named by FUZZ_CHECK at every input the fuzzer
// makes. A fault aborts, so that the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string why = fuzz::FUZZ_CHECK(fuzz::Bytes(data, size));
  if (!why.empty()) {
    std::fprintf(stderr, "\n%s: %s\n", FUZZ_NAME, why.c_str());
    std::abort();
  }
  return 0;
}
