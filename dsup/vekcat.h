// The open request of a catalog entry read and written as a stream of bytes (xcopen): the step's
// temporary "UTILITY " entries of the regression procedure.  Layout fixed (static_asserts).
#pragma once
#include <cstddef>
#include <cstdint>

struct VekCatEntryRequest {
  char libref[8];          // 0: blank padded; blanks: WORK
  uint16_t member_length;  // 8: 0: a new temporary entry
  char member[32];         // 10: blank padded
  char type[8];            // 42: member type, "UTILITY "
  uint16_t reserved0;      // 50
  uint32_t mode;           // 52: VEK_CAT_TEMPORARY
  uint8_t reserved[192];   // 56
};
static_assert(sizeof(VekCatEntryRequest) == 248 && offsetof(VekCatEntryRequest, member) == 10 &&
              offsetof(VekCatEntryRequest, type) == 42 && offsetof(VekCatEntryRequest, mode) == 52);

constexpr uint32_t VEK_CAT_TEMPORARY = 0x80000008u;  // read and write, removed at step end
constexpr int64_t VEK_CAT_START = -2;                // xcpoint: back to the first byte
// Statuses: 0 done; VEK_CAT_END a read past the last byte; VEK_CAT_BAD a bad request.
constexpr int VEK_CAT_END = 1;
constexpr int VEK_CAT_BAD = 2;
