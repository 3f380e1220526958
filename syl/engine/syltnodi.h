// Shared steps of the node task record's operations (not for other modules): moving a kind between
// states with the WANT and ACTIVE counts kept, and marking inputs.
#pragma once

#include <cstdint>

#include "syl/engine/syltnod.h"

struct KelNgen;

namespace syl_tnod_detail {

// Moves a kind to a state; leaving WANT or ACTIVE lowers that count, entering raises it.
void set_state(SylNodeTasks *t, int32_t kind, uint8_t to);
void want(SylNodeTasks *t, int32_t kind);
// FINISH becomes WANT; any other state stays.
void reopen(SylNodeTasks *t, int32_t kind);
// Every kind from `from` up to bound - 1 in state WANT (and ACTIVE when active_too) becomes FINISH.
void finish_open(SylNodeTasks *t, int32_t from, int32_t bound, bool active_too);
int node_statistics(SylNodeTasks *t, KelNgen **out);

// Sets SEARCHED, counting the input when it was not searched yet.
inline void mark_searched(SylNodeTasks *t, int32_t input) {
  uint32_t *w = syl_tnod_word(t, input);
  if (!(*w & SYL_IN_SEARCHED)) {
    *w |= SYL_IN_SEARCHED;
    ++t->searched_inputs;
  }
}

// A plot wanted for the input.
inline void want_plot(SylNodeTasks *t, int32_t input) {
  uint32_t *w = syl_tnod_word(t, input);
  *w = (*w & ~(SYL_IN_NO_PLOT | SYL_IN_TAKEN_PLOT | SYL_IN_PLOT_OUT)) | SYL_IN_PLOT;
}

}  // namespace syl_tnod_detail
