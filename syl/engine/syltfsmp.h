// The task-kind operations of the kinds that keep a node sample or count a binned target-by-input
// table (9, 12, 17 and 20, and the table sizing of the surrogate search), used by the operation
// family.  Also the ends of the searches that read them, which the search modules provide.
#pragma once

#include <cstdint>

#include "kel/kel.h"

struct KelNode;
struct SylBlockColumns;
struct SylNodeTasks;
struct SylTask;
struct SylTaskList;
struct SylTaskSetup;
struct SylNodeEndState;

// The sample content flags of a task and, with a list, the node's sample size from its slot.
void syl_tfam_content_flags(SylTaskSetup *setup, SylTaskList *list);
// Bytes of kinds 9, 12, 17 and 20 (17 with setup flag 0x40 through the table loop).
int syl_tfam_sample_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list);
// The table sizing loop of kinds 17 and 26: the next input whose table can be sized is handed back
// to the node; none left turns the setup into kind 30.
int syl_tfam_tdxy_loop(KelContext *ctx, SylTaskSetup *setup);
// Init of kinds 9, 12, 17 and 20.
int syl_tfam_sample_init(KelContext *ctx, SylTaskSetup *setup);
// Whether the init of the setup's kind clears its whole record itself (a node sample, not a cross
// table), so that the record need not come cleared from the pool.
bool syl_tfam_init_clears_record(const SylTaskSetup *setup);
// One observation into a sample or table entry.
int syl_tfam_sample_accum(SylTask *entry, double weight, int64_t observation, int32_t values_per_row, double *row);
// End of kinds 9, 12, 17 and 20.
int syl_tfam_sample_finish(KelContext *ctx, SylTask *entry, SylNodeEndState *end, SylTaskList *list);
// Whether the entry is a node sample that stores rows in arrays of its own (not a cross table).
bool syl_tfam_sample_keeps_rows(const SylTask *entry);
// syl_tfam_sample_accum for `count` rows of a block in turn: row picked[i] at
// rows + picked[i] * values_per_row, observation first_observation + picked[i], weight weights[i]
// (`weight` for all when weights is null).
// With columns that keep the sample's target column apart, its values are read there.
int syl_tfam_sample_accum_rows(SylTask *entry, double weight, const double *weights, int64_t first_observation,
                               int32_t values_per_row, const double *rows, const int32_t *picked, int32_t count,
                               const SylBlockColumns *columns = nullptr);
// syl_tfam_sample_accum_rows for entries[0 .. k - 1] in turn, up to the first that fails (its index
// in *failed, k when none), the same
// rows for each: the samples that keep only an input of their own fill it a few at a time in one
// walk over the rows (syl_tsmp_accumulate_inputs), the others one after another.
int syl_tfam_samples_accum_rows(SylTask *const *entries, int32_t k, double weight, const double *weights,
                                int64_t first_observation, int32_t values_per_row, const double *rows,
                                const int32_t *picked, int32_t count, const SylBlockColumns *columns = nullptr,
                                int32_t *failed = nullptr);
// Test hook (on): a node's split-search samples keep its weights and targets once.
extern bool syl_tfam_share_samples;
// The policy's answer for an observation of a sampled node: 1 when the node's tasks receive it.
int syl_tfam_sample_admits(SylTaskList *list, SylTask *first, const double *row, bool *admit);
// The policy syl_tfam_sample_admits asks of a node's first entry, for a caller that decides on many
// rows of the node: *policy null when the node is not sampled, *column the row's value its stratum
// is read from (-1: every row in stratum 0).
int syl_tfam_sample_policy(const SylTaskList *list, const SylTask *first, void **policy, int32_t *column);
// That policy's answer for a row whose stratum value is `stratum`, as syl_tfam_sample_admits gives it.
int syl_tfam_sample_admits_stratum(void *policy, double stratum, bool *admit);
// The rows picked[0 .. count - 1] of a block decided on in their order, as syl_tfam_sample_admits
// decides on them one by one: those admitted into admitted (room for count), *kept of them.  With
// columns that keep the stratum column apart, the strata are read there.
int syl_tfam_sample_admit_rows(SylTaskList *list, SylTask *first, const double *rows, int32_t values_per_row,
                               const int32_t *picked, int32_t count, int32_t *admitted, int32_t *kept,
                               const SylBlockColumns *columns = nullptr);

// Provided by the split search and the treatment statistics.
int syl_task_split_search_finish(KelContext *ctx, SylTask *entry);
int syl_task_split_search_fail(KelContext *ctx, int32_t code, SylNodeTasks *tasks, int32_t input, KelNode *node);
int syl_task_rule_4_missing_finish(KelContext *ctx, SylTask *entry);
// The uplift estimate of each sampled observation (see syl/tasks/syltrst.h): 0, 1 (the target has
// no event level), 58, 59 or an error.
int syl643(KelContext *ctx, int64_t size, double *weights, double *outcomes, double *treatment, double *keys,
           double *values);
