// The dispatch of records to their handlers, shared by both formats: a table
// by record type, built at compile time from families of types, each family
// played by one small function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kelvarn::metafile {

// Handlers of the record types below `kTypes`; every other type has none.
template <class Handler, std::size_t kTypes>
class HandlerTable {
 public:
  // `handler` plays every type of `types` (each below kTypes).
  constexpr HandlerTable& Add(Handler handler, std::initializer_list<std::uint32_t> types) {
    for (const std::uint32_t type : types) handlers_[type] = handler;
    return *this;
  }
  // The handler of `type`, or nullptr for a type not played.
  constexpr Handler Of(std::uint32_t type) const {
    return type < kTypes ? handlers_[type] : nullptr;
  }

 private:
  std::array<Handler, kTypes> handlers_{};
};

}  // namespace kelvarn::metafile
