// The within-node sample: when a node holds more rows than the node sample size, the split search
// and its neighbours work on a class-stratified systematic sample of the node's rows (equal
// allocation over the classes, every k-th row of a class in node order), with an optional second
// sample drawn at the same time and interleaved with the first.  One block per run, reused node
// after node; a node's sample is kept until another node is sampled.  In branch mode the rows
// outside the selected branch of an attached rule are marked in the row lists (position negated,
// position 0 as the missing value's bit pattern) so that every reader skips them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel.h"

struct KelClassTarget;
struct KelTrainingDataSet;
struct KelRule;
struct KelNode;

constexpr uint32_t KEL_NODE_SAMPLE_TAG = 23266;

enum : uint32_t {
  KEL_SAMP_QUOTAS = 0x2,         // quotas set for the current node
  KEL_SAMP_READ = 0x8,           // rows selected and read
  KEL_SAMP_TWO = 0x10,           // two samples (both sizes positive)
  KEL_SAMP_WEIGHTED = 0x20,      // a frequency or a weight variable exists
  KEL_SAMP_BRANCH_MODE = 0x40,   // a rule is attached
  KEL_SAMP_MARKED_FIRST = 0x80,  // the first sample's marks are valid for the selected branch
  KEL_SAMP_MARKED_SECOND = 0x100,
};

// An array that the layout leaves out.
constexpr int64_t KEL_SAMP_NO_ARRAY = -1;

struct KelNodeSample {
  KelCapsuleHeader header;
  uint32_t flags;
  int32_t strata;            // classes of a class target; 0 for an interval target (one stratum)
  int32_t target_variable;
  int32_t frequency_variable;  // -1 none
  int32_t weight_variable;     // -1 none
  int32_t node_id;             // INT32_MAX when no node
  KelClassTarget *class_target;
  KelTrainingDataSet *store;
  int64_t capacity[2];
  int64_t size[2];
  int64_t node_rows;
  int64_t in_branch[2];
  int32_t branch;            // INT32_MIN when no rule; 0 the whole sample
  int32_t branch_variable;
  KelRule *rule;
  // Byte offsets of the arrays from the block's start (KEL_SAMP_NO_ARRAY when absent).
  int64_t off_rows[2];       // int64 row positions within the node's rows
  int64_t off_stratum_size;  // int64 per stratum
  int64_t off_taken;
  int64_t off_seen;
  int64_t off_quota;
  int64_t off_current;       // int32 per stratum, two samples only
  int64_t off_run_counter;
  int64_t off_run_length[2];
  int64_t off_run_remainder[2];
  int64_t off_factor;        // doubles per stratum, two or more strata only
  int64_t off_class_count;
  int64_t off_weight_sum[2];
};
static_assert(offsetof(KelNodeSample, flags) == 16);
static_assert(offsetof(KelNodeSample, class_target) == 40);
static_assert(offsetof(KelNodeSample, capacity) == 56);
static_assert(offsetof(KelNodeSample, off_rows) == 128);

int kel248(int32_t strata, int64_t capacity1, int64_t capacity2, int64_t *bytes);
int kel_samp_init_offset(KelNodeSample *s, int32_t strata, int64_t capacity1, int64_t capacity2, int64_t *bytes);
int kel255(void *block, int32_t strata, int64_t capacity1, int64_t capacity2, KelContext *ctx, int64_t bytes);
KelNodeSample *kel_samp_get_ptr(void *block);

int kel250(KelContext *ctx, int32_t node_id, int64_t *node_rows, int64_t *size1, int64_t *size2, int32_t *sampled);
int kel256(KelNodeSample *s, KelNode *node, int64_t size1, int64_t size2);
int kel254(KelNodeSample *s, int64_t buffer_length, double *targets, double *frequencies, double *weights,
           double *work);
int kel253(KelNodeSample *s, int32_t which, int32_t position, int64_t first, int64_t count, double *values);
int kel252(KelNodeSample *s, int32_t classes, double *first_factors, double *second_factors);
int kel251(KelNodeSample *s, int64_t *node_rows, int64_t *capacity1, int64_t *capacity2, int64_t *size1,
           int64_t *size2, int32_t *node_id, int32_t *rows_read, int32_t *branch);

int kel257(KelNodeSample *s, KelRule *rule);
int kel258(KelNodeSample *s, int32_t branch);
int kel259(KelNodeSample *s, int32_t which, int64_t buffer_length, double *buffer, int64_t *count);
int kel249(KelNodeSample *s);
// Forgets the kept sample: after a node's rows were regrouped among its children the sample's row
// positions no longer hold that node's (or an ancestor's) rows, so the next request samples anew.
int kel_samp_forget(KelNodeSample *s);

// The row positions of sample `which` (0 first, 1 second); null when it has no list.
int64_t *kel_samp_rows(KelNodeSample *s, int32_t which);
// The quota of each stratum (the stratum count, at least 1, entries).
int64_t *kel_samp_quotas(KelNodeSample *s);
