// The PROC, MODEL, CLASS, FREQ and BY statements of the regression step: their options into the
// context, with their defaults, checks and messages; the encoded data base catalog.
#define DSUP_MODULE "qjrproc"
#include <cmath>
#include <cstring>

#include "qjr/control/qjrctx.h"
#include "qjr/estimate/zlevint.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/qjrest.h"
#include "qjr/estimate/qjrnlosrv.h"
#include "subs/zdist.h"

namespace {
// Number of the message set that each xpmlog call below passes first; the second argument picks
// the message within it.
constexpr int kSet = 675;

// Ends the step through xexit. The trap after it keeps the noreturn promise even if xexit came
// back, so callers need no code for the path after a leave.
[[noreturn]] void leave(int code) {
  xexit(code, 0);
  __builtin_trap();
}

// Keeps the highest code seen: after raise(4) and raise(2000), worstCode is 2000, and a later
// raise(4) leaves it there. Unlike leave, it lets processing go on.
void raise(QjrContext *ctx, int code) {
  if (code > ctx->worstCode) ctx->worstCode = code;
}

// The records' variable texts.
const VekSlot *slotOf(const VekStmtRecord *r, int k) {
  // A missing slot and one marked absent both come back as null, so callers need a single test. A
  // non-null slot can still be of the wrong kind, which callers check where it matters.
  const VekSlot *s = qjr_slot(r, k);
  return s != nullptr && s->kind != VEK_SLOT_ABSENT ? s : nullptr;
}

bool sameName(const char *a, int la, const char *b, int lb) { return wzstcom(a, la, b, lb) == 0; }

// Folds only the ASCII letters a to z, and the lengths must match exactly: "abc" equals "ABC", but
// "ABC " with a trailing blank does not.
bool upperEqual(const char *a, int la, const char *b, int lb) {
  if (la != lb) return false;
  for (int i = 0; i < la; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The names of the CLASS statement.
int classNameCount(const VekStmtRecord *proc) {
  // Goes to zeffect together with the names pointer of the same slot, so the count is 0 exactly
  // when that pointer is passed as null.
  const VekSlot *s = slotOf(proc, QJR_S_CLASS);
  return s == nullptr ? 0 : s->value.count;
}

// One entry of the selection checks: the record, the message given when the option is ignored.
bool given(const VekStmtRecord *m, int k) { return qjr_has(m, k); }

// Settles modelCode, leastSquares and glogit from LEVEL=, ERROR=, LINK= and whether the target is
// a CLASS variable. LEVEL= decides first, then ERROR=, and with neither the target's CLASS
// membership does. Contradictory combinations end the step here, so p_proc can rely on the result
// when it returns.
void modelKind(QjrContext *ctx, const VekStmtRecord *m, bool classTarget) {
  const int level = given(m, QJR_M_LEVEL) ? static_cast<int>(qjr_number(m, QJR_M_LEVEL, 0)) : 0;
  // Code 0 is a real choice for both ERROR= and LINK=, so "not given" has to be -1.
  const int error = given(m, QJR_M_ERROR) ? static_cast<int>(qjr_number(m, QJR_M_ERROR, 0)) : -1;
  const int link = given(m, QJR_M_LINK) ? static_cast<int>(qjr_number(m, QJR_M_LINK, 0)) : -1;
  // Indexed by the link code, 0 to 4. Both places that use it have ruled out -1 first.
  static const char *const kLinkNames[] = {"LOGIT", "PROBIT", "CLOGLOG", "IDENTITY", "MLOGIT"};
  // p_proc tests both fields later: modelCode decides whether the optimiser is loaded,
  // leastSquares how MINIMAL=2 and the target are treated.
  auto linear = [&]() {
    ctx->modelCode = QJR_LINEAR;
    ctx->leastSquares = 1;
  };
  auto binomial = [&]() {
    // Ordinal with a binomial error: cumulative models, or the generalised logit.
    if (link == 3) {
      xpmlog(kSet, 871);
      leave(QJR_EXIT_OPTIONS);
    }
    if (link == 4) {
      // Link 4 has no model code of its own here: it is the logit code with glogit set, the same
      // pair that a nominal target gets.
      ctx->glogit = 1;
      ctx->modelCode = QJR_LOGIT;
    } else {
      // The link code serves directly as the model code, with logit as the default. Links 3 and 4
      // were dealt with above, so only 0, 1 or 2 can arrive here.
      ctx->modelCode = link < 0 ? QJR_LOGIT : link;
    }
  };
  switch (level) {
    case 1:  // nominal
      if (!classTarget) {
        xpmlog(kSet, 201);
        leave(QJR_EXIT_OPTIONS);
      }
      if (error == 1) {
        xpmlog(kSet, 203);
        leave(QJR_EXIT_OPTIONS);
      }
      // Links 0 and 4 pass this test, as does no link at all, and all three give the same
      // generalised logit.
      if (link == 1 || link == 2 || link == 3) {
        xpmlog(kSet, 205);
        leave(QJR_EXIT_OPTIONS);
      }
      ctx->glogit = 1;
      ctx->modelCode = QJR_LOGIT;
      return;
    case 2:  // ordinal
      if (!classTarget) {
        xpmlog(kSet, 202);
        leave(QJR_EXIT_OPTIONS);
      }
      if (error == 1) {
        // An ordinal target with ERROR= code 1 is fitted by least squares, but only with no link
        // or with link 3. Message 875 tells the user; the other links end the step.
        if (link < 0 || link == 3) {
          xpmlog(kSet, 875);
          linear();
          return;
        }
        xpmlog(kSet, 872, kLinkNames[link]);
        leave(QJR_EXIT_OPTIONS);
      }
      binomial();
      return;
    case 3:  // interval
      if (error == 0) {
        xpmlog(kSet, 209);
        leave(QJR_EXIT_OPTIONS);
      }
      if (link >= 0 && link != 3) {
        xpmlog(kSet, 211);
        leave(QJR_EXIT_OPTIONS);
      }
      linear();
      return;
    default:
      break;
  }
  if (error == 0) {
    // Runs before the CLASS test, so link 3 on a target outside CLASS stops with message 871 and
    // the options exit code, not with message 101 and the setup code.
    binomial();
    if (!classTarget) {
      xpmlog(kSet, 101);
      leave(QJR_EXIT_SETUP);
    }
    return;
  }
  if (error == 1) {
    if (link >= 0 && link != 3) {
      xpmlog(kSet, 872, kLinkNames[link]);
      leave(QJR_EXIT_OPTIONS);
    }
    linear();
    return;
  }
  // Neither LEVEL= nor ERROR= was given: a target outside CLASS gets the linear model, one in
  // CLASS the binomial treatment.
  if (!classTarget) {
    if (link >= 0 && link != 3) {
      xpmlog(kSet, 211);
      leave(QJR_EXIT_OPTIONS);
    }
    linear();
    return;
  }
  binomial();
}

// Selection, CHOOSE= and the options of the steps (steps 17 to 22 of the PROC processing).
void selectionOptions(QjrContext *ctx, const VekStmtRecord *m) {
  // Depends on fields that p_proc must have set already: effectCount, targetClassIndex, entryRule
  // and the validation source. Calling it earlier would judge CHOOSE=, START= and STOP= against
  // empty values.
  const int effects = ctx->effectCount;
  const int sel = given(m, QJR_M_SELECTION) ? static_cast<int>(qjr_number(m, QJR_M_SELECTION, 0)) : 0;
  ctx->selectionMethod = sel;
  ctx->forwardOn = sel == 1;
  ctx->backwardOn = sel == 2;
  ctx->stepwiseOn = sel == 3;
  ctx->selectionInUse = sel != 0;
  const bool classTarget = ctx->targetClassIndex >= 0;
  if (given(m, QJR_M_CHOOSE)) {
    int c = static_cast<int>(qjr_number(m, QJR_M_CHOOSE, 0));
    if (sel == 0) {
      xpmlog(kSet, 102);
      c = 0;
    } else {
      // Criteria 6 and 8 are accepted only for a CLASS target. The test may come before the
      // remapping below because that yields only 5 or 7.
      if (!classTarget && (c == 6 || c == 8)) {
        xpmlog(kSet, 439);
        leave(QJR_EXIT_STATEMENT);
      }
      // Codes 3 and 4 are other spellings of 5 and 7. They must be mapped before the next test, so
      // that 3 without VALIDATA= is refused just as 5 is.
      if (c == 3) c = 5;
      if (c == 4) c = 7;
      if ((c == 5 || c == 6 || c == 10) && ctx->validationSource.data_set == nullptr) {
        xpmlog(kSet, 438);
        leave(QJR_EXIT_STATEMENT);
      }
    }
    ctx->chooseCriterion = c;
  } else {
    // Without CHOOSE=, the presence of validation data picks the default: 5 with it, 12 without.
    ctx->chooseCriterion = ctx->validationSource.data_set != nullptr ? 5 : 12;
  }
  const bool details = vek_flag(m, QJR_F_DETAILS), seq = vek_flag(m, QJR_F_SEQUENTIAL);
  // Without selection, each selection option only draws its "ignored" message. The fields still
  // get neutral values: nothing forced in, no start, stop at the full model. With 6 effects,
  // stopCount is 6 and maxStep 12.
  if (sel == 0) {
    if (details) xpmlog(kSet, 220);
    if (given(m, QJR_M_MAXSTEP)) xpmlog(kSet, 223);
    if (seq) xpmlog(kSet, 224);
    if (given(m, QJR_M_SLENTRY)) xpmlog(kSet, 225);
    if (given(m, QJR_M_SLSTAY)) xpmlog(kSet, 226);
    if (given(m, QJR_M_INCLUDE)) xpmlog(kSet, 222);
    if (given(m, QJR_M_START)) xpmlog(kSet, 227);
    if (given(m, QJR_M_STOP)) xpmlog(kSet, 228);
    ctx->includeCount = 0;
    ctx->startCount = 0;
    ctx->stopCount = effects;
    ctx->maxStep = 2 * effects;
    ctx->slEntry = ctx->slStay = 0.05;
    return;
  }
  ctx->sequential = seq ? 1 : 0;
  // SEQUENTIAL cannot be combined with RULE= code 2; the rule wins and SEQUENTIAL is dropped with
  // a message.
  if (ctx->sequential && ctx->entryRule == 2) {
    xpmlog(kSet, 874);
    ctx->sequential = 0;
  }
  ctx->maxStep = 2 * effects;
  if (given(m, QJR_M_MAXSTEP)) {
    // Only stepwise selection takes MAXSTEP=. Forward and backward keep twice the number of
    // effects and report the option as ignored.
    if (sel == 3) ctx->maxStep = static_cast<int32_t>(qjr_number(m, QJR_M_MAXSTEP, 0));
    else xpmlog(kSet, 223);
  }
  ctx->slEntry = 0.05;
  if (given(m, QJR_M_SLENTRY)) {
    // Backward selection enters nothing, so SLENTRY= is ignored there; SLSTAY= below is likewise
    // ignored for forward selection. A value outside 0 to 1 is reported and 0.05 stays in force.
    if (sel == 2) {
      xpmlog(kSet, 225);
    } else {
      const double v = qjr_number(m, QJR_M_SLENTRY, 0.05);
      if (v < 0 || v > 1) xpmlog(kSet, 219, 7, "SLENTRY", 0.05);
      else ctx->slEntry = v;
    }
  }
  ctx->slStay = 0.05;
  if (given(m, QJR_M_SLSTAY)) {
    if (sel == 1) {
      xpmlog(kSet, 226);
    } else {
      const double v = qjr_number(m, QJR_M_SLSTAY, 0.05);
      if (v < 0 || v > 1) xpmlog(kSet, 219, 6, "SLSTAY", 0.05);
      else ctx->slStay = v;
    }
  }
  ctx->details = details ? 1 : 0;
  ctx->includeCount = static_cast<int32_t>(qjr_number(m, QJR_M_INCLUDE, 0));
  if (ctx->includeCount > effects) {
    xpmlog(kSet, 232, effects);
    ctx->includeCount = effects;
  }
  // Backward selection starts from the full model, the others from none. startCount must be final,
  // cap included, before STOP= is compared with it.
  ctx->startCount = static_cast<int32_t>(qjr_number(m, QJR_M_START, sel == 2 ? effects : 0));
  if (ctx->startCount > effects) {
    xpmlog(kSet, 188, effects);
    ctx->startCount = effects;
  }
  if (given(m, QJR_M_STOP)) {
    const int stop = static_cast<int>(qjr_number(m, QJR_M_STOP, 0));
    if (stop > effects) {
      // A STOP= beyond the number of effects falls back to the method's natural end: the empty
      // model for backward, the full one otherwise.
      ctx->stopCount = sel == 2 ? 0 : effects;
      xpmlog(kSet, 189, ctx->stopCount);
    } else if (sel == 1) {
      ctx->stopCount = stop;
      // Forward selection cannot stop below its start. With 6 effects, START=3 and STOP=2 give
      // message 228 and stopCount 6.
      if (stop < ctx->startCount) {
        xpmlog(kSet, 228);
        ctx->stopCount = effects;
      }
    } else if (sel == 2) {
      ctx->stopCount = stop;
      // The mirror case for backward selection: with 6 effects, START=4 and STOP=5 give message
      // 228 and stopCount 0.
      if (stop > ctx->startCount) {
        xpmlog(kSet, 228);
        ctx->stopCount = 0;
      }
    } else {
      xpmlog(kSet, 228);
      ctx->stopCount = effects;
    }
  } else {
    ctx->stopCount = sel == 2 ? 0 : effects;
  }
}

// The target's place among the CLASS statement's names; -1 when it is not there.
int classIndexOf(const VekStmtRecord *proc, const char *name, int length) {
  // The place returned counts from 0, whereas classAt takes places from 1. A name that zgetnmr
  // cannot deliver is passed over.
  const VekSlot *s = slotOf(proc, QJR_S_CLASS);
  if (s == nullptr) return -1;
  for (int i = 0; i < s->value.count; ++i) {
    const char *t = nullptr;
    int tl = 0;
    if (zgetnmr(s->ptr, i, &t, &tl) == 0 && upperEqual(t, tl, name, length)) return i;
  }
  return -1;
}

// The frequency variable by name: 0 none (after message 801 when asked for), 1 found.
int frequencyVariable(QjrContext *ctx, VekDataSet *ds, const char *name, int length, bool quiet) {
  // With quiet set, a name that is not found or is a character variable simply leaves the step
  // without a frequency. p_proc uses this for the name stored in the catalog, which the user did
  // not type.
  int varnum = 0;
  if (length <= 0 || xvfind(ds, name, length, &varnum) != 0 || varnum <= 0) {
    if (!quiet) xpmlog(kSet, 801, length, name);
    return 0;
  }
  VekVarAttr a;
  std::memset(&a, 0, sizeof a);
  if (xvname(ds, varnum, &a) != 0) return 0;
  if (a.type == VEK_TYPE_CHAR) {
    if (!quiet) {
      // A character variable cannot hold frequencies. The step goes on without one, but with a
      // worst code of at least 4.
      xpmlog(kSet, 802, length, name);
      raise(ctx, 4);
    }
    return 0;
  }
  ZlevVariable &v = ctx->frequencyRecord;
  // Clearing the record first also leaves a zero byte behind the name, which the copy into
  // freqName below takes along as its terminator.
  std::memset(&v, 0, sizeof v);
  v.name_length = length > 32 ? 32 : length;
  std::memcpy(v.name, name, static_cast<size_t>(v.name_length));
  v.varnum = varnum;
  v.type = a.type;
  v.length = a.length;
  v.label_length = a.label_length > 256 ? 256 : a.label_length;
  if (a.label != nullptr) std::memcpy(v.label, a.label, static_cast<size_t>(v.label_length));
  // The design points at a slot inside the context, which in turn points at the record there. The
  // context must therefore stay in place for as long as the design is used.
  ctx->frequencySlot = &ctx->frequencyRecord;
  ctx->design.frequency = &ctx->frequencySlot;
  ctx->freqInUse = 1;
  std::memcpy(ctx->freqName, v.name, static_cast<size_t>(v.name_length) + 1);
  ctx->freqNameLength = v.name_length;
  return 1;
}

// A data set given for testing or validation: its BY check against DATA=.
void otherSource(QjrContext *ctx, const VekStmtRecord *proc, int slot, QjrDataSource *src, uint8_t *check,
                 const char *what) {
  const VekSlot *s = slotOf(proc, slot);
  if (s == nullptr || s->kind != VEK_SLOT_TABLE) return;
  // The BY check after this compares with byDataSet, so the BY statement must have been processed
  // first. Without BY variables the check is recorded as 0.
  src->data_set = s->value.table;
  src->pool = v_global_gcb_anchor->proc_pool;
  *check = ctx->byVariableCount > 0 ? static_cast<uint8_t>(xbylist(ctx->byDataSet, src->data_set)) : 0;
  // Result 1 ends the step; result 2 only gives a message and stays in the context's check field.
  if (*check == 1) leave(QJR_EXIT_SETUP);
  if (*check == 2) xpmlog(kSet, 873, 9, what);
  // Every variable of the design must be there to score it (checked once the design is known).
}
}  // namespace

// Splits and checks the name, stores its upper-case parts in the context and loads the catalog. A
// malformed name ends the step here, while a failed load returns the nonzero code and leaves the
// message to the caller.
int f_qjdb(QjrContext *ctx, const char *name, int length) {
  // A one- or two-level name: library (at most 8) and member (at most 32).
  int dot = -1, dots = 0;
  for (int i = 0; i < length; ++i)
    if (name[i] == '.') {
      if (dot < 0) dot = i;
      ++dots;
    }
  if (dots > 1) {
    xpmlog(kSet, 857, length, name);
    leave(QJR_EXIT_STATEMENT);
  }
  // "MYLIB.CAT1" has its dot at 5, so the library has 5 characters and the member 10 - 5 - 1 = 4.
  // "CAT1" alone becomes member CAT1 of WORK.
  const char *lib = dot < 0 ? "WORK" : name;
  const int ll = dot < 0 ? 4 : dot;
  const char *mem = dot < 0 ? name : name + dot + 1;
  const int ml = dot < 0 ? length : length - dot - 1;
  // The length test also refuses ".X" and "A.", where one part is empty.
  bool ok = ll >= 1 && ll <= 8 && ml >= 1 && ml <= 32;
  for (int i = 0; ok && i < ml; ++i) {
    const char c = mem[i];
    // A member begins with a letter or underscore; digits may only follow.
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
  }
  if (!ok) {
    xpmlog(kSet, 856, length, name);
    leave(QJR_EXIT_STATEMENT);
  }
  char lib8[8];
  // Two bytes of length followed by up to 32 characters, blank-padded. The library name has no
  // length and is padded to 8 instead.
  char catalog[34];
  std::memset(lib8, ' ', sizeof lib8);
  std::memset(catalog, ' ', sizeof catalog);
  for (int i = 0; i < ll; ++i) lib8[i] = static_cast<char>(lib[i] >= 'a' && lib[i] <= 'z' ? lib[i] - 32 : lib[i]);
  const int16_t cl = static_cast<int16_t>(ml);
  std::memcpy(catalog, &cl, 2);
  for (int i = 0; i < ml; ++i) catalog[2 + i] = static_cast<char>(mem[i] >= 'a' && mem[i] <= 'z' ? mem[i] - 32 : mem[i]);
  std::memcpy(ctx->catalogLibref, lib8, 8);
  // The terminator goes after the last nonblank character, at index 8 for a full-length library
  // name, so catalogLibref needs nine bytes.
  ctx->catalogLibref[wzstrip(lib8, 8)] = '\0';
  std::memcpy(ctx->catalogName, catalog + 2, static_cast<size_t>(ml));
  ctx->catalogName[ml] = '\0';
  CatalogContents *c = nullptr;
  // Each loading stage runs only if the one before it returned 0. On failure the partly loaded
  // catalog is deleted, so ctx->catalog is set only after all three succeed.
  int rc = metain(lib8, catalog, &c, 1);
  if (rc == 0) rc = metain2(c, 0);
  if (rc == 0) rc = metain4(c);
  if (rc != 0) {
    if (c != nullptr) kel_qjdb_delete(c);
    return rc;
  }
  ctx->catalog = c;
  return 0;
}

// The CLASS variable of a place (from 1) among the statement's names, or null.
ZlevClassInput *classAt(QjrContext *ctx, const VekStmtRecord *proc, int place) {
  // Takes the name at that place and looks it up among the model's CLASS inputs, since the place
  // in the statement need not be the index in the model. Null also covers a listed name that the
  // model has no input for.
  const VekSlot *s = slotOf(proc, QJR_S_CLASS);
  const char *t = nullptr;
  int tl = 0;
  if (s == nullptr || place < 1 || place > s->value.count || zgetnmr(s->ptr, place - 1, &t, &tl) != 0) return nullptr;
  ZlevModel &m = ctx->model;
  for (int i = 0; i < m.class_count; ++i)
    if (upperEqual(m.classes[i].var->name, m.classes[i].var->name_length, t, tl)) return &m.classes[i];
  return nullptr;
}

// The numbers of a list slot (none when absent).
int numbersOf(const VekStmtRecord *proc, int k, const double **out) {
  // When it returns 0 it leaves *out untouched, so callers set the pointer to null beforehand.
  const VekSlot *s = slotOf(proc, k);
  if (s == nullptr || s->kind != VEK_SLOT_NUMLIST) return 0;
  *out = static_cast<const double *>(s->ptr);
  return s->value.count;
}

// The options given in parentheses after a CLASS variable, over those for all: PARAM= (GLM only for
// all), REF= FIRST, LAST or a quoted level, CPREFIX= and LPREFIX=.
void perVariable(QjrContext *ctx, const VekStmtRecord *proc) {
  // Each option arrives as two parallel lists: at[j] is the variable's place in the CLASS
  // statement, from 1, and one[j] its value. For instance, at = {2} and one = {5} under CPREFIX=
  // set cprefix to 5 for the second name.
  struct List {
    int at, one;
  } lists[] = {{QJR_S_PARAM_AT, QJR_S_PARAM_ONE}, {QJR_S_REF_AT, QJR_S_REF_ONE},
               {QJR_S_CPREFIX_AT, QJR_S_CPREFIX_ONE}, {QJR_S_LPREFIX_AT, QJR_S_LPREFIX_ONE}};
  for (int l = 0; l < 4; ++l) {
    const double *at = nullptr, *one = nullptr;
    const int n = numbersOf(proc, lists[l].at, &at);
    // Lists of different lengths cannot be paired, so that option is passed over as a whole.
    if (n == 0 || numbersOf(proc, lists[l].one, &one) != n) continue;
    const VekSlot *texts = l == 1 ? slotOf(proc, QJR_S_REF_TEXT) : nullptr;
    for (int j = 0; j < n; ++j) {
      ZlevClassInput *k = classAt(ctx, proc, static_cast<int>(at[j]));
      if (k == nullptr) continue;
      const int v = static_cast<int>(one[j]);
      if (l == 0) {
        // GLM coding is a flag of the whole model, not a coding of one variable, so it cannot be
        // mixed in here.
        if (v == QJR_PARAM_GLM) {
          xpslog("%1zERROR: PARAM=GLM is given for all CLASS variables (after \"/\"), not for %s alone.", k->var->name);
          qjrexit(ctx, QJR_EXIT_STATEMENT);
        }
        k->coding = v;
      } else if (l == 1) {
        k->reference = v;
        if (v == ZLEV_REF_TEXT) {
          const char *t = nullptr;
          int tl = 0;
          auto *text = static_cast<char *>(zlev_alloc(ZLEV_REF_TEXT_LENGTH + 1));
          if (text == nullptr || texts == nullptr || zgetnmr(texts->ptr, j, &t, &tl) != 0) qjrexit(ctx, QJR_EXIT_MEMORY);
          // Left-justified and blank-padded in its slot.
          std::memset(text, ' ', ZLEV_REF_TEXT_LENGTH);
          text[ZLEV_REF_TEXT_LENGTH] = '\0';
          // Leading blanks are skipped before copying: "  low" has length 5 and lead 2, so 3
          // characters go to the front of the padded buffer. Longer texts are cut at
          // ZLEV_REF_TEXT_LENGTH.
          int lead = 0;
          while (lead < tl && t[lead] == ' ') ++lead;
          const int len = tl - lead < ZLEV_REF_TEXT_LENGTH ? tl - lead : ZLEV_REF_TEXT_LENGTH;
          if (len > 0) std::memcpy(text, t + lead, static_cast<size_t>(len));
          // The CLASS input keeps the allocated buffer, so it must not be freed here.
          k->reference_text = text;
        }
      } else if (l == 2) {
        k->cprefix = v;
      } else {
        k->lprefix = v;
      }
    }
  }
}

// Must run after zlevmod, which fills the CLASS inputs changed here. Options for all variables are
// applied first and perVariable last, so that a variable's own options win. An option not given
// leaves the inputs as they were.
void ParseClass(QjrContext *ctx, VekStmtRecord *proc) {
  ZlevModel &m = ctx->model;
  if (qjr_has(proc, QJR_S_PARAM)) {
    const int v = static_cast<int>(qjr_number(proc, QJR_S_PARAM, 0));
    if (v == QJR_PARAM_GLM) {
      // GLM clears the model-wide flag that p_proc later turns into ctx->coding, and puts each
      // variable's own coding back to effect coding.
      m.flags = static_cast<uint8_t>(m.flags & ~ZLEV_PARAMETERISED);
      for (int i = 0; i < m.class_count; ++i) m.classes[i].coding = ZLEV_CODE_EFFECT;
    } else {
      for (int i = 0; i < m.class_count; ++i) m.classes[i].coding = v;
    }
  }
  if (qjr_has(proc, QJR_S_REF)) {
    const int r = static_cast<int>(qjr_number(proc, QJR_S_REF, ZLEV_REF_LAST));
    for (int i = 0; i < m.class_count; ++i) m.classes[i].reference = r;
  }
  if (qjr_has(proc, QJR_S_CPREFIX)) {
    const int v = static_cast<int>(qjr_number(proc, QJR_S_CPREFIX, -1));
    for (int i = 0; i < m.class_count; ++i) m.classes[i].cprefix = v;
  }
  if (qjr_has(proc, QJR_S_LPREFIX)) {
    const int v = static_cast<int>(qjr_number(proc, QJR_S_LPREFIX, -1));
    for (int i = 0; i < m.class_count; ++i) m.classes[i].lprefix = v;
  }
  perVariable(ctx, proc);
}

// Returns 0 when the optimiser server is ready, including when it was loaded before, and 1 when
// allocation or opening fails. On success the context owns the server and both option blocks until
// qjr_nlo_release.
int Get_NlpStr(QjrContext *ctx) {
  if (ctx->nloServer != nullptr && ctx->nloServer->image != nullptr) {
    xpslog("%1zServer is already loaded: you only load once.");
    return 0;
  }
  auto *server = static_cast<QjrNloServer *>(dsup_alloc(static_cast<int64_t>(sizeof(QjrNloServer))));
  auto *block = static_cast<QjrNloBlock *>(dsup_alloc(QJR_NLO_BLOCK_SIZE));
  // A second block, separate from the one the server uses, is kept as ctx->nloOptions.
  auto *own = static_cast<QjrNloBlock *>(dsup_alloc(QJR_NLO_BLOCK_SIZE));
  if (server != nullptr && block != nullptr && own != nullptr) {
    std::memset(server, 0, sizeof *server);
    std::memset(block, 0, sizeof *block);
    std::memset(own, 0, sizeof *own);
    server->options = block;
    if (qjr_nlo_open(server) == 0) {
      block->printWord = 0;
      block->hessianFlag = 1;
      // The context is changed only once the server has opened, so the failure path below can free
      // all three pieces without leaving pointers to them.
      ctx->nloServer = server;
      ctx->nloOptions = own;
      return 0;
    }
  }
  xpslog("%1zcould not load %s bridge: Bye.", "veknlobr");
  dsup_free(own);
  dsup_free(block);
  dsup_free(server);
  return 1;
}

// The server is closed while its options still exist, and the options are freed through the server
// before the server itself. Clearing the pointers makes a second call do nothing.
void qjr_nlo_release(QjrContext *ctx) {
  if (ctx->nloServer == nullptr) return;
  qjr_nlo_close(ctx->nloServer);
  dsup_free(ctx->nloServer->options);
  dsup_free(ctx->nloServer);
  dsup_free(ctx->nloOptions);
  ctx->nloServer = nullptr;
  ctx->nloOptions = nullptr;
}

// Fills the context in an order that matters, as later steps read what earlier ones stored.
// Returns 0 when the model is ready and 1 when the optimiser cannot be loaded or the target is
// also a predictor; other fatal errors end the step through leave or qjrexit.
int p_proc(QjrContext *ctx, VekStmtRecord *proc) {
  ZlevModel &m = ctx->model;
  // 1-2. DATA=.
  const VekSlot *data = slotOf(proc, QJR_S_DATA);
  if (data == nullptr || data->kind != VEK_SLOT_TABLE || data->value.table == nullptr) {
    xpmlog(kSet, 4);
    leave(QJR_EXIT_DATA);
  }
  VekDataSet *ds = data->value.table;
  char type[9];
  std::memset(type, ' ', sizeof type);
  xoinfo(ds, VEK_INFO_TYPE, type);
  ctx->encodedData = std::memcmp(type, "QJDB", 4) == 0 ? 1 : 0;
  // The two XCB options are taken only when the data set's type is not QJDB; otherwise they are
  // left alone.
  if (!ctx->encodedData) {
    ctx->xcbMinOpt = vek_flag(proc, QJR_F_XCBMINOPT) ? 1 : 0;
    ctx->xcbBuffers = static_cast<int32_t>(qjr_number(proc, QJR_S_XCBNBUFFERS, 1));
  }
  ctx->byDataSet = ds;
  ctx->trainingSource.data_set = ds;
  ctx->trainingSource.pool = v_global_gcb_anchor->proc_pool;
  ctx->trainingSource.by_group = 1;
  ctx->design.source = &ctx->trainingSource;
  ctx->design.model = &m;
  // The BY statement.
  if (const VekSlot *by = slotOf(proc, QJR_S_BY)) {
    // The BY names are rebuilt as one blank-separated text for xbyset. The length test below keeps
    // it to 4095 characters, trailing blank included.
    char words[4096];
    int used = 0;
    for (int i = 0; i < by->value.count; ++i) {
      const char *t = nullptr;
      int tl = 0;
      if (zgetnmr(by->ptr, i, &t, &tl) != 0) continue;
      for (int k = 0; k < tl; ++k)
        if (t[k] == '*' || t[k] == '(' || t[k] == '|' || t[k] == '@') {
          xpmlog(kSet, 880, tl, t);
          leave(QJR_EXIT_STATEMENT);
        }
      if (used + tl + 1 >= static_cast<int>(sizeof words)) {
        xpmlog(kSet, 881, static_cast<int>(sizeof words) - 1);
        leave(QJR_EXIT_STATEMENT);
      }
      std::memcpy(words + used, t, static_cast<size_t>(tl));
      used += tl;
      words[used++] = ' ';
      // DESCENDING and NOTSORTED are passed on as words but are not variables: "DESCENDING a b"
      // counts 2.
      if (!upperEqual(t, tl, "DESCENDING", 10) && !upperEqual(t, tl, "NOTSORTED", 9)) ++ctx->byVariableCount;
    }
    if (xbyset(ds, words, used) != 0) leave(QJR_EXIT_STATEMENT);
  }
  // 3. QJDBCAT=.
  const VekSlot *cat = slotOf(proc, QJR_S_QJDBCAT);
  if (cat == nullptr) {
    xpmlog(kSet, 859);
    leave(QJR_EXIT_OPTIONS);
  }
  if (f_qjdb(ctx, static_cast<const char *>(cat->ptr), cat->value.length) != 0) {
    xpmlog(kSet, 858, cat->value.length, static_cast<const char *>(cat->ptr));
    leave(QJR_EXIT_DATA);
  }
  // 4. TESTDATA= and VALIDATA=.
  otherSource(ctx, proc, QJR_S_TESTDATA, &ctx->testSource, &ctx->testByCheck, "TESTDATA=");
  otherSource(ctx, proc, QJR_S_VALIDATA, &ctx->validationSource, &ctx->validationByCheck, "VALIDATA=");
  // 5-6. OUTEST=, OUTMAP=, OUTTERMS= are kept in the statement record for the output step.
  const bool outest = qjr_has(proc, QJR_S_OUTEST);
  if (vek_flag(proc, QJR_F_COVOUT)) {
    if (outest) ctx->covout = 1;
    else xpmlog(kSet, 159);
  }
  // 7-8.
  ctx->descending = vek_flag(proc, QJR_F_DESCENDING) ? 1 : 0;
  if (vek_flag(proc, QJR_F_MINIMAL)) ctx->minimal = static_cast<uint8_t>(qjr_number(proc, QJR_S_MINIMAL, 2));
  ctx->noScaling = vek_flag(proc, QJR_F_NOSCALING) ? 1 : 0;
  ctx->noPrint = vek_flag(proc, QJR_F_NOPRINT) ? 1 : 0;
  if (!ctx->noPrint) {
    ctx->echoToOutput = 1;
    ctx->simpleStats = vek_flag(proc, QJR_F_SIMPLE) ? 1 : 0;
  }
  // 9. INEST=.
  if (const VekSlot *in = slotOf(proc, QJR_S_INEST)) {
    ctx->inestDataSet = in->value.table;
    if (ctx->byVariableCount > 0) {
      const int r = xbylist(ds, ctx->inestDataSet);
      // Stricter than for TESTDATA= and VALIDATA=: here any nonzero result ends the step, and
      // result 2 also gets a message first.
      if (r != 0) {
        if (r == 2) xpmlog(kSet, 413);
        leave(QJR_EXIT_SETUP);
      }
    }
  }
  // 10.
  ctx->estIter = -1;
  if (qjr_has(proc, QJR_S_ESTITER)) {
    if (outest) ctx->estIter = static_cast<int32_t>(qjr_number(proc, QJR_S_ESTITER, -1));
    else xpslog("%3zThe ESTITER= option has no effect when OUTEST= is not specified.");
  }
  // 11. MODEL statements.
  VekStmtRecord *model = nullptr;
  int models = 0;
  for (VekStmtRecord *r = proc->next; r != nullptr; r = r->next)
    if (std::memcmp(r->keyword, "MODEL   ", 8) == 0) {
      // The first MODEL record is kept, but the scan goes on so that a second one is noticed and
      // refused.
      if (model == nullptr) model = r;
      ++models;
    }
  if (models > 1) {
    xpmlog(kSet, 246);
    leave(QJR_EXIT_SETUP);
  }
  if (model == nullptr || !qjr_has(model, QJR_M_TARGET)) {
    xpmlog(kSet, 2);
    leave(QJR_EXIT_SETUP);
  }
  ctx->modelNode = model;
  // 12. RULE=, HIERARCHY=, the effects and the CLASS options.
  ctx->entryRule = static_cast<int32_t>(qjr_number(model, QJR_M_RULE, 0));
  ctx->hierarchyRule = static_cast<int32_t>(qjr_number(model, QJR_M_HIERARCHY, 0));
  const int namelen = static_cast<int>(qjr_number(proc, QJR_S_NAMELEN, 20));
  ZefState *state = zefprsi(namelen, 1);
  if (state == nullptr) leave(QJR_EXIT_MEMORY);
  const VekSlot *eff = slotOf(model, QJR_M_EFFECTS);
  const VekSlot *cls = slotOf(proc, QJR_S_CLASS);
  if (cls != nullptr)
    for (int i = 0; i < cls->value.count; ++i) {
      const char *t = nullptr;
      int tl = 0;
      if (zgetnmr(cls->ptr, i, &t, &tl) != 0) continue;
      for (int k = 0; k < tl; ++k)
        if (t[k] == '*' || t[k] == '(' || t[k] == '|' || t[k] == '@') {
          xpmlog(kSet, 880, tl, t);
          leave(QJR_EXIT_STATEMENT);
        }
    }
  const int ne = eff != nullptr ? eff->value.count : 0;
  if (zeffect(state, eff != nullptr ? eff->ptr : nullptr, ne, cls != nullptr ? cls->ptr : nullptr,
              classNameCount(proc), ds, &ctx->effects) != 0)
    leave(QJR_EXIT_STATEMENT);
  const bool noint = vek_flag(model, QJR_F_NOINT);
  // Set before zlevmod, which takes the model record as input and builds it from the parsed
  // effects.
  m.formatted_option = -1;
  const int mrc = zlevmod(&m, ds, ZEF_CONTINUOUS, ZEF_CLASS, &ctx->effects, ZEF_EFFECTS, noint ? 1 : 0, 1);
  if (mrc != 0) leave(QJR_EXIT_MEMORY);
  m.flags |= ZLEV_NO_ORDER_NOTE;
  ParseClass(ctx, proc);
  // Code 2 of the MODEL statement's coding option also switches the parameterised coding off,
  // whatever PARAM= chose. This must precede the next line, which derives ctx->coding from the
  // flag.
  if (m.flags & ZLEV_PARAMETERISED) {
    if (static_cast<int>(qjr_number(model, QJR_M_CODING, 0)) == 2)
      m.flags = static_cast<uint8_t>(m.flags & ~ZLEV_PARAMETERISED);
  }
  ctx->coding = (m.flags & ZLEV_PARAMETERISED) ? 0 : 2;
  // The intercept is effect 0 of the model unless NOINT is given, and is not counted: 5 effects
  // with an intercept give 4. The selection limits rest on this number.
  ctx->effectCount = m.effect_count - (noint ? 0 : 1);
  // 13. FREQ.
  if (const VekSlot *f = slotOf(proc, QJR_S_FREQ)) {
    // A FREQ statement takes precedence; the catalog's frequency name is tried only when there is
    // none.
    frequencyVariable(ctx, ds, static_cast<const char *>(f->ptr), f->value.length, false);
  } else if (ctx->catalog != nullptr && ctx->catalog->header.hasFrequency) {
    const int fl = wzstrip(ctx->catalog->header.frequencyName, 32);
    if (fl > 0) frequencyVariable(ctx, ds, ctx->catalog->header.frequencyName, fl, true);
  }
  // 14. The target.
  const VekSlot *ts = slotOf(model, QJR_M_TARGET);
  const int tvar = ts->kind == VEK_SLOT_INTLIST && ts->value.count > 0 ? static_cast<const int32_t *>(ts->ptr)[0] : 0;
  ZlevVariable &tv = ctx->targetRecord;
  VekVarAttr a;
  std::memset(&a, 0, sizeof a);
  if (tvar <= 0 || xvname(ds, tvar, &a) != 0) leave(QJR_EXIT_SETUP);
  tv.varnum = tvar;
  tv.name_length = a.name_length > 32 ? 32 : a.name_length;
  std::memcpy(tv.name, a.name, static_cast<size_t>(tv.name_length));
  tv.label_length = a.label_length > 256 ? 256 : a.label_length;
  if (a.label != nullptr) std::memcpy(tv.label, a.label, static_cast<size_t>(tv.label_length));
  tv.type = a.type;
  tv.length = a.length;
  ctx->targetSlot = &ctx->targetRecord;
  ctx->design.response_count = 1;
  ctx->design.responses = &ctx->targetSlot;
  // Needs the target's name from just above, and must come before modelKind and selectionOptions,
  // which depend on whether the target is a CLASS variable.
  ctx->targetClassIndex = classIndexOf(proc, tv.name, tv.name_length);
  // The width is at least 8, and the loop passes over the intercept when there is one.
  ctx->maxEffectNameLength = 8;
  for (int e = noint ? 0 : 1; e < m.effect_count; ++e) {
    const int l = static_cast<int>(std::strlen(m.effects[e].name));
    if (l > ctx->maxEffectNameLength) ctx->maxEffectNameLength = l;
  }
  // 15. Model kind and link.
  modelKind(ctx, model, ctx->targetClassIndex >= 0);
  // Only models other than the linear one need the optimiser.
  if (ctx->modelCode != QJR_LINEAR && Get_NlpStr(ctx) != 0) return 1;
  // 16.
  ctx->singularTolerance = qjr_number(model, QJR_M_SINGULAR, 1e-06);
  ctx->miscConv = 0;
  if (given(model, QJR_M_MISCCONV)) {
    ctx->miscConv = qjr_number(model, QJR_M_MISCCONV, 0);
    if (ctx->miscConv < 0) xpmlog(kSet, 320);
    if (ctx->miscConv > 1) {
      xpmlog(kSet, 345);
      leave(QJR_EXIT_SETUP);
    }
  }
  ctx->startMisc = static_cast<int32_t>(qjr_number(model, QJR_M_STARTMISC, -1));
  if (noint) {
    ctx->noIntercept = 1;
    if (ctx->effectCount == 0) {
      xpmlog(kSet, 216);
      leave(QJR_EXIT_SETUP);
    }
  }
  // 17-22.
  selectionOptions(ctx, model);
  // 23-25.
  ctx->clparm = vek_flag(model, QJR_F_CLPARM) ? 1 : 0;
  // Alpha is forced into 0.0001 to 0.9999, with a message, so that the quantile below is taken at
  // a point strictly between 0 and 1. The default 0.05 gives zprobit(0.975), about 1.96.
  ctx->alpha = qjr_number(model, QJR_M_ALPHA, 0.05);
  if (ctx->alpha < 0.0001) {
    xpmlog(kSet, 353, ctx->alpha);
    ctx->alpha = 0.0001;
  } else if (ctx->alpha > 0.9999) {
    xpmlog(kSet, 354, ctx->alpha);
    ctx->alpha = 0.9999;
  }
  ctx->limitQuantile = zprobit(1 - ctx->alpha / 2);
  ctx->noDesignPrint = vek_flag(model, QJR_F_NODESIGNPRINT) ? 1 : 0;
  ctx->covb = vek_flag(model, QJR_F_COVB) ? 1 : 0;
  ctx->corrb = vek_flag(model, QJR_F_CORRB) ? 1 : 0;
  // 26. MINIMAL=2.
  if (ctx->minimal == 2) {
    // Least squares keeps its options and gets only a message. Other models lose the covariance
    // output, the selection and the parameter tables, each with a message if it had been asked
    // for.
    if (ctx->leastSquares) {
      xpmlog(kSet, 109);
    } else {
      if (ctx->covout) xpmlog(kSet, 103);
      ctx->covout = 0;
      if (ctx->selectionMethod != 0) {
        static const char *const kNames[] = {"", "FORWARD", "BACKWARD", "STEPWISE"};
        // The method number indexes the name, so the message must come before the number is reset.
        xpmlog(kSet, 104, kNames[ctx->selectionMethod]);
        ctx->selectionMethod = 0;
        ctx->selectionInUse = ctx->forwardOn = ctx->backwardOn = ctx->stepwiseOn = 0;
      }
      if (ctx->covb) xpmlog(kSet, 105);
      if (ctx->corrb) xpmlog(kSet, 106);
      if (ctx->clparm) xpmlog(kSet, 107);
      ctx->covb = ctx->corrb = ctx->clparm = 0;
    }
  }
  // 27. The target among the predictors.
  bool among = false;
  // This search must precede zlevtgt below, which adds the target to the CLASS inputs; afterwards
  // a CLASS target would find itself.
  if (ctx->targetClassIndex < 0) {
    for (int i = 0; i < m.interval_count && !among; ++i)
      among = sameName(m.intervals[i].var->name, m.intervals[i].var->name_length, tv.name, tv.name_length);
  } else {
    for (int i = 0; i < m.class_count && !among; ++i)
      among = upperEqual(m.classes[i].var->name, m.classes[i].var->name_length, tv.name, tv.name_length);
  }
  if (among) {
    xpslog("%1zThe target variable cannot also be a predictor variable.");
    raise(ctx, 2000);
    return 1;
  }
  // A class target is read as the design's last CLASS input: its level is the response (by its
  // index for least squares).
  ctx->targetIndex = -1;
  if (!ctx->leastSquares || ctx->targetClassIndex >= 0) {
    const int t = zlevtgt(&m, ds, tv.varnum, ctx->descending);
    if (t < 0) leave(QJR_EXIT_MEMORY);
    ctx->targetIndex = t;
    // The response now comes from the CLASS input at targetIndex, so the design reads no separate
    // response variable. For a linear model with a target outside CLASS, targetIndex stays -1 and
    // the count stays 1.
    ctx->design.response_count = 0;
  }
  return 0;
}
