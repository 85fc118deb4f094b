// One picture class for Windows and enhanced metafiles: a format reads its
// headers into a Playback, and the picture does the rest the same way for
// both.
//
// The picture keeps the file's bytes. When it is read, a checking pass plays
// every record against a player without an image (see player.h): damage is
// met there and refuses the file, and the part of the image that drawing may
// touch is found. Draw then plays the records again into that part only,
// whose pixels start white; every other pixel of the working image is left
// as it is (white). A failure of memory, or a picture larger than
// kMaxPicturePixels (met before any record is played), is "Out of system
// resources"; a failed draw leaves the working image white. Each pass may
// do the drawing work the file pays for (DrawingWorkFor in bytes.h).
//
// Safe to use from several threads at once, each picture drawn by one
// thread.
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/metafile/player.h"
#include "image/picture.h"

namespace kelvarn::metafile {

// What a format's headers give.
struct Playback {
  Placement placement;  // its width and height are the picture's
  std::uint64_t object_slots = 0;
  // Plays every record of `bytes` into `player`, from the state the format
  // starts in.
  std::function<void(const std::vector<std::uint8_t>& bytes, Player& player)> play;
};

// Reads a metafile: `read_headers` gives its playback from its bytes (or
// refuses them), then the checking pass plays it once.
std::unique_ptr<Picture> ReadMetafile(std::vector<std::uint8_t> bytes,
                                      Playback (*read_headers)(const std::vector<std::uint8_t>&));

// Whether Draw plays into the part the checking pass found or, for tests
// that compare the two, into the whole image as before that part was known.
// On unless a test turns it off; not for use while drawing.
void ConfineDrawingForTesting(bool confine);

}  // namespace kelvarn::metafile
