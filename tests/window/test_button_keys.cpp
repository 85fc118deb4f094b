// The keys that press a focused button, held or not, whether or not the
// toolkit marks their repetitions. A held key repeats as a release and a
// press of one timestamp while the display still reports it down.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/window/button_keys.h"

namespace kelvarn {
namespace {

using Key = ButtonKeys::Key;

struct Step {
  bool press;
  std::uint64_t timestamp;
  bool marked_repeated;
  bool still_down;  // releases: the display's answer
  bool down;        // the button shows pressed afterwards
  int acts;         // times the button acted so far
};

void Play(Key key, const std::vector<Step>& steps) {
  ButtonKeys keys;
  int acts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.press ? "press" : "release") << " at " << s.timestamp);
    const ButtonKeys::Outcome outcome =
        s.press ? keys.Press(key, s.timestamp, s.marked_repeated)
                : keys.Release(key, s.timestamp, s.marked_repeated, s.still_down);
    acts += outcome.act ? 1 : 0;
    EXPECT_EQ(outcome.down, s.down);
    EXPECT_EQ(acts, s.acts);
  }
}

TEST(ButtonKeys, SpaceActsWhenItGoesUpOncePerPressHeldOrNot) {
  Play(Key::kSpace, {
                        {true, 100, false, false, true, 0},  // tapped
                        {false, 150, false, false, false, 1},
                        {true, 300, false, false, true, 1},  // held, repetitions not marked
                        {false, 800, false, true, true, 1},
                        {true, 800, false, false, true, 1},
                        {false, 840, false, true, true, 1},
                        {true, 840, false, false, true, 1},
                        {false, 880, true, true, true, 1},  // marked
                        {true, 880, true, false, true, 1},
                        {false, 900, false, false, false, 2},  // up
                        {false, 950, false, false, false, 2},  // released again: nothing
                    });
}

// Released and pressed again before the release was handled: the display
// reports the key down, the press that follows has a time of its own.
TEST(ButtonKeys, SpaceUpAndDownAgainBeforeTheReleaseIsHandledActsTwice) {
  Play(Key::kSpace, {
                        {true, 100, false, false, true, 0},
                        {false, 150, false, true, true, 0},
                        {true, 160, false, false, true, 1},
                        {false, 210, false, false, false, 2},
                    });
}

TEST(ButtonKeys, SpaceHeldFromElsewhereDoesNotAct) {
  ButtonKeys keys;
  EXPECT_FALSE(keys.Release(Key::kSpace, 200, false, true).act);  // went down elsewhere
  EXPECT_FALSE(keys.Press(Key::kSpace, 200, true).act);
  // Pressed here, then the button loses the focus before the key goes up.
  EXPECT_TRUE(keys.Press(Key::kSpace, 300, false).down);
  keys.Reset();
  const ButtonKeys::Outcome up = keys.Release(Key::kSpace, 350, false, false);
  EXPECT_FALSE(up.act);
  EXPECT_FALSE(up.down);
}

TEST(ButtonKeys, EnterActsWhenItGoesDownOncePerPress) {
  Play(Key::kEnter, {
                        {false, 100, false, false, false, 0},  // went down in a dialog
                        {true, 100, false, false, false, 0},   // its repetition
                        {true, 500, false, false, false, 1},   // down again
                        {false, 540, false, false, false, 1},  // held: not marked
                        {true, 540, false, false, false, 1},
                        {false, 580, true, false, false, 1},  // marked
                        {true, 580, true, false, false, 1},
                        {false, 700, false, false, false, 1},
                        {true, 0, false, false, false, 2},  // a time that is not known
                        {false, 0, false, false, false, 2},
                        {true, 0, false, false, false, 3},
                    });
}

}  // namespace
}  // namespace kelvarn
