// A work state built against the image library alone: it must link without
// any reader (the kinds come from the caller), and it starts with nothing
// loaded.
#include "image/work_state.h"

int main() {
  const kelvarn::PictureKinds kinds;
  kelvarn::WorkState state(kinds);
  return state.WorkBitmap || state.LoadedPicture ? 1 : 0;
}
