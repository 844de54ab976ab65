/*
 * Checks that FormatString sizes its result by the formatted text, not the format's length.
 */
#include "util/FormatString.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatString, GrowsPastTwiceTheFormatLength) {
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatString("%s", longText.c_str()), longText);
    EXPECT_EQ(FormatString("%05lu|%.3f", 7ul, 1.5), "00007|1.500");
}

}  // namespace
