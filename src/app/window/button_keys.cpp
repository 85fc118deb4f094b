#include "app/window/button_keys.h"

namespace kelvarn {

ButtonKeys::Outcome ButtonKeys::Press(Key key, std::uint64_t timestamp, bool repeated) {
  if (key == Key::kEnter) {
    const bool repetition = repeated || (timestamp != 0 && timestamp == enter_released_at_);
    return {space_down_, !repetition};
  }
  if (space_released_) {
    const bool repetition = timestamp == *space_released_;
    space_released_.reset();
    // Not a repetition: the key went up and down again before its release
    // was handled; the button acts for the first press and shows the second.
    return {true, !repetition};
  }
  if (!repeated) space_down_ = true;
  return {space_down_, false};
}

ButtonKeys::Outcome ButtonKeys::Release(Key key, std::uint64_t timestamp, bool repeated,
                                        bool still_down) {
  if (key == Key::kEnter) {
    enter_released_at_ = timestamp;
    return {space_down_, false};
  }
  if (repeated || !space_down_ || space_released_) return {space_down_, false};
  if (still_down) {
    space_released_ = timestamp;
    return {true, false};
  }
  space_down_ = false;
  return {false, true};
}

void ButtonKeys::Reset() {
  space_down_ = false;
  space_released_.reset();
}

}  // namespace kelvarn
