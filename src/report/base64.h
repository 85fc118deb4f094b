// Base64 (RFC 4648, with padding), as the page's pictures take it.
#pragma once

#include <string>
#include <string_view>

namespace kelvarn::report {

// Base64 of `bytes` appended to `out`.
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace kelvarn::report
