// The interval-target descriptor: sizing, construction, the points of each decision with their
// lines, finishing with the derived decisions, and the evaluation of the decision values of a
// target value.
#define DSUP_MODULE "kelregt"
#include "kel/grow/kelregt.h"

#include <cstring>

namespace {

// Keeps one relocatable memory block that holds the points of each decision, the lines through
// them and a scratch vector, and works out decision values for a target value. A caller gets the
// size from kel360, builds the block with kel367, adds points through kel361, closes it with
// kel362 and attaches a matrix with kel368. With no user decisions, kel367 closes the block
// itself. Evaluation sends user decisions to the decision library and answers derived ones with
// the target, so the stored lines are not consulted there.
template <typename T>
T *at(KelIntervalTarget *it, uint64_t pos) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(it) + pos);
}

int32_t decisions_of(int32_t user_decisions, int node_model) { return user_decisions + 1 + (node_model ? 1 : 0); }
// Each derived decision takes two points, so 6 user points need room for 8, or 10 with a node
// model.
int32_t capacity_of(int32_t user_points, int node_model) { return user_points + 2 + (node_model ? 2 : 0); }

// Must agree with the layout kel367 sets up: two blocks of 4 * dec + 4 eight-byte slots (scratch
// and first points), then four rows of doubles. With no user points, user decisions or node model,
// that is 128 + 64 bytes after the structure.
int64_t bytes_of(int32_t user_points, int32_t user_decisions, int node_model) {
  int64_t dec = decisions_of(user_decisions, node_model);
  return static_cast<int64_t>(kel731(sizeof(KelIntervalTarget))) + (4 * dec + 4) * 16 +
         32 * static_cast<int64_t>(capacity_of(user_points, node_model));
}

// Adds one point, every check made before anything is written.  A decision begins when it gets its
// first point and must not be below the decision begun last, so the points of a decision stay
// together and the decisions follow in increasing order.
int add_point(KelIntervalTarget *it, int32_t decision, double target, double value) {
  if (it->point_count >= it->point_capacity) return DSUP_RAISE(374);
  if (decision < 0 || decision >= it->decisions) return DSUP_RAISE(323);
  if ((it->flags & KEL_REGT_NO_USER_DECISIONS) && (decision > 1 || (decision == 1 && !(it->flags & KEL_REGT_NODE_MODEL))))
    return DSUP_RAISE(323);
  if (decision < it->last_begun) return DSUP_RAISE(316);
  int32_t *first = at<int32_t>(it, it->first_point_pos);
  double *targets = at<double>(it, it->target_pos);
  double *values = at<double>(it, it->value_pos);
  int32_t k = it->point_count;
  double slope = 0, intercept = 0;
  // Since decisions cannot go backwards, a decision that already has points is the one begun last,
  // and point k - 1 is its own.
  if (first[decision] >= 0) {
    // The negated comparison refuses a NaN target as well as an equal or lower one, which also
    // keeps the divisor below from being zero.
    if (!(target > targets[k - 1])) return DSUP_RAISE(316);
    // From (1, 10) to (3, 20) the slope is 10 / 2 = 5 and the intercept 20 - 5 * 3 = 5. A
    // decision's first point has no predecessor and keeps 0 for both.
    slope = (value - values[k - 1]) / (target - targets[k - 1]);
    intercept = value - slope * target;
  } else {
    first[decision] = k;
    it->last_begun = decision;
  }
  targets[k] = target;
  values[k] = value;
  at<double>(it, it->intercept_pos)[k] = intercept;
  at<double>(it, it->slope_pos)[k] = slope;
  ++it->point_count;
  return 0;
}

int finish(KelIntervalTarget *it) {
  // Derived decisions take the highest indexes: with 2 user decisions and a node model they are 2
  // and 3. Each gets the points (0, 0) and (1, 1), the identity line.
  int32_t derived_first = (it->flags & KEL_REGT_NODE_MODEL) ? it->decisions - 2 : it->decisions - 1;
  for (int32_t d = derived_first; d < it->decisions; ++d) {
    int rc = add_point(it, d, 0, 0);
    if (rc == 0) rc = add_point(it, d, 1, 1);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  it->last_begun = -1;
  it->flags |= KEL_REGT_FINISHED;
  int32_t n = it->point_count;
  // Closes the gaps left by unused capacity. With 6 points in room for 8, the values move from 64
  // to 48 bytes past the targets, the intercepts from 128 to 96 and the slopes from 192 to 144.
  if (n < it->point_capacity) {
    uint64_t row = 8 * static_cast<uint64_t>(n);
    uint64_t *moved[] = {&it->value_pos, &it->intercept_pos, &it->slope_pos};
    uint64_t dest = it->target_pos + row;
    for (uint64_t *pos : moved) {
      // Source and destination can overlap, hence memmove. Going in layout order, no move
      // overwrites a row still to be moved.
      std::memmove(reinterpret_cast<char *>(it) + dest, reinterpret_cast<char *>(it) + *pos, row);
      *pos = dest;
      dest += row;
    }
    // With capacity equal to the count, any later add_point raises 374.
    it->point_capacity = n;
  }
  return 0;
}

// Writes the values of the derived decisions: each is the target value.
void derived_values(const KelIntervalTarget *it, double target, double *out) {
  out[it->decisions - 1] = target;
  if (it->flags & KEL_REGT_NODE_MODEL) out[it->decisions - 2] = target;
}

// Values of user decisions first .. first + count - 1 from the decision library.  Without an
// attached decision matrix there is nothing to evaluate on: the evaluation fails.
int user_values(KelIntervalTarget *it, double target, int32_t first, int32_t count, double *out) {
  if (it->matrix == nullptr) return DSUP_RAISE(419);
  // Results start at out[0] whatever first is.
  int rc = kel_regt_zdeccal(it->matrix, target, first, count, out);
  if (rc < 0) return DSUP_RAISE(419);
  return 0;
}

}  // namespace

// Gives null when the capsule check fails; the building functions then raise 342, the reading and
// evaluating ones 390.
KelIntervalTarget *kel_regt_get_ptr(const void *descriptor) {
  return static_cast<KelIntervalTarget *>(kel_capsule_get_ptr(descriptor, KEL_REGT_TAG, DSUP_MODULE, __LINE__));
}

int kel360(int32_t user_points, int32_t user_decisions, int node_model, int64_t *bytes) {
  if (bytes != nullptr) *bytes = bytes_of(user_points, user_decisions, node_model);
  return 0;
}

int kel367(KelIntervalTarget *it, int32_t user_points, int32_t user_decisions, int node_model, int64_t bytes) {
  if (it == nullptr || user_points < 0 || user_decisions < 0) return DSUP_RAISE(323);
  int64_t need = bytes_of(user_points, user_decisions, node_model);
  if (bytes < need) return DSUP_RAISE(323);
  // Clearing comes before kel901, as it would otherwise wipe the header.
  std::memset(it, 0, static_cast<size_t>(need));
  int rc = kel901(it, KEL_REGT_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  it->header.byte_length = static_cast<uint64_t>(bytes);
  it->flags = (user_decisions == 0 ? uint32_t{KEL_REGT_NO_USER_DECISIONS} : 0u) | (node_model ? uint32_t{KEL_REGT_NODE_MODEL} : 0u);
  it->point_count = 0;
  it->point_capacity = capacity_of(user_points, node_model);
  it->user_decisions = user_decisions;
  it->decisions = decisions_of(user_decisions, node_model);
  it->scratch_length = 4 * it->decisions + 4;
  it->last_begun = -1;
  it->matrix = nullptr;
  uint64_t block = 8 * static_cast<uint64_t>(it->scratch_length);
  uint64_t row = 8 * static_cast<uint64_t>(it->point_capacity);
  it->scratch_pos = kel731(sizeof(KelIntervalTarget));
  it->first_point_pos = it->scratch_pos + block;
  it->target_pos = it->first_point_pos + block;
  it->value_pos = it->target_pos + row;
  it->intercept_pos = it->value_pos + row;
  it->slope_pos = it->intercept_pos + row;
  int32_t *first = at<int32_t>(it, it->first_point_pos);
  // Index 0 is a valid first point, so -1 marks a decision not yet begun.
  for (int32_t d = 0; d < it->decisions; ++d) first[d] = -1;
  if (user_decisions == 0) {
    rc = finish(it);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel361(KelIntervalTarget *it, int32_t decision, double target, double value) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(342);
  int rc = add_point(it, decision, target, value);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int kel362(KelIntervalTarget *it) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(342);
  int rc = finish(it);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Only the pointer is kept, so the matrix must outlive its use here. Null is accepted and makes
// evaluation of user decisions raise 419.
int kel368(KelIntervalTarget *it, DecisionMatrix *matrix) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(342);
  it->matrix = matrix;
  return 0;
}

// Returns 1 until the descriptor is finished, then 0; the outputs are filled in either case.
int kel365(KelIntervalTarget *it, int32_t *decisions, int32_t *user_decisions, int32_t *scratch_length,
           double **scratch) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(390);
  if (decisions != nullptr) *decisions = it->decisions;
  if (user_decisions != nullptr) *user_decisions = it->user_decisions;
  if (scratch_length != nullptr) *scratch_length = it->scratch_length;
  if (scratch != nullptr) *scratch = at<double>(it, it->scratch_pos);
  return (it->flags & KEL_REGT_FINISHED) ? 0 : 1;
}

int kel366(KelIntervalTarget *it, int32_t decision, int32_t *count, double **targets, double **values,
           uint32_t *flags) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(390);
  if (decision < 0 || decision >= it->decisions) return DSUP_RAISE(323);
  const int32_t *first = at<int32_t>(it, it->first_point_pos);
  // A decision's points run up to the first point of the next begun decision, or to the point
  // count. With first points 0, 3, 4 and 6 points in all, decision 1 has 4 - 3 = 1 point.
  int32_t begin = first[decision], end = it->point_count;
  for (int32_t d = decision + 1; d < it->decisions; ++d)
    if (first[d] >= 0) {
      end = first[d];
      break;
    }
  // A decision without points yields count 0.
  if (begin < 0) begin = end;
  if (count != nullptr) *count = end - begin;
  if (targets != nullptr) *targets = at<double>(it, it->target_pos) + begin;
  // Finishing may move the value row, so a pointer taken earlier must be fetched again.
  if (values != nullptr) *values = at<double>(it, it->value_pos) + begin;
  if (flags != nullptr) *flags = it->flags;
  return 0;
}

int kel364(KelIntervalTarget *it, double target, int own_vector, double *out) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(390);
  // Without own_vector the result goes to the capsule's scratch, overwriting the previous one, and
  // out is ignored.
  double *dest = own_vector ? out : at<double>(it, it->scratch_pos);
  if (dest == nullptr) return DSUP_RAISE(388);
  if (!(it->flags & KEL_REGT_NO_USER_DECISIONS)) {
    int rc = user_values(it, target, 0, it->user_decisions, dest);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  derived_values(it, target, dest);
  return 0;
}

// A negative decision asks for all values, so out needs room for every decision. A single user
// decision's value lands in out[0].
int kel363(KelIntervalTarget *it, double target, int32_t decision, double *out) {
  if (kel_regt_get_ptr(it) == nullptr) return DSUP_RAISE(390);
  if (out == nullptr) return DSUP_RAISE(388);
  if (decision < 0) {
    int rc = kel364(it, target, 1, out);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  if (decision >= it->decisions) return DSUP_RAISE(323);
  if (decision < it->user_decisions) {
    int rc = user_values(it, target, decision, 1, out);
    return rc == 0 ? 0 : DSUP_TRACE(rc);
  }
  // A derived value goes to its own index, so out must reach that far.
  out[decision] = target;
  return 0;
}
