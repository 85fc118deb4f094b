#include "report/thumbnail_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An AVX2 form is built where the compiler builds single functions for
// AVX2 (target("avx2")) on x86, and run where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELVARN_AVX2_FORMS 1
#endif

namespace kelvarn::report::detail {

namespace {

// True when the AVX2 form is built and this processor runs it (asked once).
bool ProcessorRunsAvx2() {
#if defined(KELVARN_AVX2_FORMS)
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs;
#else
  return false;
#endif
}

// The pixels from i on, one by one (the whole row, or what a vector form
// left), and the bit that ends the last run.
void RowTail(const TColor* row, std::size_t i, std::size_t n, std::uint32_t* levels,
             std::uint64_t* sums, RowStarts& starts) {
  for (; i < n; ++i) {
    levels[i] = LevelsOf(row[i]);
    sums[i + 1] = sums[i] + Spread(row[i]);
    if (i == 0 || levels[i] != levels[i - 1]) starts[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  starts[n / 64] |= std::uint64_t{1} << (n % 64);
}

void RowPassPlain(const TColor* row, std::size_t n, std::uint32_t* levels, std::uint64_t* sums,
                  RowStarts& starts) {
  sums[0] = 0;
  starts.fill(0);
  RowTail(row, 0, n, levels, sums, starts);
}

#if defined(__SSE2__)
void RowPassSse2(const TColor* row, std::size_t n, std::uint32_t* levels, std::uint64_t* sums,
                 RowStarts& starts) {
  sums[0] = 0;
  starts.fill(0);
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_seven = _mm_set1_epi8(0x7F), sixteen = _mm_set1_epi8(16);
  const __m128i level_bits = _mm_set1_epi32(0x00070707);
  __m128i carry = zero;                 // the sum of the pixels before, twice
  __m128i before = _mm_set1_epi32(-1);  // the last 4 pixels' levels (none yet)
  // The levels of 4 pixels at i, and whether each equals the one's before.
  const auto four = [&](std::size_t at, __m128i& same) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
    // LevelsOf, a byte at a time: ((v >> 1) + 16) >> 5.
    const __m128i half = _mm_and_si128(_mm_srli_epi16(v, 1), low_seven);
    const __m128i here = _mm_and_si128(_mm_srli_epi16(_mm_add_epi8(half, sixteen), 5), level_bits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + at), here);
    same = _mm_cmpeq_epi32(here, _mm_or_si128(_mm_slli_si128(here, 4), _mm_srli_si128(before, 12)));
    before = here;
    // The sums (the fourth part adds up the unused top bytes).
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i lo2 = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));  // p0, p0 + p1
    const __m128i hi2 = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));  // p2, p2 + p3
    const __m128i lo_total = _mm_shuffle_epi32(lo2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i hi_total = _mm_shuffle_epi32(hi2, _MM_SHUFFLE(3, 2, 3, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + at + 1), _mm_add_epi16(lo2, carry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + at + 3),
                     _mm_add_epi16(_mm_add_epi16(hi2, lo_total), carry));
    carry = _mm_add_epi16(carry, _mm_add_epi16(lo_total, hi_total));
  };
  // 16 pixels a step: their 16 comparisons packed into one mask.
  for (; i + 16 <= n; i += 16) {
    __m128i same[4];
    for (std::size_t g = 0; g < 4; ++g) four(i + 4 * g, same[g]);
    const __m128i bytes =
        _mm_packs_epi16(_mm_packs_epi32(same[0], same[1]), _mm_packs_epi32(same[2], same[3]));
    starts[i / 64] |= std::uint64_t{~static_cast<unsigned>(_mm_movemask_epi8(bytes)) & 0xFFFFu}
                      << (i % 64);
  }
  for (; i + 4 <= n; i += 4) {
    __m128i same;
    four(i, same);
    starts[i / 64] |=
        std::uint64_t{~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xFu}
        << (i % 64);
  }
  RowTail(row, i, n, levels, sums, starts);
}
#endif

#if defined(KELVARN_AVX2_FORMS)
// 8 pixels a step in 256-bit registers: the levels, their comparisons with
// the pixels' before (the vector turned by one pixel, the last of the 8
// before brought in), and the sums of 4 pixels at a time, whose carry
// waits on one addition only.
__attribute__((target("avx2"))) void RowPassAvx2(const TColor* row, std::size_t n,
                                                 std::uint32_t* levels, std::uint64_t* sums,
                                                 RowStarts& starts) {
  sums[0] = 0;
  starts.fill(0);
  std::size_t i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low_seven = _mm256_set1_epi8(0x7F), sixteen = _mm256_set1_epi8(16);
  const __m256i level_bits = _mm256_set1_epi32(0x00070707);
  const __m256i turn = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256i carry = zero;                    // the sum of the pixels before, in each part
  __m256i turned = _mm256_set1_epi32(-1);  // the last 8 levels turned (none yet)
  for (; i + 16 <= n; i += 16) {
    unsigned same = 0;
    for (std::size_t g = 0; g < 2; ++g) {
      const std::size_t at = i + 8 * g;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
      // LevelsOf, a byte at a time: ((v >> 1) + 16) >> 5.
      const __m256i half = _mm256_and_si256(_mm256_srli_epi16(v, 1), low_seven);
      const __m256i here =
          _mm256_and_si256(_mm256_srli_epi16(_mm256_add_epi8(half, sixteen), 5), level_bits);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + at), here);
      const __m256i now_turned = _mm256_permutevar8x32_epi32(here, turn);
      const __m256i before = _mm256_blend_epi32(now_turned, turned, 0x01);
      turned = now_turned;
      same |= static_cast<unsigned>(
                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here, before))))
              << (8 * g);
      for (std::size_t h = 0; h < 2; ++h) {
        // Pixels p0 to p3, 16 bits a channel, each in a quarter.
        __m256i x = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 4 * h)));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));  // p0, p0+p1 | p2, p2+p3
        const __m256i first_two = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(1, 1, 1, 1));
        x = _mm256_add_epi16(x, _mm256_blend_epi32(zero, first_two, 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + at + 4 * h + 1),
                            _mm256_add_epi16(x, carry));
        carry = _mm256_add_epi16(carry, _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 3, 3, 3)));
      }
    }
    starts[i / 64] |= std::uint64_t{~same & 0xFFFFu} << (i % 64);
  }
  RowTail(row, i, n, levels, sums, starts);
}
#endif

using Form = void (*)(const TColor*, std::size_t, std::uint32_t*, std::uint64_t*, RowStarts&);

// A form's function; none where the build or the processor lacks it.
Form FormOf(RowPassForm form) {
  switch (form) {
    case RowPassForm::kPlain:
      return RowPassPlain;
    case RowPassForm::kSse2:
#if defined(__SSE2__)
      return RowPassSse2;
#else
      return nullptr;
#endif
    case RowPassForm::kAvx2:
#if defined(KELVARN_AVX2_FORMS)
      if (ProcessorRunsAvx2()) return RowPassAvx2;
#endif
      return nullptr;
  }
  return nullptr;
}

}  // namespace

bool RowPassRuns(RowPassForm form) { return FormOf(form) != nullptr; }

void RowPassAs(RowPassForm form, const TColor* row, std::size_t n, std::uint32_t* levels,
               std::uint64_t* sums, RowStarts& starts) {
  const Form f = FormOf(form);
  (f != nullptr ? f : RowPassPlain)(row, n, levels, sums, starts);
}

void RowPass(const TColor* row, std::size_t n, std::uint32_t* levels, std::uint64_t* sums,
             RowStarts& starts) {
  // The fastest form, chosen once and called directly from then on.
  static const Form fastest = [] {
    for (RowPassForm form : {RowPassForm::kAvx2, RowPassForm::kSse2})
      if (const Form f = FormOf(form)) return f;
    return Form{RowPassPlain};
  }();
  fastest(row, n, levels, sums, starts);
}

}  // namespace kelvarn::report::detail
