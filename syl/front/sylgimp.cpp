// IMPORTANCE and PARTIALDEP: a table scored with the whole model and once more per listed input (or
// pair of inputs) made unusable, with the fit of every repetition; and the table scored in
// partial-dependence form for one or two inputs.  The lists are read by the library's scoring pass
// from the tree's special slot -17.
#define DSUP_MODULE "sylgrm"
#include <cstdio>
#include <cstring>
#include <utility>

#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelfit.h"
#include "kel/assess/kelvfit.h"
#include "kel/assess/kelvrnk.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelgbuf.h"
#include "kel/grow/kelplr.h"
#include "kel/score/kelimp.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "syl/front/sylfront.h"
#include "syl/front/sylgrm.h"
#include "syl/front/sylimp.h"
#include "syl/front/sylscore.h"

namespace {

// Slots of IMPORTANCE.
enum : int { I_OUTFIT = 3, I_DATA = 4, I_N2WAY = 6, I_NVARS = 7, I_OUT = 8, I_ROLE = 9, I_VAR = 10 };
// Slots of PARTIALDEP.
enum : int { P_DATA = 2, P_OUT = 3, P_VAR = 4, P_EXCEPTVAR = 5 };

// Either bit is in run_flags only while SylGrmPartialDep runs: VAR= sets the first, EXCEPTVAR= the
// second, and both are cleared together before that function ends.
constexpr uint32_t kPartialVar = 0x8000000;         // KelContext::run_flags
constexpr uint32_t kPartialExceptVar = 0x10000000;  // KelContext::run_flags
// Bits 8, 10, 11 and 15. Any one of them being set makes IMPORTANCE and PARTIALDEP pass decisions
// = 1 to the scoring pass.
constexpr uint32_t kDecisionBits = 0x8D00;          // KelTgen::flag_word1
// The largest int32_t. The option values arrive as doubles and are checked against it before they
// are cast.
constexpr double kCountLimit = 2147483647.0;

// Marks per variable.
enum : uint8_t {
  // M_RULES is set by mark_used_inputs before VAR= is read. M_COUNTED belongs to the counting pass
  // over VAR= and M_SINGLE to the filling pass, so one array serves both without a reset. M_LEFT
  // and M_RIGHT live only inside one pairing and are cleared at its end.
  M_SINGLE = 0x01, M_LEFT = 0x02, M_RIGHT = 0x04, M_PAIRED = 0x08, M_COUNTED = 0x10, M_RULES = 0x20, M_REPORTED = 0x40,
};

// Zero and codes above 3 go through unchanged; negative codes and 1 to 3 go to DSUP_TRACE. Callers
// that give 1 the meaning "nothing to do" must therefore test for it before they call this.
int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A slot that was not given, or that holds something other than a name list, gives nullptr and a
// count of 0, so callers need only test the pointer.
const void *name_list(const VekStmtRecord *r, int k, int32_t *count) {
  *count = 0;
  if (!syl_given(r, k) || vek_slot(r, k)->kind != VEK_SLOT_NAMELIST) return nullptr;
  *count = vek_slot(r, k)->value.count;
  return vek_slot(r, k)->ptr;
}

// The member length is clamped to 0..32, so the longest text is 8 + 1 + 32 characters and the
// terminator, 42 bytes, which fits the caller's 48.
void member_text(const SylScoreFiles *f, char *out, size_t cap) {
  const int lib = wzstrip(f->library, 8);
  const int mem = f->member_length < 0 ? 0 : f->member_length > 32 ? 32 : f->member_length;
  std::snprintf(out, cap, "%.*s.%.*s", lib, f->library, mem, f->member);
}

// Only a token of exactly one character can be an operator: 1 opens a group, 2 closes it, 3 is
// "*". Everything else, a one-letter name included, gives 0 and is read as a variable name.
int token_code(const char *text, int len) {
  if (len != 1) return 0;
  return text[0] == '[' ? 1 : text[0] == ']' ? 2 : text[0] == '*' ? 3 : 0;
}

}  // namespace

// Looks a name up first in the table, then in the model's variable set. The mode decides what a
// name absent from the table does: 0 returns 122 silently, 1 logs a note and returns 122, 2 logs
// the note and raises an error. On every failure *out stays 0.
int syl_grm_namelist_2_vset_id(KelContext *ctx, SylScoreFiles *f, const void *list, int32_t index, int32_t mode,
                               int32_t *out) {
  *out = 0;
  const char *text = nullptr;
  int len = 0;
  if (zgetnmr(list, index, &text, &len) != 0 || text == nullptr) return DSUP_RAISE(388);
  int32_t varnum = 0;
  const int status = xvfind(f->input, text, len, &varnum);
  if (status == VEK_DS_VAR_NOT_FOUND) {
    if (mode == 0) return 122;
    char table[48];
    member_text(f, table, sizeof table);
    xpmlog(600, 122, len, text, table);
    return mode == 1 ? 122 : DSUP_RAISE(166);
  }
  int rc = 0;
  if (DSUP_HOST_FAILED(status, &rc)) return rc;
  // The table's own spelling of the name finds the variable of the model.
  VekVarAttr attr{};
  if (DSUP_HOST_FAILED(xvname(f->input, varnum, &attr), &rc)) return rc;
  int32_t id = 0;
  rc = kel651(ctx->variable_set, attr.name_length, attr.name, &id);
  // The table has the variable but the model does not. This is an error in all three modes, unlike
  // a name missing from the table.
  if (rc == 1) return dsup_named(DSUP_STATUS(207), "%.*s", static_cast<int>(attr.name_length), attr.name);
  if (rc != 0) return DSUP_TRACE(rc);
  *out = id;
  return 0;
}

// Reads VAR= token by token and is called twice with the same marks. Mode 0 logs the notes and
// counts the entries, so that the caller can allocate; mode 1 writes them to p->first and
// p->second. An operand is a name or a bracketed group, and "*" pairs only its two neighbours: "a
// * b * c" gives the singles a, b, c and the pairs (a, b) and (b, c), but not (a, c).
int syl_grm_importance_varlist(KelContext *ctx, SylImpVarParse *p, SylScoreFiles *f, uint8_t *marks,
                               int32_t mode) {
  // The operand last completed (a name or a group) and the group being read, as variable ids.
  const int32_t n = p->token_count;
  // A token adds at most one id to an operand, so the token count bounds both arrays; the minimum
  // of 1 avoids a request for zero bytes.
  const int64_t bytes = 8 * static_cast<int64_t>(n > 0 ? n : 1);
  auto *left = static_cast<int32_t *>(dsup_alloc(bytes));
  auto *right = static_cast<int32_t *>(dsup_alloc(bytes));
  if (left == nullptr || right == nullptr) {
    dsup_free(left);
    dsup_free(right);
    return DSUP_NOMEM(bytes);
  }
  int32_t nleft = 0, nright = 0;
  bool in_group = false, star = false, star_in_group = false, skipped = false;
  int32_t singles = 0, pairs = 0, group_size = 0;
  int rc = 0;
  // Pairs of the two operands: each member of the left with each member of the right, an input
  // never with itself and a pair met twice in one expression once.
  auto pair_up = [&]() {
    // The side marks let the loop below ask "is a also on the right and b also on the left?"
    // without a search for each pair.
    for (int32_t i = 0; i < nleft; ++i) marks[left[i]] |= M_LEFT;
    for (int32_t i = 0; i < nright; ++i) marks[right[i]] |= M_RIGHT;
    for (int32_t i = 0; i < nleft; ++i)
      for (int32_t j = 0; j < nright; ++j) {
        const int32_t a = left[i], b = right[j];
        // An input on both sides would otherwise be paired with itself.
        if (a == b) continue;
        // (b, a) is formed too when b is on the left and a on the right: the earlier one counts.
        if ((marks[a] & M_RIGHT) && (marks[b] & M_LEFT)) {
          // For [1 2] * [2 1] the pair (1, 2) is met at i = 0; its mirror starts at k = 1, which
          // is later, so it is kept. At i = 1 the pair (2, 1) finds its mirror at k = 0 and is
          // dropped, leaving one pair.
          int32_t k = 0;
          while (left[k] != b) ++k;
          if (k < i) continue;
        }
        if (mode == 1 && p->count < p->capacity) {
          p->first[p->count] = a;
          p->second[p->count] = b;
          ++p->count;
        }
        ++pairs;
      }
    // The side marks must go before the next "*", or its pairs would be tested against the
    // operands of this one. The other marks stay.
    for (int32_t i = 0; i < nleft; ++i) marks[left[i]] &= static_cast<uint8_t>(~(M_LEFT | M_RIGHT | M_PAIRED));
    for (int32_t i = 0; i < nright; ++i) marks[right[i]] &= static_cast<uint8_t>(~(M_LEFT | M_RIGHT | M_PAIRED));
    if (nleft > p->largest_first) p->largest_first = nleft;
    if (nright > p->largest_second) p->largest_second = nright;
    p->any_pair = true;
  };
  // An operand is complete: it pairs with the left one across a pending "*", and becomes the left
  // one of a "*" that follows.
  auto complete = [&]() {
    // The pairing has to come before the copy below, which overwrites the left operand with the
    // one just read. The new left operand is what makes chains such as "a * b * c" work.
    if (star) {
      pair_up();
      star = false;
    }
    std::memcpy(left, right, sizeof(int32_t) * static_cast<size_t>(nright));
    nleft = nright;
    nright = 0;
  };
  for (int32_t t = 0; t < n && rc == 0; ++t) {
    const char *text = nullptr;
    int len = 0;
    if (zgetnmr(p->names, t, &text, &len) != 0 || text == nullptr) {
      rc = DSUP_RAISE(388);
      break;
    }
    const int code = token_code(text, len);
    if (code == 1) {
      if (in_group) rc = DSUP_STATUS(242);
      in_group = true;
      // With this cleared, a "*" that stood before the group stays valid up to the closing
      // bracket, where complete() pairs the left operand with each member: "a * [b c]" gives (a,
      // b) and (a, c).
      star_in_group = false;
      nright = 0;
      group_size = 0;
      continue;
    }
    if (code == 2) {
      if (!in_group) rc = DSUP_STATUS(243);
      else if (star && star_in_group) rc = DSUP_STATUS(244);
      if (rc != 0) break;
      in_group = false;
      complete();
      continue;
    }
    if (code == 3) {
      if (t == 0) rc = DSUP_STATUS(246);
      else if (star) rc = DSUP_STATUS(245);
      if (rc != 0) break;
      // A "*" inside a group pairs the members read so far with what follows.
      if (in_group) {
        std::memcpy(left, right, sizeof(int32_t) * static_cast<size_t>(nright));
        nleft = nright;
        nright = 0;
        star_in_group = true;
      }
      star = true;
      continue;
    }
    int32_t id = 0;
    // Names missing from the table are noted in the counting pass only; the filling pass asks for
    // silence, so the log does not repeat them.
    rc = syl_grm_namelist_2_vset_id(ctx, f, p->names, t, mode == 0 ? 1 : 0, &id);
    if (rc == 122) {
      rc = 0;
      skipped = true;
      // The skipped name still ends its operand, here an empty one. That uses up a pending "*" and
      // empties the left side, so "nosuch * petal_width" gives one single and no pair, and no
      // older operand is paired by mistake. Inside a group the name is just left out.
      if (!in_group) complete();
      continue;
    }
    if (rc != 0) break;
    if (!(marks[id] & M_RULES)) {
      // The mark outlives both passes, so an input without splitting rules is noted once however
      // often VAR= names it.
      if (!(marks[id] & M_REPORTED)) {
        xpmlog(600, 76, len, text);
        marks[id] |= M_REPORTED;
      }
      skipped = true;
      if (!in_group) complete();
      continue;
    }
    // Each pass has its own bit. With a shared one the filling pass would find every name already
    // taken and write no singles. A name becomes a single entry at its first use, also when it
    // appears only in a pair, so the singles of a pair come before it in the list.
    const uint8_t once = mode == 0 ? M_COUNTED : M_SINGLE;
    if (!(marks[id] & once)) {
      marks[id] |= once;
      if (mode == 1 && p->count < p->capacity) {
        p->first[p->count] = id;
        p->second[p->count] = 0;
        ++p->count;
      }
      ++singles;
    }
    bool member = false;
    // A name repeated within a group is kept once in the operand; a second copy would form the
    // same pairs again.
    for (int32_t i = 0; i < nright; ++i) member = member || right[i] == id;
    if (!member) right[nright++] = id;
    ++group_size;
    if (!in_group) complete();
  }
  // A list that ends inside a group or after "*" is not complete.
  if (rc == 0 && in_group) rc = DSUP_STATUS(242);
  if (rc == 0 && star) rc = DSUP_STATUS(245);
  dsup_free(left);
  dsup_free(right);
  if (rc != 0) return traced(rc);
  // "petal_length * petal_width" gives 2 singles and 1 pair, so 3 entries and list type 2. A "*"
  // whose pairs all fell away still gives type 2. A list with no entry left returns 1, which is
  // not an error for the caller, as NVARS= or N2WAY= may still supply entries.
  if (mode == 0) {
    if (skipped) xpmlog(600, 77);
    p->entries = singles + pairs;
    p->list_type = p->any_pair ? 2 : 1;
    if (p->entries == 0) {
      xpmlog(600, 78);
      return 1;
    }
  }
  return 0;
}

// Reads the whole table once before scoring and tallies the values of the inputs listed as
// singles; the tally stays in ctx->input_tally until ImportanceRun is destroyed. Returns 1 when
// KelImp0Finish reports 1, which the caller logs with the number of rows read.
int syl_grm_importance_first_pass(KelContext *ctx, KelVariableList *list, SylScoreFiles *f, int64_t *observations) {
  *observations = 0;
  int32_t count = 0, *first = nullptr, *second = nullptr;
  int rc = KelVfitGetPtrs(list, nullptr, &count, &first, &second, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int64_t bytes = 4 * static_cast<int64_t>(count > 0 ? count : 1);
  auto *inputs = static_cast<int32_t *>(dsup_alloc(bytes));
  if (inputs == nullptr) return DSUP_NOMEM(bytes);
  int32_t n = 0;
  // Pairs are left out here: their inputs are gathered through their own single entries.
  for (int32_t i = 0; i < count; ++i)
    if (second == nullptr || second[i] <= 0) inputs[n++] = first[i];
  if (n == 0) {
    dsup_free(inputs);
    return DSUP_RAISE(388);
  }
  rc = KelImp0Alloc(ctx, n, inputs, &ctx->input_tally);
  dsup_free(inputs);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel636(ctx, f->value_buffer, 7, 0)) != 0) return DSUP_TRACE(rc);
  VekReadRequest read{};
  read.data_set = f->input;
  for (;;) {
    const int more = kel_drow_next(&read);
    if (more == 1) break;
    if (more != 0) return DSUP_TRACE(more);
    if (f->variable_map != nullptr && (rc = kel_drow_move(f->variable_map)) != 0) return DSUP_TRACE(rc);
    double *v = nullptr;
    rc = kel632(f->value_buffer, ctx, 0, nullptr, &v);
    // Counted before the result is looked at, so rows that give 2 and are not tallied are still
    // part of the number in the log.
    ++*observations;
    if (rc == 2) continue;
    if (rc != 0) return DSUP_TRACE(rc);
    if ((rc = KelImp0Accum(ctx->input_tally, v)) != 0) return DSUP_TRACE(rc);
  }
  // Records may still be held in the buffer when the table ends. They are marked complete and
  // fetched with one more kel632 call; without this step they would be missing from the tally.
  // This extra call does not add to the observation count.
  if (g->model_kind == KEL_KIND_OPTION_VARIANT && ctx->gene_buffer != nullptr) {
    int32_t records = 0;
    if ((rc = KelGbufGetObsInfo(ctx->gene_buffer, nullptr, nullptr, nullptr, &records, nullptr)) != 0)
      return DSUP_TRACE(rc);
    if (records > 0) {
      double *v = nullptr;
      if ((rc = KelGbufSetComplete(ctx->gene_buffer)) != 0) return DSUP_TRACE(rc);
      if ((rc = kel632(f->value_buffer, ctx, 0, nullptr, &v)) != 0 && rc != 2) return DSUP_TRACE(rc);
      if (rc == 0 && (rc = KelImp0Accum(ctx->input_tally, v)) != 0) return DSUP_TRACE(rc);
    }
  }
  rc = KelImp0Finish(ctx->input_tally);
  if (rc == 1) return 1;
  if (rc != 0) return DSUP_TRACE(rc);
  // The loop above has read the table to its end, and the scoring pass is handed the same open
  // table next, so it has to be repositioned here.
  VekReadRequest again{};
  again.data_set = f->input;
  again.code = VEK_REQ_POINT;
  return DSUP_HOSTCHECK(xopnt(&again));
}

// Keeps only the entries that have a capsule in the tree's store, packing the list in place. As
// kept never exceeds i, no entry is overwritten before it is read.
int syl_grm_importance_plr(KelContext *ctx, KelVariableList *list) {
  void *found = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_PLR, &found);
  if (rc != 0 || found == nullptr) return DSUP_RAISE(387);
  auto *store = static_cast<KelPlrStore *>(found);
  if (store->header.type_tag != KEL_PLRS_TAG) return DSUP_RAISE(387);
  int32_t count = 0, *first = nullptr, *second = nullptr, *r1 = nullptr, *r2 = nullptr;
  if ((rc = KelVfitGetPtrs(list, nullptr, &count, &first, &second, &r1, &r2)) != 0) return DSUP_TRACE(rc);
  if (second == nullptr) return 0;
  // Old position of an entry -> new position, for renumbering the pairs' singles.
  const int64_t bytes = 4 * static_cast<int64_t>(count > 0 ? count : 1);
  auto *moved = static_cast<int32_t *>(dsup_alloc(bytes));
  if (moved == nullptr) return DSUP_NOMEM(bytes);
  int32_t kept = 0;
  bool pair_left = false;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    moved[i] = -1;
    int32_t key[2] = {first[i], second[i]};
    int32_t n = 1;
    if (second[i] > 0) {
      n = 2;
      // The lookup key has the smaller id first, while the list keeps the order in which the pair
      // was written, so the names in the output rows do not change places.
      if (key[0] > key[1]) std::swap(key[0], key[1]);
    }
    int32_t slot = 0;
    KelPlrCapsule *cap = nullptr;
    rc = KelPlrStoreGet(store, n, key, &slot, &cap);
    // Result 1 means the store has no such entry: it is dropped, its moved[] stays -1, and the
    // loop goes on.
    if (rc == 1) {
      rc = 0;
      continue;
    }
    if (rc != 0) break;
    moved[i] = kept;
    first[kept] = first[i];
    second[kept] = second[i];
    if (r1 != nullptr) r1[kept] = r1[i];
    if (r2 != nullptr) r2[kept] = r2[i];
    pair_left = pair_left || second[i] > 0;
    ++kept;
  }
  if (rc == 0 && r1 != nullptr && r2 != nullptr)
    for (int32_t i = 0; i < kept; ++i) {
      if (r1[i] < 0 || r2[i] < 0) continue;
      // With entries A, B, C, (A, C) and B dropped, moved is 0, -1, 1, 2, so the pair's positions
      // 0 and 2 become 0 and 1. If either single was dropped, both positions are unset, since a
      // pair is measured against both or neither.
      const int32_t a = r1[i] < count ? moved[r1[i]] : -1, b = r2[i] < count ? moved[r2[i]] : -1;
      r1[i] = a >= 0 && b >= 0 ? a : KEL_VFIT_UNSET_RANK;
      r2[i] = a >= 0 && b >= 0 ? b : KEL_VFIT_UNSET_RANK;
    }
  dsup_free(moved);
  if (rc != 0) return DSUP_TRACE(rc);
  list->count = kept;
  // With no pair left the list becomes one-dimensional, and run_importance then counts and scores
  // singles only.
  if (!pair_left) list->dimension = 1;
  return 0;
}

namespace {

// Holds what one IMPORTANCE statement allocates, so that each early return of run_importance
// releases it through the destructor. It must outlive the scoring pass, which reads the list and
// the tally.
struct ImportanceRun {
  KelContext *ctx;
  VekStmtRecord *r;
  SylScoreFiles f{};
  uint8_t *marks = nullptr;
  KelVariableList *list = nullptr;
  int32_t *explicit_first = nullptr, *explicit_second = nullptr;
  ~ImportanceRun() {
    // The context's pointer is cleared after the free, so a later statement of the same step does
    // not find the old tally.
    if (ctx->input_tally != nullptr) {
      (void)KelImp0Destruct(ctx->input_tally);
      dsup_free(ctx->input_tally);
      ctx->input_tally = nullptr;
    }
    dsup_free(marks);
    dsup_free(explicit_first);
    dsup_free(explicit_second);
    if (list != nullptr) {
      (void)kel190(ctx->tree, KEL_SLOT_VARIABLE_LIST, nullptr);
      dsup_free(list);
    }
  }
};

// The inputs with splitting rules in the model's importance order get the mark 0x20; their count.
int mark_used_inputs(KelContext *ctx, uint8_t *marks, int32_t variables, int32_t *used) {
  *used = 0;
  void *capsule = nullptr;
  int rc = kel183(ctx->tree, KEL_SLOT_IMPORTANCE, &capsule);
  if (rc != 0) return traced(rc);
  KelVariableImportance *record = kel_vrnk_get_ptr(capsule);
  if (record == nullptr) return DSUP_RAISE(390);
  int32_t count = 0, *order = nullptr, *splits = nullptr, *surrogates = nullptr;
  if ((rc = kel793(record, &count, &order, &splits, nullptr, &surrogates, nullptr, nullptr)) != 0) return traced(rc);
  for (int32_t i = 0; i < count; ++i) {
    // An input used only as a surrogate is passed over without being counted; the first one with
    // neither splits nor surrogates ends the scan, which relies on the order of the record. For
    // the iris tree the two petal inputs count and sepal_length, a surrogate, does not, so *used
    // is 2.
    if (splits[i] <= 0) {
      if (surrogates != nullptr && surrogates[i] > 0) continue;
      break;
    }
    if (order[i] > 0 && order[i] <= variables) marks[order[i]] |= M_RULES;
    ++*used;
  }
  return 0;
}

// N2WAY= and NVARS=: the pair sizes a and b and the number of best singles.
int importance_counts(const VekStmtRecord *r, int32_t *best, int32_t *a, int32_t *b) {
  *best = 0;
  *a = *b = 0;
  // One number serves for both sizes: N2WAY=2 gives a = b = 2. Of two numbers, a leading zero is
  // moved to the back: "0 3" gives a = 3 and b = 0, so a == 0 alone tells that no pairs were asked
  // for.
  if (syl_given(r, I_N2WAY)) {
    const VekSlot *s = vek_slot(r, I_N2WAY);
    const int32_t n = s->value.count;
    if (n != 1 && n != 2) return dsup_named(DSUP_STATUS(240), "%d", static_cast<int>(n));
    double v[2] = {0, 0};
    for (int32_t i = 0; i < n; ++i)
      v[i] = s->kind == VEK_SLOT_INTLIST ? static_cast<const int32_t *>(s->ptr)[i]
                                         : static_cast<const double *>(s->ptr)[i];
    // The test is written as !(v < limit) to refuse anything not below the limit. N2WAY= must stay
    // under 2147483647, while NVARS= may equal it; both then fit the cast to int32_t.
    for (int32_t i = 0; i < n; ++i)
      if (wzmis(v[i]) || v[i] < 0 || !(v[i] < kCountLimit)) return dsup_named(DSUP_STATUS(241), "N2WAY");
    if (n == 1) {
      *a = *b = static_cast<int32_t>(v[0]);
    } else if (v[0] == 0) {
      *a = static_cast<int32_t>(v[1]);
      *b = 0;
    } else {
      *a = static_cast<int32_t>(v[0]);
      *b = static_cast<int32_t>(v[1]);
    }
  }
  if (syl_given(r, I_NVARS)) {
    const double v = syl_number(r, I_NVARS);
    if (wzmis(v) || v < 0 || v > kCountLimit) return dsup_named(DSUP_STATUS(241), "NVARS");
    *best = static_cast<int32_t>(v);
  }
  return 0;
}

// The positions of a pair's inputs among the single entries of the list, or unset.
void pair_positions(const int32_t *first, const int32_t *second, int32_t count, int32_t a, int32_t b, int32_t *ra,
                    int32_t *rb) {
  *ra = *rb = KEL_VFIT_UNSET_RANK;
  for (int32_t i = 0; i < count; ++i) {
    if (second[i] > 0) continue;
    if (first[i] == a && *ra < 0) *ra = i;
    if (first[i] == b && *rb < 0) *rb = i;
  }
  // One position without the other is of no use to the subtraction, so both are unset unless both
  // singles were found.
  if (*ra < 0 || *rb < 0) *ra = *rb = KEL_VFIT_UNSET_RANK;
}

// The fit of every repetition: the entries' statistics less the whole model's (a pair's also less
// its singles'), the whole model's row, then one row per entry named by its inputs.
int write_importance_fit(KelContext *ctx, ImportanceRun &x) {
  KelFitStatAccumulator *a = ctx->fit_stats;
  int32_t count = 0, dimension = 0, *r1 = nullptr, *r2 = nullptr;
  int rc = KelVfitGetInfo(x.list, &count, &dimension, nullptr);
  if (rc == 0) rc = KelVfitGetPtrs(x.list, nullptr, nullptr, nullptr, nullptr, &r1, &r2);
  if (rc == 0)
    rc = KelFitGroupSubtraction(a, nullptr, dimension == 2 ? r1 : nullptr, dimension == 2 ? r2 : nullptr);
  if (rc == 0) rc = kel829(a, x.f.fit_output, nullptr);
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    rc = KelFitGroupToBuffer(a, i, ctx->variable_set, x.list);
    if (rc == 0) rc = kel829(a, x.f.fit_output, nullptr);
  }
  // The group is cleared even after a failure, and the first error is the one returned.
  const int cleared = KelFitClearGroup(a);
  if (rc == 0) rc = cleared;
  if (rc == 0) rc = kel830(a);
  if (rc != 0) return DSUP_TRACE(rc);
  return syl_grm_close_slot(x.r, I_OUTFIT, true);
}

// Settles the list of entries, tallies the inputs, then scores. Returns 1 when there is nothing to
// measure; SylGrmImportance treats that as a normal end without output.
int run_importance(ImportanceRun &x, KelTgen *g) {
  KelContext *ctx = x.ctx;
  VekStmtRecord *r = x.r;
  const int32_t kind = g->model_kind;
  int rc = syl_grm_score_files(ctx, r, &x.f);
  if (rc == 1) return 1;
  if (rc != 0) return traced(rc);
  const int32_t variables = ctx->variable_set->variableCount;
  const int64_t mark_bytes = static_cast<int64_t>(variables) + 1;
  if ((x.marks = static_cast<uint8_t *>(dsup_alloc(mark_bytes))) == nullptr) return DSUP_NOMEM(mark_bytes);
  std::memset(x.marks, 0, static_cast<size_t>(mark_bytes));
  rc = kel083(ctx);
  if (rc == 1) {
    xpmlog(600, 79);
    return 1;
  }
  if (rc != 0) return traced(rc);
  int32_t used = 0;
  // Has to precede the reading of VAR=, which accepts only inputs carrying the mark set here.
  if ((rc = mark_used_inputs(ctx, x.marks, variables, &used)) != 0) return rc;
  int32_t best = 0, a = 0, b = 0;
  if ((rc = importance_counts(r, &best, &a, &b)) != 0) return rc;
  SylImpVarParse p{};
  p.names = name_list(r, I_VAR, &p.token_count);
  const bool var_given = p.names != nullptr && p.token_count > 0;
  // Counting pass. A result of 1 leaves p.entries at 0 and is let through, because the other
  // options may still fill the list.
  if (var_given && (rc = syl_grm_importance_varlist(ctx, &p, &x.f, x.marks, 0)) != 0 && rc != 1) return rc;
  const int32_t larger = a > b ? a : b;
  if (best > used || (kind != KEL_KIND_PLR && larger > used)) {
    xpmlog(600, 81, static_cast<int>(used));
    if (used == 1 && a > 0) xpmlog(600, 82);
  }
  // The default of five best inputs applies only when no option asked for anything. A VAR= whose
  // names all fell away ends the statement instead of being replaced by the default.
  if (best == 0 && a == 0 && p.entries == 0) {
    if (var_given) {
      xpmlog(600, 9);
      return 1;
    }
    best = 5;
  }
  // Comes after the default so that it is limited too: a model with 2 used inputs turns 5 into 2.
  // The pair sizes are not limited for KEL_KIND_PLR, where the store decides which entries remain.
  if (best > used) best = used;
  if (kind != KEL_KIND_PLR) {
    if (a > used) a = used;
    if (b > used) b = used;
  }
  if ((rc = KelVfitAlloc4BestAndList(ctx, best, a, b, p.entries, p.list_type, &x.list)) != 0) {
    // Nothing to list at all (a model without inputs in use and no VAR=).
    if (rc == -387 && p.entries == 0 && best == 0) {
      xpmlog(600, 9);
      return 1;
    }
    return traced(rc);
  }
  int32_t capacity = 0, count = 0, *first = nullptr, *second = nullptr, *r1 = nullptr, *r2 = nullptr;
  if ((rc = KelVfitGetPtrs(x.list, &capacity, &count, &first, &second, &r1, &r2)) != 0) return DSUP_TRACE(rc);
  int32_t dimension = x.list->dimension;
  if (p.entries > 0) {
    const int64_t bytes = 4 * static_cast<int64_t>(p.entries);
    x.explicit_first = static_cast<int32_t *>(dsup_alloc(bytes));
    x.explicit_second = static_cast<int32_t *>(dsup_alloc(bytes));
    if (x.explicit_first == nullptr || x.explicit_second == nullptr) return DSUP_NOMEM(bytes);
    p.first = x.explicit_first;
    p.second = x.explicit_second;
    p.capacity = p.entries;
    p.count = 0;
    if ((rc = syl_grm_importance_varlist(ctx, &p, &x.f, x.marks, 1)) != 0) return traced(rc);
    // The named entries go behind the best ones already in the list; first and second are the
    // list's own arrays, so nothing has to be copied back.
    for (int32_t i = 0; i < p.count && count < capacity; ++i, ++count) {
      first[count] = p.first[i];
      if (second != nullptr) second[count] = p.second[i];
    }
    // Each pair named by the user is measured against its own singles.
    if (second != nullptr && r1 != nullptr && r2 != nullptr)
      for (int32_t i = 0; i < count; ++i)
        if (second[i] > 0 && r1[i] < 0)
          pair_positions(first, second, count, first[i], second[i], &r1[i], &r2[i]);
  }
  if (count < 1) {
    xpmlog(600, 9);
    return 1;
  }
  // The filter may shorten the list or empty it, so count and dimension are read again and the
  // check for an empty list is repeated.
  if (kind == KEL_KIND_PLR) {
    if ((rc = syl_grm_importance_plr(ctx, x.list)) != 0) return rc;
    count = x.list->count;
    dimension = x.list->dimension;
    if (count < 1) {
      xpmlog(600, 9);
      return 1;
    }
  }
  if ((rc = KelVfitSetListN(x.list, count, dimension)) != 0) return DSUP_TRACE(rc);
  int32_t single_entries = 0;
  for (int32_t i = 0; i < count; ++i)
    if (second == nullptr || dimension == 1 || second[i] <= 0) ++single_entries;
  xpmlog(600, 80, static_cast<int>(single_entries), static_cast<int>(count - single_entries));
  if (kind != KEL_KIND_PLR) {
    int64_t observations = 0;
    rc = syl_grm_importance_first_pass(ctx, x.list, &x.f, &observations);
    if (rc == 1) {
      xpmlog(600, 8, static_cast<long>(observations));
      xpmlog(600, 9);
      return 1;
    }
    if (rc != 0) return traced(rc);
  }
  if ((rc = kel746(ctx)) != 0) return DSUP_TRACE(rc);
  const int decisions = (g->flag_word1 & kDecisionBits) != 0 ? 1 : 0;
  // The last argument is 1 here and 2 in SylGrmPartialDep; it tells the scoring pass which of the
  // two forms to run.
  if ((rc = sylsc1(ctx, x.f.input, x.f.variable_map, x.f.scored_output, x.f.source, x.f.value_buffer, 0, nullptr, 0,
                   nullptr, x.f.data_role, 0, 1, 0, decisions, 1)) != 0)
    return traced(rc);
  if (x.f.fit_output != nullptr && ctx->fit_stats != nullptr && (rc = write_importance_fit(ctx, x)) != 0) return rc;
  return 0;
}

}  // namespace

int SylGrmImportance(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) {
    syl_note_statement(r);
    return 0;
  }
  if ((rc = kel559(ctx, g->model_kind == KEL_KIND_RULE_INDUCTION ? g->plant_count - 1 : 0)) != 0)
    return DSUP_TRACE(rc);
  ImportanceRun x{ctx, r};
  x.f.input_slot = I_DATA;
  x.f.output_slot = I_OUT;
  x.f.fit_slot = I_OUTFIT;
  x.f.role_slot = I_ROLE;
  x.f.data_role = 7;
  x.f.source = -1;
  rc = run_importance(x, g);
  // A result of 1 is turned into success, but it is remembered so that the outputs are dropped
  // below rather than closed.
  const bool nothing = rc == 1;
  if (nothing) rc = 0;
  rc = syl_grm_release_input(r, &x.f, rc);
  if (rc == 0 && !nothing) rc = syl_grm_close_slot(r, I_OUT, true);
  if (rc == 0 && !nothing) return syl_grm_close_slot(r, I_OUTFIT, true);
  // Nothing was measured: the outputs were never written and are not kept.
  syl_grm_drop_slot(r, I_OUT);
  syl_grm_drop_slot(r, I_OUTFIT);
  return rc;
}

int SylGrmPartialDep(KelContext *ctx, VekStmtRecord *r) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if (g->model_kind == KEL_KIND_GROUPING_FOREST || g->model_kind == KEL_KIND_WOE_GROUPING) {
    syl_note_statement(r);
    return 0;
  }
  int32_t n_var = 0, n_except = 0;
  const void *var = name_list(r, P_VAR, &n_var);
  const void *except = name_list(r, P_EXCEPTVAR, &n_except);
  if (var != nullptr && except != nullptr) return 248;
  const void *names = var != nullptr ? var : except;
  const int32_t n = var != nullptr ? n_var : n_except;
  // The upper limit matches the two entries allocated for the list below.
  if (names == nullptr || n < 1 || n > 2) return 249;
  if ((rc = kel559(ctx, g->model_kind == KEL_KIND_RULE_INDUCTION ? g->plant_count - 1 : 0)) != 0)
    return DSUP_TRACE(rc);
  SylScoreFiles f{};
  f.input_slot = P_DATA;
  f.output_slot = P_OUT;
  // PARTIALDEP has neither a fit table nor a role option, so both slots get a number that no
  // option uses.
  f.fit_slot = INT32_MIN;
  f.role_slot = INT32_MIN;
  f.data_role = 7;
  f.source = -1;
  rc = syl_grm_score_files(ctx, r, &f);
  if (rc == 1) {
    syl_grm_drop_slot(r, P_OUT);
    return 0;
  }
  const uint32_t form = var != nullptr ? kPartialVar : kPartialExceptVar;
  KelVariableList *list = nullptr;
  if (rc == 0) {
    // Set only after the table was opened, so the early returns above need no cleanup. From here
    // on there is no return before the bits are cleared.
    ctx->run_flags |= form;
    rc = KelVfitAlloc4List(ctx, 2, 1, &list);
  }
  int32_t *first = nullptr;
  if (rc == 0) rc = KelVfitGetPtrs(list, nullptr, nullptr, &first, nullptr, nullptr, nullptr);
  // Mode 2 makes an unknown name end the statement, where IMPORTANCE would skip it: one or two
  // inputs define the result, and none can be left out.
  for (int32_t i = 0; i < n && rc == 0; ++i) rc = syl_grm_namelist_2_vset_id(ctx, &f, names, i, 2, &first[i]);
  if (rc == 0) rc = KelVfitSetListN(list, n, 1);
  if (rc == 0) rc = kel746(ctx);
  if (rc == 0)
    rc = sylsc1(ctx, f.input, f.variable_map, f.scored_output, f.source, f.value_buffer, 0, nullptr, 0, nullptr,
                f.data_role, 0, 1, 0, (g->flag_word1 & kDecisionBits) != 0 ? 1 : 0, 2);
  rc = traced(rc);
  if (list != nullptr) {
    (void)kel190(ctx->tree, KEL_SLOT_VARIABLE_LIST, nullptr);
    dsup_free(list);
  }
  // Reached after success and failure alike; a bit left set would carry over to later statements
  // that use the same context.
  ctx->run_flags &= ~(kPartialVar | kPartialExceptVar);
  rc = syl_grm_release_input(r, &f, rc);
  if (rc == 0) return syl_grm_close_slot(r, P_OUT, true);
  syl_grm_drop_slot(r, P_OUT);
  return rc;
}
