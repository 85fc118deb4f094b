// The metafile's objects: the pens, brushes and fonts its records create,
// and the object table that holds them by index.
//
// Safe to use from several threads at once, each with its own table.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "image/color.h"
#include "image/metafile/bitmap.h"
#include "image/metafile/bytes.h"

namespace kelvarn::metafile {

enum : std::uint32_t {  // brush styles
  kBsSolid = 0,
  kBsNull = 1,
  kBsHatched = 2,
  kBsPattern = 3,
  kBsDibPattern = 5,
  kBsDibPatternPt = 6,
};
enum : std::uint32_t {  // pen styles
  kPsSolid = 0,
  kPsDash = 1,
  kPsDot = 2,
  kPsDashDot = 3,
  kPsDashDotDot = 4,
  kPsNull = 5,
  kPsInsideFrame = 6,
  kPsAlternate = 8,
  kPsStyleMask = 0xF,
  kPsEndCapMask = 0xF00,
  kPsEndCapSquare = 0x100,
  kPsEndCapFlat = 0x200,
  kPsJoinMask = 0xF000,
  kPsJoinBevel = 0x1000,
  kPsJoinMiter = 0x2000,
  kPsGeometric = 0x10000,
};

struct LogPen {
  std::uint32_t style = kPsSolid;  // style, end cap, join and type bits
  double width = 0;                // logical units; 0 draws one pixel wide
  TColor color = 0;
};

// A pattern brush's bitmap, decoded on first use.
struct BrushPattern {
  explicit BrushPattern(Dib d) : dib(std::move(d)) {}
  Dib dib;
  std::optional<QImage> image;
};

struct LogBrush {
  std::uint32_t style = kBsSolid;
  TColor color = kWhite;
  std::uint32_t hatch = 0;
  std::shared_ptr<BrushPattern> pattern;  // kBsDibPattern(Pt) only
};

struct LogFont {
  std::int32_t height = 0;      // logical units: < 0 character height, > 0 cell height, 0 default
  std::int32_t escapement = 0;  // tenths of a degree, counterclockwise
  std::int32_t weight = 0;      // 0 default, 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  std::uint8_t charset = 0;
  QString face;
};

// An entry of the object table. Palettes, regions and colour spaces take a
// slot but are not played (kOther).
struct GdiObject {
  enum class Kind { kPen, kBrush, kFont, kOther };
  Kind kind = Kind::kOther;
  LogPen pen;
  LogBrush brush;
  LogFont font;
};

// The metafile's object table: the number of slots the header gives, grown
// to the indices the records use (files often declare fewer slots than they
// use), up to kMaxObjects slots; beyond that the file is refused.
class ObjectTable {
 public:
  // More than kMaxObjects slots refuses the file.
  explicit ObjectTable(std::uint64_t size);
  std::uint64_t Slots() const { return slots_.size(); }
  // Windows metafiles: the object takes the lowest free slot; a full table
  // grows by one.
  void AddAtLowestFree(GdiObject object);
  // Enhanced metafiles: the object takes slot `index` (1 or more; slot 0
  // stands for the metafile itself, and a record that names it is not
  // played), the table growing to hold it.
  void Put(std::uint64_t index, GdiObject object);
  // The object in slot `index`, or nullptr when the slot is empty or beyond
  // the table.
  const GdiObject* At(std::uint64_t index) const;
  // Empties slot `index`; an index beyond the table names no object.
  void Remove(std::uint64_t index);

 private:
  std::vector<std::shared_ptr<const GdiObject>> slots_;
  std::set<std::uint64_t> free_;  // free slots, filled on first AddAtLowestFree
  bool free_known_ = false;
};

// How a record stores a LOGFONT: 16-bit sizes and a face of 8-bit
// characters (Windows metafiles), or 32-bit sizes and a face of UTF-16 units
// (enhanced metafiles).
enum class FontValues { k16Bit, k32Bit };

// Reads a LOGFONT into a font object. An 8-bit face ends at its NUL, after
// 32 characters or at the end of the record; a UTF-16 face ends at its NUL or
// after 32 units, which must be in the record.
GdiObject ReadFont(ByteReader& r, FontValues values);

// The brush of a pattern bitmap; without a bitmap that can be played, a
// pattern brush that fills nothing.
LogBrush PatternBrushOf(std::optional<Dib> dib);

}  // namespace kelvarn::metafile
