/*
 * Checks that zlgamma returns exactly zero at 1, without tolerance.
 */
#include <gtest/gtest.h>
#include "subs/zsubs.h"
TEST(Lgamma, Exact) { EXPECT_EQ(zlgamma(1.0), 0.0); }
