// The dispatch of records to their handlers, shared by both formats: a table
// by record type, built at compile time from families of types, each family
// played by one small function, and the handlers of the records that hand
// one value to the player.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "image/metafile/bytes.h"
#include "image/metafile/player.h"

namespace kelvarn::metafile {

// Plays one record of `type`: `record` is the whole record, `params` its
// parameters after the type and size, read in order.
using RecordHandler = void (*)(std::uint32_t type, const ByteReader& record, ByteReader& params,
                               Player& player);

// Handlers of the record types below `kTypes`; every other type has none.
template <std::size_t kTypes>
class HandlerTable {
 public:
  // `handler` plays every type of `types` (each below kTypes).
  constexpr HandlerTable& Add(RecordHandler handler, std::initializer_list<std::uint32_t> types) {
    for (const std::uint32_t type : types) handlers_[type] = handler;
    return *this;
  }
  // The handler of `type`, or nullptr for a type not played.
  constexpr RecordHandler Of(std::uint32_t type) const {
    return type < kTypes ? handlers_[type] : nullptr;
  }

 private:
  std::array<RecordHandler, kTypes> handlers_{};
};

// Plays one record by its handler. Damage met inside the record leaves it
// unplayed (handlers read the whole record before they change the player);
// a limit passed refuses the file.
inline void PlayOrSkip(RecordHandler play, std::uint32_t type, const ByteReader& record,
                       ByteReader& params, Player& player) {
  try {
    play(type, record, params, player);
  } catch (const EMetafileBeyondLimits&) {
    throw;
  } catch (const EMetafileInvalid&) {
    // the record is skipped
  }
}

// A record whose one value `kRead` reads (a member of ByteReader or a
// function of it) and the player's `kSet` takes.
template <auto kRead, auto kSet>
void PlayValue(std::uint32_t, const ByteReader&, ByteReader& params, Player& player) {
  std::invoke(kSet, player, std::invoke(kRead, params));
}

// A record of one point that the player's `kSet` takes as x and y.
template <auto kRead, auto kSet>
void PlayXY(std::uint32_t, const ByteReader&, ByteReader& params, Player& player) {
  const QPointF p = std::invoke(kRead, params);
  std::invoke(kSet, player, p.x(), p.y());
}

// A record without parameters.
template <auto kStep>
void PlayStep(std::uint32_t, const ByteReader&, ByteReader&, Player& player) {
  std::invoke(kStep, player);
}

}  // namespace kelvarn::metafile
