// The training and assessment requests of the component: counting the training data, the
// interactive start, training options, training and split search of listed nodes, the subtree
// choice, assessment, the grouping forest, and whether a data set can be opened.  Each hands its
// work to the multi-pass engine as the procedure's statements do, and leaves in the result queue
// what the client is to fetch of the changed tree.
#define DSUP_MODULE "sylrImpl"
#include <cstdint>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "kel/assess/kelv2p.h"
#include "kel/frame/kelinit.h"
#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"
#include "syl/engine/sylengine.h"
#include "syl/front/sylfront.h"
#include "sylr/sylr.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// Step codes of the engine's state check.
constexpr int64_t kStepAssess = -150, kStepSubtree = -147, kStepTrain = -191, kStepSearch = -195,
                  kStepInteract = -200;
constexpr int32_t kUnset = INT32_MIN;
constexpr int32_t kLargestNode = 0x7FFFFFFE;
// The option word's bit that the component sets around the training of a grouping forest.
constexpr uint32_t kGroupTraining = KEL_F2_FRONT_END_6;

int32_t count_of(const GebArray *a) { return a != nullptr ? a->count : 0; }
const int32_t *ints_of(const GebArray *a) { return static_cast<const int32_t *>(a->elements); }
const double *doubles_of(const GebArray *a) { return static_cast<const double *>(a->elements); }

// Element k of a text array as an 8-bit name without trailing blanks: 0, or -388 when it is longer
// than cap characters or holds a character that is none of a name.
int text_at(const GebArray *a, int32_t k, char *out, int32_t cap, int32_t *length) {
  const char32_t *t = static_cast<char32_t *const *>(a->elements)[k];
  int32_t n = 0;
  for (; t != nullptr && t[n] != 0; ++n) {
    if (n >= cap) return dsup_named(DSUP_RAISE(388), "a name of more than %d characters", cap);
    if (t[n] > 0xFF) return dsup_named(DSUP_RAISE(388), "a name with the character U+%04X", static_cast<unsigned>(t[n]));
    out[n] = static_cast<char>(t[n]);
  }
  while (n > 0 && out[n - 1] == ' ') --n;
  *length = n;
  return 0;
}

// The variable named by element k of a text array; the lookup's code (1 for a name that no
// variable has) ends the request.
int variable_at(KelContext *ctx, const GebArray *a, int32_t k, int32_t *v) {
  char name[256];
  int32_t length = 0;
  int rc = text_at(a, k, name, 255, &length);
  if (rc != 0) return rc;
  if (ctx->variable_set == nullptr) return dsup_named(DSUP_RAISE(387), "variable %.*s without a model", length, name);
  rc = kel651(ctx->variable_set, length, name, v);
  if (rc == 1) {
    // The lookup's code ends the request; the message names the variable.
    dsup_named(DSUP_STATUS(207), "%.*s", length, name);
    return 1;
  }
  return traced(rc);
}

// The variables named by the whole of a text array, in an index list from the procedure pool
// (null for an empty array); the caller frees it.
int variable_list(KelContext *ctx, const GebArray *a, int32_t **list, int32_t *count) {
  *list = nullptr;
  *count = 0;
  const int32_t n = count_of(a);
  if (n <= 0) return 0;
  const int64_t bytes = (4 * static_cast<int64_t>(n) + 7) / 8 * 8;
  auto *ids = static_cast<int32_t *>(vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS));
  if (ids == nullptr) return DSUP_NOMEM(bytes);
  for (int32_t k = 0; k < n; ++k) {
    const int rc = variable_at(ctx, a, k, &ids[k]);
    if (rc != 0) {
      vmfree_handler(proc_pool(), ids, -1, 0);
      return rc;
    }
  }
  *list = ids;
  *count = n;
  return 0;
}

// A fresh out-array of n elements; -374 when the array service cannot make it.
int make_out(SylrRequest *r, int type, int32_t n, GebArray **holder) {
  if (r->ctx->arrays->new_array(r->ctx, 0, type, 0, n, holder) != 0 || *holder == nullptr) {
    *holder = nullptr;
    return DSUP_RAISE(374);
  }
  return 0;
}

// The engine's state check for a step: 0, a stop code or an error.
int step_check(KelContext *ctx, int64_t step) { return traced(kel308(ctx, nullptr, step)); }

int overview(KelContext *ctx, KelTrov **ov) {
  const int rc = kel198(ctx->tree, ov);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int parameters(KelContext *ctx, KelTgen **g) {
  const int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The node identifier up to which the model's validation statistics are current.
int32_t validation_mark(KelContext *ctx) {
  const SylRunExtension *x = syl_run_extension(ctx);
  return x != nullptr ? x->validated_node_counter : 0;
}

int32_t recompute_marker(KelContext *ctx) {
  const SylRunExtension *x = syl_run_extension(ctx);
  return x != nullptr ? x->recompute_mode : 0;
}

}  // namespace

SylrExtensionScope::SylrExtensionScope(SylrCompState *s) {
  const SylExtensionBinding b =
      syl_bind_extension({s->context, reinterpret_cast<SylRunExtension **>(&s->extension)});
  before[0] = b.ctx;
  before[1] = b.slot;
}

SylrExtensionScope::~SylrExtensionScope() {
  syl_bind_extension({static_cast<KelContext *>(before[0]), static_cast<SylRunExtension **>(before[1])});
}

void sylr_impl_free_extension(SylrCompState *s) {
  auto *x = static_cast<SylRunExtension *>(s->extension);
  if (x == nullptr) return;
  for (void *p : {static_cast<void *>(x->node_list), static_cast<void *>(x->grouping_list),
                  static_cast<void *>(x->cv_lambda_values)})
    if (p != nullptr) vmfree_handler(proc_pool(), p, -1, 0);
  vmfree_handler(proc_pool(), x, -1, 0);
  s->extension = nullptr;
}

// Sets the list of nodes that the next training or split search is restricted to: 0 with the list
// set (empty for no identifier), 1 when none of the identifiers names a node of the tree.
int sylr_impl_node_list(KelContext *ctx, const GebArray *in_id) {
  SylRunExtension *x = nullptr;
  int rc = syl626(ctx, &x);
  if (rc != 0) return traced(rc);
  if (x->node_list != nullptr) vmfree_handler(proc_pool(), x->node_list, -1, 0);
  x->node_list = nullptr;
  x->node_list_count = 0;
  const int32_t n = count_of(in_id);
  if (n < 1) return 0;
  if (n >= 0x7FFFFFFF) return DSUP_RAISE(292);
  const int64_t bytes = (4 * static_cast<int64_t>(n) + 7) / 8 * 8;
  auto *ids = static_cast<int32_t *>(vmalloc_handler(proc_pool(), bytes, VEK_PROC_POOL_FLAGS));
  if (ids == nullptr) return DSUP_NOMEM(bytes);
  const int32_t *given = ints_of(in_id);
  for (int32_t k = 0; k < n; ++k) {
    if (given[k] < 1 || given[k] > kLargestNode) {
      // No list is left half made: a refused identifier leaves no restriction behind.
      vmfree_handler(proc_pool(), ids, -1, 0);
      return dsup_named(DSUP_RAISE(292), "node identifier %d", given[k]);
    }
    ids[k] = given[k];
  }
  int32_t kept = 0;
  rc = kel398(ctx, n, ids, &kept);
  if (rc != 0 || kept <= 0) {
    vmfree_handler(proc_pool(), ids, -1, 0);
    return rc != 0 && rc != 1 ? traced(rc) : 1;
  }
  x->node_list = ids;
  x->node_list_count = kept;
  return 0;
}

// ----- request 1: assessment ---------------------------------------------------------------------

int sylr_impl_assess(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  const int32_t n = count_of(r->in_id);
  if (n < 1) return DSUP_RAISE(387);
  const int32_t *in = ints_of(r->in_id);
  const int32_t measure = in[0];
  int32_t bits = -1, option_switch = -1;
  if (n >= 3) {
    if (in[2] > 0) {
      bits = in[2];
      option_switch = static_cast<int32_t>(KEL_F1_SEQ_PRIORS);
    } else if (in[2] == 0) {
      option_switch = 0;
    }
  }
  const int32_t subtree = n >= 4 && in[3] >= 0 ? in[3] : -1;
  const bool clear = n >= 5 && in[4] < 0;
  const int32_t start = n >= 6 ? in[5] : validation_mark(ctx);
  double value = dsup_missing();
  if (count_of(r->in_x) >= 1 && doubles_of(r->in_x)[0] > 0) value = doubles_of(r->in_x)[0];
  if (clear) {
    // The validation data set named in the context is forgotten.
    std::memset(ctx->validation_libref.text, ' ', sizeof ctx->validation_libref.text);
    ctx->validation_libref.length = 0;
    std::memset(ctx->validation_member.text, ' ', sizeof ctx->validation_member.text);
    ctx->validation_member.length = 0;
  }
  int rc = step_check(ctx, kStepAssess);
  if (rc != 0) return rc;
  int32_t note = 0;
  if ((rc = syl580(ctx, measure, value, bits, option_switch, subtree, &note)) != 0) return traced(rc);
  if ((rc = make_out(r, GEB_ARRAY_INT, 1, r->out_id)) != 0) return rc;
  auto *out = static_cast<int32_t *>((*r->out_id)->elements);
  if (!(ctx->model_flags & SYL_MODEL_VALIDATED) || note != 0) {
    out[0] = 0;
    return note;
  }
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  out[0] = g->largest_id;
  if (r->state->queue != nullptr && (rc = sylim19(r->state->queue, start, kUnset)) != 0) return traced(rc);
  return 0;
}

// ----- request 3: the training data counted --------------------------------------------------------

int sylr_impl_count_var_chars(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  if (ctx->data_table != nullptr) return DSUP_RAISE(316);
  // An array the host cannot make fails the request: the client is never told of an answer that
  // is not there.
  int rc = make_out(r, GEB_ARRAY_DOUBLE, 2, r->out_x);
  if (rc != 0) return rc;
  if (ctx->training_member.length <= 0) return dsup_named(DSUP_RAISE(387), "a training data set");
  // The opener takes the member as a 16-bit length and 32 characters.
  char member[34];
  std::memcpy(member, &ctx->training_member.length, 2);
  std::memcpy(member + 2, ctx->training_member.text, 32);
  if ((rc = kel893(ctx, ctx->training_libref, member, &ctx->data_table, nullptr)) != 0) return traced(rc);
  rc = syl164(ctx);
  if (rc != 0 && rc != 1) {
    // Data that could not be counted are not kept open: the request may be made again.
    xoclose(ctx->data_table, 0);
    ctx->data_table = nullptr;
    return traced(rc);
  }
  KelTgen *g = nullptr;
  if ((rc = parameters(ctx, &g)) != 0) return rc;
  // The counting pass gives the rows read and their total frequency.
  auto *out = static_cast<double *>((*r->out_x)->elements);
  out[0] = g->training_observations;
  out[1] = g->data_totals[KEL_TOTAL_FREQUENCY];
  return 0;
}

// ----- request 5: the interactive start ----------------------------------------------------------

int sylr_impl_iactive(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  SylRunExtension *x = nullptr;
  int rc = syl626(ctx, &x);
  if (rc != 0) return traced(rc);
  const int32_t before = recompute_marker(ctx);
  if ((rc = step_check(ctx, kStepInteract)) != 0) return rc;
  const int32_t after = recompute_marker(ctx);
  int32_t answer = 0;
  if (after != before && after == 0) {
    // The engine recomputed the tree on the training data: the client fetches it anew.
    if (r->state->queue != nullptr && (rc = sylim20(r->state->queue)) != 0) return traced(rc);
    answer = 1;
  }
  if ((rc = make_out(r, GEB_ARRAY_INT, 1, r->out_id)) != 0) return rc;
  static_cast<int32_t *>((*r->out_id)->elements)[0] = answer;
  return traced(syl581(ctx, SYL_SUBTREE_BEST, kUnset));
}

// ----- request 15: split search of listed nodes -----------------------------------------------------

int sylr_impl_search(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  int rc = step_check(ctx, kStepSearch);
  if (rc != 0) return rc;
  rc = sylr_impl_node_list(ctx, r->in_id);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  int32_t input = -1;
  if (count_of(r->in_label) >= 1 && (rc = variable_at(ctx, r->in_label, 0, &input)) != 0) return rc;
  const SylRunExtension *x = syl_run_extension(ctx);
  for (int32_t k = 0; x != nullptr && r->state->queue != nullptr && k < x->node_list_count; ++k)
    if ((rc = sylim21(r->state->queue, x->node_list[k], kUnset)) != 0) return traced(rc);
  rc = syl191(ctx, 8, input);
  return rc == 1 ? 0 : traced(rc);
}

// ----- request 16: the subtree choice ---------------------------------------------------------------

int sylr_impl_subtree(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  const int32_t n = count_of(r->in_id);
  const int32_t method = n >= 1 ? ints_of(r->in_id)[0] : SYL_SUBTREE_LEAVES;
  const double value = method == SYL_SUBTREE_LEAVES && n >= 2 ? ints_of(r->in_id)[1] : dsup_missing();
  int rc = step_check(ctx, kStepSubtree);
  if (rc != 0) return rc;
  if ((rc = kel723(ctx, method, value)) != 0) return traced(rc);
  return traced(kel552(ctx));
}

// ----- request 17: training ---------------------------------------------------------------------------

int sylr_impl_train(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  int rc = step_check(ctx, kStepTrain);
  if (rc != 0) return rc;
  rc = sylr_impl_node_list(ctx, r->in_id);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  KelTrov *ov = nullptr;
  if ((rc = overview(ctx, &ov)) != 0) return rc;
  const SylRunExtension *x = syl_run_extension(ctx);
  // The step is recorded first, so that undo takes back what it grows.
  if (x == nullptr || x->node_list_count == 0) {
    rc = kel067(ctx, ov->root_id, ov->overview_plant, -1);
  } else {
    rc = kel068(ctx, x->node_list_count, x->node_list, ov->overview_plant, -1);
    if (rc == 1) return 0;
  }
  if (rc != 0) return traced(rc);
  int32_t kind = 0, pairs = 0;
  int32_t *ids = nullptr, *plants = nullptr;
  if ((rc = kel061(ctx, &kind, &pairs, &ids, &plants)) != 0) return traced(rc);
  for (int32_t k = 0; r->state->queue != nullptr && k < pairs; ++k)
    if ((rc = sylim22(r->state->queue, ids[k], kUnset)) != 0) return traced(rc);
  rc = syl191(ctx, 10, -1);
  return rc == 1 ? 0 : traced(rc);
}

// ----- request 18: assessment after training ------------------------------------------------------

int sylr_impl_train_assess(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  KelTrov *ov = nullptr;
  int rc = overview(ctx, &ov);
  if (rc != 0) return rc;
  if (r->state->queue != nullptr && (rc = sylim16(r->state->queue, ov->root_id, ov->overview_plant)) != 0)
    return traced(rc);
  if ((rc = step_check(ctx, kStepAssess)) != 0) return rc;
  int32_t note = 0;
  if ((rc = syl580(ctx, 10, dsup_missing(), -1, -1, -1, &note)) != 0) return traced(rc);
  // An array the host cannot make fails the request (the answer would be missing).
  if ((rc = make_out(r, GEB_ARRAY_DOUBLE, 2, r->out_x)) != 0) return rc;
  if ((rc = overview(ctx, &ov)) != 0) return rc;
  auto *out = static_cast<double *>((*r->out_x)->elements);
  const bool validated = !wzmis(ov->valid_count) && ov->valid_count > 0;
  out[0] = validated ? ov->valid_count : 0;
  out[1] = validated ? ov->valid_weight : 0;
  return note;
}

// ----- request 20: numeric training options ---------------------------------------------------------

int sylr_impl_train_num_opt(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  const int32_t n = count_of(r->in_id);
  if (n < 1 || n > 32766) return dsup_named(DSUP_RAISE(292), "%d options", n);
  if (count_of(r->in_x) < n) return dsup_named(DSUP_RAISE(388), "%d values for %d options", count_of(r->in_x), n);
  const int32_t *ids = ints_of(r->in_id);
  const double *values = doubles_of(r->in_x);
  int32_t *inputs = nullptr, count = 0;
  int rc = variable_list(ctx, r->in_label, &inputs, &count);
  if (rc != 0) return rc;
  auto integer = [](double v) {
    return wzmis(v) || !(v > -2147483648.0 && v < 2147483648.0) ? 0x7FFFFFFF : static_cast<int32_t>(v);
  };
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    const int32_t id = ids[i];
    const double value = values[i];
    if (count == 0) {
      switch (id) {
        case 83: rc = kel71g(ctx, 2, integer(value)); break;
        case 84: rc = kel71g(ctx, 1, integer(value)); break;
        case 25: rc = kel715(ctx, integer(value)); break;
        default: rc = kel716(ctx, id, value); break;
      }
      continue;
    }
    for (int32_t k = 0; k < count && rc == 0; ++k) {
      const int32_t v = inputs[k];
      int32_t level = 0;
      if (id == 83 || id == 84) {
        // A variable of no measurement level answers 1: its level code is 3.
        if ((rc = kel668(ctx->variable_set, v, &level)) < 0) break;
        if (rc == 1) level = 3;
      }
      if (id == 83) rc = level >= 2 ? kel71f(ctx, v, integer(value)) : 0;
      else if (id == 84) rc = level != 0 && level != 2 ? kel71f(ctx, v, integer(value)) : 0;
      else if (id == 25) rc = kel684(ctx->variable_set, v, integer(value));
      else rc = kel71e(ctx, id, value, v);
    }
  }
  if (rc == 0 && count == 0) rc = kel399(ctx);
  if (inputs != nullptr) vmfree_handler(proc_pool(), inputs, -1, 0);
  return traced(rc);
}

// A data set named by a library (WORK when none is given) and a member of at most 32 characters,
// opened for reading as the procedure opens its tables; *status tells the host's answer.
int sylr_impl_open_named(KelContext *ctx, const char *library, int32_t library_length, const char *member,
                         int32_t member_length, VekDataSet **table, int *status) {
  char libref[8];
  std::memset(libref, ' ', sizeof libref);
  if (library_length > 0) std::memcpy(libref, library, static_cast<size_t>(library_length));
  else std::memcpy(libref, "WORK", 4);
  char name[34];
  const int16_t length16 = static_cast<int16_t>(member_length);
  std::memcpy(name, &length16, 2);
  std::memset(name + 2, ' ', 32);
  std::memcpy(name + 2, member, static_cast<size_t>(member_length));
  const int rc = kel893(ctx, libref, name, table, status);
  return rc != 0 ? traced(rc) : 0;
}

// ----- request 21: can a data set be opened --------------------------------------------------------

int sylr_impl_verify_vekds(SylrRequest *r) {
  if (count_of(r->in_label) != 2) return dsup_named(DSUP_RAISE(387), "%d names", count_of(r->in_label));
  char library[256], member[256];
  int32_t library_length = 0, member_length = 0;
  int rc = text_at(r->in_label, 0, library, 8, &library_length);
  if (rc == 0 && library_length < 1) rc = dsup_named(DSUP_RAISE(388), "an empty library name");
  if (rc == 0) rc = text_at(r->in_label, 1, member, 32, &member_length);
  if (rc == 0 && member_length < 1) rc = dsup_named(DSUP_RAISE(388), "an empty member name");
  if (rc != 0) return rc;
  VekDataSet *table = nullptr;
  int status = 0;
  if ((rc = sylr_impl_open_named(r->state->context, library, library_length, member, member_length, &table,
                                 &status)) != 0)
    return rc;
  if (table != nullptr) xoclose(table, 0);
  if ((rc = make_out(r, GEB_ARRAY_INT, 1, r->out_id)) != 0) return rc;
  static_cast<int32_t *>((*r->out_id)->elements)[0] = status == 0 && table != nullptr ? 1 : -1;
  return 0;
}

// ----- request 26: a grouping forest on given group inputs -------------------------------------------

namespace {

// Trains the grouping forest on the inputs of the run extension's grouping list.
int sylr_impl_group_sub(KelContext *ctx, KelTgen *g) {
  const bool was_set = (g->flag_word2 & kGroupTraining) != 0;
  g->flag_word2 |= kGroupTraining;
  int rc = step_check(ctx, kStepTrain);
  if (rc == 0) {
    rc = syl191(ctx, 10, -1);
    if (rc == 1) rc = 0;
  }
  if (!was_set) g->flag_word2 &= ~kGroupTraining;
  return traced(rc);
}

}  // namespace

int sylr_impl_group(SylrRequest *r) {
  KelContext *ctx = r->state->context;
  KelTgen *g = nullptr;
  int rc = parameters(ctx, &g);
  if (rc != 0) return rc;
  if (g->model_kind != KEL_KIND_GROUPING_FOREST && g->model_kind != KEL_KIND_WOE_GROUPING)
    return dsup_named(DSUP_RAISE(387), "grouping on a model of kind %d", g->model_kind);
  if (r->in_label == nullptr || r->in_label->count == 0) return dsup_named(DSUP_RAISE(166), "no group inputs");
  if (r->in_label->count < 0) return DSUP_RAISE(388);
  SylRunExtension *x = nullptr;
  if ((rc = syl626(ctx, &x)) != 0) return traced(rc);
  if (x->grouping_list != nullptr) vmfree_handler(proc_pool(), x->grouping_list, -1, 0);
  x->grouping_list = nullptr;
  x->grouping_list_count = 0;
  int32_t *inputs = nullptr, count = 0;
  if ((rc = variable_list(ctx, r->in_label, &inputs, &count)) != 0) return rc;
  x->grouping_list = inputs;
  x->grouping_list_count = count;
  if ((rc = sylr_impl_group_sub(ctx, g)) != 0) return rc;
  // The trees of the named inputs are marked for the client to fetch (the training consumed the
  // list: the names are looked up again).
  void *slot = nullptr;
  if ((rc = kel183(ctx->tree, -12, &slot)) < 0) return traced(rc);
  if (slot != nullptr) {
    auto *map = static_cast<KelModelVariableMap *>(slot);
    for (int32_t k = 0; k < r->in_label->count; ++k) {
      int32_t v = 0;
      if ((rc = variable_at(ctx, r->in_label, k, &v)) != 0) return rc;
      if ((rc = kelv10(map, v, 2)) != 0) return traced(rc);
    }
  }
  if (r->state->queue != nullptr && (rc = sylim17(r->state->queue)) != 0) return traced(rc);
  return 0;
}

int sylr_impl_text_at(const GebArray *a, int32_t k, char *out, int32_t cap, int32_t *length) {
  return text_at(a, k, out, cap, length);
}
int sylr_impl_variable_at(KelContext *ctx, const GebArray *a, int32_t k, int32_t *v) {
  return variable_at(ctx, a, k, v);
}
int sylr_impl_make_out(SylrRequest *r, int type, int32_t n, GebArray **holder) { return make_out(r, type, n, holder); }
