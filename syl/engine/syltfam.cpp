// The task-kind operation family: bytes, init, accumulation and end of a task by its kind, the
// feeding of one observation to the tasks of the nodes it reaches, and the update of a node's task
// states at the end of a pass.  The node statistics kinds (1 and 2) run here, the node sample and
// binned-table kinds (9, 12, 17, 20) through syltfsmp, the rules requests (kind 6) through syltrul,
// the grouping requests (kind 8) through syltgrp; the other kinds with data answer "not available"
// until their modules are built.
#define DSUP_MODULE "syltfam"
#include "syl/engine/syltfam.h"

#include <cmath>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/assess/kelgood.h"
#include "kel/data/keldneigh.h"
#include "kel/search/keltdxy.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylpass.h"
#include "syl/engine/sylsfin.h"
#include "syl/engine/syltfreg.h"
#include "syl/engine/syltfsmp.h"
#include "syl/engine/syltnod.h"
#include "syl/engine/syltplr.h"
#include "syl/tasks/sylcorr.h"
#include "syl/tasks/sylglm.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/sylsur.h"
#include "syl/tasks/syltn.h"
#include "syl/tasks/sylworth.h"
#include "syl/tasks/syltnxy.h"
#include "syl/tasks/syltrn.h"
#include "syl/tasks/syltgrp.h"
#include "syl/tasks/syltrul.h"
#include "syl/tasks/syltsmp.h"
#include "syl/tasks/sylttrg.h"

namespace {

constexpr int32_t kNoNode = -31597;
constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The sample flags of a grouping task: a frequency when the data have one.
uint32_t grouping_sample_flags(const SylTaskSetup *setup) { return setup->freq_position > 0 ? SYL_TSMP_FREQ : 0; }

bool no_data_kind(int32_t kind) {
  const SylTaskKindInfo *k = syl_task_kind(kind);
  return kind == SYL_KIND_RESERVED || (k != nullptr && k->needs_data == 0);
}

bool sample_kind(int32_t kind) {
  return kind == SYL_KIND_TREAT_STATS_1 || kind == SYL_KIND_TREAT_STATS_2 || kind == SYL_KIND_SPLIT_SEARCH ||
         kind == SYL_KIND_MISSING_BRANCH;
}

bool timing(const KelContext *ctx) { return (ctx->run_flags & KEL_RUN_OUTTIME) != 0; }

// Runs one step as a timed code section when the context times its sections.
template <typename F>
int timed(KelContext *ctx, int32_t section, F step) {
  if (timing(ctx)) kel080(&ctx->timing_block, section);
  const int rc = step();
  if (timing(ctx)) kel077(&ctx->timing_block, section);
  return rc;
}


// The room check of kinds 1 and 2: without room the task gives up and its record goes back.
int room_check(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list, bool *room) {
  *room = true;
  if (list == nullptr) return 0;
  const int rc = syl_task_check_pool(list, nullptr, nullptr, 0, setup->kept_nodes);
  if (rc < 0) return traced(rc);
  if (rc == 0) return 0;
  *room = false;
  syl284(static_cast<SylNodeStatsTask *>(setup->record), 0);
  syl_rday_give(ctx, setup->record);
  setup->record = nullptr;
  setup->kind = SYL_KIND_NONE;
  return 0;
}

// The classes SURROGATE_BEGIN weighs its observations by: none for an interval target.
int32_t surrogate_classes(const KelContext *ctx, const SylTaskSetup *setup) {
  return (ctx->model_flags & 0x1000) ? 0 : setup->class_count;
}

// Kinds 25 and 26 with node samples.  A sample-based kind 26 planned on its own is sized as kind 25:
// its search always starts again from SURROGATE_BEGIN.  Kind 25's end bytes are a peak (its end
// borrows them for a moment).
int surrogate_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  if (setup->kind == SYL_KIND_SURROGATE_SEARCH) {
    if (setup->tasks == nullptr) {
      const int rc = syl_tfam_node_tasks(setup->node, &setup->tasks);
      if (rc != 0) return rc;
    }
    int rc = syl324(setup->tasks, SYL_KIND_SURROGATE_BEGIN);
    if (rc != 0) return traced(rc);
    int32_t next = SYL_KIND_NONE;
    rc = syl313(setup->tasks, ctx->variable_set, &next, nullptr);
    if (rc < 0 || rc > 1) return traced(rc);
    setup->kind = next;
    if (next != SYL_KIND_SURROGATE_BEGIN) return 0;
  }
  // The sample content: 0x1 when the node keeps fewer observations than it holds (the recorded
  // weights are then rescaled to the node's class counts), 0x4 with a frequency variable.
  uint32_t flags = 0x60;
  if (list != nullptr && setup->sample_size > 0 && setup->slot >= 0 && setup->slot < list->node_count &&
      static_cast<double>(setup->sample_size) < list->node_frequencies[setup->slot])
    flags |= 0x1;
  if (setup->freq_position > 0) flags |= 0x4;
  setup->sample_flags = flags;
  int64_t end = 0;
  const int rc = syl342(setup->sample_size, surrogate_classes(ctx, setup), &setup->record_bytes, &end);
  if (rc != 0) return traced(rc);
  if (end > setup->peak_bytes) setup->peak_bytes = end;
  return 0;
}

// Kinds 25 and 26 with cross tables: SURROGATE_BEGIN has nothing to record (the table places each
// observation by the primary rule itself), so it is finished at once and the node's next kind, the
// surrogate search of its next input, is sized as that input's table.
int surrogate_table_bytes(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->kind == SYL_KIND_SURROGATE_BEGIN) {
    if (setup->tasks == nullptr) {
      const int rc = syl_tfam_node_tasks(setup->node, &setup->tasks);
      if (rc != 0) return rc;
    }
    int rc = syl308(setup->tasks, SYL_KIND_SURROGATE_BEGIN);
    if (rc < 0) return traced(rc);
    int32_t next = SYL_KIND_NONE;
    rc = syl313(setup->tasks, ctx->variable_set, &next, nullptr);
    if (rc < 0 || rc > 1) return traced(rc);
    setup->kind = next;
    if (next != SYL_KIND_SURROGATE_SEARCH) return 0;
  }
  return syl_task_any_bytes_tdxy(ctx, setup);
}

// Kind 26 with a cross table: the table of the node's next candidate input against the primary rule.
// An input that cannot be tabled is marked searched and the task is dropped (the node's kind 26 stays
// for its next input).
int surrogate_table_init(KelContext *ctx, SylTaskSetup *setup, int32_t input) {
  setup->input = input;
  setup->next_kind = SYL_KIND_SURROGATE_SEARCH;
  const int rc = KelTdxyInit(ctx, setup->record, setup->record_bytes, setup->node_id, setup->plant,
                             setup->freq_position, input, setup->target_position, static_cast<KelRule *>(setup->rules));
  if (rc >= 51 && rc <= 60) {
    syl_rday_give(ctx, setup->record);
    setup->record = nullptr;
    const int r = syl307(setup->tasks, input);
    return r < 0 ? traced(r) : 0;
  }
  if (rc != 0) return traced(rc);
  ++setup->surrogate_inputs;
  return 0;
}

// Kind 25: the record starts with the node's surrogate round; without room it gives up.  With room
// it becomes the SURROGATE_BEGIN record of the node's samples, which are sized at once.
int surrogate_begin_init(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  if (setup->tasks == nullptr) {
    const int rc = syl_tfam_node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  int32_t rounds = 0;
  int rc = syl315(setup->tasks, &rounds);
  if (rc != 0) return traced(rc);
  auto *t = static_cast<SylSurrogateBeginTask *>(setup->record);
  rc = syl348(t, setup->record_bytes, ctx, setup->plant, setup->node_id, rounds, setup->sample_flags,
              setup->sample_size, surrogate_classes(ctx, setup), setup->freq_position, setup->target_position,
              setup->list_mode);
  if (rc != 0) return traced(rc);
  if (list != nullptr) {
    if ((rc = syl_task_check_pool(list, nullptr, nullptr, 0, setup->kept_nodes)) < 0) return traced(rc);
    if (rc != 0) {
      syl343(t);
      syl_rday_give(ctx, setup->record);
      setup->record = nullptr;
      setup->kind = SYL_KIND_NONE;
      return 0;
    }
  }
  setup->surrogate_begin = t;
  int32_t next = SYL_KIND_NONE;
  rc = syl313(setup->tasks, ctx->variable_set, &next, nullptr);
  if (rc < 0 || rc > 1) return traced(rc);
  setup->next_kind = static_cast<uint32_t>(next);
  int64_t end = 0;
  if ((rc = syl362(setup->sample_size, &setup->record_bytes, &end)) != 0) return traced(rc);
  setup->extra_bytes = end;
  setup->total_bytes = 0;
  if (end > setup->peak_bytes) setup->peak_bytes = end;
  return 0;
}

// Kind 26: the node's next candidate input gets a sample beside the SURROGATE_BEGIN record; with no
// input left the task is dropped.
int surrogate_sample_init(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->tasks == nullptr) {
    const int rc = syl_tfam_node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  if (setup->surrogate_inputs < 0) setup->surrogate_inputs = 0;
  int32_t input = -1;
  KelVariableSet *set = ctx->variable_set;
  const bool table = setup->table != 0;
  int rc = setup->surrogate_begin != nullptr || table ? syl316(setup->tasks, SYL_KIND_SURROGATE_SEARCH, set, &input) : 1;
  if (rc < 0 || rc > 1) return traced(rc);
  if (rc == 1) {
    syl_rday_give(ctx, setup->record);
    setup->record = nullptr;
    setup->kind = SYL_KIND_NONE;
    return 0;
  }
  if (table) return surrogate_table_init(ctx, setup, input);
  ++setup->surrogate_inputs;
  rc = syl369(setup->record, setup->record_bytes, ctx, static_cast<SylSurrogateBeginTask *>(setup->surrogate_begin),
              input, setup->list_mode);
  if (rc != 0) return traced(rc);
  setup->next_kind = SYL_KIND_SURROGATE_SEARCH;
  return 0;
}

// The node states at the end of a task (the last of its node's entries first).
int finish_states(KelContext *ctx, SylTask *entry, SylNodeEndState *end) {
  SylNodeTasks *t = nullptr;
  int rc = syl_tfam_node_tasks(entry->node, &t);
  if (rc != 0) return rc;
  const int32_t kind = entry->kind;
  if (end->node_done == 1) {
    return timed(ctx, 27, [&]() -> int {
      const int r = syl322(t, SYL_KIND_NONE);
      if (r != 0) return r;
      return syl308(t, kind) < 0 ? -390 : 0;
    });
  }
  const bool last = entry->next == nullptr || entry->next->node_id != entry->node_id;
  if (last) {
    rc = timed(ctx, 28, [&]() -> int {
      int32_t input = -1;
      int r = 0;
      if (end->search_bits == SYL_END_SPLIT_SEARCH && t->state[SYL_KIND_SPLIT_SEARCH] == SYL_ACTIVE) {
        r = syl316(t, SYL_KIND_SPLIT_SEARCH, ctx->variable_set, &input);
        if (r == 1) {
          r = syl319(t, ctx->variable_set);
          if (r == 1) r = syl308(t, SYL_KIND_SPLIT_SEARCH) < 0 ? -390 : 0;
        } else if (r == 0) {
          r = syl329(t, SYL_KIND_SPLIT_SEARCH, input);
        }
      } else if (end->search_bits == SYL_END_SURROGATE) {
        if (t->state[SYL_KIND_SURROGATE_BEGIN] == SYL_ACTIVE && syl308(t, SYL_KIND_SURROGATE_BEGIN) < 0) return -390;
        if (end->surrogate_begin == 1) {
          r = syl323(t);
        } else {
          r = syl316(t, SYL_KIND_SURROGATE_SEARCH, ctx->variable_set, &input);
          if (r == 1) r = syl308(t, SYL_KIND_SURROGATE_SEARCH) < 0 ? -390 : 0;
          else if (r == 0) r = syl329(t, SYL_KIND_SURROGATE_SEARCH, input);
        }
      }
      return r;
    });
    if (rc != 0) return traced(rc);
  }
  if (kind != SYL_KIND_SPLIT_SEARCH && kind != SYL_KIND_SURROGATE_BEGIN && kind != SYL_KIND_SURROGATE_SEARCH &&
      kind >= 1 && kind < SYL_KIND_SLOTS && t->state[kind] == SYL_ACTIVE) {
    rc = syl308(t, kind);
    if (rc < 0) return rc;
  }
  return 0;
}

// The rows a node's worth task may keep input values for: the node's observations.
int64_t node_capacity(KelNode *node) {
  KelNgen *s = nullptr;
  if (kel160(node, &s) != 0 || !(s->train_rows > 0)) return 0;
  return static_cast<int64_t>(std::ceil(s->train_rows));
}

int worth_bytes(KelContext *ctx, SylTaskSetup *setup) {
  return syl383(ctx, setup->node, node_capacity(setup->node), setup->class_count, setup->freq_position,
                setup->target_position, 0, &setup->record_bytes, &setup->extra_bytes);
}

}  // namespace

int syl_tfam_node_tasks(KelNode *node, SylNodeTasks **out) {
  void *block = nullptr;
  const int rc = kel155(node, KEL_SUB_TASKS, 0, &block);
  if (rc != 0) return traced(rc);
  *out = syl_tnod_get_ptr(block);
  return *out != nullptr ? 0 : DSUP_RAISE(390);
}

int syl_tfam_chain_next(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->tasks == nullptr) {
    const int rc = syl_tfam_node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  int32_t next = SYL_KIND_NONE;
  const int rc = syl313(setup->tasks, ctx->variable_set, &next, nullptr);
  if (rc < 0 || rc > 1) return traced(rc);
  setup->next_kind = static_cast<uint32_t>(next);
  if (rc == 0) setup->more_work = 1;
  return 0;
}

void syl_task_end_state_reset(SylNodeEndState *end) {
  end->surrogate_begin = kUnset;
  end->node_done = 0;
  end->search_bits = 0;
}

int syl_task_any_struct_init(KelContext *ctx, SylTaskSetup *setup) {
  *setup = SylTaskSetup{};
  setup->input = setup->second_input = setup->response_position = -1;
  int32_t *roles[] = {&setup->target_position, &setup->freq_position, &setup->treatment_position};
  const int32_t codes[] = {2, 4, 9};
  for (int i = 0; i < 3; ++i) {
    const int rc = kel653(ctx->variable_set, codes[i], roles[i]);
    if (rc == 1) *roles[i] = -1;
    else if (rc != 0) return traced(rc);
  }
  return 0;
}

int syl_task_any_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  setup->record_bytes = setup->extra_bytes = setup->total_bytes = setup->peak_bytes = 0;
  setup->real_bytes = 0;
  setup->table = 0;
  const int32_t kind = setup->kind;
  if (kind == SYL_KIND_NODE_STATS || kind == SYL_KIND_GATM_STATS) {
    const int rc = syl282(ctx, &setup->record_bytes, &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_SURROGATE_BEGIN || kind == SYL_KIND_SURROGATE_SEARCH) {
    if (setup->flags & SYL_SETUP_TABLES) return surrogate_table_bytes(ctx, setup);
    return surrogate_bytes(ctx, setup, list);
  }
  if (kind == SYL_KIND_WORTH || kind == SYL_KIND_SPLIT_AGREEMENT) {
    const int rc = kind == SYL_KIND_WORTH ? worth_bytes(ctx, setup) : syl522(setup->node, &setup->record_bytes,
                                                                              &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes = setup->record_bytes + setup->extra_bytes;
    return 0;
  }
  if (sample_kind(kind)) return traced(syl_tfam_sample_bytes(ctx, setup, list));
  if (kind == SYL_KIND_PLOT) {
    const int rc = syl723(ctx, setup->request, &setup->record_bytes, &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_TREAT_REGRESSION) {
    const int rc = syl702(ctx, setup->sample_size, &setup->record_bytes, &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_GLM) {
    // The request is its own record: only its pass work is taken from the pool.
    const int rc = syl781(syl_glm_get_struct_ptr(setup->request), &setup->record_bytes, &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_RULES) {
    const int rc = SylTrulTaskBytesNeededFromQrul(ctx, setup->request, setup->freq_position, setup->target_position,
                                                  &setup->record_bytes, &setup->extra_bytes);
    if (rc >= 51 && rc <= 60) {
      // An input that cannot be counted: the request is done with, its rule memory left as it was.
      dsup_free(setup->request);
      setup->request = nullptr;
      setup->kind = SYL_KIND_NONE;
      return 0;
    }
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_GROUPING) {
    // The record is the queued request; the sample of every observation is taken at init.
    int64_t request_bytes = 0;
    const int rc = syl805(ctx, ctx->observation_count, grouping_sample_flags(setup), &request_bytes,
                          &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->record_bytes = 0;
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_PLR) return syl_tplr_bytes(ctx, setup);
  if (kind == SYL_KIND_NODE_REGRESSION || kind == SYL_KIND_REGRESSION_STATS)
    return syl_tfam_regression_bytes(ctx, setup, list);
  if (kind == SYL_KIND_RANDOM_INPUTS_1) return syl502(&setup->record_bytes);
  if (kind == SYL_KIND_RANDOM_INPUTS_2) return syl512(&setup->record_bytes);
  return DSUP_RAISE(318);
}

int syl_task_any_bytes_tdxy(KelContext *ctx, SylTaskSetup *setup) {
  return traced(syl_tfam_tdxy_loop(ctx, setup));
}

int syl_task_any_init(KelContext *ctx, SylTaskSetup *setup, SylTaskList *list) {
  const int32_t kind = setup->kind;
  auto *record = static_cast<SylNodeStatsTask *>(setup->record);
  int rc = 0;
  bool room = true;
  switch (kind) {
    case SYL_KIND_NODE_STATS:
      rc = syl288(record, setup->record_bytes, ctx, 0, setup->node, setup->class_count, setup->freq_position,
                  setup->target_position, setup->treatment_position, setup->list_mode);
      if (rc != 0) return traced(rc);
      if ((rc = room_check(ctx, setup, list, &room)) != 0 || !room) return rc;
      return syl_tfam_chain_next(ctx, setup);
    case SYL_KIND_GATM_STATS:
      rc = syl289(record, setup->record_bytes, ctx, 0, setup->node, setup->freq_position, setup->treatment_position,
                  setup->list_mode);
      if (rc != 0) return traced(rc);
      return room_check(ctx, setup, list, &room);
    case SYL_KIND_SURROGATE_BEGIN:
      return surrogate_begin_init(ctx, setup, list);
    case SYL_KIND_SURROGATE_SEARCH:
      return surrogate_sample_init(ctx, setup);
    case SYL_KIND_WORTH:
      rc = syl387(static_cast<SylWorthTask *>(setup->record), ctx, setup->record_bytes, setup->node,
                  node_capacity(setup->node), setup->class_count, setup->freq_position, setup->target_position, 0,
                  setup->list_mode);
      return traced(rc);
    case SYL_KIND_SPLIT_AGREEMENT:
      rc = syl525(static_cast<SylSplitCorrTask *>(setup->record), setup->record_bytes, ctx, setup->node,
                  setup->freq_position, setup->target_position, setup->list_mode);
      return traced(rc);
    case SYL_KIND_TREAT_STATS_1:
    case SYL_KIND_TREAT_STATS_2:
    case SYL_KIND_SPLIT_SEARCH:
    case SYL_KIND_MISSING_BRANCH:
      return traced(syl_tfam_sample_init(ctx, setup));
    case SYL_KIND_PLOT:
      rc = syl727(setup->record, setup->request, ctx, setup->record_bytes, setup->freq_position,
                  setup->target_position, setup->list_mode);
      if (rc != 0) return traced(rc);
      // The request is served: it leaves the queue for good.
      dsup_free(setup->request);
      setup->request = nullptr;
      return 0;
    case SYL_KIND_GLM:
      // The object leaves the queue for the pass; the tree keeps it in its slot.
      setup->record = setup->request;
      setup->request = nullptr;
      return traced(syl785(static_cast<SylGlmLeafModel *>(setup->record), setup->list_mode));
    case SYL_KIND_GROUPING: {
      // The request is the record from here on and leaves the queue: the task returns it.
      setup->record = setup->request;
      setup->request = nullptr;
      rc = syl809(setup->record, ctx, grouping_sample_flags(setup), ctx->observation_count, setup->freq_position,
                  setup->list_mode);
      int32_t *columns = nullptr;
      if (rc == 0 && list != nullptr && (rc = syl266(list, nullptr, &columns)) == 0 && columns != nullptr)
        rc = syl810(setup->record, 0, columns);
      if (rc != 0) {
        (void)syl801(setup->record);
        dsup_free(setup->record);
        setup->record = nullptr;
        return traced(rc);
      }
      return 0;
    }
    case SYL_KIND_RULES:
      rc = SylTrulTaskInitFromQrul(ctx, setup->record, setup->request, setup->record_bytes, setup->freq_position,
                                   setup->target_position);
      if (rc != 0) return traced(rc);
      dsup_free(setup->request);
      setup->request = nullptr;
      return 0;
    case SYL_KIND_PLR:
      return syl_tplr_init(ctx, setup);
    case SYL_KIND_NODE_REGRESSION:
    case SYL_KIND_REGRESSION_STATS:
      return syl_tfam_regression_init(ctx, setup);
    case SYL_KIND_TREAT_REGRESSION:
      return traced(syl706(setup->record, setup->record_bytes, ctx, setup->node_id, setup->sample_size,
                           setup->freq_position, setup->treatment_position, setup->response_position,
                           setup->target_position, setup->input, setup->list_mode));
    case SYL_KIND_RANDOM_INPUTS_1:
      return traced(syl505(static_cast<SylRandomInputTask *>(setup->record), setup->record_bytes, ctx));
    case SYL_KIND_RANDOM_INPUTS_2:
      return traced(syl515(static_cast<SylRandomInputTask *>(setup->record), setup->record_bytes, ctx));
    default:
      return 0;
  }
}

namespace {

// One observation to one task entry.  *unplaced: whether the node's SURROGATE_BEGIN left the
// observation out (its surrogate samples skip it); a SURROGATE_BEGIN sets it.
int input_entry(KelContext *ctx, SylTask *e, double weight, int64_t observation, int32_t values_per_row, double *row,
                bool *unplaced) {
  if (e->kind == SYL_KIND_NODE_STATS || e->kind == SYL_KIND_GATM_STATS) {
    const int rc = syl280(static_cast<SylNodeStatsTask *>(e->record), values_per_row, row, weight, observation);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_SURROGATE_SEARCH && (e->flags & SYL_TASK_TABLE)) {
    // The table places the observation by the primary rule itself, whatever SURROGATE_BEGIN did.
    const int rc = KelTdxyAccum(e->record, values_per_row, row, weight);
    if (rc != 0) {
      xpslog("stamp=%x obs num = %li", static_cast<const KelCapsuleHeader *>(e->record)->type_tag,
             static_cast<long>(observation));
      return traced(rc);
    }
  } else if (e->kind == SYL_KIND_SURROGATE_BEGIN) {
    const int rc = syl340(static_cast<SylSurrogateBeginTask *>(e->record), values_per_row, row, weight);
    if (rc != 0 && rc != 1) return traced(rc);
    *unplaced = rc == 1;
  } else if (e->kind == SYL_KIND_SURROGATE_SEARCH) {
    if (*unplaced) return 0;
    const int rc = syl360(static_cast<SylSurrogateSampleTask *>(e->record), values_per_row, row);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_WORTH) {
    const int rc = syl382(static_cast<SylWorthTask *>(e->record), values_per_row, row, weight);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_SPLIT_AGREEMENT) {
    const int rc = syl520(static_cast<SylSplitCorrTask *>(e->record), values_per_row, row, weight);
    if (rc != 0) return traced(rc);
  } else if (sample_kind(e->kind)) {
    const int rc = syl_tfam_sample_accum(e, weight, observation, values_per_row, row);
    if (rc != 0) return rc;
  } else if (e->kind == SYL_KIND_TREAT_REGRESSION) {
    const int rc = syl700(e->record, row, weight);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_PLOT) {
    const int rc = syl720(e->record, values_per_row, row);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_GLM) {
    const int rc = syl780(static_cast<SylGlmLeafModel *>(e->record), row);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_GROUPING) {
    const int rc = syl803(e->record, values_per_row, row);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_RULES) {
    const int rc = SylTrulTaskAccum(e->record, values_per_row, row, weight);
    if (rc != 0) return traced(rc);
  } else if (e->kind == SYL_KIND_PLR) {
    const int rc = syl_tplr_accum(ctx, e, row);
    if (rc != 0) return rc;
  } else if (e->kind == SYL_KIND_NODE_REGRESSION || e->kind == SYL_KIND_REGRESSION_STATS) {
    const int rc = syl_tfam_regression_accum(e, weight, row);
    if (rc != 0) return rc;
  } else if (e->kind == SYL_KIND_RANDOM_INPUTS_1 || e->kind == SYL_KIND_RANDOM_INPUTS_2) {
    auto *t = static_cast<SylRandomInputTask *>(e->record);
    const int rc =
        e->kind == SYL_KIND_RANDOM_INPUTS_1 ? syl501(t, values_per_row, row) : syl511(t, values_per_row, row);
    if (rc != 0) return traced(rc);
  }
  return 0;
}

}  // namespace

int syl_task_input_entries(KelContext *ctx, SylTask *first, double weight, int64_t observation, int32_t values_per_row,
                           double *row) {
  bool unplaced = false;  // SURROGATE_BEGIN did not keep the observation: its samples skip it
  for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    const int rc = input_entry(ctx, e, weight, observation, values_per_row, row, &unplaced);
    if (rc != 0) return rc;
  }
  return 0;
}

bool syl_task_rows_fit(const SylTask *first) {
  for (const SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next)
    if (e->kind == SYL_KIND_RANDOM_INPUTS_1 || e->kind == SYL_KIND_RANDOM_INPUTS_2 || e->kind == SYL_KIND_PLR ||
        e->kind == SYL_KIND_PLOT || e->kind == SYL_KIND_GLM || e->kind == SYL_KIND_GROUPING ||
        e->kind == SYL_KIND_RULES || e->kind == SYL_KIND_TREAT_REGRESSION)
      return false;
  return true;
}

int syl_task_input_rows(KelContext *ctx, SylTask *first, double weight, const double *weights,
                        int64_t first_observation, int32_t values_per_row, double *rows, const int32_t *picked,
                        int32_t count, const SylBlockColumns *columns) {
  if (count <= 0) return 0;
  // Frequencies kept apart: only node samples and node statistics read them there.
  const double *frequencies = columns != nullptr && columns->frequency_column >= 0 ? columns->frequencies : nullptr;
  if (frequencies != nullptr)
    for (const SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next)
      if (!syl_tfam_sample_keeps_rows(e) && (e->kind != SYL_KIND_NODE_STATS || e->record == nullptr))
        return DSUP_RAISE(387);
  // A node sample keeps the rows in arrays of its own and reads nothing else: it takes all the rows
  // at once, an array at a time.
  bool others = false;
  {
    constexpr int32_t kMost = 64;
    SylTask *samples[kMost] = {};
    int32_t m = 0;
    for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
      if (!syl_tfam_sample_keeps_rows(e)) {
        others = true;
        continue;
      }
      samples[m++] = e;
      if (m == kMost) {
        const int rc = syl_tfam_samples_accum_rows(samples, m, weight, weights, first_observation, values_per_row, rows,
                                                   picked, count, columns);
        if (rc != 0) return rc;
        m = 0;
      }
    }
    const int rc = syl_tfam_samples_accum_rows(samples, m, weight, weights, first_observation, values_per_row, rows,
                                               picked, count, columns);
    if (rc != 0) return rc;
  }
  if (!others) return 0;
  // A node whose only other entry is its node statistics: the rows at once, when they can go so.
  SylTask *only = nullptr;
  int32_t other_entries = 0;
  for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    if (syl_tfam_sample_keeps_rows(e)) continue;
    only = e;
    ++other_entries;
  }
  int32_t start = 0;
  if (other_entries == 1 && only->kind == SYL_KIND_NODE_STATS && only->record != nullptr) {
    auto *t = static_cast<SylNodeStatsTask *>(only->record);
    const bool frequency_apart =
        frequencies != nullptr && t->freq_position >= 1 && t->freq_column == columns->frequency_column;
    const int rc = syl_tn_accum_rows(t, weight, weights, values_per_row, rows, picked, count, &start,
                                     syl_block_column(columns, t->target_column),
                                     frequency_apart ? frequencies : nullptr);
    if (rc != 0) return traced(rc);
    if (start == count) return 0;
  }
  // The other entries row after row, in the order of the entries, as one row's walk feeds them.
  // The rows of one node lie apart in the block: the values the first task reads (a node
  // statistics task's target and frequency, else the row's start) are asked for a few rows ahead.
  int32_t near = 0, far = 0;
  for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    if (syl_tfam_sample_keeps_rows(e)) continue;
    if (e->kind == SYL_KIND_NODE_STATS && e->record != nullptr) {
      const auto *t = static_cast<const SylNodeStatsTask *>(e->record);
      if (t->target_column >= 0 && t->target_column < values_per_row) near = far = t->target_column;
      if (t->freq_position >= 1 && t->freq_column >= 0 && t->freq_column < values_per_row) far = t->freq_column;
    }
    break;
  }
  constexpr int32_t kAhead = 8;
  // A working target kept apart may not be in the row yet: the entries read it there.
  const bool write_target = columns != nullptr && columns->targets != nullptr && !columns->targets_in_rows &&
                            columns->target_column >= 0 && columns->target_column < values_per_row;
  for (int32_t i = start; i < count; ++i) {
    if (i + kAhead < count) {
      const double *ahead = rows + int64_t{picked[i + kAhead]} * values_per_row;
      __builtin_prefetch(ahead + near);
      __builtin_prefetch(ahead + far);
    }
    double *row = rows + int64_t{picked[i]} * values_per_row;
    if (write_target) row[columns->target_column] = columns->targets[picked[i]];
    const int64_t observation = first_observation + picked[i];
    const double w = weights != nullptr ? weights[i] : weight;
    bool unplaced = false;
    for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
      if (syl_tfam_sample_keeps_rows(e)) continue;
      if (frequencies != nullptr) {
        SylNodeStatsTask *t = syl_tn_get_ptr(e->record);
        if (t == nullptr) return DSUP_RAISE(390);
        double f = 1.0;
        if (t->freq_position >= 1)
          f = t->freq_column == columns->frequency_column ? frequencies[picked[i]] : row[t->freq_column];
        const int rc = syl_tn_accum_row_at(t, row, f, w, observation);
        if (rc != 0) return traced(rc);
        continue;
      }
      const int rc = input_entry(ctx, e, w, observation, values_per_row, row, &unplaced);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int syl_task_input_node(SylTaskList *list, KelContext *ctx, int32_t node, double weight, int64_t observation,
                        int32_t values_per_row, double *row) {
  if (syl_task_get_ptr(list) == nullptr) return DSUP_RAISE(390);
  SylTask *first = nullptr;
  int rc = syl_task_node_to_link(list, node, &first);
  if (rc != 0) return traced(rc);
  if (node != kNoNode) {
    // The node's sampling policy decides on the observation first, by the row's target value.
    bool admit = true;
    if ((rc = syl_tfam_sample_admits(list, first, row, &admit)) != 0) return rc;
    if (!admit) return 0;
    KelNgen *s = nullptr;
    if ((rc = kel160(first->node, &s)) != 0 || (rc = kel559(ctx, s->plant)) != 0) return traced(rc);
  }
  return syl_task_input_entries(ctx, first, weight, observation, values_per_row, row);
}

int SylTaskInputVbuf(SylTaskList *list, KelContext *ctx, int64_t observation, int32_t values_per_row, double *row,
                     SylPassBuffer *buffer) {
  if (syl_task_get_ptr(list) == nullptr) return DSUP_RAISE(390);
  int rc = SylDbu1InitObs(buffer, ctx, observation, values_per_row, row);
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  int32_t plant_count = 0;
  int32_t *plants = nullptr;
  if ((rc = syl265(list, nullptr, nullptr, nullptr, &plant_count, &plants, nullptr)) != 0) return traced(rc);
  for (int32_t i = 0; i < plant_count; ++i) {
    if (plants[i] == kNoNode) {
      rc = syl_task_input_node(list, ctx, kNoNode, 1.0, observation, values_per_row, row);
      if (rc != 0) return rc;
      continue;
    }
    if ((rc = kel559(ctx, plants[i])) != 0) return traced(rc);
    int32_t count = 0;
    int32_t *nodes = nullptr;
    double *weights = nullptr;
    rc = SylDbu1GetNodes(buffer, ctx, row, &count, &nodes, &weights);
    if (rc == 1) continue;
    if (rc != 0) return traced(rc);
    for (int32_t k = 0; k < count; ++k)
      if ((rc = syl_task_input_node(list, ctx, nodes[k], weights[k], observation, values_per_row, row)) != 0) return rc;
  }
  rc = SylDbu1FinishObs(buffer, row);
  return rc != 0 ? traced(rc) : 0;
}

int syl_task_any_finish(KelContext *ctx, SylTask *entry, SylNodeEndState *end, SylTaskList *list) {
  int rc = 0;
  switch (entry->kind) {
    case SYL_KIND_NODE_STATS: {
      rc = timed(ctx, 20, [&] { return syl285(ctx, static_cast<SylNodeStatsTask *>(entry->record)); });
      if (rc == 1) end->node_done = 1;
      else if (rc != 0) return traced(rc);
      if ((rc = timed(ctx, 21, [&] { return kel277(ctx, entry->node_id); })) != 0) return traced(rc);
      break;
    }
    case SYL_KIND_GATM_STATS:
      if ((rc = syl286(ctx, static_cast<SylNodeStatsTask *>(entry->record))) != 0) return traced(rc);
      break;
    case SYL_KIND_RANDOM_INPUTS_1:
      if ((rc = syl503(static_cast<SylRandomInputTask *>(entry->record))) != 0) return traced(rc);
      break;
    case SYL_KIND_RANDOM_INPUTS_2:
      if ((rc = syl513(static_cast<SylRandomInputTask *>(entry->record))) != 0) return traced(rc);
      break;
    case SYL_KIND_SURROGATE_BEGIN:
      // The record stays until the list goes: the node's surrogate samples read its arrays.
      end->search_bits |= SYL_END_SURROGATE;
      rc = timed(ctx, 24, [&] {
        return syl344(ctx, static_cast<SylSurrogateBeginTask *>(entry->record), entry->node);
      });
      if (rc != 0 && rc != 1) return traced(rc);
      end->surrogate_begin = rc;
      return entry->node_id == kNoNode ? 0 : finish_states(ctx, entry, end);
    case SYL_KIND_SURROGATE_SEARCH:
      // The search of the sample, or of the table, runs when the task ends.
      end->search_bits |= SYL_END_SURROGATE;
      rc = timed(ctx, 25, [&] { return syl_task_surrogate_finish(ctx, entry, end->surrogate_begin); });
      if (rc != 0) return traced(rc);
      break;
    case SYL_KIND_WORTH:
      if ((rc = syl385(ctx, static_cast<SylWorthTask *>(entry->record))) != 0) return traced(rc);
      break;
    case SYL_KIND_SPLIT_AGREEMENT:
      if ((rc = syl523(ctx, static_cast<SylSplitCorrTask *>(entry->record))) != 0) return traced(rc);
      break;
    case SYL_KIND_TREAT_STATS_1:
    case SYL_KIND_TREAT_STATS_2:
    case SYL_KIND_SPLIT_SEARCH:
    case SYL_KIND_MISSING_BRANCH:
      if ((rc = syl_tfam_sample_finish(ctx, entry, end, list)) != 0) return rc;
      break;
    case SYL_KIND_PLR:
      if ((rc = syl_tplr_finish(ctx, entry)) != 0) return rc;
      break;
    case SYL_KIND_NODE_REGRESSION:
    case SYL_KIND_REGRESSION_STATS:
      if ((rc = syl_tfam_regression_finish(ctx, entry)) != 0) return rc;
      break;
    case SYL_KIND_TREAT_REGRESSION: {
      // The fit stays with the record until destroy; a node without enough treated or control
      // observations (58, 59) ends the task without one.
      rc = syl704(ctx, entry->record);
      const int r = syl703(entry->record);
      if (rc != 0 && rc != 58 && rc != 59) return traced(rc);
      if (r != 0) return traced(r);
      break;
    }
    case SYL_KIND_PLOT:
      if ((rc = syl724(entry->record)) != 0 || (rc = syl732(entry->record, ctx)) != 0) return traced(rc);
      break;
    case SYL_KIND_GLM: {
      // The object's pass work goes back; the object itself stays with the tree.
      auto *glm = static_cast<SylGlmLeafModel *>(entry->record);
      rc = syl783(glm);
      const int destroyed = syl782(glm);
      entry->record = nullptr;
      if (rc != 0) return traced(rc);
      if (destroyed != 0) return traced(destroyed);
      return 0;
    }
    case SYL_KIND_GROUPING: {
      rc = syl807(ctx, entry->record);
      (void)syl801(entry->record);
      dsup_free(entry->record);
      entry->record = nullptr;
      if (rc != 0) return traced(rc);
      break;
    }
    case SYL_KIND_RULES: {
      // An input without rules (1) or one that cannot be counted or searched (51 to 60) ends the
      // task as searched.
      rc = SylTrulTaskEnd(ctx, entry->record);
      const int released = SylTrulTaskDestruct(entry->record);
      if (rc != 0 && rc != 1 && !(rc >= 51 && rc <= 60)) return traced(rc);
      if (released != 0) return traced(released);
      break;
    }
    default:
      if (!no_data_kind(entry->kind)) return DSUP_RAISE(318);
      break;
  }
  if (entry->record != nullptr && !no_data_kind(entry->kind)) {
    syl_tsmp_release(ctx, entry->record);
    syl_rday_give(ctx, entry->record);
    entry->record = nullptr;
  }
  if (entry->node_id == kNoNode) return 0;
  return finish_states(ctx, entry, end);
}

int syl_task_abnormal_unless_tdxy_ok() { return 0; }

int syl_task_end_failure(const SylTask *entry, int rc) {
  constexpr int kFirstHostStatus = 166;
  if (rc <= 0 || rc >= kFirstHostStatus) return rc;
  return dsup_named(DSUP_RAISE(387), "the end of a task of kind %d on node %d answered %d",
                    static_cast<int>(entry->kind), static_cast<int>(entry->node_id), rc);
}
