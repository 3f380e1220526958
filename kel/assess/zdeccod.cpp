// Score code for decisions: checks of the posteriors or the predicted value, the posteriors adjusted
// to new priors, every decision's expected consequence and the choice of the best one with the
// tolerance of the evaluation; with the target in the scored data also the consequence of the
// chosen decision, the best possible one, the investment cost and the return on investment.
#define DSUP_MODULE "zdecode"
#include <algorithm>
#include <cstring>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/assess/zdec.h"
#include "kel/assess/zdmfmt.h"
#include "subs/zcod.h"
#include "subs/zpw.h"


namespace {

// Returned for an interval target that has fewer than two knots, or whose predicted value has no
// name. In the second case the code is still written to its end.
constexpr int kUnusable = 1008;
// Returned when no PMML object can be had for the message, or when the vector of best consequences
// cannot be allocated.
constexpr int kHelperFailed = 1020;

// One line of code: the text, then the end of the line.
#define LINE(...) (xps(__VA_ARGS__), xpoflsh())

// A view of text with its length; it owns nothing. The text need not end in a zero byte, so the
// two fields must travel together.
struct Name {
  const char *text;
  int32_t length;
};

// A null text becomes an empty name of length 0, whatever length the entry carries, so the result
// can be handed to the writers without another null test.
Name of(const DecisionNameEntry &e) { return {e.text != nullptr ? e.text : "", e.text != nullptr ? e.length : 0}; }

// The settings and generated array names shared by the steps of one zdeccod call. The six Name
// fields point into this object's own names array, so a copied Gen would still refer to the
// original; pass it by reference.
struct Gen {
  DecisionMatrix *m;
  CodeWriter *w;
  int width, decimals;
  char names[6][24];  // dema, debe, deco, dekn, deex, demi
  Name dema, debe, deco, dekn, deex, demi;
  char sign;           // '>' maximising, '<' LOSS
  double signed_tol;   // tol, or -tol for LOSS

  // Each generated name is the writer's prefix followed by four letters and no terminator. It has
  // to fit in 24 bytes, which leaves at most 20 for the prefix.
  Gen(DecisionMatrix *mm, CodeWriter *ww) : m(mm), w(ww) {
    width = w->width;
    // A precision above 30 is replaced by 17 decimals; 30 and below are used as given.
    decimals = w->precision > 30 ? 17 : w->precision;
    const int pl = zcod_prefix_length(w);
    static const char *const suffix[6] = {"dema", "debe", "deco", "dekn", "deex", "demi"};
    Name *out[6] = {&dema, &debe, &deco, &dekn, &deex, &demi};
    for (int i = 0; i < 6; ++i) {
      std::memcpy(names[i], w->prefix, static_cast<size_t>(pl));
      std::memcpy(names[i] + pl, suffix[i], 4);
      *out[i] = {names[i], pl + 4};
    }
    sign = m->maximize != 0 ? '>' : '<';
    // Flipping the sign of the tolerance together with the comparison lets one template serve both
    // directions. With tol 1e-6 the test reads "> best + 1e-06" when maximising and "< best +
    // -1e-06" for LOSS.
    signed_tol = m->maximize != 0 ? m->tol : -m->tol;
  }
  // A number in the writer's format.
  void number(double v) const { xps("%-*.*f", width, decimals, v); }
  void label(const DecisionNameEntry &name, const DecisionNameEntry &text) {
    zcodlab(w, name.text, name.length, text.text != nullptr ? text.text : "", text.length);
    xpoflsh();
  }
  void assign_text(Name name, const char *text, int32_t length) {
    zcodasq(w, name.text, name.length, text, length);
    xpoflsh();
  }
  // Sets the indent for continued lines on the writer's current line; without a line object it
  // does nothing.
  void continuation(int32_t indent) {
    if (w->line != nullptr) w->line->continuation = indent;
  }
};

// The interpolation of the consequence at value into result: between the knots _lo and _hi of
// the knot array, the value array with one column (column text) or without columns (length <= 0).
int zcodlie(CodeWriter *w, Name value, Name knots, Name values, const char *column, int32_t column_length, Name result,
            int32_t indent) {
  // Relies on _lo and _hi left by the zcodbsn code for the same value. Knots 0, 10, 20 with values
  // 0, 10, 30 at 25 give _lo=2 and _hi=3, hence 10 + (25 - 10) * (30 - 10) / (20 - 10) = 40: the
  // last segment's line, extended.
  if (w->line != nullptr) w->line->continuation = indent;
  if (column_length <= 0) {
    // Equal indices mean the value sits on a knot or the segment has no width. Taking the knot's
    // value directly avoids a division by zero in the other branch.
    LINE("if _lo = _hi then %w%*v%w = %w%*v%w [_lo];", result.length, result.text, values.length, values.text);
    LINE("else %w%*v%w = %w%*v%w [_lo] + ( %w%*v%w - %w%*v%w [_lo]) *", result.length, result.text, values.length,
         values.text, value.length, value.text, knots.length, knots.text);
    LINE("( %w%*v%w [_hi] - %w%*v%w [_lo]) /", values.length, values.text, values.length, values.text);
    LINE("( %w%*v%w [_hi] - %w%*v%w [_lo]);", knots.length, knots.text, knots.length, knots.text);
    return 0;
  }
  // The column is written as text, so it may be a literal such as 2 or the name of a variable that
  // the generated code reads at run time, such as _decnum.
  LINE("if _lo = _hi then %w%*v%w = %w%*v%w [_lo,%*s];", result.length, result.text, values.length, values.text,
       column_length, column);
  LINE("else %w%*v%w = %w%*v%w [_lo,%*s] + ( %w%*v%w - %w%*v%w [_lo]) *", result.length, result.text, values.length,
       values.text, column_length, column, value.length, value.text, knots.length, knots.text);
  zcodind(w, 3);
  LINE("(%w%*v%w [_hi,%*s] - %w%*v%w [_lo,%*s]) /", values.length, values.text, column_length, column, values.length,
       values.text, column_length, column);
  LINE("( %w%*v%w [_hi] - %w%*v%w [_lo] );", knots.length, knots.text, knots.length, knots.text);
  zcodind(w, -3);
  return 0;
}

// The binary search of value among the knots lowest..highest: _lo and _hi bracket it afterwards
// (the end segments outside the knots; the same index twice at a knot it equals).
int zcodbsn(CodeWriter *w, Name value, Name knots, int64_t lowest, int64_t highest, int32_t indent) {
  // The generated search uses -1 in _hi to mark an exact hit, so lowest must be at least 1. From
  // 0, a value below the first knot would also give _hi=-1 and pass for a hit.
  if (w->line != nullptr) w->line->continuation = indent;
  const long long lo = lowest, hi = highest;
  LINE("drop _lo _hi _mi;");
  LINE("_lo=%lli; _hi=%lli;", lo, hi);
  LINE("do while (_lo<=_hi);");
  zcodind(w, 3);
  LINE("_mi=floor((_lo+_hi)/2);");
  LINE("if %w%*v%w < %w%*v%w [_mi] then _hi=_mi-1;", value.length, value.text, knots.length, knots.text);
  // Setting _hi to -1 both ends the loop and records the hit; _mi keeps the index of the knot
  // found.
  LINE("else if %w%*v%w = %w%*v%w [_mi] then _hi=-1;", value.length, value.text, knots.length, knots.text);
  LINE("else _lo=_mi+1;");
  zcodind(w, -3);
  LINE("end;");
  LINE("if _hi=-1 then do; _lo=_mi; _hi=_mi; end;");
  // Which bound moved last tells on which side of _mi the value lies. For 15 among 0, 10, 20 the
  // search tries knot 2, then knot 3, and ends with _hi=2 and _mi=3, so the bracket becomes 2 and
  // 3.
  LINE("else if _hi=_mi-1 then do; _lo=_mi-1;_hi=_mi;_mi=_mi-.5; end;");
  LINE("else do; _lo=_mi; _hi=_mi+1; _mi=_mi+.5; end;");
  // Outside the knots the bracket is moved back to the nearest end segment, which makes the
  // interpolation extend that segment's line. With three knots, a value below the first gives 0
  // and 1, corrected to 1 and 2. This needs at least two knots.
  LINE("if _lo < %lli then do; _lo = %lli; _hi = _lo + 1; end;", lo, lo);
  LINE("else if _hi > %lli then do; _hi = %lli; _lo = _hi - 1; end;", hi, hi);
  // Two neighbouring knots may be equal. For knots 0, 0, 10 and the value -5 the bracket is 1 and
  // 2 with no width; making the indices equal sends zcodlie's code to its direct branch.
  LINE("if %w%*v%w [_lo] = %w%*v%w [_hi] then _hi=_lo;", knots.length, knots.text, knots.length, knots.text);
  return 0;
}

// The cost array: a constant per constant entry, -0 per variable entry, then the variables'
// values put in their places.
int zcodcos(CodeWriter *w, const void *list, Name array, int32_t indent, int width, int decimals) {
  // For flags 0, 1, 0 and constants 5 and 7 the array starts as (5 -0 7), and an assignment then
  // fills element 2 from the variable. A _temporary_ array keeps its contents between
  // observations, so the variable entries have to be assigned again for each one.
  if (w->line != nullptr) w->line->continuation = indent;
  const int32_t n = zdec_cost_count(list);
  const unsigned char *flags = zdec_cost_flags(list);
  xps("array %w%*v%w [%i] _temporary_ (", array.length, array.text, n);
  // k counts constants and j, further down, counts variables. Neither is the decision's index i,
  // because the list stores the two kinds separately.
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (flags[i] == 1) xps(" -0");
    else xps(" %-*.*f", width, decimals, zdec_cost_constant(list, k++));
  }
  LINE(");");
  int32_t j = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (flags[i] != 1) continue;
    int32_t length = 0;
    const char *name = zdec_cost_name(list, j++, &length);
    LINE("%w%*v%w [%i] = %w%*v%w ;", array.length, array.text, i + 1, wzstrip(name, length), name);
  }
  return 0;
}

// Needs ROI set to missing beforehand: with a cost and a consequence both within the tolerance of
// zero no branch assigns it, and it stays missing. Cost 5 and consequence 5 give 1; cost 0 gives
// .I for consequence 10 and .M for -3. A negative cost takes the same path as zero.
void return_on_investment(Gen &g, Name ic, Name cp, Name roi) {
  const double tol = g.m->tol;
  LINE("*** Return on Investment;");
  LINE("if %w%*v%w <= %g then do;", ic.length, ic.text, tol);
  LINE("   if %w%*v%w > %g then %w%*v%w = .I;", cp.length, cp.text, tol, roi.length, roi.text);
  LINE("   else if %w%*v%w < -%g then %w%*v%w = .M;", cp.length, cp.text, tol, roi.length, roi.text);
  LINE("end;");
  LINE("else %w%*v%w = %w%*v%w / %w%*v%w ;", roi.length, roi.text, cp.length, cp.text, ic.length, ic.text);
}

}  // namespace

// ----- the cost list (its layout in zdec.h) ------------------------------------------------------

int32_t zdec_cost_variables(const void *list) {
  const int32_t n = zdec_cost_count(list);
  const unsigned char *flags = zdec_cost_flags(list);
  int32_t v = 0;
  // A flag of 1 marks a cost variable and any other byte a constant. The array writer and the cost
  // terms of zdeccod read the flags in the same way.
  for (int32_t i = 0; i < n; ++i) v += flags[i] == 1;
  return v;
}

// Here j counts the variables, not the decisions. The name slots have a fixed size and follow the
// flag bytes; each holds a 2-byte length and then the text. The returned pointer lies inside the
// list, so it is valid only as long as the list is.
const char *zdec_cost_name(const void *list, int32_t j, int32_t *length) {
  const unsigned char *entry = zdec_cost_flags(list) + zdec_cost_count(list) + static_cast<int64_t>(kDecisionCostNameBytes) * j;
  int16_t l16 = 0;
  // Copied bytewise because the slot follows one flag byte per decision and may therefore start at
  // an odd address.
  std::memcpy(&l16, entry, 2);
  *length = l16;
  return reinterpret_cast<const char *>(entry + 2);
}

// Here k counts the constants. They come after the name slots, so with three decisions, one of
// them a variable, constant k lies 3 + kDecisionCostNameBytes + 8k bytes past the start of the
// flags.
double zdec_cost_constant(const void *list, int32_t k) {
  const unsigned char *p = zdec_cost_flags(list) + zdec_cost_count(list) +
                           static_cast<int64_t>(kDecisionCostNameBytes) * zdec_cost_variables(list) + 8 * static_cast<int64_t>(k);
  double v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// Writes the scoring code in the order in which it must run: checks, prior adjustment,
// normalisation, most probable level, target, then decisions. Failed checks jump over the middle
// steps to the label that resets the results. The return value is 0 also when there are no levels
// or knots, or when PMML is asked for; a message is then issued instead of code. A non-zero return
// can leave partial code behind.
int zdeccod(DecisionMatrix *m, CodeWriter *w, int32_t) {
  // A non-zero npostvar means a class target, whose matrix rows are levels; otherwise the rows are
  // knots.
  const bool cls = m->npostvar != 0;
  const int64_t n = cls ? m->nlevel : m->nknot;
  if (n <= 0) {
    xpmlog(678, 51);
    return 0;
  }
  if (w->pmml) {
    // The message goes into the document the writer is building, when it is building one.
    PmmlObject *object = w->pmml_document != nullptr ? w->pmml_document : zpwGetPmmlObj(65, nullptr);
    if (object == nullptr) return kHelperFailed;
    zpwmsg(object, 1, "PMML does not support decision processing.");
    return 0;
  }
  // The code begins on a line of its own.
  if (w->line != nullptr && w->line->used > 0) xpoflsh();
  Gen g(m, w);
  const bool residual = w->residual != 0;
  const bool check = m->check != 0;
  const bool usecost = m->usecost != 0;
  const bool cost_array = usecost && m->cost_spec != nullptr && zdec_cost_count(m->cost_spec) > 0;
  const int32_t cost_variables = cost_array ? zdec_cost_variables(m->cost_spec) : 0;
  // All four pointers are required, so the steps under this flag can index prior and oldprior
  // without testing them again.
  const bool both_priors = m->priorvar != nullptr && m->oldpriorvar != nullptr && m->prior != nullptr && m->oldprior != nullptr;
  const int32_t ndec = m->ndec;
  const Name D = of(m->code_name[2]), EP = of(m->code_name[3]), CP = of(m->code_name[0]), BP = of(m->code_name[1]),
             IC = of(m->code_name[4]), ROI = of(m->code_name[5]);
  Name T = of(m->target_name), TC = of(m->code_target);
  // The level texts are normalised (left-justified, upper case): where the caller's code already
  // holds the target normalised (its F_ variable), that is the one compared with them; the target
  // as it stands would miss a level that differs in case, and a numeric target is no text.
  if (m->code_norm.text != nullptr && m->code_norm.length > 0) TC = of(m->code_norm);
  // The posteriors of a class target, one per level (the vector of posterior names, or the caller's
  // names of predicted values when it gives them there).
  const DecisionNameEntry *posts = m->code_post != nullptr ? m->code_post : m->code_pred;
  // Without a table of names each posterior gets an empty name rather than a null pointer.
  auto P = [&](int64_t i) { return posts != nullptr ? of(posts[i]) : Name{"", 0}; };
  const double eps = m->eps;
  int status = 0;

  // 2. Input checks.
  if (check) {
    LINE("*** Warning Variable;");
    // Four characters, one position per kind of warning: this code sets position 3 to P for
    // posteriors or predictions and position 4 to C for costs.
    LINE("length _warn_ $4;");
    LINE("label _warn_ = 'Warnings';");
    LINE("drop _decwarn; _decwarn = 0;");
    if (cls) {
      LINE("*** Check Posterior Probabilities;");
      for (int64_t i = 0; i < n; ++i) {
        const Name p = P(i);
        xps(i == 0 ? "if not (" : "      & ");
        xps("n( %w%*v%w )", p.length, p.text);
        // Where the old prior is not positive, the posterior must be exactly 0, since no ratio of
        // new to old prior could adjust it. Writing the test as !(x > 0) also catches a value that
        // is not a number.
        if (both_priors && !(m->oldprior[i] > 0)) xps(" & (0 =  %w%*v%w )", p.length, p.text);
        else xps(" & (0 <= %w%*v%w )", p.length, p.text);
        xpoflsh();
      }
      LINE("   ) then do;");
    } else {
      const Name p = m->code_pred != nullptr ? of(m->code_pred[0]) : Name{"P_?", 3};
      LINE("*** Check Predicted Value;");
      LINE("if missing( %w%*v%w ) then do;", p.length, p.text);
    }
    zcodind(w, 3);
    // _decwarn carries the failure across the jump: the code after the label resets the results
    // for every observation and then uses this flag to leave.
    LINE("_decwarn = 1;");
    LINE("substr(_warn_,3,1) = 'P';");
    if (cls)
      for (int64_t i = 0; i < n; ++i) LINE("%w%*v%w = .;", P(i).length, P(i).text);
    // Skips adjustment, normalisation, the most probable level and the target. The label is
    // written under the same check flag, in the decision step or, with no decisions, at the very
    // end.
    LINE("goto %*s;", g.demi.length, g.demi.text);
    zcodind(w, -3);
    LINE("end;");
    // Continues the IF written above, so it applies to posteriors that are present and not
    // negative. One above 1 just sets the warning and the observation is still evaluated: 1.1 and
    // 0 are normalised to 1 and 0.
    if (cls) {
      for (int64_t i = 0; i < n; ++i) {
        xps(i == 0 ? "else if not (" : "      & ");
        LINE("%w%*v%w <= 1", P(i).length, P(i).text);
      }
      LINE("   ) then do;");
      zcodind(w, 3);
      LINE("substr(_warn_,3,1) = 'P';");
      zcodind(w, -3);
      LINE("end;");
    }
  }

  // 3. Posteriors adjusted to the new priors.
  if (cls && both_priors) {
    LINE("*** Update Posterior Probabilities;");
    for (int64_t i = 0; i < n; ++i) {
      const Name p = P(i);
      // Posteriors 0.5 and 0.5 with old priors 0.5, 0.5 and new priors 0.2, 0.8 become 0.2 and
      // 0.8. An old prior not above eps would make the division meaningless, so the posterior is
      // set to 0.
      if (m->oldprior[i] > eps) {
        xps("%w%*v%w = %w%*v%w * ", p.length, p.text, p.length, p.text);
        g.number(m->prior[i]);
        xps(" / ");
        g.number(m->oldprior[i]);
        LINE(";");
      } else {
        LINE("%w%*v%w = 0;", p.length, p.text);
      }
    }
  }

  // 4. Normalisation.
  if (cls && (check || both_priors)) {
    // The adjusted posteriors need not add up to 1, so they are divided by their sum. This must
    // follow the adjustment and come before the expected values, which use the posteriors as
    // weights.
    xps("drop _sum; _sum =");
    for (int64_t i = 0; i < n; ++i) {
      if (i > 0) xps("+");
      xps(" %w%*v%w ", P(i).length, P(i).text);
    }
    LINE(";");
    LINE("if _sum > %g then do;", static_cast<double>(n) * eps * eps);
    for (int64_t i = 0; i < n; ++i) LINE("   %w%*v%w = %w%*v%w / _sum;", P(i).length, P(i).text, P(i).length, P(i).text);
    LINE("end;");
    bool zero_prior = false;
    if (m->prior != nullptr && m->priorvar != nullptr)
      for (int64_t i = 0; i < n; ++i) zero_prior |= !(m->prior[i] > eps);
    if (zero_prior) {
      LINE("else do;");
      LINE("   substr(_warn_,3,1) = 'P';");
      for (int64_t i = 0; i < n; ++i) {
        xps("   %w%*v%w = ", P(i).length, P(i).text);
        g.number(m->prior[i]);
        LINE(";");
      }
      LINE("end;");
    }
  }

  // 5. The most probable level.
  const Name into = of(m->code_into);
  // The level texts lie end to end at a fixed width without separators; i counts from 0. With
  // width 4, level 1 starts at byte 4.
  auto level = [&](int64_t i) { return m->levels + i * m->level_width; };
  if (cls && check) {
    LINE("*** Find Category with Maximum Posterior;");
    g.label(m->code_into, m->code_into_label);
    LINE("length %w%*v%w $ %i;", into.length, into.text, m->into_len);
    g.assign_text(into, level(0), m->level_width);
    // _sum holds the best posterior so far plus eps, so a later level must be larger by more than
    // eps to replace it. With 0.5 and 0.5 the first level stays.
    LINE("drop _sum; _sum = %w%*v%w + %g;", P(0).length, P(0).text, eps);
    for (int64_t i = 1; i < n; ++i) {
      LINE("if _sum < %w%*v%w then do;", P(i).length, P(i).text);
      zcodind(w, 3);
      LINE("_sum = %w%*v%w + %g;", P(i).length, P(i).text, eps);
      g.assign_text(into, level(i), m->level_width);
      zcodind(w, -3);
      LINE("end;");
    }
  }

  // 6. The target normalised.
  if (cls && check && residual) {
    LINE("*** Normalize Target Value;");
    LINE("length _targnor $ %%QJNORLEN; drop _targnor;");
    const DecisionFormat &f = m->target_format;
    // With type 2 and no format name, width or decimals, the target goes to the macro as it
    // stands. Otherwise it is first written through its format into _format, so that the formatted
    // text is what gets compared with the levels.
    if (f.type == 2 && f.width == 0 && f.name_length == 0 && f.decimals == 0) {
      LINE("%%QJNORMCP( %w%*v%w , _targnor );", T.length, T.text);
    } else {
      char format[40];
      int32_t fl = 0;
      zdmfmts(format, &fl, f.type, f.width, f.decimals, m->fmt_width, f.name, std::min(f.name_length, 32));
      LINE("length _format $200; drop _format;");
      LINE("_format = put( %w%*v%w , %*s );", T.length, T.text, fl, format);
      LINE("%%QJNORMCP(_format,_targnor);");
    }
    // From here on the level lookup compares _targnor, which replaces any normalised variable
    // supplied by the caller.
    TC = {"_targnor", 8};
    const Name norm = of(m->code_norm);
    g.label(m->code_norm, m->code_norm_label);
    LINE("length %w%*v%w $ %i;", norm.length, norm.text, m->into_len);
    LINE("%w%*v%w = _targnor;", norm.length, norm.text);
  }

  if (ndec > 0) {
    // 7. Decision variables.
    LINE("*** Decision Processing;");
    g.label(m->code_name[2], m->code_label[2]);
    g.label(m->code_name[3], m->code_label[3]);
    if (residual) {
      g.label(m->code_name[0], m->code_label[0]);
      g.label(m->code_name[1], m->code_label[1]);
      if (usecost) {
        g.label(m->code_name[4], m->code_label[4]);
        g.label(m->code_name[5], m->code_label[5]);
      }
    } else if (usecost) {
      g.label(m->code_name[4], m->code_label[4]);
    }
    LINE("length %w%*v%w $ %i;", D.length, D.text, m->label_width);
    if (check) {
      LINE("*** Initialize to Missing if Target Used;");
      // Both the normal path and the jump from failed checks pass here, so the resets below run
      // for each observation and no result of an earlier one can remain.
      LINE("%*s:;", g.demi.length, g.demi.text);
    }
    LINE("%w%*v%w = ' ';", D.length, D.text);
    LINE("%w%*v%w = .;", EP.length, EP.text);
    if (residual) {
      LINE("%w%*v%w = .;", CP.length, CP.text);
      LINE("%w%*v%w = .;", BP.length, BP.text);
    }
    if (cost_array) {
      LINE("*** Cost Array;");
      zcodcos(w, m->cost_spec, g.deco, 0, g.width, g.decimals);
    }
    if (usecost) {
      LINE("%w%*v%w = .;", IC.length, IC.text);
      if (residual) LINE("%w%*v%w = .;", ROI.length, ROI.text);
    }
    // Stands before the _decwarn exit so that an observation with unusable posteriors and a
    // missing cost gets both marks, P and C. Either way the results keep the missing values just
    // assigned.
    if (cost_variables > 0) {
      LINE("*** Check for Missing Cost Variables;");
      xps("if nmiss( ");
      for (int32_t j = 0; j < cost_variables; ++j) {
        int32_t length = 0;
        const char *name = zdec_cost_name(m->cost_spec, j, &length);
        if (j > 0) xps(",");
        xps("%w%*v%w ", wzstrip(name, length), name);
      }
      LINE(") then do;");
      LINE("   substr(_warn_,4,1) = 'C';");
      LINE("   goto %*s;", g.deex.length, g.deex.text);
      LINE("end;");
    }
    if (check) LINE("if _decwarn then goto %*s;", g.deex.length, g.deex.text);

    // The cost of decision d (from 0) subtracted: its variable or its constant.
    auto cost_term = [&](int32_t d) {
      const unsigned char *flags = zdec_cost_flags(m->cost_spec);
      // Turns the decision's index into an index within its own kind by counting the entries
      // before it. For flags 1, 0, 1 and d = 2, var is 1 and the second variable name is used.
      int32_t var = 0, con = 0;
      for (int32_t i = 0; i < d; ++i) (flags[i] == 1 ? var : con) += 1;
      if (flags[d] == 1) {
        int32_t length = 0;
        const char *name = zdec_cost_name(m->cost_spec, var, &length);
        xps("- %w%*v%w ", wzstrip(name, length), name);
      } else {
        xps("- ");
        g.number(zdec_cost_constant(m->cost_spec, con));
      }
    };
    // Compares with the best value so far, held in EP, and not with the first decision's. At
    // tolerance 1e-6, 10.0000005 does not replace 10 but 10.000002 does, so near ties keep the
    // earlier decision. _decnum counts from 1 because it indexes the generated arrays.
    auto choose = [&](int32_t d) {
      LINE("if _sum %c %w%*v%w + %g then do;", g.sign, EP.length, EP.text, g.signed_tol);
      zcodind(w, 3);
      LINE("%w%*v%w = _sum; _decnum = %i;", EP.length, EP.text, d + 1);
      g.assign_text(D, m->labels + static_cast<int64_t>(d) * m->label_width, m->label_width);
      zcodind(w, -3);
      LINE("end;");
    };
    auto investment = [&]() {
      LINE("*** Investment Cost for Chosen Decision;");
      LINE("%w%*v%w = %w%*v%w [_decnum];", IC.length, IC.text, g.deco.length, g.deco.text);
    };

    if (cls) {
      // 8a. Class target.
      LINE("*** Compute Expected Consequences and Choose Decision;");
      LINE("_decnum = 1; drop _decnum;");
      // The first decision is the provisional choice: its label and number are set at once and its
      // value goes straight into EP, so the comparisons begin with the second.
      g.assign_text(D, m->labels, m->label_width);
      for (int32_t d = 0; d < ndec; ++d) {
        if (d == 0) xps("%w%*v%w = ", EP.length, EP.text);
        else xps(d == 1 ? "drop _sum; _sum = " : "_sum = ");
        for (int64_t i = 0; i < n; ++i) {
          if (i > 0) xps(" + ");
          xps("%w%*v%w * ", P(i).length, P(i).text);
          // The matrix is stored row by row, ndec values to a row. For rows {10, 4} and {-3, 0},
          // decision 1 takes 4 and 0 as the weights' factors.
          g.number(m->matrix[i * ndec + d]);
        }
        if (cost_array) {
          // Breaks the statement so that the cost term stands on an indented line of its own; the
          // semicolon follows after it.
          g.continuation(10);
          xpoflsh();
          cost_term(d);
        }
        LINE(";");
        if (d > 0) choose(d);
      }
      if (usecost) investment();
      if (residual) {
        LINE("*** Decision Matrix;");
        zcodmat(w, g.dema.text, g.dema.length, m->matrix, static_cast<int>(n), ndec);
        LINE("*** Find Index of Target Category;");
        LINE("drop _tarnum; select( %w%*v%w );", TC.length, TC.text);
        for (int64_t i = 0; i < n; ++i) {
          xps("   when(");
          zcodqs(w, level(i), m->level_width, ZCOD_STRIP);
          // Numbers count from 1 to match the generated matrix, which leaves 0 free for a target
          // that is no level.
          LINE(") _tarnum = %lli;", static_cast<long long>(i + 1));
        }
        LINE("   otherwise _tarnum = 0;");
        LINE("end;");
        // The chosen decision and its expected value are kept; the consequence fields stay missing
        // from the reset, and the jump avoids indexing the matrix with 0.
        LINE("if _tarnum <= 0 then goto %*s;", g.deex.length, g.deex.text);
        LINE("*** Computed Consequence of Chosen Decision;");
        xps("%w%*v%w = %w%*v%w [_tarnum,_decnum]", CP.length, CP.text, g.dema.length, g.dema.text);
        if (cost_array) xps(" - %w%*v%w [_decnum]", g.deco.length, g.deco.text);
        LINE(";");
        if (!cost_array) {
          LINE("*** Best Possible Consequence of Any Decision without Cost;");
          auto *best = static_cast<double *>(dsup_alloc(8 * n));
          if (best == nullptr) {
            DSUP_NOMEM(8 * n);
            return kHelperFailed;
          }
          for (int64_t i = 0; i < n; ++i) {
            const double *row = m->matrix + i * ndec;
            // Without costs the best consequence depends on the level alone, so it is worked out
            // now and written as constants. Rows {10, 4} and {-3, 0} give 10 and 0 when
            // maximising, 4 and -3 for LOSS. The row is not empty, because ndec is positive here.
            best[i] = m->maximize != 0 ? *std::max_element(row, row + ndec) : *std::min_element(row, row + ndec);
          }
          zcodvec(w, g.debe.text, g.debe.length, best, static_cast<int>(n));
          dsup_free(best);
          LINE("%w%*v%w = %w%*v%w [_tarnum];", BP.length, BP.text, g.debe.length, g.debe.text);
        } else {
          LINE("*** Best Possible Consequence of Any Decision with Cost;");
          if (ndec > 1) {
            g.continuation(2);
            LINE("%w%*v%w = max(", BP.length, BP.text);
          } else {
            xps("%w%*v%w =", BP.length, BP.text);
          }
          for (int32_t d = 0; d < ndec; ++d) {
            if (d > 0) xps(",");
            xps(" %w%*v%w [_tarnum,%i] - %w%*v%w [%i]", g.dema.length, g.dema.text, d + 1, g.deco.length, g.deco.text,
                d + 1);
          }
          LINE(ndec > 1 ? ");" : ";");
        }
        if (usecost) return_on_investment(g, IC, CP, ROI);
      }
    } else {
      // 8b. Interval target.
      if (n < 2) {
        xpmlog(678, 52);
        return kUnusable;
      }
      // Without the name of the predicted value the code cannot be run: it is written with a
      // stand-in name, and the request fails.
      Name p{"P_?", 3};
      if (m->code_pred != nullptr && m->code_pred[0].text != nullptr && m->code_pred[0].length > 0) p = of(m->code_pred[0]);
      else status = kUnusable;
      LINE("*** Decision Matrix;");
      zcodmat(w, g.dema.text, g.dema.length, m->matrix, static_cast<int>(n), ndec);
      LINE("*** Knot Vector;");
      zcodvec(w, g.dekn.text, g.dekn.length, m->knot, static_cast<int>(n));
      LINE("*** Look Up Predicted Value;");
      // Leaves _lo and _hi for the interpolations that follow. Every decision must be valued
      // before the target's own search below overwrites them.
      zcodbsn(w, p, g.dekn, 1, n, 0);
      LINE("*** Interpolate and Choose Decision;");
      LINE("_decnum = 1; drop _decnum;");
      g.assign_text(D, m->labels, m->label_width);
      zcodlie(w, p, g.dekn, g.dema, "1", 1, EP, 0);
      if (cost_array) LINE("%w%*v%w = %w%*v%w - %w%*v%w [1];", EP.length, EP.text, EP.length, EP.text, g.deco.length, g.deco.text);
      char column[24];
      for (int32_t d = 1; d < ndec; ++d) {
        if (d == 1) LINE("drop _sum;");
        // The matrix columns count from 1, so decision d is column d + 1; the return value serves
        // as the length of the digits.
        const int cl = zltoa(d + 1, column);
        zcodlie(w, p, g.dekn, g.dema, column, cl, Name{"_sum", 4}, 0);
        if (cost_array) LINE("_sum = _sum - %w%*v%w [%i];", g.deco.length, g.deco.text, d + 1);
        choose(d);
      }
      if (usecost) investment();
      if (residual) {
        LINE("*** Check for Missing Numeric Target;");
        // With no actual value there is nothing to look up; the decision already made stands, and
        // the consequence fields remain missing.
        LINE("if missing( %w%*v%w ) then goto %*s;", T.length, T.text, g.deex.length, g.deex.text);
        LINE("*** Look Up Target Value;");
        zcodbsn(w, T, g.dekn, 1, n, 0);
        LINE("*** Interpolate and Compute Consequence;");
        // The column is the variable _decnum, so the generated code reads the column of whichever
        // decision it chose for this observation.
        zcodlie(w, T, g.dekn, g.dema, "_decnum", 7, CP, 0);
        if (cost_array)
          LINE("%w%*v%w = %w%*v%w - %w%*v%w [_decnum];", CP.length, CP.text, CP.length, CP.text, g.deco.length, g.deco.text);
        LINE("*** Best Possible Consequence of Any Decision;");
        // BP starts with the first decision at the target value and is replaced under the same
        // tolerance rule as the choice, but here neither the label nor _decnum changes.
        zcodlie(w, T, g.dekn, g.dema, "1", 1, BP, 0);
        if (cost_array) LINE("%w%*v%w = %w%*v%w - %w%*v%w [1];", BP.length, BP.text, BP.length, BP.text, g.deco.length, g.deco.text);
        for (int32_t d = 1; d < ndec; ++d) {
          if (d == 1) LINE("drop _sum;");
          const int cl = zltoa(d + 1, column);
          zcodlie(w, T, g.dekn, g.dema, column, cl, Name{"_sum", 4}, 0);
          if (cost_array) LINE("_sum = _sum - %w%*v%w [%i];", g.deco.length, g.deco.text, d + 1);
          LINE("if _sum %c %w%*v%w + %g then %w%*v%w = _sum;", g.sign, BP.length, BP.text, g.signed_tol, BP.length, BP.text);
        }
        if (usecost) return_on_investment(g, IC, CP, ROI);
      }
    }
    // 10. The exit label.
    LINE("%*s:;", g.deex.length, g.deex.text);
  } else if (check) {
    // With no decisions the input checks still contain a jump to this label, so it has to exist
    // even though nothing follows to be reset.
    LINE("%*s:;", g.demi.length, g.demi.text);
  }
  xpoflsh();
  LINE("%s End Decision Processing %s", w->comment_begin != nullptr ? w->comment_begin : "",
       w->comment_end != nullptr ? w->comment_end : "");
  return status;
}
