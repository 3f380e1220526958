// The closing code of tree score code: residuals, the decision variables through the decision
// library's code writer, and the end banner.
#define DSUP_MODULE "kelcode"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/zdec.h"
#include "kel/code/kelcode.h"
#include "kel/score/kelscore.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Positive codes above 3 go back untouched; negative codes and 1 to 3 are traced on the way.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void put(const char *text) { xps("%s", text); }

// Room for 32 characters and a terminator; length is the length after wzstrip.
struct Name {
  char text[33];
  int32_t length;
};

// Return code 1 of kel872 counts as success, here and in the other callers of this file. The label
// is fetched only because the call delivers both.
int name_of(KelContext *ctx, int32_t kind, int32_t i, Name *n) {
  char label[257];
  int32_t ll = 0;
  std::memset(n, 0, sizeof *n);
  int rc = kel872(ctx, kind, i, 32, n->text, &n->length, 256, label, &ll);
  if (rc != 0 && rc != 1) return pass(rc);
  // A reported length above 32 is cut first, so that wzstrip stays inside the buffer.
  n->length = wzstrip(n->text, n->length > 32 ? 32 : n->length);
  return 0;
}

bool has_kind(const KelScoreCodeState *s, int32_t kind) {
  for (int32_t k = 0; k < s->kind_count; ++k)
    if (s->kinds[k] == kind) return true;
  return false;
}

// A name and its label into the decision block: pool copies.
int place(DecisionNameEntry *e, const char *text, int32_t length) {
  // An empty text is an error, so a name or a label that strips to nothing fails the whole call.
  if (length < 1) return DSUP_RAISE(388);
  auto *copy = static_cast<char *>(dsup_alloc(length + 1));
  if (copy == nullptr) return DSUP_NOMEM(length + 1);
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  // The old pointer is overwritten without being freed: the entry has to be empty when it comes
  // in. Neither length counts the terminator.
  e->text = copy;
  e->allocated = static_cast<uint16_t>(length);
  e->length = static_cast<uint16_t>(length);
  return 0;
}

// An entry that was never filled, or was given back before, passes through unchanged, because the
// pointer is tested and then cleared.
void give_back(DecisionNameEntry *e) {
  if (e->text != nullptr) dsup_free(e->text);
  e->text = nullptr;
  e->allocated = 0;
  e->length = 0;
}

// Fetches the first variable of the kind. A null label means that only the name is wanted.
int place_kind(KelContext *ctx, int32_t kind, DecisionNameEntry *name, DecisionNameEntry *label) {
  char n[33], l[257];
  int32_t nl = 0, ll = 0;
  int rc = kel872(ctx, kind, 1, 32, n, &nl, 256, l, &ll);
  if (rc != 0 && rc != 1) return pass(rc);
  if ((rc = place(name, n, wzstrip(n, nl))) != 0) return rc;
  if (label != nullptr && (rc = place(label, l, wzstrip(l, ll))) != 0) return rc;
  return 0;
}

}  // namespace

// Writes the closing code in a fixed order: residuals, decision variables, banner. Each of the
// first two depends on its own flag, the banner is written regardless of them.
int kel79g(KelContext *ctx, KelScoreCodeState *p) {
  KelScoreCodeState *s = kel_code_get_struct_ptr(p);
  if (s == nullptr) return DSUP_RAISE(390);
  if (s->cache != nullptr) dsup_free(s->cache);
  s->cache = nullptr;
  s->cache_size = 0;
  KelVariableSet *set = ctx->variable_set;
  int32_t target = 0;
  int rc = kel653(set, 13, &target);
  if (rc != 0) return pass(rc);
  const bool interval = kel_code_interval_target(ctx);
  KelLevelTable *t = nullptr;
  // Only a target with levels has a level table; t stays null for an interval target and is not
  // touched on its paths.
  if (!interval) {
    void *lt = nullptr;
    if ((rc = kel647(set, target, &lt)) != 0) return pass(rc);
    t = static_cast<KelLevelTable *>(lt);
  }
  const int32_t residual_kind = interval ? KEL_SK_RESIDUAL : KEL_SK_RESIDUALS;
  if ((s->flags & KEL_CODE_TARGET_VARS) && has_kind(s, residual_kind)) {
    kel_code_end_line(s);
    put("*****  RESIDUALS R_ *************;");
    kel_code_end_line(s);
    char tname[33];
    int32_t tl = 0;
    if ((rc = kel663(set, target, 32, &tl, tname, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    tl = wzstrip(tname, tl);
    if (interval) {
      Name pn, rn;
      if ((rc = name_of(ctx, KEL_SK_PREDICTED, 1, &pn)) != 0) return rc;
      if ((rc = name_of(ctx, KEL_SK_RESIDUAL, 1, &rn)) != 0) return rc;
      // For a target Y, prediction P and residual R the two lines read "IF MISSING( Y) THEN R =
      // .;" and "ELSE R = Y - P;".
      put("IF MISSING( ");
      kel_code_name(tname, tl, 0);
      put(") THEN ");
      kel_code_name(rn.text, rn.length, 0);
      put(" = .;");
      kel_code_end_line(s);
      put("ELSE ");
      kel_code_name(rn.text, rn.length, 0);
      put(" = ");
      kel_code_name(tname, tl, 0);
      put(" - ");
      kel_code_name(pn.text, pn.length, 0);
      put(";");
      kel_code_end_line(s);
    } else {
      int32_t levels = 0, residuals = 0;
      if ((rc = kel619(t, &levels, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
      if ((rc = kel870(ctx->score_context, KEL_SK_RESIDUALS, &residuals, nullptr, nullptr, nullptr)) != 0)
        return DSUP_TRACE(rc);
      // The loops below pair level j (from 0) with residual j + 1 (from 1), which holds only if
      // both counts agree.
      if (levels != residuals) return DSUP_RAISE(395);
      Name fn;
      if ((rc = name_of(ctx, KEL_SK_FROM, 1, &fn)) != 0) return rc;
      auto level_text = [&](int32_t j, char *buf, int32_t *len) {
        // A negative code is a failure; a positive one leaves the level with an empty text, which
        // the callers write as a single blank.
        int r = kel611(t, j, 32, buf, len);
        if (r < 0) return DSUP_TRACE(r);
        if (r != 0) *len = 0;
        *len = wzstrip(buf, *len);
        return 0;
      };
      // Builds one condition that is true when the value matches none of the levels: "IF F NE a
      // AND F NE b THEN DO;". The last level closes it, so one level gives a single line.
      for (int32_t j = 0; j < levels; ++j) {
        char buf[33];
        int32_t len = 0;
        if ((rc = level_text(j, buf, &len)) != 0) return rc;
        put(j == 0 ? "IF  " : "AND ");
        kel_code_name(fn.text, fn.length, 0);
        put(" NE ");
        zcodqs(s->writer, len == 0 ? " " : buf, len == 0 ? 1 : len, ZCOD_STRIP);
        if (j == levels - 1) put(" THEN DO; ");
        kel_code_end_line(s);
      }
      for (int32_t j = 1; j <= residuals; ++j) {
        Name rn;
        if ((rc = name_of(ctx, KEL_SK_RESIDUALS, j, &rn)) != 0) return rc;
        put("        ");
        kel_code_name(rn.text, rn.length, 0);
        put(" = .;");
        kel_code_end_line(s);
      }
      put(" END;");
      kel_code_end_line(s);
      put(" ELSE DO;");
      kel_code_end_line(s);
      // Each residual is the indicator of its level minus its posterior, written in two steps:
      // first minus the posterior for all, then 1 added for the observed level. Posteriors 0.7 and
      // 0.3 with the second level observed give -0.7 and 0.7.
      for (int32_t j = 1; j <= residuals; ++j) {
        Name rn, pn;
        if ((rc = name_of(ctx, KEL_SK_RESIDUALS, j, &rn)) != 0) return rc;
        if ((rc = name_of(ctx, KEL_SK_POSTERIORS, j, &pn)) != 0) return rc;
        put("       ");
        kel_code_name(rn.text, rn.length, 0);
        put(" =  -");
        kel_code_name(pn.text, pn.length, 0);
        put(";");
        kel_code_end_line(s);
      }
      // The SELECT gets no OTHERWISE branch: values outside the levels were already sent to the
      // missing residuals by the IF above.
      put("       SELECT( ");
      kel_code_name(fn.text, fn.length, 0);
      put(" );");
      kel_code_end_line(s);
      for (int32_t j = 0; j < levels; ++j) {
        char buf[33];
        int32_t len = 0;
        if ((rc = level_text(j, buf, &len)) != 0) return rc;
        Name rn;
        if ((rc = name_of(ctx, KEL_SK_RESIDUALS, j + 1, &rn)) != 0) return rc;
        put("          WHEN( ");
        // A WHEN value is a constant: the literal is never split.
        zcodqs(s->writer, len == 0 ? " " : buf, len == 0 ? 1 : len, ZCOD_STRIP | ZCOD_WHOLE);
        put(" ) ");
        kel_code_name(rn.text, rn.length, 0);
        put(" = ");
        kel_code_name(rn.text, rn.length, 0);
        put(" +1;");
        kel_code_end_line(s);
      }
      put("       END;");
      kel_code_end_line(s);
      put(" END;");
      kel_code_end_line(s);
    }
  }
  if (s->flags & KEL_CODE_DECISIONS) {
    kel_code_end_line(s);
    put("*****  DECISION VARIABLES *******;");
    // With a null out, kel79d gives the names back itself once the code is written.
    if ((rc = kel79d(ctx, s->writer, nullptr)) != 0) return pass(rc);
  }
  kel_code_end_line(s);
  put("****************************************************************;");
  kel_code_end_line(s);
  put("******          END OF DECISION TREE SCORING CODE         ******;");
  kel_code_end_line(s);
  put("****************************************************************;");
  kel_code_end_line(s);
  kel_code_end_line(s);
  return 0;
}

// Fills the decision block with variable names, has zdeccod write the code from it, then releases
// the names or hands them over. A caller that passes out owns the release through kel79e, and must
// expect null there when no decision option is set.
int kel79d(KelContext *ctx, CodeWriter *writer, DecisionMatrix **out) {
  if (out != nullptr) *out = nullptr;
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  // None of the four option bits set: nothing to write, and that is a success.
  if ((g->flag_word1 & 0x8D00) == 0) return 0;
  DecisionMatrix *d = ctx->decision_matrix;
  if (d == nullptr) return DSUP_RAISE(388);
  KelVariableSet *set = ctx->variable_set;
  int32_t target = 0;
  if ((rc = kel653(set, 13, &target)) != 0) return pass(rc);
  const bool interval = kel_code_interval_target(ctx);
  KelLevelTable *t = nullptr;
  if (!interval) {
    void *lt = nullptr;
    if ((rc = kel647(set, target, &lt)) != 0) return pass(rc);
    t = static_cast<KelLevelTable *>(lt);
  }
  // This name outlives the call, since kel79e leaves it in place; a later call finds it and does
  // not copy it again.
  if (d->code_target.text == nullptr) {
    char n[33];
    int32_t nl = 0;
    if ((rc = kel663(set, target, 32, &nl, n, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = place(&d->code_target, n, wzstrip(n, nl))) != 0) return rc;
  }
  // The decisions are losses: the third option word's bit (the first word's 0x100 says the same).
  const bool loss = (g->flag_word3 & 0x200000) != 0;
  KelScoreContext *sc = ctx->score_context;
  // These two names are placed only when the writer is asked for residuals; otherwise their slots
  // stay as they are.
  if (writer->residual) {
    // The block keeps the computed consequence first, then the best one.
    if ((rc = place_kind(ctx, loss ? 0 : 1, &d->code_name[1], &d->code_label[1])) != 0) return rc;
    if ((rc = place_kind(ctx, loss ? 2 : 3, &d->code_name[0], &d->code_label[0])) != 0) return rc;
  }
  // The loss flag picks the kind of variable, 6 or 7 here, while the slot in the block stays the
  // same.
  if ((rc = place_kind(ctx, 4, &d->code_name[2], &d->code_label[2])) != 0) return rc;
  if ((rc = place_kind(ctx, loss ? 6 : 7, &d->code_name[3], &d->code_label[3])) != 0) return rc;
  int32_t n = 0;
  if ((rc = kel870(sc, 12, &n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  // Kind 20 is looked up only if kind 12 has variables, and n is reused for its count.
  if (n > 0) {
    if ((rc = place_kind(ctx, 12, &d->code_name[4], &d->code_label[4])) != 0) return rc;
    if ((rc = kel870(sc, 20, &n, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (writer->residual && n > 0 && (rc = place_kind(ctx, 20, &d->code_name[5], &d->code_label[5])) != 0) return rc;
  }
  const int32_t kind = interval ? KEL_SK_PREDICTED : KEL_SK_POSTERIORS;
  int32_t preds = 1;
  if (!interval) {
    if ((rc = kel870(sc, kind, &preds, nullptr, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if (preds < 1) return DSUP_RAISE(388);
  }
  // One record per level of the block too, so that giving them back covers every one.
  const int32_t records_n = interval ? 1 : (d->nlevel > preds ? d->nlevel : preds);
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(DecisionNameEntry) * static_cast<uint64_t>(records_n)));
  auto *records = static_cast<DecisionNameEntry *>(dsup_alloc(bytes));
  if (records == nullptr) return DSUP_NOMEM(bytes);
  // Zeroed because a slot may never get a name: with 3 levels in the block and 2 posteriors one
  // record stays empty, and give_back tells it by its null text.
  std::memset(records, 0, static_cast<size_t>(bytes));
  d->code_pred = records;
  for (int32_t i = 1; i <= preds; ++i) {
    char nm[33], lb[257];
    int32_t nl = 0, ll = 0;
    if ((rc = kel872(ctx, kind, i, 32, nm, &nl, 256, lb, &ll)) != 0 && rc != 1) return pass(rc);
    // Posteriors come in score order, but the block is indexed by the slot kel597 returns. If it
    // maps index 0 to slot 2, the first name lands in records[2]; the range is checked before
    // anything is written there.
    int32_t slot = i - 1;
    if (!interval) {
      if ((rc = kel597(t, i - 1, &slot)) != 0) return DSUP_TRACE(rc);
      if (slot < 0 || slot >= records_n) return DSUP_RAISE(323);
    }
    if ((rc = place(&records[slot], nm, wzstrip(nm, nl))) != 0) return rc;
  }
  // Kept between calls like the target's name, and placed without a label.
  if (!interval && d->code_norm.text == nullptr) {
    if ((rc = place_kind(ctx, KEL_SK_FROM, &d->code_norm, nullptr)) != 0) return rc;
  }
  // Runs after all names are in place, since the block is what it is given to write from.
  if (zdeccod(d, writer, 0) != 0) return DSUP_RAISE(418);
  if (out != nullptr) *out = d;
  else kel79e(ctx, d);
  return 0;
}

// Releases what kel79d placed, except the target's name and code_norm. The record count is worked
// out again from the context and nlevel, so both must be unchanged since the block was filled.
int kel79e(KelContext *ctx, DecisionMatrix *d) {
  if (d == nullptr) return 0;
  const bool interval = kel_code_interval_target(ctx);
  if (d->code_pred != nullptr) {
    const int32_t n = interval ? 1 : d->nlevel;
    for (int32_t i = 0; i < n; ++i) give_back(&d->code_pred[i]);
    dsup_free(d->code_pred);
    d->code_pred = nullptr;
  }
  // All six slots are visited whether filled or not; the optional ones may be empty.
  for (int32_t i = 5; i >= 0; --i) {
    give_back(&d->code_name[i]);
    give_back(&d->code_label[i]);
  }
  return 0;
}
