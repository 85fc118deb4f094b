// GDI's colours and raster operations as Qt's, for the player's parts.
#pragma once

#include <QColor>
#include <QPainter>
#include <cstdint>
#include <optional>

#include "image/color.h"

namespace kelvarn::metafile {

inline QColor ToQColor(TColor c) {
  return QColor(static_cast<int>(RedOf(c)), static_cast<int>(GreenOf(c)),
                static_cast<int>(BlueOf(c)));
}

// The composition mode for a binary raster operation (R2_BLACK .. R2_WHITE);
// R2_NOP gives nothing.
std::optional<QPainter::CompositionMode> Rop2Mode(std::uint32_t rop2);

}  // namespace kelvarn::metafile
