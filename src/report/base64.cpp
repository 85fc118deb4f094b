#include "report/base64.h"

#include <cstddef>
#include <cstdint>

#include "report/avx2.h"

namespace kelvarn::report::detail {

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The digits of in[0] to in[n - 1] at `at` (room for (n + 2) / 3 * 4, the
// padding already there), one group of 3 bytes at a time.
void DigitsPlain(const unsigned char* in, std::size_t n, char* at) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, at += 4) {
    const std::uint32_t group =
        std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    at[0] = kDigits[group >> 18];
    at[1] = kDigits[(group >> 12) & 0x3F];
    at[2] = kDigits[(group >> 6) & 0x3F];
    at[3] = kDigits[group & 0x3F];
  }
  // One or two bytes left: two or three digits, the rest padding.
  if (i < n) {
    const std::uint32_t group =
        std::uint32_t{in[i]} << 16 | (i + 1 < n ? std::uint32_t{in[i + 1]} << 8 : 0u);
    at[0] = kDigits[group >> 18];
    at[1] = kDigits[(group >> 12) & 0x3F];
    if (i + 1 < n) at[2] = kDigits[(group >> 6) & 0x3F];
  }
}

#if defined(KELVARN_AVX2_FORMS)
// 24 bytes to 32 digits a step (W. Muła's and D. Lemire's way): each group
// of 3 bytes spread over the 4 bytes of a 32-bit word, its four 6-bit
// values moved into place by two multiplications, then each value turned
// into its digit by adding the offset of its range (A-Z, a-z, 0-9, +, /).
// A step loads 32 bytes, so steps go on while 32 are there; the plain form
// does the rest.
__attribute__((target("avx2"))) void DigitsAvx2(const unsigned char* in, std::size_t n, char* at) {
  // The 8 words loaded turned by one (the first 4 bytes come again), so
  // that each half of the register holds its 12 bytes where the spreading
  // takes them: bytes 4-15 of the low half, 0-11 of the high half.
  const __m256i turn = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i spread =
      _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                       1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i high_bits = _mm256_set1_epi32(0x0FC0FC00),
                high_shift = _mm256_set1_epi32(0x04000040);
  const __m256i low_bits = _mm256_set1_epi32(0x003F03F0), low_shift = _mm256_set1_epi32(0x01000010);
  // The offset of each range, picked by the value: 0-25 'A', 26-51 'a' - 26,
  // 52-61 '0' - 52, 62 '+' - 62, 63 '/' - 63.
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i fifty_one = _mm256_set1_epi8(51), twenty_five = _mm256_set1_epi8(25);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 24, at += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, turn), spread);
    v = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(v, high_bits), high_shift),
                        _mm256_mullo_epi16(_mm256_and_si256(v, low_bits), low_shift));
    // The offset's place: 0 for 0-25, 1 for 26-51, 2 + k for 52 + k.
    const __m256i place =
        _mm256_sub_epi8(_mm256_subs_epu8(v, fifty_one), _mm256_cmpgt_epi8(v, twenty_five));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                        _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, place)));
  }
  DigitsPlain(in + i, n - i, at);
}
#endif

using Digits = void (*)(const unsigned char*, std::size_t, char*);

Digits DigitsOf(Base64Form form) {
  switch (form) {
    case Base64Form::kPlain:
      return DigitsPlain;
    case Base64Form::kAvx2:
#if defined(KELVARN_AVX2_FORMS)
      if (ProcessorRunsAvx2()) return DigitsAvx2;
#endif
      return nullptr;
  }
  return nullptr;
}

void Append(Digits digits, std::string& out, std::string_view bytes) {
  const std::size_t had = out.size();
  out.resize(had + (bytes.size() + 2) / 3 * 4, '=');
  digits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + had);
}

}  // namespace

bool Base64Runs(Base64Form form) { return DigitsOf(form) != nullptr; }

void AppendBase64As(Base64Form form, std::string& out, std::string_view bytes) {
  const Digits digits = DigitsOf(form);
  Append(digits != nullptr ? digits : DigitsPlain, out, bytes);
}

}  // namespace kelvarn::report::detail

namespace kelvarn::report {

void AppendBase64(std::string& out, std::string_view bytes) {
  static const detail::Digits fastest = [] {
    const detail::Digits avx2 = detail::DigitsOf(detail::Base64Form::kAvx2);
    return avx2 != nullptr ? avx2 : detail::DigitsOf(detail::Base64Form::kPlain);
  }();
  detail::Append(fastest, out, bytes);
}

}  // namespace kelvarn::report
