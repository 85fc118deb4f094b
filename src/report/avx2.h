// What the report's hand-vectorised forms (the thumbnail's row pass,
// Base64) need to offer an AVX2 form: a compiler that builds single
// functions for AVX2 (target("avx2")) on x86, and a processor that runs
// them, asked once.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELVARN_AVX2_FORMS 1
#endif

namespace kelvarn::report::detail {

// True when AVX2 forms are built and this processor runs them.
inline bool ProcessorRunsAvx2() {
#if defined(KELVARN_AVX2_FORMS)
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs;
#else
  return false;
#endif
}

}  // namespace kelvarn::report::detail
