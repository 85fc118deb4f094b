// The window tests run inside one application object, set up as the program
// sets it up, on the offscreen platform unless another one is asked for.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/window/application.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kelvarn::Application::PrepareProcess();
  kelvarn::Application application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
