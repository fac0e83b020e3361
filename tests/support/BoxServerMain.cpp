// The main of test programs that show system message boxes: a box is shown by a copy of the
// program started for it, which must serve the request before anything else runs.
#include <gtest/gtest.h>

#include "platform/TZMessageBox.h"

int main(int argc, char** argv) {
  TZServeMessageBoxRequest();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
