/*
 * Runs two commands over a shared WorkState: loading leaves the picture there and the search reads
 * it, so a load comes first.
 */
#include "shell/commands.h"

#include "shell/errors.h"

namespace kelvarn {

void LoadOneScreenshot(WorkState& state, const std::string& name, Surface& surface,
                       TextFile& console) {
  // Checked before the load, so a bad name leaves the current picture as it was.
  if (!IsExistingFile(name)) throw Exception("File does not exist.");
  state.LoadWorkBitmap(name);
  console.WriteLine(std::to_string(state.WorkBitmap->Width()) + "x" +
                    std::to_string(state.WorkBitmap->Height()));
  state.ShowWorkBitmap(surface);
}

SpotResult FindInLoadedPicture(const WorkState& state, const RadiusSource& radius, Surface& surface,
                               TextFile& console) {
  const SpotResult result = FindSpot(state.RequireWorkBitmap(), radius, surface, console);
  PrintSpotLines(result, console);
  return result;
}

}  // namespace kelvarn
