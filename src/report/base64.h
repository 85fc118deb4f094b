// Base64 (RFC 4648, with padding), as the page's pictures take it: a plain
// form and, where the processor has AVX2, one that turns 24 bytes into 32
// digits at a time. Both give the same digits.
#pragma once

#include <string>
#include <string_view>

namespace kelvarn::report {

// Base64 of `bytes` appended to `out`, by the fastest form this processor
// runs.
void AppendBase64(std::string& out, std::string_view bytes);

namespace detail {

// Each form; a form the processor (or the build) lacks is not run and
// Base64Runs says so (AppendBase64As then takes the plain form).
enum class Base64Form { kPlain, kAvx2 };
bool Base64Runs(Base64Form form);
void AppendBase64As(Base64Form form, std::string& out, std::string_view bytes);

}  // namespace detail
}  // namespace kelvarn::report
