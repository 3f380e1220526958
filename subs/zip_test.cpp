// Location and scale estimators.
#include <gtest/gtest.h>
int zip_test_placeholder_unused;
