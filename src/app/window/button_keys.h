// The keys that press a focused button: Space and Enter (Return or the
// keypad's, with no modifier). A button acts once for each time such a key
// goes down, however long it is held:
//   - Enter acts when it goes down;
//   - Space shows the button pressed while it is down and acts when it goes
//     up.
// A held key repeats. On X11 each repetition comes as a release and a press
// of one timestamp, which the toolkit marks as repeated only when it happens
// to see the press before it handles the release (not always, on a busy
// machine). Here an Enter press is a repetition when it is marked so or has
// the timestamp of the last Enter release; a Space release is a repetition
// when it is marked so or the key is still down on the display, and then
// the press that follows settles it.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvarn {

class ButtonKeys {
 public:
  enum class Key { kEnter, kSpace };

  // What the button does after a key event: whether it shows pressed, and
  // whether it acts (before it takes the new `down` state).
  struct Outcome {
    bool down = false;
    bool act = false;
  };

  // timestamp: the event's time (0: unknown); repeated: marked as an
  // automatic repetition by the toolkit.
  Outcome Press(Key key, std::uint64_t timestamp, bool repeated);
  // still_down: whether the display reports the key as still down.
  Outcome Release(Key key, std::uint64_t timestamp, bool repeated, bool still_down);

  // The button lost the focus: it no longer shows pressed, and a Space
  // release to settle is forgotten.
  void Reset();

 private:
  std::uint64_t enter_released_at_ = 0;          // the last Enter release (0: none)
  bool space_down_ = false;                      // Space went down on the button
  std::optional<std::uint64_t> space_released_;  // a Space release still to settle
};

}  // namespace kelvarn
