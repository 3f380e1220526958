// Location and scale estimators.
#include <gtest/gtest.h>
int zsdz_test_placeholder_unused;
