// The operations of the task kinds that keep a node sample (9, 12, 17, 20) or count a binned
// target-by-input table (17 and the surrogate search), as the operation family calls them.
#define DSUP_MODULE "syltfam"
#include "syl/engine/syltfsmp.h"

#include <algorithm>

#include "dsup/dsup.h"
#include "kel/data/keldneigh.h"
#include "kel/rules/kelmemr.h"
#include "kel/rules/kelrule.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelnode.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylderiv.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/syltask.h"
#include "syl/engine/syltfam.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/sylsmpo.h"
#include "syl/tasks/syltsmp.h"

namespace {

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

bool tables_code(int rc) { return rc >= 51 && rc <= 60; }

bool treatment_kind(int32_t kind) { return kind == SYL_KIND_TREAT_STATS_1 || kind == SYL_KIND_TREAT_STATS_2; }

bool sample_kind(int32_t kind) { return kind == SYL_KIND_SPLIT_SEARCH || kind == SYL_KIND_MISSING_BRANCH; }

// A treatment-statistics sample (kinds 9 and 12) keeps, behind its own arrays in the same block, the
// observation number of each row it holds: the estimates go to the derived target's slot of that
// observation, whatever rows the sample holds.
int64_t *observation_numbers(SylSampleTask *t) {
  return reinterpret_cast<int64_t *>(reinterpret_cast<char *>(t) + t->header.byte_length - 8 * t->capacity);
}

void drop(KelContext *ctx, SylTaskSetup *setup) {
  syl_rday_give(ctx, setup->record);
  setup->record = nullptr;
  setup->kind = SYL_KIND_NONE;
  setup->next_kind = SYL_KIND_NONE;
}

}  // namespace

bool syl_tfam_share_samples = true;

void syl_tfam_content_flags(SylTaskSetup *setup, SylTaskList *list) {
  const int32_t kind = setup->kind;
  uint32_t flags = SYL_TSMP_TARGET | SYL_TSMP_INPUT;
  const bool freq = setup->freq_position >= 1, treatment = setup->treatment_position >= 1;
  if (freq) flags |= SYL_TSMP_FREQ;
  if (list != nullptr) {
    const int32_t slot = setup->slot;
    if (slot >= 0 && slot < list->listing_size && list->sample_sizes != nullptr && list->sample_sizes[slot] > 0)
      setup->sample_size = list->sample_sizes[slot];
    if (setup->sample_size > 0 && list->node_frequencies != nullptr && slot >= 0 && slot < list->listing_size &&
        static_cast<double>(setup->sample_size) < list->node_frequencies[slot])
      flags |= SYL_TSMP_CALLER;
    if (treatment) {
      flags |= SYL_TSMP_TREATMENT;
      // Once the derived treatment target holds its values (the pass buffer puts each row's value in
      // the row), the node regression and a search by the REGRESSION criterion read it instead of the
      // binary target and the treatment: a search sample then keeps the derived target, an interval
      // quantity, as its target.
      const bool search = kind == SYL_KIND_SPLIT_SEARCH && (list->flags & SYL_TL_REGRESSION);
      if ((kind == SYL_KIND_NODE_REGRESSION || search) && syl_tfam_derived_filled(list->pool, list->role17_position)) {
        flags &= ~static_cast<uint32_t>(SYL_TSMP_TREATMENT);
        if (search) flags |= SYL_TSMP_INTERVAL;
        else flags &= ~static_cast<uint32_t>(SYL_TSMP_TARGET);
      }
    }
  } else if (treatment) {
    flags |= SYL_TSMP_TREATMENT;
  }
  if (kind == SYL_KIND_TREAT_REGRESSION && setup->response_position < 1)
    flags &= ~static_cast<uint32_t>(SYL_TSMP_INPUT);
  // A split search by the regression criterion also keeps the node's regression variable: the
  // block must hold its array.
  if (kind == SYL_KIND_SPLIT_SEARCH && list != nullptr && (list->flags & SYL_TL_REGRESSION)) flags |= SYL_TSMP_FIFTH;
  setup->sample_flags = flags;
}

namespace {

// The sample bytes and, for the searches, the scratch area the end of the pass borrows.
int sample_and_scratch(KelContext *ctx, SylTaskSetup *setup) {
  int rc = 0;
  if (!setup->table) {
    rc = syl483(setup->sample_size, setup->sample_flags, &setup->record_bytes);
    if (rc != 0) return traced(rc);
  }
  int64_t scratch = 0;
  if ((rc = KelTdxySylSrchBytesInPool(ctx, INT32_MIN, INT32_MIN, &scratch)) != 0) return traced(rc);
  setup->peak_bytes = std::max(setup->peak_bytes, scratch);
  return 0;
}

// The variable of the node's regression split, for the fifth array.
int regression_variable(KelContext *ctx, SylTaskSetup *setup, int32_t *variable) {
  *variable = -1;
  if (setup->tasks == nullptr) return 0;
  const int rc = syl320(setup->tasks, ctx->variable_set, variable);
  if (rc == 1) {
    *variable = -1;
    return 0;
  }
  return rc != 0 ? traced(rc) : 0;
}

// The rule whose missing values kind 20 places: the first of the node's candidate memory when it
// has one, else the node's first rule.
int missing_rule(SylTaskSetup *setup, KelRule **rule) {
  *rule = nullptr;
  int32_t memories = 0;
  int rc = kel154(setup->node, KEL_SUB_RULE_MEMORY, &memories);
  if (rc != 0) return traced(rc);
  void *block = nullptr;
  if (memories > 0) {
    if ((rc = kel155(setup->node, KEL_SUB_RULE_MEMORY, 0, &block)) != 0) return traced(rc);
    rc = kel977(static_cast<KelMemr *>(block), 0, rule, nullptr);
    if (rc == 0 && *rule != nullptr) return 0;
    if (rc < 0) return traced(rc);
  }
  if ((rc = kel155(setup->node, KEL_SUB_RULES, 0, &block)) != 0) return traced(rc);
  *rule = static_cast<KelRule *>(block);
  return *rule != nullptr ? 0 : DSUP_RAISE(387);
}

}  // namespace

int syl_tfam_tdxy_loop(KelContext *ctx, SylTaskSetup *setup) {
  const int32_t kind = setup->kind;
  int rc = 0;
  if (setup->tasks == nullptr && (rc = syl_tfam_node_tasks(setup->node, &setup->tasks)) != 0) return rc;
  if (kind == SYL_KIND_SURROGATE_SEARCH && setup->rules == nullptr &&
      (rc = kel155(setup->node, KEL_SUB_RULES, 0, &setup->rules)) != 0)
    return traced(rc);
  for (;;) {
    int32_t input = -1;
    rc = syl316(setup->tasks, kind, ctx->variable_set, &input);
    if (rc == 1) {
      setup->table = 0;
      setup->kind = SYL_KIND_NONE;
      return 0;
    }
    if (rc != 0) return traced(rc);
    setup->table = 1;
    int64_t extra = 0;
    rc = KelTdxyBytesNeeded(ctx, setup->node_id, setup->plant, setup->freq_position, input, setup->target_position,
                            static_cast<KelRule *>(setup->rules), &setup->record_bytes, &extra);
    if (tables_code(rc)) {
      // This input cannot be tabled: record it and take the next.
      int r = kind == SYL_KIND_SPLIT_SEARCH ? syl_task_split_search_fail(ctx, rc, setup->tasks, input, setup->node)
                                            : syl307(setup->tasks, input);
      if (r != 0) return traced(r);
      setup->table = 0;
      continue;
    }
    if (rc != 0) return traced(rc);
    setup->peak_bytes = std::max(setup->peak_bytes, extra);
    if ((rc = syl329(setup->tasks, kind, input)) != 0) return traced(rc);
    return 0;
  }
}

int syl_tfam_sample_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  const int32_t kind = setup->kind;
  setup->real_bytes = 0;
  if (treatment_kind(kind)) {
    setup->sample_flags = SYL_TSMP_TARGET | SYL_TSMP_FIFTH | SYL_TSMP_TREATMENT;
    if (setup->freq_position >= 1) setup->sample_flags |= SYL_TSMP_FREQ;
    const int rc = syl483(ctx->observation_count, setup->sample_flags, &setup->record_bytes);
    if (rc != 0) return traced(rc);
    setup->record_bytes += 8 * ctx->observation_count;
    return 0;
  }
  syl_tfam_content_flags(setup, list);
  if (kind == SYL_KIND_SPLIT_SEARCH && (setup->flags & SYL_SETUP_TABLES)) {
    const int rc = syl_tfam_tdxy_loop(ctx, setup);
    if (rc != 0 || setup->kind == SYL_KIND_NONE) return rc;
  }
  int rc = sample_and_scratch(ctx, setup);
  // The pass's own samples of a split search keep the node's weights and targets once (the
  // regression criterion's read the node's regression variable as well, and keep their own).
  // The pass counts each as it always has: which tasks a pass places does not move.
  if (rc == 0 && syl_tfam_share_samples && list != nullptr && kind == SYL_KIND_SPLIT_SEARCH && !setup->table &&
      !(list->flags & SYL_TL_REGRESSION) && syl_tsmp_can_share(setup->sample_flags)) {
    if ((rc = syl483(setup->sample_size, setup->sample_flags | SYL_TSMP_SHARED, &setup->real_bytes)) != 0)
      return traced(rc);
  }
  return rc;
}

bool syl_tfam_init_clears_record(const SylTaskSetup *setup) {
  const int32_t kind = setup->kind;
  return treatment_kind(kind) || kind == SYL_KIND_MISSING_BRANCH || (kind == SYL_KIND_SPLIT_SEARCH && !setup->table);
}

int syl_tfam_sample_init(KelContext *ctx, SylTaskSetup *setup) {
  const int32_t kind = setup->kind;
  int rc = 0;
  if (treatment_kind(kind)) {
    int32_t fifth = -1;
    if ((rc = regression_variable(ctx, setup, &fifth)) != 0) return rc;
    rc = syl490(setup->record, setup->record_bytes, setup->node_id, setup->sample_flags, ctx->observation_count,
                setup->freq_position, setup->treatment_position, -1, setup->target_position, fifth, setup->list_mode);
    return rc != 0 ? traced(rc) : 0;
  }
  if (kind == SYL_KIND_MISSING_BRANCH) {
    KelRule *rule = nullptr;
    if ((rc = missing_rule(setup, &rule)) != 0) return rc;
    int32_t input = -1;
    if ((rc = kel103(rule, nullptr, nullptr, &input, nullptr, nullptr, nullptr)) != 0) return traced(rc);
    setup->input = input;
    rc = syl490(setup->record, setup->record_bytes, setup->node_id, setup->sample_flags, setup->sample_size,
                setup->freq_position, setup->treatment_position, input, setup->target_position, -1, setup->list_mode);
    if (rc != 0) return traced(rc);
    return syl_tfam_chain_next(ctx, setup);
  }
  // Kind 17: the node's next input.
  if (setup->split_inputs < 0) setup->split_inputs = 0;
  if (setup->tasks == nullptr && (rc = syl_tfam_node_tasks(setup->node, &setup->tasks)) != 0) return rc;
  int32_t input = -1;
  rc = syl316(setup->tasks, SYL_KIND_SPLIT_SEARCH, ctx->variable_set, &input);
  if (rc == 1) {
    drop(ctx, setup);
    return 0;
  }
  if (rc != 0) return traced(rc);
  setup->input = input;
  if (setup->table) {
    rc = KelTdxyInit(ctx, setup->record, setup->record_bytes, setup->node_id, setup->plant, setup->freq_position,
                     input, setup->target_position, nullptr);
    if (tables_code(rc)) {
      syl_rday_give(ctx, setup->record);
      setup->record = nullptr;
      const int r = syl_task_split_search_fail(ctx, rc, setup->tasks, input, setup->node);
      if (r != 0) return traced(r);
      if (setup->split_inputs == 0) setup->split_inputs = -1;
      if (setup->split_inputs < 0) --setup->search_count;
      setup->next_kind = SYL_KIND_SPLIT_SEARCH;
      return 0;
    }
    if (rc != 0) return traced(rc);
    ++setup->split_inputs;
    setup->next_kind = SYL_KIND_SPLIT_SEARCH;
    return 0;
  }
  int32_t fifth = setup->second_input;
  if ((setup->sample_flags & SYL_TSMP_FIFTH) && fifth < 1 && (rc = regression_variable(ctx, setup, &fifth)) != 0)
    return rc;
  // A search sample whose target is the derived treatment target reads it from its own column.
  int32_t target = setup->target_position;
  if ((setup->sample_flags & SYL_TSMP_INTERVAL) && (rc = kel653(ctx->variable_set, 17, &target)) != 0)
    return rc == 1 ? DSUP_RAISE(387) : traced(rc);
  ++setup->split_inputs;
  // A block taken for shared weights and targets holds only the input.
  const bool shared = setup->real_bytes > 0;
  if (shared && !syl_tsmp_can_share(setup->sample_flags)) return DSUP_RAISE(388);
  rc = syl490(setup->record, shared ? setup->real_bytes : setup->record_bytes, setup->node_id,
              setup->sample_flags | (shared ? uint32_t{SYL_TSMP_SHARED} : 0u), setup->sample_size, setup->freq_position,
              setup->treatment_position, input, target, fifth, setup->list_mode);
  if (rc != 0) return traced(rc);
  if (shared) {
    // The node's first sample of the pass makes the block its others read.
    auto *t = static_cast<SylSampleTask *>(setup->record);
    if (setup->shared != nullptr && setup->shared->capacity != t->capacity) return DSUP_RAISE(388);
    if (setup->shared == nullptr && (rc = syl_tsmp_shared_new(ctx, t->capacity, &setup->shared)) != 0) return rc;
    if ((rc = syl_tsmp_attach(t, setup->shared)) != 0) return rc;
  }
  setup->next_kind = SYL_KIND_SPLIT_SEARCH;
  return 0;
}

int syl_tfam_sample_accum(SylTask *entry, double weight, int64_t observation, int32_t values_per_row, double *row) {
  int rc = 0;
  if (entry->kind == SYL_KIND_SPLIT_SEARCH && (entry->flags & SYL_TASK_TABLE)) {
    rc = KelTdxyAccum(entry->record, values_per_row, row, weight);
    if (rc != 0) {
      const auto *header = static_cast<const KelCapsuleHeader *>(entry->record);
      xpslog("stamp=%x obs num = %li", header != nullptr ? header->type_tag : 0u, static_cast<long>(observation));
    }
  } else {
    auto *t = static_cast<SylSampleTask *>(entry->record);
    if (treatment_kind(entry->kind) && t->stored < t->capacity) observation_numbers(t)[t->stored] = observation;
    rc = syl480(t, values_per_row, row, weight);
  }
  return rc != 0 ? traced(rc) : 0;
}

bool syl_tfam_sample_keeps_rows(const SylTask *entry) {
  return (sample_kind(entry->kind) || treatment_kind(entry->kind)) && !(entry->flags & SYL_TASK_TABLE);
}

int syl_tfam_sample_accum_rows(SylTask *entry, double weight, const double *weights, int64_t first_observation,
                               int32_t values_per_row, const double *rows, const int32_t *picked, int32_t count,
                               const SylBlockColumns *columns) {
  auto *t = static_cast<SylSampleTask *>(entry->record);
  const bool sample = t != nullptr && t->header.type_tag == SYL_TSMP_TAG;  // else accumulate_rows raises
  if (treatment_kind(entry->kind) && sample) {
    int64_t *numbers = observation_numbers(t);
    const int64_t room = std::min<int64_t>(count, std::max<int64_t>(t->capacity - t->stored, 0));
    for (int64_t i = 0; i < room; ++i) numbers[t->stored + i] = first_observation + picked[i];
  }
  // The target and frequency columns kept apart from the rows, when the block keeps them.
  const double *targets = sample ? syl_block_column(columns, t->target_column) : nullptr;
  const double *frequencies = sample ? syl_block_column(columns, t->freq_column) : nullptr;
  const int rc = syl_tsmp_accumulate_rows(t, rows, values_per_row, picked, count, weight, weights, targets, frequencies);
  return rc != 0 ? traced(rc) : 0;
}

int syl_tfam_samples_accum_rows(SylTask *const *entries, int32_t k, double weight, const double *weights,
                                int64_t first_observation, int32_t values_per_row, const double *rows,
                                const int32_t *picked, int32_t count, const SylBlockColumns *columns,
                                int32_t *failed) {
  constexpr int32_t kMost = 64;
  SylSampleTask *run[kMost] = {};
  int32_t m = 0, start = 0;
  if (failed != nullptr) *failed = k;
  const double *targets = nullptr, *frequencies = nullptr;
  int32_t target_column = 0, freq_column = 0;
  auto flush = [&]() {
    int32_t at = m;
    const int rc = syl_tsmp_accumulate_inputs(run, m, rows, values_per_row, picked, count, weight, weights, targets,
                                              frequencies, &at);
    if (rc != 0 && failed != nullptr) *failed = start + at;
    m = 0;
    return rc != 0 ? traced(rc) : 0;
  };
  for (int32_t j = 0; j < k; ++j) {
    SylTask *e = entries[j];
    auto *t = static_cast<SylSampleTask *>(e->record);
    const bool alone = !treatment_kind(e->kind) && syl_tsmp_fills_input_alone(t, count);
    // A run reads the same target and frequency columns kept apart.
    if (m > 0 && (!alone || m == kMost || t->target_column != target_column || t->freq_column != freq_column)) {
      const int rc = flush();
      if (rc != 0) return rc;
    }
    if (!alone) {
      const int rc =
          syl_tfam_sample_accum_rows(e, weight, weights, first_observation, values_per_row, rows, picked, count, columns);
      if (rc != 0) {
        if (failed != nullptr) *failed = j;
        return rc;
      }
      continue;
    }
    if (m == 0) {
      start = j;
      target_column = t->target_column;
      freq_column = t->freq_column;
      targets = syl_block_column(columns, target_column);
      frequencies = syl_block_column(columns, freq_column);
    }
    run[m++] = t;
  }
  return m > 0 ? flush() : 0;
}

namespace {

// The sampling policy of a sampled node's first entry and the column of the row its stratum is
// read from (-1: no target, every row in stratum 0); *sampled false when the node is not sampled.
int policy_of(const SylTaskList *list, const SylTask *first, bool *sampled, void **policy, int32_t *column) {
  *sampled = (first->flags & SYL_TASK_SAMPLED) && first->node != nullptr;
  if (!*sampled) return 0;
  const int rc = kel155(first->node, KEL_SUB_SAMPLE_POLICY, 0, policy);
  if (rc != 0) return traced(rc);
  *column = -1;
  if (list->target_position >= 1) {
    if (list->mode != 0) {
      *column = list->target_position - 1;
    } else {
      *column = list->slot_map != nullptr ? list->slot_map[list->target_position] : -1;
      if (*column < 0) return DSUP_RAISE(387);
    }
  }
  return 0;
}

}  // namespace

int syl_tfam_sample_admits(SylTaskList *list, SylTask *first, const double *row, bool *admit) {
  *admit = true;
  void *policy = nullptr;
  int32_t column = -1;
  bool sampled = false;
  const int rc = policy_of(list, first, &sampled, &policy, &column);
  if (rc != 0 || !sampled) return rc;
  return syl_tfam_sample_admits_stratum(policy, column >= 0 ? row[column] : 0.0, admit);
}

int syl_tfam_sample_policy(const SylTaskList *list, const SylTask *first, void **policy, int32_t *column) {
  *policy = nullptr;
  *column = -1;
  bool sampled = false;
  const int rc = policy_of(list, first, &sampled, policy, column);
  if (rc != 0 || !sampled) *policy = nullptr;
  return rc;
}

int syl_tfam_sample_admits_stratum(void *policy, double stratum, bool *admit) {
  *admit = true;
  int32_t code = 0;
  const int rc = syl200(policy, stratum, &code);
  if (rc != 0) return traced(rc);
  *admit = code == SYL_SMPL_SEARCH;
  return 0;
}

int syl_tfam_sample_admit_rows(SylTaskList *list, SylTask *first, const double *rows, int32_t values_per_row,
                               const int32_t *picked, int32_t count, int32_t *admitted, int32_t *kept,
                               const SylBlockColumns *columns) {
  *kept = 0;
  void *policy = nullptr;
  int32_t column = -1;
  bool sampled = false;
  int rc = policy_of(list, first, &sampled, &policy, &column);
  if (rc != 0) return rc;
  if (!sampled) {
    std::copy(picked, picked + count, admitted);
    *kept = count;
    return 0;
  }
  // A policy of one stratum (an interval target's) reads no value of the rows: the rows it admits
  // are found without a code for each row.
  if ((rc = syl_smpl_admitted(policy, count, picked, admitted, kept)) != 1) return rc != 0 ? traced(rc) : 0;
  constexpr int32_t kAtOnce = 256, kAhead = 8;
  double values[kAtOnce];
  int32_t codes[kAtOnce];
  const double *strata = syl_block_column(columns, column);
  // A policy of one stratum (an interval target's) reads no value of the rows.
  const bool reads = syl_smpl_reads_values(policy);
  if (!reads) std::fill(values, values + kAtOnce, 0.0);
  for (int32_t from = 0; from < count; from += kAtOnce) {
    const int32_t n = std::min(kAtOnce, count - from);
    const int32_t *p = picked + from;
    if (reads && strata != nullptr) {
      for (int32_t i = 0; i < n; ++i) values[i] = strata[p[i]];
    } else if (reads) {
      for (int32_t i = 0; i < n; ++i) {
        if (column >= 0 && i + kAhead < n) __builtin_prefetch(rows + int64_t{p[i + kAhead]} * values_per_row + column);
        values[i] = column >= 0 ? rows[int64_t{p[i]} * values_per_row + column] : 0.0;
      }
    }
    if ((rc = syl_smpl_codes(policy, n, values, codes)) != 0) return traced(rc);
    // Each row written at the next place, which moves on when the row is admitted (no branch on
    // codes that follow no pattern; the place is always within the room for count).
    int32_t k = *kept;
    for (int32_t i = 0; i < n; ++i) {
      admitted[k] = p[i];
      k += codes[i] == SYL_SMPL_SEARCH;
    }
    *kept = k;
  }
  return 0;
}

int syl_tfam_sample_finish(KelContext *ctx, SylTask *entry, SylNodeEndState *end, SylTaskList *list) {
  const int32_t kind = entry->kind;
  const bool timing = (ctx->run_flags & KEL_RUN_OUTTIME) != 0;
  auto timed = [&](int32_t section, auto step) {
    if (timing) kel080(&ctx->timing_block, section);
    const int r = step();
    if (timing) kel077(&ctx->timing_block, section);
    return r;
  };
  int rc = 0;
  if (kind == SYL_KIND_SPLIT_SEARCH) {
    end->search_bits |= SYL_END_SPLIT_SEARCH;
    rc = timed(23, [&] { return syl_task_split_search_finish(ctx, entry); });
    return rc != 0 ? traced(rc) : 0;
  }
  if (kind == SYL_KIND_MISSING_BRANCH) {
    rc = timed(22, [&] { return syl_task_rule_4_missing_finish(ctx, entry); });
    return rc != 0 ? traced(rc) : 0;
  }
  // Kinds 9 and 12: the treatment statistics of the node's sample go to the derived target, each
  // estimate into the slot of its row's observation; the rows the sample does not hold keep a
  // missing value.
  auto *t = static_cast<SylSampleTask *>(entry->record);
  if ((rc = syl485(t)) != 0) return traced(rc);
  int64_t size = 0;
  // The outcomes are the sampled target values, the keys the node's regression variable.
  double *weights = nullptr, *treatment = nullptr, *outcomes = nullptr, *groups = nullptr;
  rc = syl486(t, &size, &weights, &treatment, nullptr, &outcomes, &groups);
  if (rc < 0) return traced(rc);
  if (list == nullptr || list->role17_position < 1) return DSUP_RAISE(387);
  void *table = nullptr;
  if ((rc = kel647(ctx->variable_set, list->role17_position, &table)) != 0) return traced(rc == 1 ? -387 : rc);
  KelNewVariableRecord *r = kel_vnew_get_struct_ptr(table);
  if (r == nullptr) return DSUP_RAISE(390);
  int64_t capacity = 0;
  double *values = nullptr;
  // 1: not filled yet, as before the first treatment statistics.
  if ((rc = kelv24(r, &capacity, &values)) != 0 && rc != 1) return traced(rc);
  if (capacity < size) return DSUP_RAISE(387);
  const int64_t *observations = observation_numbers(t);
  for (int64_t i = 0; i < size; ++i)
    if (observations[i] < 0 || observations[i] >= capacity) return DSUP_RAISE(387);
  // The estimates overwrite the outcomes; 59: the rows without a key whose estimate could not be
  // made keep a missing value, the others are valid.  58: too few treated or control rows for a
  // window, no estimate at all: the derived target stays unfilled and the tree grows without it.
  rc = syl643(ctx, size, weights, outcomes, treatment, groups, outcomes);
  if (rc == 58) return traced(syl484(t));
  if (rc != 0 && rc != 59) return traced(rc);
  const double none = dsup_missing();
  for (int64_t o = 0; o < capacity; ++o) values[o] = none;
  for (int64_t i = 0; i < size; ++i) values[observations[i]] = outcomes[i];
  if ((rc = kelv29(r, capacity)) != 0) return traced(rc);
  return traced(syl484(t));
}
