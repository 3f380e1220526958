// Score code of the grouping models (grouping forests and WOE groups): for every group score
// variable, a block that gives the observation the number of the group (leaf) of its input's tree
// that it reaches, walking each leaf's path with the branch tests of the multi-tree code, and the
// group dummies (1, or the observation's share of the leaf when a missing value spreads it over
// several).  WOE groups also get each group's value.  With the GLM over the leaves fitted, every
// reached leaf adds its term to the model's linear predictor, which gives the probability of the
// event.  The frame (header, names, closing code) is the multi-tree code's.
//
// In: the model, a code writer opened by the CODE statement, the code mode.  Out: the code at the
// writer's destination; the writer is closed and the generation state freed on every return.
#define DSUP_MODULE "sylcode"
#include <cstring>

#include "kel/assess/kelv2p.h"
#include "kel/code/kelcode.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylscbag.h"
#include "syl/tasks/sylglm.h"
#include "syl/tasks/sylglmif.h"

namespace {

constexpr int32_t kLeafModelSlot = -14;   // the GLM over the leaves of a grouping model
constexpr int32_t kGroupCodeMode = 7;     // the code of the groups, without predictions
constexpr uint32_t kDecisionOptions = 0x8d00;
constexpr int32_t kNameCap = 32;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
void put(const char *text) { xps("%s", text); }
void line(KelScoreCodeState *s, const char *text) {
  put(text);
  kel_code_end_line(s);
}

struct Name {
  char text[kNameCap + 1];
  int32_t length = 0;
};

int score_name(KelContext *ctx, int32_t kind, int32_t index, Name *n) {
  const int rc = kel872(ctx, kind, index, kNameCap, n->text, &n->length, 0, nullptr, nullptr);
  return rc != 0 && rc != 1 ? traced(rc) : 0;
}

// "name = value;" with the name padded to the state's name width.
void assign(KelScoreCodeState *s, const Name &n, const char *value) {
  kel_code_name(n.text, n.length, s->name_width);
  xps(" = %s;", value);
  kel_code_end_line(s);
}
void assign_number(KelScoreCodeState *s, const Name &n, double value) {
  kel_code_name(n.text, n.length, s->name_width);
  xps(" = %.17g;", value);
  kel_code_end_line(s);
}

// The banner of a group variable.  The input's name stands in a comment statement, which a
// semicolon of a name written as a name literal would end: such characters become blanks.
int banner(KelContext *ctx, KelScoreCodeState *s, int32_t input) {
  char name[kNameCap + 1];
  int32_t n = 0;
  const int rc = kel663(ctx->variable_set, input, kNameCap, &n, name, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  n = wzstrip(name, n);
  for (int32_t k = 0; k < n; ++k)
    if (name[k] == ';' || static_cast<unsigned char>(name[k]) < 0x20) name[k] = ' ';
  kel_code_end_line(s);
  xps("********** GROUPS FOR %*v *********;", n, name);
  kel_code_end_line(s);
  return 0;
}

struct Group {
  int32_t index;        // the group score variable (from 1)
  int32_t plant;
  Name name;            // of the group variable
  Name value_name;      // of the value variable (WOE groups)
  const double *values; // of the groups (WOE groups), else null
  int32_t value_count;
  SylGlmLeafModel *glm; // the fitted GLM over the leaves, or null
};

// The term of a leaf of a plant in the GLM's linear predictor, laid out as the GLM scores: a WOE
// plant's one coefficient times the leaf's weight of evidence; otherwise the leaf's own coefficient,
// none (0) for the plant's last leaf, the reference.  A plant or leaf outside the model adds 0.
double leaf_term(SylGlmLeafModel *m, int32_t plant, int32_t leaf_id) {
  if (m->parameters == nullptr || plant < 0 || plant >= m->position_map_size) return 0;
  const int32_t j = m->position_map[plant];
  if (j < 0 || j >= m->plant_count) return 0;
  const bool woe = (m->flags & SYL_GLM_WOE) != 0;
  int32_t i = 0, f = 1;
  for (int32_t k = 0; k < j; ++k) {
    i += syl_glm_leaves(m)[k];
    f += woe ? 1 : syl_glm_leaves(m)[k] - 1;
  }
  const int32_t o = syl_glm_leaves(m)[j];
  for (int32_t p = i; p < i + o; ++p) {
    if (m->leaf_ids[p] != leaf_id) continue;
    if (woe) return m->leaf_values != nullptr ? m->parameters[f] * m->leaf_values[p] : 0;
    return p < i + o - 1 ? m->parameters[f + p - i] : 0;
  }
  return 0;
}

// The leaf of a path: its group number, value and dummy, its term of the linear predictor (its
// share of it when the path spreads the observation); every block of the path closed.
int leaf(KelContext *ctx, KelScoreCodeState *s, const Group &g, int32_t j, int32_t node, int32_t spreads,
         bool dummies, int32_t *opened) {
  if (spreads > 0) {
    line(s, "IF _SYL_P_ EQ 0 THEN DO;");
    kel_code_open_level(s);
  }
  kel_code_name(g.name.text, g.name.length, s->name_width);
  xps(" = %i;", j);
  kel_code_end_line(s);
  if (g.values != nullptr) {
    if (j < 1 || j > g.value_count) return DSUP_RAISE(318);
    assign_number(s, g.value_name, g.values[j - 1]);
  }
  Name dummy;
  if (dummies) {
    const int rc = kel87c(ctx, g.index, j, kNameCap, dummy.text, &dummy.length, 0, nullptr, nullptr);
    if (rc != 0 && rc != 1) return traced(rc);
    assign(s, dummy, "1.0");
  }
  if (spreads > 0) {
    line(s, "END;");
    kel_code_close_level(s);
    if (dummies) {
      line(s, "ELSE DO;");
      kel_code_open_level(s);
      assign(s, dummy, "_SYL_PPATH_");
      line(s, "END;");
      kel_code_close_level(s);
    }
  }
  const double term = g.glm != nullptr ? leaf_term(g.glm, g.plant, node) : 0;
  if (term != 0) {
    xps("_SYL_ETA_ + %.17g%s;", term, spreads > 0 ? " * _SYL_PPATH_" : "");
    kel_code_end_line(s);
  }
  for (; *opened > 0; --*opened) {
    line(s, "END;");
    kel_code_close_level(s);
  }
  return 0;
}

// The paths of every leaf of the group's plant (current).
int walk_plant(KelContext *ctx, KelScoreCodeState *s, const Group &g, bool dummies) {
  int32_t leaf_id = -1, step = -1, j = 0, opened = 0, spreads = 0;
  for (;;) {
    int32_t p = -1, l = -1, nd = -1, br = -1;
    int rc = kel54b(ctx->tree, g.plant, leaf_id, step, &p, &l, &nd, &br);
    if (rc != 0) return traced(rc);
    if (br > 0) {
      if ((rc = kel_code_path_step(ctx, s, nd, br, &spreads, &opened)) != 0) return traced(rc);
      leaf_id = l, step = nd;
      continue;
    }
    if (nd > 0 && nd != KEL_INT_SENTINEL) {
      if ((rc = leaf(ctx, s, g, j, nd, spreads, dummies, &opened)) != 0) return rc;
      leaf_id = l, step = nd;
      continue;
    }
    if (l > 0 && p == g.plant) {
      kel_code_end_line(s);
      xps("********** GROUP %5i ***************;", ++j);
      kel_code_end_line(s);
      line(s, "_SYL_P_     = 0;");
      spreads = 0;
      leaf_id = l, step = -1;
      continue;
    }
    return 0;  // the end of the plant
  }
}

// The GLM over the leaves: found, or made and prepared for a WOE-group model.  *fitted tells whether
// the optimiser fitted it.
int leaf_model(KelContext *ctx, int32_t kind, SylGlmLeafModel **model, int32_t *fitted) {
  *model = nullptr;
  *fitted = 0;
  int32_t present = 0;
  int rc = kel185(ctx->tree, kLeafModelSlot, -1, &present);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 0 && present) {
    if ((rc = syl768(ctx, model)) < 0) return traced(rc);
    if (rc != 0) *model = nullptr;
  }
  if (*model == nullptr && kind == KEL_KIND_WOE_GROUPING) {
    if ((rc = syl764(ctx, model)) != 0) return traced(rc);
    if ((rc = syl775(*model)) != 0) return traced(rc);
  } else if (*model != nullptr && kind == KEL_KIND_WOE_GROUPING) {
    int32_t ready = 0;
    if ((rc = syl761(*model, &ready)) < 0) return traced(rc);
    if (!ready) return DSUP_RAISE(320);
  }
  if (*model != nullptr && (rc = syl760(*model, fitted)) < 0) return traced(rc);
  return 0;
}

// The event's probability from the linear predictor, as the GLM gives it (an exponent that would
// overflow is halved), and the other levels' share of the rest.
int predictions(KelContext *ctx, KelScoreCodeState *s, SylGlmLeafModel *m) {
  KelScoreContext *sc = kel_score_get_ptr(ctx->score_context);
  if (sc == nullptr) return DSUP_RAISE(342);
  const int32_t levels = sc->level_count;
  if (levels < 2 || m->event_index < 0 || m->event_index >= levels) return DSUP_RAISE(318);
  Name event;
  int rc = score_name(ctx, KEL_SK_POSTERIORS, m->event_index + 1, &event);
  if (rc != 0) return rc;
  kel_code_end_line(s);
  line(s, "IF -_SYL_ETA_ GE 709.78271289339 THEN _SYL_ETA_ = -354.891356446695;");
  assign(s, event, "1 / (1 + EXP(-_SYL_ETA_))");
  for (int32_t l = 0; l < levels; ++l) {
    if (l == m->event_index) continue;
    Name other;
    if ((rc = score_name(ctx, KEL_SK_POSTERIORS, l + 1, &other)) != 0) return rc;
    kel_code_name(other.text, other.length, s->name_width);
    if (levels == 2) xps(" = 1 - %*v;", event.length, event.text);
    else xps(" = (1 - %*v) / %i;", event.length, event.text, levels - 1);
    kel_code_end_line(s);
  }
  return 0;
}

int groups(KelContext *ctx, KelScoreCodeState *s, const KelTgen *g, SylGlmLeafModel *model, bool fitted) {
  void *map = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_VARIABLE_MAP, &map);
  if (rc != 0 || map == nullptr) return rc < 0 ? traced(rc) : DSUP_RAISE(318);
  KelScoreContext *sc = kel_score_get_ptr(ctx->score_context);
  if (sc == nullptr) return DSUP_RAISE(342);
  int32_t n = 0, dummy_count = 0;
  if ((rc = kel870(sc, KEL_SK_GROUP, &n, nullptr, nullptr, nullptr)) != 0) return traced(rc);
  if ((rc = kel870(sc, KEL_SK_GROUP_DUMMY, &dummy_count, nullptr, nullptr, nullptr)) != 0)
    return traced(rc);
  for (int32_t i = 1; i <= n; ++i) {
    Group group{};
    group.index = i;
    group.glm = fitted ? model : nullptr;
    int32_t input = 0;
    if ((rc = kel86h(sc, i, &input, nullptr, nullptr)) != 0) return traced(rc);
    if ((rc = banner(ctx, s, input)) != 0) return rc;
    if ((rc = score_name(ctx, KEL_SK_GROUP, i, &group.name)) != 0) return rc;
    assign(s, group.name, ".");
    if (g->model_kind == KEL_KIND_WOE_GROUPING) {
      if ((rc = score_name(ctx, KEL_SK_WOE, i, &group.value_name)) != 0) return rc;
      int32_t position = 0;
      double *values = nullptr, *rule_values = nullptr, initial = 0;
      rc = syl769(model, input, &position, &group.plant, &group.value_count, &values, &initial, &rule_values);
      if (rc < 0) return traced(rc);
      if (rc != 0 || values == nullptr) continue;  // no plant: the group stays missing
      group.values = values;
      assign_number(s, group.value_name, initial);
    } else if ((rc = kelv05(map, input, &group.plant, nullptr)) != 0) {
      return traced(rc);
    }
    if (group.plant < 0) continue;
    if ((rc = kel559(ctx, group.plant)) != 0) return DSUP_TRACE(rc);
    if ((rc = walk_plant(ctx, s, group, dummy_count > 0)) != 0) return rc;
  }
  return 0;
}

}  // namespace

int sylc01(KelContext *ctx, CodeWriter *writer, int32_t mode) {
  KelTgen *g = nullptr;
  KelScoreCodeState *s = nullptr;
  bool pushed = false;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) rc = DSUP_TRACE(rc);
  if (rc == 0 && (rc = kel79a(ctx, writer, &s)) != 0) rc = traced(rc);
  if (rc == 0 && kel_code_get_struct_ptr(s) == nullptr) rc = -390;
  SylGlmLeafModel *model = nullptr;
  int32_t fitted = 0;
  if (rc == 0) rc = leaf_model(ctx, g->model_kind, &model, &fitted);
  if (rc == 0) rc = syl_score_grouping_number(ctx);
  if (rc == 0 && !fitted && mode != kGroupCodeMode) rc = DSUP_RAISE(166);
  if (rc == 0) {
    if ((rc = kel55c(ctx)) != 0) rc = DSUP_TRACE(rc);
    else pushed = true;
  }
  if (rc == 0) {
    const int32_t options = fitted && (g->flag_word1 & kDecisionOptions) != 0 ? 1 : 0;
    rc = traced(kel79i(ctx, s, 0, nullptr, mode, 0, fitted, options));
  }
  if (rc == 0) rc = traced(kel79h(ctx, s, 1));
  if (rc == 0) {
    if (!(s->flags & KEL_CODE_P_DROPPED)) {
      line(s, " DROP _SYL_P_;");
      s->flags |= KEL_CODE_P_DROPPED;
    }
    if (!(s->flags & KEL_CODE_PPATH_DROPPED)) {
      line(s, " DROP _SYL_PPATH_;");
      put(" _SYL_PPATH_ = 1;");
      s->flags |= KEL_CODE_PPATH_DROPPED;
    }
    if (fitted) {
      kel_code_end_line(s);
      line(s, " DROP _SYL_ETA_;");
      xps("_SYL_ETA_ = %.17g;", model->parameters != nullptr ? model->parameters[0] : 0.0);
      kel_code_end_line(s);
    }
    rc = groups(ctx, s, g, model, fitted != 0);
  }
  if (rc == 0 && fitted) rc = predictions(ctx, s, model);
  if (rc == 0 && fitted) rc = traced(kel79k(ctx, s, KEL_SK_INTO));
  if (rc == 0) rc = traced(kel79g(ctx, s));
  if (pushed) {
    const int popped = kel55d(ctx);
    if (rc == 0 && popped != 0) rc = DSUP_TRACE(popped);
  }
  // Whatever failed, the writer is closed (its output discarded) and the state given back.
  return kel_code_end(s, writer, rc);
}
