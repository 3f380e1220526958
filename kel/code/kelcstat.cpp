// The score-code state: creation with the writer's destination opened, the choice of the score
// variables, the check for rules that spread missing values, and the line and indentation
// discipline that every generator holding a state follows.
#define DSUP_MODULE "kelcode"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

#define KEL_PASS(rc) ((rc) != 0 ? DSUP_TRACE(rc) : 0)

namespace {
// The pending traceback of a code of 3 or less; larger codes pass silently.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
}  // namespace

// A null pointer raises 391 and a block with another type tag raises 396. Both come back as null,
// so kel79i and kel797 need only the null test before using the state.
KelScoreCodeState *kel_code_get_struct_ptr(void *p) {
  if (p == nullptr) {
    dsup_raise(391, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  auto *s = static_cast<KelScoreCodeState *>(p);
  if (s->header.type_tag != KEL_CODE_TAG) {
    dsup_raise(396, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return s;
}

// Accepts null. Only the cache and the state itself are released; the writer and the kinds list
// that the state points to are left alone.
void kel_code_free(KelScoreCodeState *s) {
  if (s == nullptr) return;
  if (s->cache != nullptr) dsup_free(s->cache);
  s->cache = nullptr;
  s->header.type_tag = 0;
  dsup_free(s);
}

// The discard mark has to be set before zcodcls, which closes the writer. The first failure wins:
// an rc of 138 stays 138 whatever the close answers, while an rc of 0 takes on a nonzero close
// status.
int kel_code_end(KelScoreCodeState *s, CodeWriter *writer, int rc) {
  if (rc != 0) writer->discard = 1;
  const int closed = zcodcls(writer);
  if (rc == 0 && closed != 0) rc = closed;
  if (s != nullptr) {
    s->writer = nullptr;
    kel_code_free(s);
  }
  return rc;
}

// Past the maximum depth the indentation stops growing and only excess counts. Two opens at the
// limit leave depth as it is and bring excess to 2, so the next two closes change no indentation.
void kel_code_open_level(KelScoreCodeState *s) {
  if (s->depth < KEL_CODE_MAX_DEPTH) {
    zcodind(s->writer, 2);
    ++s->depth;
  } else {
    ++s->excess;
  }
}

// Excess levels are the innermost ones and so go first. Calls must pair with kel_code_open_level,
// since depth is not tested against zero here.
void kel_code_close_level(KelScoreCodeState *s) {
  if (s->excess > 0) {
    --s->excess;
  } else {
    zcodind(s->writer, -2);
    --s->depth;
  }
}

void kel_code_end_line(KelScoreCodeState *s) {
  xpoflsh();
  // A line that opens a block sets pending beforehand. The level opens after the flush, so that
  // line keeps the outer indentation and the following ones move in.
  if (s->pending == 1) {
    kel_code_open_level(s);
    s->pending = 0;
  }
}

// The width is a minimum: a stripped length of 3 with width 10 prints 10 characters, with width 2
// it prints 3. The buffer caps the field at 300, and the format adds one blank after it.
void kel_code_name(const char *name, int32_t length, int32_t width) {
  int32_t n = wzstrip(name, length);
  if (width < n) width = n;
  char buf[300];
  if (width > static_cast<int32_t>(sizeof buf)) width = sizeof buf;
  vzmp(name, n, buf, width);
  xps("%w%*v%w ", width, buf);
}

int kel_code_get_fmt_length(KelContext *ctx, int32_t v, int32_t *length) {
  int32_t raw = 0, width = 0;
  int rc = kel655(ctx->variable_set, v, 0, &raw, &width, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  // No positive width came back for selector 0, so selector 4 is asked. Its answer is stored even
  // when it is not positive, and length stays untouched on failure.
  if (width <= 0) {
    rc = kel655(ctx->variable_set, v, 4, &raw, &width, nullptr);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  *length = width;
  return 0;
}

bool kel_code_interval_target(const KelContext *ctx) {
  return kel_score_interval_target(const_cast<KelContext *>(ctx));
}

// Answers 1 when kel606 returns 0 with a zero frequency. A return of 1 gives 0 whatever the
// frequency, and other codes are traced.
int kel_code_abnormal_if_no_y_obs(KelLevelTable *t, int32_t level) {
  int64_t freq = 0;
  double weight = 0;
  int rc = kel606(t, static_cast<double>(level), &freq, &weight);
  if (rc < 0 || rc > 1) return DSUP_TRACE(rc);
  return rc == 0 && freq == 0 ? 1 : 0;
}

int kel_code_check_distribute(KelContext *ctx, int32_t *spreads) {
  *spreads = 0;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // For a single tree the count stays 1 and kel559 is not called, so the walk below reads the tree
  // that is already current.
  int32_t plants = 1;
  if (g->model_kind != KEL_KIND_TREE) {
    int32_t boxes = 0;
    rc = KelTgenGetNPlantsAndBoxes(ctx, &plants, &boxes);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  // From here on failures are kept in result instead of being returned, because kel55d must still
  // run after the loops.
  if ((rc = kel55c(ctx)) != 0) return DSUP_TRACE(rc);
  int result = 0;
  bool done = false;
  for (int32_t p = 0; p < plants && !done && result == 0; ++p) {
    if (g->model_kind != KEL_KIND_TREE && (rc = kel559(ctx, p)) != 0) {
      result = DSUP_TRACE(rc);
      break;
    }
    int32_t id = 0;
    for (;;) {
      KelNode *node = nullptr;
      int32_t next = 0;
      rc = kel540(ctx->tree, id, KEL_WALK_PRE, 0, &next, &node, nullptr);
      if (rc < 0) {
        result = DSUP_TRACE(rc);
        break;
      }
      // Id 0 both starts the walk and marks its end, so the test must come before next is taken as
      // the new id.
      if (next == 0 || rc == 1) break;
      id = next;
      KelNgen *x = nullptr;
      if ((rc = kel160(node, &x)) != 0) {
        result = DSUP_TRACE(rc);
        break;
      }
      // Nodes without children, or with flag 0x40, are passed over before any rule is asked for.
      if (x->child_count <= 0 || (x->ngen_flags & 0x40)) continue;
      // An option node sends an observation down every option rule and averages the branches;
      // the code follows one rule per node.
      if (node->option_rule_count > 1 && node->entry_counts[KEL_SUB_RULES] > 1) {
        result = KEL_CODE_OPTION_NODE;
        break;
      }
      void *block = nullptr;
      if ((rc = kel155(node, KEL_SUB_RULES, 0, &block)) != 0) {
        // A positive answer means that the node has no first rule to give, which is an internal
        // error at a node with children.
        result = rc < 0 ? DSUP_TRACE(rc) : DSUP_RAISE(390);
        break;
      }
      int32_t kind = 0, policy = 0;
      if ((rc = kel103(static_cast<KelRule *>(block), &kind, &policy, nullptr, nullptr, nullptr, nullptr)) < 0) {
        result = DSUP_TRACE(rc);
        break;
      }
      // One such rule settles the question: done also ends the loop over the trees, and result
      // stays 0 because this is an answer, not a failure.
      if (policy == KEL_MV_DISTRIBUTE) {
        *spreads = 1;
        done = true;
        break;
      }
      int32_t mb = -1;
      rc = kel101(static_cast<KelRule *>(block), &mb);
      if (rc < 0) {
        result = DSUP_TRACE(rc);
        break;
      }
      if (rc == 1) {
        result = 401;
        break;
      }
    }
  }
  rc = kel55d(ctx);
  // An earlier result, 401 for instance, is not overwritten by a failure of kel55d.
  if (result == 0 && rc != 0) result = DSUP_TRACE(rc);
  return result;
}

int kel79c(KelContext *ctx) {
  int32_t spreads = 0;
  int rc = kel_code_check_distribute(ctx, &spreads);
  if (rc != 0) return pass(rc);
  return spreads ? 400 : 0;
}

// The state is handed out before the destination is opened, so after a later failure the caller
// still holds it and must end it, as kel797 does through kel_code_end.
int kel79a(KelContext *ctx, CodeWriter *writer, KelScoreCodeState **out) {
  *out = nullptr;
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(KelScoreCodeState)));
  auto *s = static_cast<KelScoreCodeState *>(dsup_alloc(bytes));
  if (s == nullptr) return DSUP_NOMEM(bytes);
  std::memset(s, 0, static_cast<size_t>(bytes));
  kel901(s, KEL_CODE_TAG);
  s->header.byte_length = static_cast<uint64_t>(bytes);
  s->writer = writer;
  *out = s;
  struct {
    int16_t length;
    char text[256];
  } desc;
  std::memset(desc.text, ' ', sizeof desc.text);
  int len = 0;
  int st = wkread(600, 111, desc.text, 256, &len);
  if (st < 0) return DSUP_HOSTFAIL(st);
  // A positive status other than 1 is logged and the work goes on with whatever description was
  // read.
  if (st > 0 && st != 1) xprrlog(0, static_cast<uint32_t>(st));
  desc.length = static_cast<int16_t>(len);
  st = zcodopn(writer, &desc);
  if (st < 0) return DSUP_HOSTFAIL(st);
  // The destination could not be opened: nothing can be written.
  if (st >= 1000) return st;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  s->model_kind = g->model_kind;
  // These kinds do not refuse rules that spread missing values as kel797 does with 400; they
  // record the fact in the flags for the generator.
  if (s->model_kind == KEL_KIND_BAGGING || s->model_kind == KEL_KIND_FOREST) {
    s->flags |= KEL_CODE_AVERAGES;
    int32_t spreads = 0;
    rc = kel_code_check_distribute(ctx, &spreads);
    if (rc != 0) return pass(rc);
    if (spreads) s->flags |= KEL_CODE_SPREADS;
  }
  // For other kinds these three fields keep the zeros of the memset.
  if (s->model_kind == KEL_KIND_BOOST) {
    s->shrinkage = g->shrinkage;
    s->trees_per_iteration = g->trees_per_iteration;
    s->boost_value = g->iteration_count;
  }
  return 0;
}

// Needs a state from kel79a, since the writer and the model kind are read from it.
int kel79i(KelContext *ctx, KelScoreCodeState *p, int32_t selector, void *list, int32_t residual_mode,
           int32_t leaf_ids, int32_t predictions, int32_t decisions) {
  KelScoreCodeState *s = kel_code_get_struct_ptr(p);
  if (s == nullptr) return DSUP_RAISE(390);
  CodeWriter *w = s->writer;
  // Residuals cannot be asked for without predictions.
  if (w->residual == 1 && predictions == 0) return 138;
  if (w->dummy == 1) {
    const int32_t k = s->model_kind;
    // For other kinds the request is logged and cleared, and the call goes on; kel875 below then
    // receives the cleared value.
    if (!(k == 3 || k == 4 || k == 5 || k == 7 || k == 9)) {
      xpmlog(600, 30, "DUMMY", "CODE");
      w->dummy = 0;
    }
  }
  int rc = kel746(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel875(ctx, selector, static_cast<const int32_t *>(list), residual_mode, leaf_ids, predictions, 0, w->dummy,
              decisions, predictions + decisions, 0, 0, 0);
  if (rc != 0) return pass(rc);
  int32_t count = 0, total = 0;
  int32_t *kinds = nullptr;
  rc = kel871(ctx->score_context, &count, &total, &kinds, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  s->kind_count = count;
  s->kinds = kinds;
  s->dummy_count = 0;
  // Only the flags chosen here are cleared, so a repeated call starts afresh while the averaging
  // and spreading flags from kel79a survive.
  s->flags &= ~(KEL_CODE_DECISIONS | KEL_CODE_LEAF_IDS | KEL_CODE_TARGET_VARS);
  if (decisions) s->flags |= KEL_CODE_DECISIONS;
  if (leaf_ids) s->flags |= KEL_CODE_LEAF_IDS;
  if (predictions && w->residual) s->flags |= KEL_CODE_TARGET_VARS;
  return 0;
}

// The state is the caller's own storage, zeroed rather than allocated, so it must not go to
// kel_code_free. No type tag or model kind is set.
int kel_code_open(KelScoreCodeState *s, CodeWriter *writer) {
  std::memset(s, 0, sizeof *s);
  s->writer = writer;
  static const char kDescription[] = "VEK Code for Scoring from Tree";
  struct {
    int16_t length;
    char text[256];
  } desc;
  // The terminator is left out: 31 bytes in the array give a length of 30.
  desc.length = static_cast<int16_t>(sizeof kDescription - 1);
  std::memcpy(desc.text, kDescription, sizeof kDescription - 1);
  int st = zcodopn(writer, &desc);
  if (st < 0 || st >= 1000) return DSUP_RAISE(298);
  return 0;
}
