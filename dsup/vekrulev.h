// A value kind of the host parser's grammar form beside those of dsup/vekparse.h: the split values
// of a statement, numbers, quoted texts and commas in the order written.  The form's slots receive
// the numbers (a list of numbers), every item's text (a name list; a comma as ",") and every
// item's class (an integer list of the classes below).
#pragma once

#include <cstdint>

#include "dsup/vekparse.h"

constexpr uint8_t VEK_VK_RULEVALUES = 22;
enum : int32_t { VEK_RV_NUMBER = 0, VEK_RV_TEXT = 1, VEK_RV_COMMA = 2 };
