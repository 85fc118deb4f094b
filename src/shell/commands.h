// The commands of the window, apart from their dialogs, so that the window
// and the command line run the very same code.
#pragma once

#include <string>

#include "image/surface.h"
#include "image/work_state.h"
#include "shell/radius.h"
#include "shell/text_file.h"
#include "spot/find_spot.h"

namespace kelvarn {

// "Load one screenshot" once a name was chosen: "File does not exist." when
// the name is not an existing file (directories do not count), then
// LoadWorkBitmap, the size line "<W>x<H>", and the picture shown.
void LoadOneScreenshot(WorkState& state, const std::string& name, Surface& surface,
                       TextFile& console);

// "Find in the loaded pic": the spot search on the current working image
// ("No picture is loaded." without one) and its three lines.
SpotResult FindInLoadedPicture(const WorkState& state, const RadiusSource& radius, Surface& surface,
                               TextFile& console);

}  // namespace kelvarn
