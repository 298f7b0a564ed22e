// Result: a step's value or why it failed, with and without a value, for a move-only value too.
#include "platform/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace plovantis;

namespace {

// Half gives a failure built by Failed for an odd n and a plain int for an even one, which
// converts to a successful Result: 7 gives the reason "7 is odd", 8 gives 4.
Result<int> Half(int n) {
    if (n % 2 != 0) return Failed(std::to_string(n) + " is odd");
    return n / 2;
}

Result<> Check(bool good) {
    if (!good) return Failed("Permission denied");
    // Empty braces give the valueless Result<> its success state.
    return {};
}

Result<std::unique_ptr<std::string>> Make(bool good) {
    if (!good) return Failed("is a folder");
    // The returned unique_ptr is a temporary, so it can go into the Result even though it cannot
    // be copied.
    return std::make_unique<std::string>("made");
}

TEST(Result, ValueOrReason) {
    const Result<int> even = Half(8);
    ASSERT_TRUE(even.ok());
    EXPECT_TRUE(static_cast<bool>(even));
    EXPECT_EQ(*even, 4);
    // A successful Result reports an empty reason.
    EXPECT_EQ(even.reason(), "");

    const Result<int> odd = Half(7);
    EXPECT_FALSE(odd.ok());
    EXPECT_EQ(odd.reason(), "7 is odd");

    EXPECT_TRUE(Check(true).ok());
    const Result<> denied = Check(false);
    EXPECT_FALSE(denied);
    EXPECT_EQ(denied.reason(), "Permission denied");

    // A string value and a failure stay apart.
    const Result<std::string> text = std::string("content");
    EXPECT_TRUE(text.ok());
    EXPECT_EQ(*text, "content");
    // Failed with the same text as the value above still yields a failure, so a reason is never
    // taken for a string value.
    const Result<std::string> none = Failed("content");
    EXPECT_FALSE(none.ok());

    Result<std::unique_ptr<std::string>> made = Make(true);
    ASSERT_TRUE(made.ok());
    // Moving through operator* takes the stored pointer out, which must work for a move-only
    // value.
    std::unique_ptr<std::string> taken = std::move(*made);
    EXPECT_EQ(*taken, "made");
    EXPECT_EQ(Make(false).reason(), "is a folder");
}

}  // namespace
