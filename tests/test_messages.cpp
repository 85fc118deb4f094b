/*
 * Pins the exact wording of the program's messages, from a message box's closing full stop to the
 * text of a failed file operation. Each test calls the functions directly with fixed inputs and
 * compares whole strings, so a changed blank, capital or line break fails it. The tests share no
 * state and can run in any order. I/O failures come from two number ranges that overlap, which is
 * why an error carries OwnCode beside its ErrorCode.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/messages.h"

namespace kelvarn {
namespace {

// The last character's code decides: "/" is 47, just above "." at 46, and gains a full stop, while
// "-" at 45 and ")" at 41 do not. An empty message stays empty.
TEST(BoxMessage, AppendsAFullStopOnlyAfterCharactersAboveFullStop) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"File does not exist.", "File does not exist."},
      {"Unknown picture file extension (.png)", "Unknown picture file extension (.png)"},
      {"JPEG error #53", "JPEG error #53."},
      {"''8 0'' is not a valid integer value", "''8 0'' is not a valid integer value."},
      {"Spot is gone!", "Spot is gone!"},
      {"ends in comma,", "ends in comma,"},
      {"ends in dash-", "ends in dash-"},
      {"ends in quote'", "ends in quote'"},
      {"ends in blank ", "ends in blank "},
      {"ends in slash/", "ends in slash/."},
      {"ends in colon:", "ends in colon:."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BoxMessage(c.message), c.shown) << c.message;
}

// The directory goes before the cut, so the dot in "/dotted.dir/KELVARN" does no harm. The first
// letter keeps its case: "spotter" is not capitalised.
TEST(ApplicationTitle, CutsAtTheFirstDotAndLowersTheRest) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/kelvarn", "kelvarn"},
      {"ABC.Test", "Abc"},
      {"/opt/x/ABC.Test.EXE", "Abc"},
      {"./build/Kelvarn-CLI", "Kelvarn-cli"},
      {"spotter.exe", "spotter"},
      {"/dotted.dir/KELVARN", "Kelvarn"},
      {".hidden", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
}

TEST(StartupFailureReport, HasThreeLinesWithTheAddressInEightHexDigits) {
  EXPECT_EQ(StartupFailureReport("EConvertError", "kelvarn", 0x1a2b, "bad value"),
            "Exception EConvertError in module kelvarn at 00001A2B.\nbad value.\n\n");
  // Only "." itself stops the full stop here.
  EXPECT_EQ(StartupFailureReport("Exception", "kelvarn", 0, "File does not exist."),
            "Exception Exception in module kelvarn at 00000000.\nFile does not exist.\n\n");
  // BoxMessage would leave a text ending in ")" alone; the report adds the full stop.
  EXPECT_EQ(StartupFailureReport("Exception", "k", 0, "odd (x)"),
            "Exception Exception in module k at 00000000.\nodd (x).\n\n");
  // An empty message gets no full stop, but its line remains.
  EXPECT_EQ(StartupFailureReport("Exception", "k", 0, ""),
            "Exception Exception in module k at 00000000.\n\n\n");
}

TEST(OutOfResources, IsAPlainFailureWithTheFixedText) {
  try {
    ThrowOutOfResources();
    FAIL() << "nothing thrown";
  } catch (const EInOutError&) {
    // Handlers are tried in order, so the narrower type has to stand before Exception.
    FAIL() << "an I/O failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Out of system resources");
    EXPECT_STREQ(e.what(), "Out of system resources");
    EXPECT_STREQ(e.ClassName(), "Exception");
  }
}

TEST(IoFailures, MessagesFollowTheErrorNumber) {
  struct Case {
    int err;
    const char* message;
  } cases[] = {
      {ENOENT, "The specified file was not found"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {ENOSPC, "I/O error 28"},
      {EBADF, "I/O error 9"},
      {EPIPE, "I/O error 32"},
  };
  // Numbers without a text of their own fall back to "I/O error" and the decimal value, here
  // Linux's: ENOSPC is 28.
  for (const Case& c : cases) {
    EInOutError e = IoErrorFromErrno(c.err);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.ErrorCode, c.err);
    EXPECT_FALSE(e.OwnCode);
  }
}

TEST(IoFailures, TextLayerCodesAreNeverTakenForErrorNumbers) {
  // errno 101 is ENETUNREACH on Linux; the text layer's 101 is "Disk full".
  EXPECT_EQ(IoErrorFromTextLayer(101).Message(), "Disk full");
  EXPECT_EQ(IoErrorFromErrno(101).Message(), "I/O error 101");
  EXPECT_EQ(IoErrorFromTextLayer(100).Message(), "Read beyond end of file");
  EXPECT_EQ(IoErrorFromTextLayer(105).Message(), "I/O error 105");
  EXPECT_EQ(IoErrorFromTextLayer(106).Message(), "Invalid numeric input");
  // OwnCode tells the origin of the number, not whether a text exists for it: 105 has none.
  EXPECT_TRUE(IoErrorFromTextLayer(105).OwnCode);
}

// The expected strings are the English ones of Linux's C library.
TEST(SystemErrorText, DropsTrailingBlanksBreaksAndFullStops) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EISDIR), "Is a directory");
}

}  // namespace
}  // namespace kelvarn
