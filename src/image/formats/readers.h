// The raster readers, one file each. The messages each reader (and the
// drawing of its pictures) can fail with; every one of them may also fail
// with "Out of system resources" (a picture above kMaxPicturePixels, or
// memory that cannot be had). Nothing else escapes a reader.
//
// Each reader is safe to call from several threads at once (the batch does),
// each call with its own bytes and each picture drawn by one thread. They are
// registered by extension in image/kinds/.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/formats/jpeg_decoder.h"
#include "image/picture.h"

namespace kelvarn {

// bmp (bmp.cpp): "Bitmap image is not valid", "Stream read error".
std::unique_ptr<Picture> ReadBitmapPicture(std::vector<std::uint8_t> bytes);
// Removes the environment's choice of libjpeg-turbo's SIMD code (JSIMD_*),
// which would change decoded pixels; the JPEG reader does it before its
// first decoding, and programs call it first thing, before any thread.
void FixJpegEnvironment();
// jpg, jpeg (jpeg.cpp): "JPEG error #<code>", libjpeg's message code.
std::unique_ptr<Picture> ReadJpegPicture(std::vector<std::uint8_t> bytes);
// The same with other decoder settings than the program's (for tests).
std::unique_ptr<Picture> ReadJpegPicture(std::vector<std::uint8_t> bytes,
                                         const KelvarnJpegSettings& settings);
// tif, tiff (tiff.cpp): "Invalid image". The whole picture is decoded when
// the file is read.
std::unique_ptr<Picture> ReadTiffPicture(std::vector<std::uint8_t> bytes);
// The same pictures for a caller that may read only a region (the command
// line): decoded when drawn, only the strips or tiles the region needs (see
// tiff.cpp for what Damaged() then says); "Invalid image" for a file none
// of whose strips can be read comes from the draw.
std::unique_ptr<Picture> ReadTiffPictureInParts(std::vector<std::uint8_t> bytes);
// The same reading the file itself in parts (only its directories and the
// strips or tiles drawn are read), for a file whose head has a TIFF
// signature; nullptr for any other.
std::unique_ptr<Picture> ReadTiffFileInParts(const std::vector<std::uint8_t>& head,
                                             const std::shared_ptr<const FileParts>& file);
// png (png.cpp): "PNG image is not valid".
std::unique_ptr<Picture> ReadPngPicture(std::vector<std::uint8_t> bytes);
// ico (icon.cpp): "Icon image is not valid".
std::unique_ptr<Picture> ReadIconPicture(std::vector<std::uint8_t> bytes);

}  // namespace kelvarn
