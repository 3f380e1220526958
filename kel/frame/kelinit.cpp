// Getters of the coded settings of the tree-generation block.
#define DSUP_MODULE "kelinit"
#include "kel/frame/kelinit.h"

#include <cmath>

#include "kel/frame/kelparm.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"

namespace {

constexpr int32_t POLICY_UNSET = 10;
constexpr uint32_t SEQ_GROUP = KEL_F1_SEQWITHTRAIN | KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD;
constexpr uint32_t TROV_ASSESSMENT = 0x370;  // the overview's assessment bits

int fetch(KelContext *ctx, KelTgen **g) {
  int rc = kel550(ctx->tgen, g);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

// The tree overview's assessment is no longer valid.
int invalidate_assessment(KelContext *ctx) {
  if (ctx->tree == nullptr) return 0;
  KelTrov *v = nullptr;
  int rc = kel198(ctx->tree, &v);
  if (rc != 0) return DSUP_TRACE(rc);
  v->overview_flags &= ~TROV_ASSESSMENT;
  return 0;
}

}  // namespace

int kel438(KelContext *ctx, int32_t *policy) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t v = g->missing_policy;
  int result = 0;
  if (v == POLICY_UNSET) {
    result = 1;
    if (g->flag_word1 & KEL_F1_EXCLUDEMISS) v = 4;
    else if (ctx->front_end_mode == 6) v = 1;
    else if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) v = 8;
    else v = 2;
  }
  if (policy != nullptr) *policy = v;
  return result;
}

int kel717(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const uint32_t seq = b & SEQ_GROUP;
  if (seq != 0 && (seq & (seq - 1)) != 0) return DSUP_RAISE(166);
  bool changed = false;
  if (seq != 0) {
    const uint32_t others = SEQ_GROUP & ~seq;
    if (g->flag_word1 & others) changed = true;
    g->flag_word1 &= ~others;
  }
  if ((b & KEL_F1_SEQ_PRIORS) && (g->flag_word3 & (KEL_F3_PRIORS_EQUAL | KEL_F3_PRIORS_EXPLICIT)) &&
      !(g->flag_word1 & KEL_F1_SEQ_PRIORS))
    changed = true;
  if (changed && (rc = invalidate_assessment(ctx)) != 0) return rc;
  if (b & KEL_F1_USEVARONCE) g->variable_reuse_limit = 0;
  g->flag_word1 |= b;
  if (b == KEL_F1_USEVARONCE || b == KEL_F1_GROWTH_OPTION) {
    g->flag_word3 |= KEL_F3_GROWTH_CHANGED;
    if (ctx->run_flags & KEL_RUN_EDIT_HISTORY) ++g->growth_change_count;
  }
  return 0;
}

int kel718(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & KEL_F1_USEVARONCE) && (g->flag_word1 & KEL_F1_USEVARONCE)) g->variable_reuse_limit = -1.0;
  if (!(b & (SEQ_GROUP | KEL_F1_SEQ_PRIORS))) {
    g->flag_word1 &= ~b;
    return 0;
  }
  if ((g->flag_word1 & b) && (rc = invalidate_assessment(ctx)) != 0) return rc;
  g->flag_word1 &= ~b;
  if (b & KEL_F1_SEQWITHTRAIN) g->flag_word1 |= KEL_F1_SEQWITHVALID;
  if (b & (KEL_F1_SEQWITHVALID | KEL_F1_SEQ_THIRD)) g->flag_word1 |= KEL_F1_SEQWITHTRAIN;
  return 0;
}

int kel71a(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & 0x3) == 0x3) return DSUP_RAISE(166);
  if (b & 0x2) g->flag_word5 &= ~0x1u;
  if (b & 0x1) g->flag_word5 &= ~0x2u;
  if (b & KEL_F5_UNLIMITED_REUSE) g->variable_reuse_limit = 0x1p1022;
  g->flag_word5 |= b;
  return 0;
}

int kel71b(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if ((b & KEL_F5_UNLIMITED_REUSE) && (g->flag_word1 & KEL_F1_INPUTS)) g->variable_reuse_limit = -1.0;
  g->flag_word5 &= ~b;
  return 0;
}

// ----- criterion, kind, policy, price ----------------------------------------------------------------

namespace {

struct CriterionInfo {
  uint32_t kinds;  // target kinds allowed: 0x1000 interval, 0x2000 nominal, 0x4000 ordinal
  bool pvalue;
};
constexpr CriterionInfo kCriteria[15] = {
    {0x2000, false}, {0x6000, false}, {0x6000, false}, {0x1000, false}, {0x6000, false},
    {0x6000, false}, {0x6000, false}, {0x1000, false}, {0x2000, true},  {0x1000, true},
    {0x6000, false}, {0x6000, false}, {0x3000, false}, {0x2000, false}, {0x4000, false},
};

bool pvalue_criterion(int32_t c) { return c == 8 || c == 9; }

}  // namespace

int kel710(KelContext *ctx, int32_t c) {
  if (static_cast<uint32_t>(c) > 14) return DSUP_RAISE(323);
  const CriterionInfo &info = kCriteria[c];
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->model_kind != KEL_KIND_BOOST && g->model_kind != KEL_KIND_GATM) {
    const uint32_t t = static_cast<uint32_t>(ctx->model_flags & 0x7000);
    if (t != 0 && !(info.kinds & t)) {
      if (t == 0x1000) return DSUP_RAISE(283);
      if (t == 0x2000) return DSUP_RAISE(281);
      if (t == 0x4000) return DSUP_RAISE(282);
    }
    if (t == 0 && !(info.kinds & 0x4000) && c != 12) ctx->model_flags |= info.kinds;
  }
  g->criterion = c;
  if (info.pvalue) g->flag_word3 |= KEL_F3_PVALUE;
  else g->flag_word3 &= ~KEL_F3_PVALUE;
  return 0;
}

int kel434(KelContext *ctx, int32_t *criterion) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->criterion != KEL_CRITERION_UNSET) {
    if (criterion != nullptr) *criterion = g->criterion;
    return 0;
  }
  rc = kel_init_default_criterion(ctx, criterion);
  return rc != 0 ? DSUP_TRACE(rc) : 1;
}

int kel719(KelContext *ctx, int32_t kind) {
  if (kind == KEL_KIND_UNSET) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (kind == KEL_KIND_OPTION_VARIANT) kind = KEL_KIND_OPTION_TREE;
  if (g->model_kind != KEL_KIND_UNSET && g->model_kind != kind) return DSUP_RAISE(166);
  g->model_kind = kind;
  return 0;
}

int kel700(KelContext *ctx, int32_t *kind) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const bool unset = g->model_kind == KEL_KIND_UNSET;
  if (kind != nullptr) *kind = unset ? KEL_KIND_TREE : g->model_kind;
  return unset ? 1 : 0;
}

int kel715(KelContext *ctx, int32_t policy) {
  if (policy == 0 || policy == POLICY_UNSET) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->missing_policy = policy;
  if (policy == 9) xpmlog(600, 39);
  return 0;
}

int kel720(KelContext *ctx, int32_t price) {
  if (price == 0 || price == 4) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->price_option = price;
  return 0;
}

int kel701(KelContext *ctx, int32_t *price) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (price != nullptr) *price = g->price_option;
  return g->price_option == 4 ? 1 : 0;
}

// ----- p-value adjustment ----------------------------------------------------------------------------

int kel721(KelContext *ctx, int32_t w, int32_t n) {
  if (w >= 0) {
    if ((w & 0x20) && (w & 0x6)) return DSUP_RAISE(166);
    if ((w & 0x80) && !(w & 0x20) && (w & 0xff & ~0x80)) return DSUP_RAISE(166);
  }
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (ctx->read_model_version >= 1 && ctx->read_model_version <= 9 && w >= 0 && (w & 0x1)) w = (w & ~0x1) | 0x10;
  uint32_t f = g->flag_word1;
  if (w >= 0) f = (f & ~0xffu) | (static_cast<uint32_t>(w) & 0xffu);
  if (n >= 0) {
    g->adjustment_input_count = n;
    f &= ~KEL_F1_ADJ_COUNT_INPUTS;
  } else if (n == -1) {
    g->adjustment_input_count = -1;
    f |= KEL_F1_ADJ_COUNT_INPUTS;
  }
  g->flag_word1 = f;
  return pvalue_criterion(g->criterion) || g->criterion == KEL_CRITERION_UNSET ? 0 : 1;
}

int kel703(KelContext *ctx, int32_t *bits, int32_t *inputs) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (bits != nullptr) *bits = static_cast<int32_t>(g->flag_word1 & 0xff);
  int32_t n = g->adjustment_input_count;
  if (n == -1) {
    int32_t a = 0, b = 0;
    if (ctx->variable_set != nullptr) {
      rc = kel662(ctx->variable_set, &a, nullptr, nullptr, nullptr, &b, nullptr, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    n = a + b > 0 ? a + b : -1;
  } else if (n < 1) {
    n = -32768;
  }
  if (inputs != nullptr) *inputs = n;
  return pvalue_criterion(g->criterion) ? 0 : 1;
}

namespace {

int adjust_code(KelContext *ctx, int32_t code, bool on) {
  if (code < 85 || code > 88) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  uint32_t &f = g->flag_word1;
  switch (code) {
    case 85: f = on ? (f | KEL_F1_KASSAFTER) & ~KEL_F1_KASS : f & ~KEL_F1_KASSAFTER; break;
    case 86: f = on ? (f | KEL_F1_KASS) & ~KEL_F1_KASSAFTER : f & ~KEL_F1_KASS; break;
    case 87: f = on ? f | KEL_F1_DEPTH : f & ~KEL_F1_DEPTH; break;
    default: f = on ? f & ~KEL_F1_NOGABRIEL : f | KEL_F1_NOGABRIEL; break;
  }
  return pvalue_criterion(g->criterion) ? 0 : 1;
}

}  // namespace

int kel72a(KelContext *ctx, int32_t code) { return adjust_code(ctx, code, true); }
int kel72b(KelContext *ctx, int32_t code) { return adjust_code(ctx, code, false); }

int kel722(KelContext *ctx, int32_t method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->step_method = method;
  return 0;
}

// ----- subtree choice --------------------------------------------------------------------------------

int kel723(KelContext *ctx, int32_t s, double x) {
  if (s == 0) return 0;
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  uint32_t choice = static_cast<uint32_t>(s) & 0x7000;
  if (s & KEL_F1_SUBTREE_NLEAVES) {
    if (x >= 2147483647.0) {
      xpmlog(600, 21, x);
      choice = KEL_F1_SUBTREE_LARGEST;
    } else if (!(x >= 1)) {
      int32_t arg = x <= -2147483648.0 || std::isnan(x) ? KEL_INT_SENTINEL : static_cast<int32_t>(x);
      wrmksub(1, &arg, 4);
      return 328;
    } else {
      g->subtree_leaf_count = static_cast<int32_t>(x);
    }
  }
  g->flag_word1 = (g->flag_word1 & ~0x7000u) | choice;
  return 0;
}

// ----- search option bits of flag word 2 -------------------------------------------------------------

int kel71c(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  if ((b & 0x6) == 0x6) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (b & 0x2) g->flag_word2 &= ~0x4u;
  if (b & 0x4) g->flag_word2 &= ~0x2u;
  if (b & KEL_F2_SEARCH_WIDE) b |= KEL_F2_SEARCH_WIDE_GIVEN;
  g->flag_word2 |= b;
  return 0;
}

int kel71d(KelContext *ctx, uint32_t b) {
  if (b == 0) return 0;
  if ((b & 0x6) == 0x6) return DSUP_RAISE(166);
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->flag_word2 &= ~b;
  if (b & KEL_F2_SEARCH_WIDE) g->flag_word2 |= KEL_F2_SEARCH_WIDE_GIVEN;
  return 0;
}

// ----- grouping methods and small settings -----------------------------------------------------------

int kel71g(KelContext *ctx, int32_t type, int32_t method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (type == 2) g->group_method_interval = method;
  else if (type == 1) g->group_method_ordinal = method;
  return 0;
}

int kel43g(KelContext *ctx, int32_t level, int32_t *method) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  int32_t m = level == 2 ? g->group_method_interval : level == 1 ? g->group_method_ordinal : 3;
  int result = 0;
  if (m == 6) {
    m = 3;
    result = 1;
  }
  if (method != nullptr) *method = m;
  return result;
}

int kel43f(KelContext *ctx, int32_t v, int32_t *method) {
  if (ctx->variable_set == nullptr) return DSUP_RAISE(323);
  int32_t own = 0;
  int rc = kelv47(ctx->variable_set, v, &own);
  if (rc == 0) {
    if (method != nullptr) *method = own;
    return 0;
  }
  if (rc != 1) return DSUP_TRACE(rc);
  int32_t level = 0;
  rc = kel668(ctx->variable_set, v, &level);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel43g(ctx, level, method);
  return rc < 0 ? DSUP_TRACE(rc) : 1;
}

int kel714(KelContext *ctx, int32_t value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  g->kel714_option = value;
  return 0;
}

int kel436(KelContext *ctx, int32_t *value) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (value != nullptr) *value = g->kel714_option;
  return 0;
}

int kel71f(KelContext *ctx, int32_t v, int32_t value) {
  if (ctx->variable_set == nullptr) return DSUP_RAISE(323);
  int rc = kelv57(ctx->variable_set, v, value);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel43c(KelContext *ctx, int32_t *mode) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  const bool unset = g->application_mode == 2;
  if (mode != nullptr) *mode = unset ? 0 : g->application_mode;
  return unset ? 1 : 0;
}

int kel43b(uint32_t bits, int32_t *flag) {
  if (flag != nullptr) *flag = bits == KEL_F1_USEVARONCE || bits == KEL_F1_GROWTH_OPTION ? 1 : 0;
  return 0;
}

// ----- event text ------------------------------------------------------------------------------------

int kel_init_set_event_tgen(KelContext *ctx, int32_t length, const char *text) {
  KelTgen *g = nullptr;
  int rc = fetch(ctx, &g);
  if (rc != 0) return rc;
  if (g->event_text != nullptr) dsup_free(g->event_text);
  g->event_text = nullptr;
  // Without a text the length is 0 as well, so that no reader takes the null text for one.
  g->event_text_length = 0;
  if (length < 1 || text == nullptr) return DSUP_RAISE(388);
  const int64_t bytes = (static_cast<int64_t>(length) + 7) / 8 * 8;
  auto *copy = static_cast<char *>(dsup_alloc(bytes));
  if (copy == nullptr) return DSUP_NOMEM(bytes);
  __builtin_memcpy(copy, text, static_cast<size_t>(length));
  g->event_text = copy;
  g->event_text_length = length;
  return 0;
}
