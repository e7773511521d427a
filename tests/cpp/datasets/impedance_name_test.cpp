/*
 * Checks makeImpedanceName: a given name is returned as it stands, even with colons. Otherwise
 * each uri has its colons turned to dots, and the two are joined by a slash, with empty sides
 * kept.
 */
#include "datasets/impedance_name.hpp"

#include <gtest/gtest.h>

namespace quavel {
namespace {

TEST(ImpedanceName, Rules) {
    EXPECT_EQ(makeImpedanceName("", "", ""), "");
    EXPECT_EQ(makeImpedanceName("Z", "MAIN:1:U", "MAIN:1:I"), "Z");
    EXPECT_EQ(makeImpedanceName("", "MAIN:1:U", "MAIN:1:I"), "MAIN.1.U/MAIN.1.I");
    EXPECT_EQ(makeImpedanceName("", "a:b", ""), "a.b/");
    EXPECT_EQ(makeImpedanceName("", "", "c"), "/c");
    EXPECT_EQ(makeImpedanceName("has:colon", "x", "y"), "has:colon");
}

}  // namespace
}  // namespace quavel
