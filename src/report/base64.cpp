#include "report/base64.h"

#include <cstddef>
#include <cstdint>

namespace kelvarn::report {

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

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t had = out.size();
  out.resize(had + (bytes.size() + 2) / 3 * 4, '=');
  DigitsPlain(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + had);
}

}  // namespace kelvarn::report
