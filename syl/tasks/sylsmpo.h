// The within-node sampling policy: whether a node is searched at all, with all its observations or
// a sample, and whether the observations used are dealt into a search part and a node validation
// part.  For a node that needs it the policy record (node sub-capsule kind 4) holds per-stratum
// quotas and counters and answers, for every observation of the node in a pass, skip, search or
// validation.  The selection is deterministic: the taken observations are spread evenly over the
// stratum's observations in pass order.  syl201 to syl205 are declared with the task list.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;

constexpr uint16_t SYL_SMPL_TAG = 24097;

enum : uint32_t {
  SYL_SMPL_TWO_PARTS = 0x1,  // a validation part is dealt
  SYL_SMPL_QUOTA = 0x2,      // the node is larger than its sample
  SYL_SMPL_READY = 0x4,
};

// Decision codes.
enum : int32_t {
  SYL_SMPL_NOT_SEARCHED = -1,
  SYL_SMPL_ALL = 0,
  SYL_SMPL_SAMPLE = 1,
  SYL_SMPL_ALL_TWO_PARTS = 2,
  SYL_SMPL_SAMPLE_TWO_PARTS = 3,
};
// Observation codes.
enum : int32_t { SYL_SMPL_VALIDATION = 1, SYL_SMPL_SKIP = 2, SYL_SMPL_SEARCH = 3 };

// Phases of a stratum's runs.
enum : uint8_t {
  SYL_SMPL_PHASE_SEARCH = 0,
  SYL_SMPL_PHASE_VALIDATION = 1,
  SYL_SMPL_SEARCH_ONLY = 2,      // no validation share: every taken observation is searched
  SYL_SMPL_VALIDATION_ONLY = 3,  // no search share: every taken observation validates
  SYL_SMPL_NO_QUOTA = 255,
};

struct SylSamplePolicy {
  KelCapsuleHeader header;
  uint32_t flags;
  int64_t smin, smax, vmin, vmax;
  int64_t search_size;      // S
  int64_t validation_size;  // V
  int32_t strata;
  double *frequency;        // per stratum, with quota sampling
  int64_t *taken;
  int64_t *quota;
  double *seen;
  uint8_t *phase;           // with two parts
  int64_t *countdown;
  int64_t *search_run;
  int64_t *validation_run;
  int64_t *search_extras;
  int64_t *validation_extras;
  KelContext *pool;         // the context whose training pool holds the arrays
};

// The policy, or null after the capsule condition (null or foreign block).
SylSamplePolicy *syl_smpl_get_ptr(void *policy);
// The search and validation part sizes at the split size and at the node sample size.
int syl_smpl_user_parameters(KelContext *ctx, int64_t *smin, int64_t *smax, int64_t *vmin, int64_t *vmax);
// What to do with a node of total weight n: S, V and the decision code.
int syl_smpl_what_to_do_given_n(KelContext *ctx, double n, int64_t *search, int64_t *validation, int32_t *code);
// One observation of the node with its stratum value (the target's class index): the observation code.
int syl200(void *policy, double value, int32_t *code);
// The stratum of an observation whose stratum value is `value`: false when the value names none of
// the policy's (a missing or unknown class, counted nowhere).  A policy of one stratum: stratum 0.
inline bool syl_smpl_stratum(const SylSamplePolicy *p, double value, int64_t *j) {
  *j = 0;
  if (p->strata < 2) return true;
  if (!(value >= 0.0 && value < static_cast<double>(p->strata))) return false;
  *j = static_cast<int64_t>(value);
  return true;
}
// A quota policy's next observation of stratum j, `step` its frequency over its quota: seen, and
// taken while the quota is open and the observations seen keep pace with those taken.  Whether it
// is taken.
inline bool syl_smpl_quota_takes(SylSamplePolicy *p, int64_t j, double step) {
  p->seen[j] += 1.0;
  if (p->taken[j] >= p->quota[j] || p->seen[j] < step * static_cast<double>(p->taken[j])) return false;
  ++p->taken[j];
  return true;
}
// A policy of one part (no validation part) and at most two strata, read row by row: its record and
// each stratum's frequency over its quota, the quotient decide forms at every row (the frequencies
// and quotas stay as planned while the node's rows are read).
struct SylSmplQuick {
  SylSamplePolicy *p = nullptr;
  double step[2] = {0, 0};
};
// Whether the policy is such a policy (*q then set).
bool syl_smpl_quick(void *policy, SylSmplQuick *q);
// The code syl200 gives the policy's next observation (stratum value `value`), with its quotients
// taken from q: the same counters moved, the same comparisons.
inline int32_t syl_smpl_quick_code(const SylSmplQuick &q, double value) {
  SylSamplePolicy *p = q.p;
  int64_t j = 0;
  if (!syl_smpl_stratum(p, value, &j)) return SYL_SMPL_SKIP;
  if ((p->flags & SYL_SMPL_QUOTA) && !syl_smpl_quota_takes(p, j, q.step[j])) return SYL_SMPL_SKIP;
  return SYL_SMPL_SEARCH;
}
// The codes of n observations of the node in their order, as syl200 gives them one by one.
int syl_smpl_codes(void *policy, int32_t n, const double *values, int32_t *codes);
// For a policy of one stratum with quotas and one part: the rows picked[0 .. n - 1] decided on in
// their order, as syl_smpl_codes decides on them, those admitted (SYL_SMPL_SEARCH) written from
// admitted[*kept] on (room for *kept + n) and counted in *kept; 1 (nothing decided) for any other
// policy.
int syl_smpl_admitted(void *policy, int32_t n, const int32_t *picked, int32_t *admitted, int32_t *kept);
// Whether the policy's codes depend on the observations' stratum values (two strata or more);
// false for a policy that cannot be read.
bool syl_smpl_reads_values(void *policy);
