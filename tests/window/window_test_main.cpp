// The window tests run inside one application object, set up as the program
// sets it up, on the offscreen platform unless another one is asked for.
// Run with --window-picture=..., the program is a font test's child instead
// (window_support.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/window/application.h"
#include "window_support.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelvarn::Application::PrepareProcess();
  const auto task = kelvarn::window_test::WindowPictureTaskOf(argc, argv);
  if (task && task->machine_fonts) kelvarn::window_test::UseMachineFonts();
  kelvarn::Application application(argc, argv);
  if (task) return kelvarn::window_test::RunWindowPictureTask(*task);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
