// The task-kind operation family: bytes, init, accumulation and end of a task by its kind, the
// feeding of one observation to the tasks of the nodes it reaches, and the update of a node's task
// states at the end of a pass.  The node statistics kinds (1 and 2) run here; the other kinds with
// data answer "not available" until their modules are built.
#define DSUP_MODULE "syltfam"
#include "syl/engine/syltfam.h"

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
#include "syl/engine/syltask.h"
#include "syl/engine/syltnod.h"
#include "syl/tasks/sylsmpl.h"
#include "syl/tasks/syltn.h"

namespace {

constexpr int32_t kNoNode = -31597;
constexpr int32_t kUnset = INT32_MIN;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// The kinds whose task modules are not in this build: their operations answer -387 with the
// module's entry named in the traceback.
const char *unbuilt_module(int32_t kind) {
  switch (kind) {
    case 3: case 15: return "SylRandomInputTask";   // unbuilt: random-input tasks
    case 4: return "SylPlotTask";                   // unbuilt: plot task
    case 5: return "KelPlrTask";                    // unbuilt: penalised-regression task
    case 6: return "SylRuleTask";                   // unbuilt: rules task
    case 7: return "SylGlmLeafModel";               // unbuilt: GLM task
    case 8: return "SylGroupingTask";               // unbuilt: grouping task
    case 9: case 12: case 17: case 20: return "SylSampleTask";  // unbuilt: node sample task
    case 10: return "SylRegressionTask";            // unbuilt: regression task
    case 11: return "SylTreatmentRegressionTask";   // unbuilt: treatment regression task
    case 13: return "SylNodeRegressionTask";        // unbuilt: node regression task
    case 21: return "SylWorthTask";                 // unbuilt: worth task
    case 23: return "SylSplitCorrTask";             // unbuilt: split cross-table task
    case 25: return "SylSurrogateBeginTask";        // unbuilt: surrogate preparation task
    case 26: return "SylSurrogateSampleTask";       // unbuilt: surrogate sample task
    default: return nullptr;
  }
}

int unbuilt(int32_t kind) { return dsup_raise(387, unbuilt_module(kind), __LINE__); }

bool no_data_kind(int32_t kind) {
  const SylTaskKindInfo *k = syl_task_kind(kind);
  return kind == SYL_KIND_RESERVED || (k != nullptr && k->needs_data == 0);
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

int node_tasks(KelNode *node, SylNodeTasks **out) {
  void *block = nullptr;
  const int rc = kel155(node, KEL_SUB_TASKS, 0, &block);
  if (rc != 0) return traced(rc);
  *out = syl_tnod_get_ptr(block);
  return *out != nullptr ? 0 : DSUP_RAISE(390);
}

// Takes the node's next wanted kind as the setup's next kind.
int chain_next(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->tasks == nullptr) {
    const int rc = node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  int32_t next = SYL_KIND_NONE;
  const int rc = syl313(setup->tasks, ctx->variable_set, &next, nullptr);
  if (rc < 0 || rc > 1) return traced(rc);
  setup->next_kind = static_cast<uint32_t>(next);
  if (rc == 0) setup->more_work = 1;
  return 0;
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

// The node states at the end of a task (the last of its node's entries first).
int finish_states(KelContext *ctx, SylTask *entry, SylNodeEndState *end) {
  SylNodeTasks *t = nullptr;
  int rc = node_tasks(entry->node, &t);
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

bool input_code(int rc) { return rc >= 51 && rc <= 60; }

// The cross-table sizing of a split search on the node's next input: the input is handed back so
// that the init takes it again; an input whose table cannot be sized is recorded as failed and the
// next one is tried; none left drops the task.
int split_table_bytes(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->tasks == nullptr) {
    const int rc = node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  for (;;) {
    int32_t input = -1;
    int rc = syl316(setup->tasks, SYL_KIND_SPLIT_SEARCH, ctx->variable_set, &input);
    if (rc == 1 || (rc == 0 && input < 0)) {
      setup->kind = SYL_KIND_NONE;
      return 0;
    }
    if (rc != 0) return traced(rc);
    setup->table = 1;
    int64_t extra = 0;
    rc = KelTdxyBytesNeeded(ctx, setup->node_id, setup->plant, setup->freq_position, input, setup->target_position,
                            nullptr, &setup->record_bytes, &extra);
    if (input_code(rc)) {
      setup->table = 0;
      if ((rc = syl_task_split_search_fail(ctx, rc, setup->tasks, input, setup->node)) != 0) return rc;
      continue;
    }
    if (rc != 0) return traced(rc);
    if (extra > setup->peak_bytes) setup->peak_bytes = extra;
    rc = syl329(setup->tasks, SYL_KIND_SPLIT_SEARCH, input);
    return rc < 0 ? traced(rc) : 0;
  }
}

// The start of a split search counted in a cross table, on the node's next input.
int split_table_init(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->tasks == nullptr) {
    const int rc = node_tasks(setup->node, &setup->tasks);
    if (rc != 0) return rc;
  }
  if (setup->split_inputs < 0) setup->split_inputs = 0;
  int32_t input = -1;
  int rc = syl316(setup->tasks, SYL_KIND_SPLIT_SEARCH, ctx->variable_set, &input);
  if (rc == 1 || (rc == 0 && input < 0)) {
    syl_rday_give(ctx, setup->record);
    setup->record = nullptr;
    setup->kind = SYL_KIND_NONE;
    return 0;
  }
  if (rc != 0) return traced(rc);
  rc = KelTdxyInit(ctx, setup->record, setup->record_bytes, setup->node_id, setup->plant, setup->freq_position,
                   input, setup->target_position, nullptr);
  if (rc == 0) {
    ++setup->split_inputs;
    setup->next_kind = SYL_KIND_SPLIT_SEARCH;
    return 0;
  }
  if (!input_code(rc)) return traced(rc);
  syl_rday_give(ctx, setup->record);
  setup->record = nullptr;
  setup->kind = SYL_KIND_NONE;
  if ((rc = syl_task_split_search_fail(ctx, rc, setup->tasks, input, setup->node)) != 0) return rc;
  if (setup->split_inputs == 0) setup->split_inputs = -1;
  if (setup->split_inputs < 0) --setup->search_count;
  setup->next_kind = SYL_KIND_SPLIT_SEARCH;
  return 0;
}

}  // namespace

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

int syl_task_any_bytes(KelContext *ctx, SylTaskSetup *setup, SylTaskList *) {
  setup->record_bytes = setup->extra_bytes = setup->total_bytes = setup->peak_bytes = 0;
  setup->table = 0;
  const int32_t kind = setup->kind;
  if (kind == SYL_KIND_NODE_STATS || kind == SYL_KIND_GATM_STATS) {
    const int rc = syl282(ctx, &setup->record_bytes, &setup->extra_bytes);
    if (rc != 0) return traced(rc);
    setup->total_bytes += setup->extra_bytes;
    return 0;
  }
  if (kind == SYL_KIND_SPLIT_SEARCH && (setup->flags & SYL_SETUP_TABLES)) {
    int rc = split_table_bytes(ctx, setup);
    if (rc != 0 || setup->kind == SYL_KIND_NONE) return rc;
    int64_t scratch = 0;
    rc = KelTdxySylSrchBytesInPool(ctx, INT32_MIN, INT32_MIN, &scratch);
    if (rc != 0) return traced(rc);
    if (scratch > setup->peak_bytes) setup->peak_bytes = scratch;
    return 0;
  }
  if (unbuilt_module(kind) != nullptr) return unbuilt(kind);
  return DSUP_RAISE(318);
}

int syl_task_any_bytes_tdxy(KelContext *ctx, SylTaskSetup *setup) {
  if (setup->kind == SYL_KIND_SPLIT_SEARCH) return split_table_bytes(ctx, setup);
  // The cross tables of the surrogate kinds come with the surrogate searches.
  // unbuilt: syl_task_any_bytes_tdxy of the surrogate kinds
  return unbuilt(26);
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
      return chain_next(ctx, setup);
    case SYL_KIND_GATM_STATS:
      rc = syl289(record, setup->record_bytes, ctx, 0, setup->node, setup->freq_position, setup->treatment_position,
                  setup->list_mode);
      if (rc != 0) return traced(rc);
      return room_check(ctx, setup, list, &room);
    case SYL_KIND_SPLIT_SEARCH:
      if (setup->table) return split_table_init(ctx, setup);
      return unbuilt(kind);
    default:
      if (unbuilt_module(kind) != nullptr) return unbuilt(kind);
      return 0;
  }
}

int syl_task_input_entries(KelContext *, SylTask *first, double weight, int64_t observation, int32_t values_per_row,
                           double *row) {
  for (SylTask *e = first; e != nullptr && e->node_id == first->node_id; e = e->next) {
    if (e->kind == SYL_KIND_NODE_STATS || e->kind == SYL_KIND_GATM_STATS) {
      const int rc = syl280(static_cast<SylNodeStatsTask *>(e->record), values_per_row, row, weight, observation);
      if (rc != 0) return traced(rc);
    } else if (e->kind == SYL_KIND_SPLIT_SEARCH && (e->flags & SYL_TASK_TABLE)) {
      const int rc = KelTdxyAccum(e->record, values_per_row, row, weight);
      if (rc != 0) {
        xpslog("stamp=%x obs num = %li", static_cast<unsigned>(static_cast<KelCapsuleHeader *>(e->record)->type_tag),
               static_cast<long>(observation));
        return traced(rc);
      }
    } else if (unbuilt_module(e->kind) != nullptr) {
      return unbuilt(e->kind);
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
    // The node's sampling policy would decide on the observation first, with the row's target
    // value at the list's target slot.
    // unbuilt: the node sampling policy's answer on an observation (syl200)
    if (first->flags & 0x1) return dsup_raise(387, "syl200", __LINE__);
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

int syl_task_any_finish(KelContext *ctx, SylTask *entry, SylNodeEndState *end, SylTaskList *) {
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
    case SYL_KIND_SPLIT_SEARCH:
      // The search's end gives its record back itself.
      if ((rc = syl_task_split_search_finish(ctx, entry)) != 0) return traced(rc);
      end->search_bits |= SYL_END_SPLIT_SEARCH;
      break;
    case SYL_KIND_MISSING_BRANCH:
      if ((rc = syl_task_rule_4_missing_finish(ctx, entry)) != 0) return traced(rc);
      break;
    default:
      if (unbuilt_module(entry->kind) != nullptr) return unbuilt(entry->kind);
      if (!no_data_kind(entry->kind)) return DSUP_RAISE(318);
      break;
  }
  if (entry->record != nullptr && !no_data_kind(entry->kind)) {
    syl_rday_give(ctx, entry->record);
    entry->record = nullptr;
  }
  if (entry->node_id == kNoNode) return 0;
  return finish_states(ctx, entry, end);
}

int syl_task_abnormal_unless_tdxy_ok() { return 0; }
