// The header of tree score code: lengths, labels and formats of the new variables, the formatted
// target value, dummy variables, the arrays of multi-tree code, and the formatted-value
// temporaries that the rules of category inputs test.
#define DSUP_MODULE "kelcode"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/assess/keleval.h"
#include "kel/assess/kelvrnk.h"
#include "kel/boost/kelgbm.h"
#include "kel/code/kelcode.h"
#include "kel/rules/kelrule.h"
#include "kel/score/kelscore.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/vars/kelvars.h"

namespace {

// Negative codes and 1 to 3 go through DSUP_TRACE; 0 and codes above 3 go back unchanged.
int pass(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

constexpr int32_t kRoleTarget = 13;
constexpr int32_t kRoleAll = 24;

// Each text has one byte more than the 32 and 256 that name_of asks for. The lengths count the
// bytes in use, and the writers print by length rather than look for a terminator.
struct Name {
  char text[33];
  int32_t length;
  char label[257];
  int32_t label_length;
};

// Callers count i from 1 up to the count that kel870 reports for the kind. A caller can use the
// lengths without checks: they are held to 32 and 256, and trailing blanks do not count in the
// name.
int name_of(KelContext *ctx, int32_t kind, int32_t i, Name *n) {
  std::memset(n, 0, sizeof *n);
  int rc = kel872(ctx, kind, i, 32, n->text, &n->length, 256, n->label, &n->label_length);
  // 1: a label cut to its room, which is no failure.
  if (rc != 0 && rc != 1) return pass(rc);
  if (n->length > 32) n->length = 32;
  if (n->label_length > 256) n->label_length = 256;
  n->length = wzstrip(n->text, n->length);
  return 0;
}

void banner(KelScoreCodeState *s, const char *text) {
  xps("%s", text);
  kel_code_end_line(s);
}

// "%s" of a printf-style text without host directives.
void put(const char *text) { xps("%s", text); }

// A format name as score code may hold it: "$", letters, digits, "_" and one ".", nothing else (a
// name from a table read under VALIDVARNAME=ANY is never written raw into the code).
bool plain_format(const char *f, int32_t n) {
  int dots = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char c = f[i];
    if (c == '.') ++dots;
    else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               (c == '$' && i == 0)))
      return false;
  }
  // Exactly one dot is required and a lone dot is refused: "$CHAR8." and "F8.2" pass, "BEST12" has
  // none and "8.2.1" has two. An empty name fails as well.
  return dots == 1 && n > 1;
}

// The start values of a boosting model: the model value, or one per class in the target arrays.
int boost_start(KelContext *ctx, KelScoreCodeState *s) {
  const int32_t K = s->trees_per_iteration;
  if (K < 1) return DSUP_RAISE(388);
  int32_t n = 0;
  int rc = kel870(ctx->score_context, KEL_SK_POSTERIORS, &n, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  KelBoostModel *m = nullptr;
  if ((rc = KelGbmAlloc(ctx, &m)) != 0) return pass(rc);
  // Room for every element of the target arrays (one per level) and every class of the model.
  int32_t room = K > n ? K : n;
  // The buffer must serve two users: KelGbmGetInitialF fills it by model class, and
  // kel_code_initial_array_y reads one element per posterior. With 2 trees per iteration, 3
  // posteriors and 2 classes, room is 3.
  if (m->classes > room) room = m->classes;
  const int64_t bytes = static_cast<int64_t>(kel731(sizeof(double) * static_cast<uint64_t>(room)));
  auto *start = static_cast<double *>(dsup_alloc(bytes));
  if (start == nullptr) return DSUP_NOMEM(bytes);
  // Elements that KelGbmGetInitialF leaves untouched are then written as 0 instead of stray
  // memory.
  std::memset(start, 0, static_cast<size_t>(bytes));
  if ((rc = KelGbmGetInitialF(m, 0, start)) != 0) {
    dsup_free(start);
    return pass(rc);
  }
  // One tree per iteration means a single running value, so plain variables do; otherwise the
  // values go into arrays indexed by target level.
  if (K == 1) {
    // The flag lives in the state, so the DROP statement is written once however often the start
    // values are.
    if (!(s->flags & KEL_CODE_F_DROPPED)) {
      put(" DROP _SYL_F_;");
      kel_code_end_line(s);
      s->flags |= KEL_CODE_F_DROPPED;
    }
    if (!(s->flags & KEL_CODE_BADF_DROPPED)) {
      put(" DROP _SYL_BADF_;");
      kel_code_end_line(s);
      s->flags |= KEL_CODE_BADF_DROPPED;
    }
    // Seventeen significant digits let the score code read back the same double the model holds.
    xps("     _SYL_F_ = %.17g;", start[0]);
    kel_code_end_line(s);
    put("     _SYL_BADF_ = 0;");
    kel_code_end_line(s);
  } else {
    rc = kel_code_initial_array_y(ctx, s, start);
  }
  dsup_free(start);
  return rc;
}

}  // namespace

int kel_code_format_name(KelContext *ctx, int32_t v, char *buf, int32_t width, int32_t *length) {
  int rc = kel650(ctx->variable_set, v, width, buf, length);
  if (rc < 0) return DSUP_TRACE(rc);
  // A name that is empty, blank or refused by plain_format is not an error; it falls through to
  // the default below, as does a positive code from kel650.
  if (rc == 0 && *length > 0 && wzstrip(buf, *length) > 0 && plain_format(buf, wzstrip(buf, *length))) {
    *length = wzstrip(buf, *length);
    return 0;
  }
  // No format of its own: the host's default for the variable's type.
  int32_t raw = 0, fw = 0;
  if ((rc = kel655(ctx->variable_set, v, 4, &raw, &fw, nullptr)) != 0) return DSUP_TRACE(rc);
  // A positive raw length marks a character variable. With raw 8 and no format width the result is
  // "$8."; with a format width of 12 it is "$12.".
  if (raw > 0) *length = std::snprintf(buf, static_cast<size_t>(width), "$%d.", fw > 0 ? fw : raw);
  else *length = std::snprintf(buf, static_cast<size_t>(width), "BEST12.");
  return 0;
}


// Declares one character temporary per distinct formatted length, not per variable: two inputs of
// length 8 share _SYLFMT_8. The cache sized at the end records which variable each temporary
// holds, so that kel_code_format knows when it must be computed again.
int kel_code_initial_fmt_var_length(KelContext *ctx, KelScoreCodeState *s) {
  KelVariableSet *set = ctx->variable_set;
  int32_t target = 0;
  int rc = kel653(set, kRoleTarget, &target);
  if (rc < 0) return DSUP_TRACE(rc);
  const bool has_target = rc == 0;
  const bool interval_target = kel_code_interval_target(ctx);
  // The variables the model uses, the target first.
  int32_t used_count = 0;
  int32_t *ranked = nullptr;
  int32_t *nsplit = nullptr, *ncompete = nullptr;
  rc = kel083(ctx);
  if (rc < 0) return DSUP_TRACE(rc);
  // Without importance figures the input list stays empty, and only the target can still get a
  // temporary; an interval target needs none.
  if (rc == 1) {
    if (interval_target) return 0;
  } else {
    void *imp = nullptr;
    rc = kel183(ctx->tree, -2, &imp);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0 && imp != nullptr) {
      // Used: a split or a surrogate of the model names it.
      rc = kel793(static_cast<KelVariableImportance *>(imp), &used_count, &ranked, &nsplit, nullptr, &ncompete,
                  nullptr, nullptr);
      if (rc < 0) return DSUP_TRACE(rc);
      if (rc != 0) used_count = 0;
    }
  }
  int32_t longest = 0, raw = 0;
  if ((rc = kel657(set, kRoleAll, 0, &raw, &longest)) != 0) return DSUP_TRACE(rc);
  int32_t longest4 = 0;
  if ((rc = kel657(set, kRoleAll, 4, &raw, &longest4)) != 0) return DSUP_TRACE(rc);
  // The longer of the two lengths bounds every index into the seen array below.
  if (longest4 > longest) longest = longest4;
  if (longest < 1) return 0;
  auto *seen = static_cast<unsigned char *>(dsup_alloc(longest));
  if (seen == nullptr) return DSUP_NOMEM(longest);
  std::memset(seen, 0, static_cast<size_t>(longest));
  int32_t largest = 0;
  bool any = false;
  int result = 0;
  // Step -1 stands for the target, so that it comes before the inputs; the steps from 0 run
  // through the ranked variables.
  for (int32_t k = -1; k < used_count && result == 0; ++k) {
    int32_t v;
    if (k < 0) {
      if (!has_target) continue;
      v = target;
    } else {
      if (!((nsplit != nullptr && nsplit[k] > 0) || (ncompete != nullptr && ncompete[k] > 0))) continue;
      v = ranked[k];
      // The target had its turn at step -1.
      if (has_target && v == target) continue;
    }
    int32_t level = 0;
    if ((rc = kel668(set, v, &level)) != 0) {
      result = DSUP_TRACE(rc);
      break;
    }
    if (level == 2) continue;
    if (!any) {
      banner(s, "******      TEMPORARY VARIABLES FOR FORMATTED VALUES      ******;");
      any = true;
    }
    int32_t n = 0;
    if ((rc = kel_code_get_fmt_length(ctx, v, &n)) != 0) {
      result = rc;
      break;
    }
    // A length outside 1 to longest would index past the seen array, so such a variable is passed
    // over.
    if (n < 1 || n > longest) continue;
    if (n > largest) largest = n;
    // The length is already declared for an earlier variable; a second LENGTH and DROP for the
    // same name would add nothing.
    if (seen[n - 1]) continue;
    seen[n - 1] = 1;
    char w6[7];
    wzclchr(n, w6, 6);
    xps("LENGTH _SYLFMT_%i $ %*s; DROP _SYLFMT_%i; ", n, 6, w6, n);
    kel_code_end_line(s);
    xps("_SYLFMT_%i = ' '; /* Initialize to avoid warning. */", n);
    kel_code_end_line(s);
  }
  dsup_free(seen);
  if (result != 0) return result;
  if (any) kel_code_end_line(s);
  // The cache only grows. Slot n - 1 belongs to _SYLFMT_n, so its size is the largest length
  // declared, not the number of temporaries.
  if (largest > s->cache_size) {
    if (s->cache != nullptr) dsup_free(s->cache);
    // Pointer and size are cleared before the allocation, so a failure leaves an empty cache and
    // not a freed pointer with its old size.
    s->cache = nullptr;
    s->cache_size = 0;
    const int64_t bytes = static_cast<int64_t>(kel731(sizeof(int32_t) * static_cast<uint64_t>(largest)));
    s->cache = static_cast<int32_t *>(dsup_alloc(bytes));
    if (s->cache == nullptr) return DSUP_NOMEM(bytes);
    std::memset(s->cache, 0, static_cast<size_t>(bytes));
    s->cache_size = largest;
  }
  return 0;
}

// Writes the statements that load the shared temporary with the formatted value of the rule's
// input, unless the cache shows that it holds that value already. It has to run before any test
// that names the temporary.
int kel_code_format(KelContext *ctx, KelScoreCodeState *s, const KelRule *rule) {
  int32_t kind = 0, v = 0;
  int rc = kel103(rule, &kind, nullptr, &v, nullptr, nullptr, nullptr);
  if (rc < 0) return DSUP_TRACE(rc);
  // Interval rules do not test a formatted value.
  if (kind == KEL_RULE_INTERVAL) return 0;
  int32_t n = 0;
  if ((rc = kel_code_get_fmt_length(ctx, v, &n)) != 0) return rc;
  // A variable without a formatted length has no temporary: its rules cannot be written.
  if (n < 1) return DSUP_RAISE(390);
  const bool cached = !(s->flags & KEL_CODE_NO_FMT_CACHE) && s->cache != nullptr && n <= s->cache_size;
  // Slot n - 1 names the variable last written to _SYLFMT_n. If inputs 3 and 7 both have length 8,
  // a rule on 3, then 7, then 3 again writes three PUT statements, while two rules on 3 in a row
  // write one.
  if (cached && s->cache[n - 1] == v) return 0;
  char name[33];
  int32_t len = 0;
  if ((rc = kel663(ctx->variable_set, v, 32, &len, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
  // Starts the assignment on a new line once more than 10 columns are taken.
  if (s->writer->line != nullptr && s->writer->line->used > 10) kel_code_end_line(s);
  char fmt[40];
  int32_t flen = 0;
  if ((rc = kel_code_format_name(ctx, v, fmt, 33, &flen)) != 0) return rc;
  xps("_SYLFMT_%i = PUT( %w%*v%w , %*s);", n, wzstrip(name, len), name, flen, fmt);
  kel_code_end_line(s);
  // The doubled percent sign prints as one, so the score code calls the macro QJNORMIP on the
  // temporary. The call must follow the PUT, which replaces the contents.
  xps(" %%QJNORMIP( _SYLFMT_%i);", n);
  kel_code_end_line(s);
  // The entry holds only while the written statement is sure to have run. Code that places it
  // inside a conditional block must clear the cache afterwards, as kel79b does, and the tree walk
  // clears it at each new leaf.
  if (s->cache != nullptr && n <= s->cache_size) s->cache[n - 1] = v;
  return 0;
}

int kel_code_initial_array_y(KelContext *ctx, KelScoreCodeState *s, const double *start) {
  // A nonzero length shows that the arrays are declared; a second call must not declare them again
  // or reset their totals.
  if (s->y_vec_length != 0) return 0;
  std::memset(s->y_vec, ' ', 32);
  std::memset(s->yt_vec, ' ', 32);
  std::memset(s->badf_vec, ' ', 32);
  int32_t n = 0;
  int rc = kel870(ctx->score_context, KEL_SK_POSTERIORS, &n, nullptr, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  const int32_t p = zcod_prefix_length(s->writer);
  // Builds the array name from the writer's prefix and the suffix, stores it blank-padded in the
  // state, and writes the declaration with a start value for each element. With prefix "T1" the
  // first array is T1_SYL_Y_VEC_, of length 13.
  auto make = [&](char *field, int32_t *length, const char *suffix) {
    char buf[64];
    int l = std::snprintf(buf, sizeof buf, "%.*s%s", p, s->writer->prefix, suffix);
    // Names are limited to 32 characters, as is the field. snprintf returns the full length even
    // where it cuts, so the limit also keeps the copy within bounds.
    if (l > 32) l = 32;
    std::memcpy(field, buf, static_cast<size_t>(l));
    *length = l;
    xps("ARRAY %*s[%i] _TEMPORARY_ ;", l, field, n);
    kel_code_end_line(s);
    for (int32_t i = 1; i <= n; ++i) {
      xps("   %*s[%i] = ", l, field, i);
      // Array elements count from 1 in the score code and from 0 in start, so element 1 takes
      // start[0].
      if (start != nullptr) xps("%.17g;", start[i - 1]);
      else put("0;");
      kel_code_end_line(s);
    }
  };
  make(s->y_vec, &s->y_vec_length, "_SYL_Y_VEC_");
  if (s->model_kind == KEL_KIND_BOOST) make(s->badf_vec, &s->badf_vec_length, "_SYL_BADF_VEC_");
  kel_code_end_line(s);
  if (s->flags & KEL_CODE_SPREADS) {
    make(s->yt_vec, &s->yt_vec_length, "_SYL_YT_VEC_");
    kel_code_end_line(s);
  }
  return 0;
}

// Writes the header in an order the score code depends on: lengths come before anything else names
// a character variable, since its first mention fixes its length, and the formatted-value
// temporaries are declared before the first PUT into them. A first pass writes nothing but
// measures names. The multi argument is 1 for models whose leaves add to totals.
int kel79h(KelContext *ctx, KelScoreCodeState *p, int32_t multi) {
  KelScoreCodeState *s = kel_code_get_struct_ptr(p);
  if (s == nullptr) return DSUP_RAISE(390);
  KelScoreContext *sc = ctx->score_context;
  kel_code_end_line(s);
  banner(s, "****************************************************************;");
  banner(s, "******             DECISION TREE SCORING CODE             ******;");
  banner(s, "****************************************************************;");
  kel_code_end_line(s);
  const bool target_vars = (s->flags & KEL_CODE_TARGET_VARS) != 0;
  struct Facts {
    int32_t count, length, leaf, target;
  };
  auto facts = [&](int32_t kind, Facts *f) {
    int rc = kel870(sc, kind, &f->count, &f->length, &f->leaf, &f->target);
    return rc != 0 ? DSUP_TRACE(rc) : 0;
  };
  // Kinds 5 and 10 are the dummy variables, which have a section of their own further down.
  // Variables that need the target appear only when the target flag is set.
  auto excluded = [&](int32_t kind, const Facts &f) { return kind == 5 || kind == 10 || (f.target && !target_vars); };
  // Name width and the character variables.
  int32_t width = 6, characters = 0;
  int rc;
  for (int32_t k = 0; k < s->kind_count; ++k) {
    const int32_t kind = s->kinds[k];
    if (kind == 5 || kind == 10) continue;
    Facts f;
    if ((rc = facts(kind, &f)) != 0) return rc;
    if (kind == 8 && !target_vars) continue;
    // For three kinds every name is measured; for the others the first one stands for all.
    const int32_t considered = (kind == 9 || kind == 15 || kind == 24) ? f.count : (f.count > 0 ? 1 : 0);
    for (int32_t i = 1; i <= considered; ++i) {
      Name n;
      if ((rc = name_of(ctx, kind, i, &n)) != 0) return rc;
      if (n.length > width) width = n.length;
    }
    if (f.length > 0) {
      // A character value must belong to a kind the later sections can write; a kind outside these
      // cases stops the header, unless it is merely left out for want of the target.
      if ((f.leaf && !f.target) || (kind == 8 && target_vars) || (kind == 23 && !f.target)) ++characters;
      else if (!(f.target && !target_vars)) return DSUP_RAISE(387);
    }
  }
  // Set before any name is written, because the sections below and the leaf assignments pad names
  // to this width. It never shrinks.
  if (width > s->name_width) s->name_width = width;
  if (characters != 0) {
    banner(s, "******         LENGTHS OF NEW CHARACTER VARIABLES         ******;");
    for (int32_t k = 0; k < s->kind_count; ++k) {
      const int32_t kind = s->kinds[k];
      Facts f;
      if ((rc = facts(kind, &f)) != 0) return rc;
      if (excluded(kind, f) || f.length <= 0) continue;
      for (int32_t i = 1; i <= f.count; ++i) {
        Name n;
        if ((rc = name_of(ctx, kind, i, &n)) != 0) return rc;
        char w4[5];
        // A length of 10,000 or more needs 5 columns: the field grows rather than show "*".
        const int32_t cols = f.length >= 10000 ? 5 : 4;
        wzclchr(f.length, w4, cols);
        put("LENGTH ");
        kel_code_name(n.text, n.length, s->name_width);
        xps(" $ %*s; ", cols, w4);
        kel_code_end_line(s);
      }
    }
    kel_code_end_line(s);
  }
  banner(s, "******              LABELS FOR NEW VARIABLES              ******;");
  for (int32_t k = 0; k < s->kind_count; ++k) {
    const int32_t kind = s->kinds[k];
    Facts f;
    if ((rc = facts(kind, &f)) != 0) return rc;
    if (excluded(kind, f)) continue;
    for (int32_t i = 1; i <= f.count; ++i) {
      Name n;
      if ((rc = name_of(ctx, kind, i, &n)) != 0) return rc;
      put("LABEL ");
      kel_code_name(n.text, n.length, s->name_width);
      put(" = ");
      const int32_t room = zcod_free(s->writer);
      const int32_t fresh = s->writer->line->size - 2 * s->depth;
      // The 5 covers the quotes and what surrounds the label. A label of 40 needs 45 columns: with
      // 30 free and 72 on a fresh line, the line is ended first, and since 48 also fits, three
      // blanks of indent are added. A label too long even for a fresh line stays where it is.
      if (n.label_length + 5 > room && n.label_length + 5 <= fresh) {
        kel_code_end_line(s);
        if (n.label_length + 8 <= fresh) put("   ");
      }
      zcodqs(s->writer, n.label, n.label_length, ZCOD_STRIP | ZCOD_WHOLE);
      put(";");
      kel_code_end_line(s);
      // Models of several trees need a defined value before the first leaf: kind 14 starts as
      // missing, kinds 15 and 16 start at 0.
      if (multi == 1 && kind == 14) {
        put("      ");
        kel_code_name(n.text, n.length, s->name_width);
        put(" = .;");
        kel_code_end_line(s);
      } else if (multi == 1 && (kind == 15 || kind == 16)) {
        put("      ");
        kel_code_name(n.text, n.length, s->name_width);
        put(" = 0;");
        kel_code_end_line(s);
      }
    }
  }
  kel_code_end_line(s);
  bool formats = false;
  for (int32_t k = 0; k < s->kind_count; ++k) {
    const int32_t kind = s->kinds[k];
    Facts f;
    if ((rc = facts(kind, &f)) != 0) return rc;
    if (excluded(kind, f)) continue;
    char fmt[33];
    int32_t flen = 0;
    if ((rc = kel869(ctx, kind, 32, fmt, &flen)) != 0) return DSUP_TRACE(rc);
    flen = wzstrip(fmt, flen);
    // A format that fails the check is dropped without an error, and the variables of this kind
    // get no FORMAT statement.
    if (!plain_format(fmt, flen)) flen = 0;
    if (flen == 0) continue;
    if (!formats) banner(s, "******             FORMATS FOR NEW VARIABLES              ******;");
    formats = true;
    for (int32_t i = 1; i <= f.count; ++i) {
      Name n;
      if ((rc = name_of(ctx, kind, i, &n)) != 0) return rc;
      put("FORMAT ");
      kel_code_name(n.text, n.length, s->name_width);
      xps("  %*s;", flen, fmt);
      kel_code_end_line(s);
    }
  }
  kel_code_end_line(s);
  if ((rc = kel_code_initial_fmt_var_length(ctx, s)) != 0) return rc;
  kel_code_end_line(s);
  // The normalised formatted target value.
  for (int32_t k = 0; k < s->kind_count; ++k) {
    if (s->kinds[k] != KEL_SK_FROM || !target_vars) continue;
    int32_t target = 0;
    if ((rc = kel653(ctx->variable_set, kRoleTarget, &target)) != 0) return pass(rc);
    char name[33], fmt[40];
    int32_t len = 0, flen = 0, n = 0;
    if ((rc = kel663(ctx->variable_set, target, 32, &len, name, 0, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    if ((rc = kel_code_format_name(ctx, target, fmt, 33, &flen)) != 0) return rc;
    if ((rc = kel_code_get_fmt_length(ctx, target, &n)) != 0) return rc;
    Name f;
    if ((rc = name_of(ctx, KEL_SK_FROM, 1, &f)) != 0) return rc;
    xps("_SYLFMT_%i = PUT( %w%*v%w , %*s);", n, wzstrip(name, len), name, flen, fmt);
    kel_code_end_line(s);
    xps(" %%QJNORMCP( _SYLFMT_%i, ", n);
    kel_code_name(f.text, f.length, 0);
    put(");");
    kel_code_end_line(s);
    kel_code_end_line(s);
  }
  if (s->writer->dummy == 1) {
    banner(s, "******          INITIALIZE DUMMY VARIABLES TO 0           ******;");
    int32_t dummy_kind = -1;
    // If both dummy kinds are requested, the later one in the list is used.
    for (int32_t k = 0; k < s->kind_count; ++k)
      if (s->kinds[k] == 5 || s->kinds[k] == 10) dummy_kind = s->kinds[k];
    if (dummy_kind >= 0) {
      char fmt[33];
      int32_t flen = 0;
      if ((rc = kel869(ctx, dummy_kind, 32, fmt, &flen)) != 0) return DSUP_TRACE(rc);
      flen = wzstrip(fmt, flen);
      if (!plain_format(fmt, flen)) flen = 0;
      Facts f;
      if ((rc = facts(dummy_kind, &f)) != 0) return rc;
      // kel_code_score reads this count at each leaf and writes only the dummies that are not 0,
      // so all of them have to be set to 0 here.
      s->dummy_count = f.count;
      for (int32_t i = 1; i <= f.count; ++i) {
        Name n;
        if ((rc = name_of(ctx, dummy_kind, i, &n)) != 0) return rc;
        const int32_t w = dummy_kind == 5 ? 6 : n.length;
        kel_code_name(n.text, n.length, w);
        put(" = 0; LABEL  ");
        kel_code_name(n.text, n.length, w);
        put(" = ");
        zcodqs(s->writer, n.label, n.label_length > 30 ? 30 : n.label_length, ZCOD_STRIP | ZCOD_WHOLE);
        put(";");
        kel_code_end_line(s);
        if (flen > 0) {
          put("            FORMAT ");
          kel_code_name(n.text, n.length, w);
          xps("   %*s;", flen, fmt);
          kel_code_end_line(s);
        }
      }
    }
    kel_code_end_line(s);
  }
  // Bagging and forest totals start at 0, which the null start stands for, while boosting starts
  // from the model's initial values.
  if ((s->model_kind == KEL_KIND_BAGGING || s->model_kind == KEL_KIND_FOREST) && !kel_code_interval_target(ctx)) {
    if ((rc = kel_code_initial_array_y(ctx, s, nullptr)) != 0) return rc;
    kel_code_end_line(s);
  } else if (s->model_kind == KEL_KIND_BOOST) {
    if ((rc = boost_start(ctx, s)) != 0) return rc;
  }
  banner(s, "******             ASSIGN OBSERVATION TO NODE             ******;");
  return 0;
}
