/*
 * Captures standard output around calls that may print a banner, and checks that only the whole
 * trigger text, in whatever case, brings it out. It also covers the two helpers for splitting text
 * into lines and for upper-casing.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/output/console.h"
#include "ee/tk.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

using namespace pelworth;

namespace {

StandardOutput out;

// The banner is kept only in its scrambled form; the test knows the digest of what it prints.
constexpr std::string_view PRINTED_BANNER_DIGEST =
    "a832a870a86d6a74fbbdf9975ccfbe074b8d875d4cee47f2f7c73f3627695504"
    "e32cb54fd0d456688d9a7c5cadfdcbddbf58cac0ed318c8b180f8e51a7b98662";

TEST(HiddenBanner, TriggerInAnyCasePrintsTheBannerLineByLine) {
    for (const std::string trigger : {"@#%&*!halvoric", "@#%&*!HaLvOrIc"}) {
        std::string printed;
        {
            // The capture ends with this block, so that a failed expectation below reports to the
            // real output.
            test_support::StdoutCapture capture;
            ee::_execute_tk(trigger, out);
            printed = capture.text();
        }
        EXPECT_EQ(ee::sha512_hex(printed), PRINTED_BANNER_DIGEST) << trigger;
        EXPECT_EQ(test_support::split_lines(printed).size(), 9u);
        EXPECT_TRUE(printed.ends_with("~~~\n"));
    }
}

TEST(HiddenBanner, AnyOtherTextPrintsNothing) {
    test_support::StdoutCapture capture;
    // One letter missing or one space too many is enough to make the text no trigger.
    for (const std::string text :
         {"", "@#%&*", "@#%&*!halvori", "127.0.0.1:1883", "@#%&*!halvoric "})
        ee::_execute_tk(text, out);
    EXPECT_EQ(capture.text(), "");
}

TEST(HiddenBanner, EveryPieceBetweenLineFeedsIsALine) {
    test_support::StdoutCapture capture;
    ee::print_lines("a\nb", out);
    // Text after the last line feed counts as a piece even when empty, so "c\n" prints "c" and
    // then an empty line.
    ee::print_lines("c\n", out);
    EXPECT_EQ(capture.text(), "a\nb\nc\n\n");
}

TEST(HiddenBanner, UpperCasingIsFullUnicode) {
    // The result can have more letters than the input, as ß becomes SS.
    EXPECT_EQ(ee::upper_case("straße içi"), "STRASSE IÇI");
}

}  // namespace
