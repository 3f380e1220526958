// Run-context flag of the node routing: while it is set (a training or validation pass), an option
// node gives the children of every option rule the observation's whole weight instead of its share.
#pragma once
#include <cstdint>

constexpr uint32_t KEL_RUN_OPTION_WHOLE = 0x4000000;
