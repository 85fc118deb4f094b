/*
 * Checks how the text of a radius field becomes a 32-bit number. Two tables of texts drive
 * ParseRadiusText: one of accepted texts with their values, one of refused texts that must raise
 * EConvertError with the whole text quoted in its message. Separate tests pin the message for an
 * empty text and for one holding a NUL. A last path goes through ReadSearchRadius, where a changed
 * source text must count at the next read.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/radius.h"

namespace kelvarn {
namespace {

struct Accepted {
  const char* text;
  std::int32_t value;
};

class RadiusAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(RadiusAccepted, GivesItsValue) {
  EXPECT_EQ(ParseRadiusText(GetParam().text), GetParam().value)
      << "text: [" << GetParam().text << "]";
}

// Hexadecimal texts may use all 32 bits and are then read as signed, so $FFFFFFFF gives -1 and
// -$FFFFFFFF gives 1. Decimal texts stop at the signed limits: 2147483648 is in the refused table.
// Leading zeros are not counted as significant digits.
INSTANTIATE_TEST_SUITE_P(
    FieldTexts, RadiusAccepted,
    testing::Values(Accepted{"80", 80}, Accepted{" 80", 80}, Accepted{"   80", 80},
                    Accepted{"+80", 80}, Accepted{"0080", 80}, Accepted{"$50", 80},
                    Accepted{"x50", 80}, Accepted{"X50", 80}, Accepted{"0x50", 80},
                    Accepted{"0X50", 80}, Accepted{"-5", -5}, Accepted{"0", 0}, Accepted{"-0", 0},
                    Accepted{"2147483647", 2147483647}, Accepted{"-2147483648", INT32_MIN},
                    Accepted{"$FFFFFFFF", -1}, Accepted{"$000000050", 80},
                    Accepted{"$80000000", INT32_MIN}, Accepted{"-$80000000", INT32_MIN},
                    Accepted{"-$FFFFFFFF", 1}, Accepted{"$ffffffff", -1}, Accepted{"-x10", -16},
                    Accepted{"+0x7FFFFFFF", 2147483647}, Accepted{"000000000000080", 80},
                    Accepted{"0x0000000000000001", 1}, Accepted{"214748364", 214748364}));

class RadiusRefused : public testing::TestWithParam<const char*> {};

TEST_P(RadiusRefused, RaisesConvertErrorWithTheWholeText) {
  const std::string text = GetParam();
  try {
    ParseRadiusText(text);
    FAIL() << "accepted [" << text << "]";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "''" + text + "'' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(FieldTexts, RadiusRefused,
                         testing::Values("80 ", "8 0", "- 5", "2147483648", "-2147483649",
                                         "$100000000", "8.0", "1e2", "$", "0x", "x", "\t80", "",
                                         "   ", "+", "-", "+-5", "--5", "80x", "$G", "0x 5",
                                         "2147483650", "99999999999", "$0000000100000000", "80\n",
                                         "\xc2\xa0"
                                         "80"));

TEST(RadiusMessage, EmptyFieldMessageBeginsWithFourApostrophes) {
  try {
    ParseRadiusText("");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'''' is not a valid integer value");
  }
}

TEST(RadiusSourceRead, ReadsTheSourceAfreshEachTime) {
  FixedRadiusText field("80");
  EXPECT_EQ(ReadSearchRadius(field), 80);
  field.SetText("$10");
  EXPECT_EQ(ReadSearchRadius(field), 16);
}

}  // namespace
}  // namespace kelvarn

namespace kelvarn {
namespace {

// Found by fuzzing: a text holding a NUL character lost everything after it
// in the message.
TEST(RadiusMessage, KeepsTheWholeTextEvenPastANulCharacter) {
  // The literal is in two pieces because \00 would be read as one octal escape. The explicit
  // length 3 keeps the NUL and the 0 after it.
  const std::string text(
      "8\0"
      "0",
      3);
  try {
    ParseRadiusText(text);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "''" + text + "'' is not a valid integer value");
    // 3 characters of text, 4 apostrophes and 29 characters of fixed wording make 36.
    EXPECT_EQ(e.Message().size(), 36u);
  }
}

}  // namespace
}  // namespace kelvarn
