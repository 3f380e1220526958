// Node statistic accumulators (see keldstat.h).
#define DSUP_MODULE "keldget"
#include "kel/data/keldstat.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/dsup.h"
#include "kel/data/keldget.h"
#include "kel/data/keldneigh.h"
#include "kel/grow/kelclat.h"
#include "kel/grow/kelregt.h"
#include "kel/tree/kelpass.h"

namespace {

// Below this total weight the interval statistics are missing: sqrt of half the double epsilon.
constexpr double kTinyWeight = 1.053671212772351e-08;
// Sums of squares below this, including negative ones left by rounding, count as zero, so a
// variance never comes out negative.
constexpr double kTinySquares = 1e-37;
// The last five elements are, in order, the frequency total, the group count, the lowest and
// highest value and the step.
constexpr int kDensTrailer = 5;

bool missing(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return vek_is_missing_bits(bits);
}

// Without a weight array each row counts as 1.
double weight(const KelStatChunk &ch, int64_t i) { return ch.w != nullptr ? ch.w[i] : 1.0; }

// Index of the row's class or group slot; false when the stored value does not name a slot in
// 0 .. limit - 1 (such a row adds nothing there).
bool slot(double v, int64_t limit, int64_t *out) {
  // The negated comparison also rejects a NaN, and the limit is tested before the cast because
  // converting a double that doesn't fit is undefined. With limit 3, 2.7 gives slot 2 and 3.0
  // gives none.
  if (missing(v) || !(v >= 0) || v >= static_cast<double>(limit)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// A single-valued range is widened by half its magnitude plus one on each side.
void widen(double *lowest, double *highest) {
  if (*highest <= *lowest) {
    // A range holding only 10 gets h = 6 and becomes 4 to 16. The added one keeps the range from
    // staying empty at 0, which becomes -1 to 1.
    double h = std::fabs(*lowest) * 0.5 + 1.0;
    *lowest -= h;
    *highest += h;
  }
}

}  // namespace

// Shares c between the two grid points around v in proportion to nearness, so the grid's sum grows
// by c. With lowest 0, step 1, v = 2.25 and c = 1, point 2 gets 0.75 and point 3 gets 0.25.
void kel_dget_stat_bin(double *grid, int points, double lowest, double highest, double step, double v, double c) {
  // Written as a negation so that a NaN is dropped along with values outside the range.
  if (!(v >= lowest && v <= highest)) return;
  // The highest value has no point to its right, so the last point takes all of c.
  if (v == highest) {
    grid[points - 1] += c;
    return;
  }
  double u = (v - lowest) / step;
  double b = std::floor(u);
  double f = u - b;
  auto k = static_cast<int64_t>(b);
  // Rounding in the division can bring a value just below the highest up to the last point, where
  // k + 1 would lie outside the grid.
  if (k >= points - 1) {
    grid[points - 1] += c;
    return;
  }
  grid[k] += (1.0 - f) * c;
  grid[k + 1] += f * c;
}

// ----- class ----------------------------------------------------------------------------------------
int kel_dget_stat_class_init(double *vec, int64_t n) {
  std::memset(vec, 0, static_cast<size_t>(n) * 8);
  return 0;
}

// Elements 0 to n - 3 hold the weight per class, n - 2 the total weight and n - 1 the frequency
// total set at the finish.
int kel_dget_stat_class_accum(double *vec, int64_t n, const KelStatChunk &ch) {
  for (int64_t i = 0; i < ch.rows; ++i) {
    double w = weight(ch, i);
    int64_t c = 0;
    if (slot(ch.y[i], n - 2, &c)) vec[c] += w;
    // Added for each row, even one without a valid class, so the total can exceed the sum of the
    // class slots.
    vec[n - 2] += w;
  }
  return 0;
}

int kel_dget_stat_class_finish(double *vec, int64_t n, double f) {
  vec[n - 1] = f;
  return 0;
}

// ----- hist -----------------------------------------------------------------------------------------
int kel_dget_stat_hist_init(double *vec, int64_t n) { return kel_dget_stat_class_init(vec, n); }

// The cells form a table of class by group in which the class runs fastest: with 3 classes, class
// 1 in group 2 is cell 1 + 3 * 2 = 7.
int kel_dget_stat_hist_accum(double *vec, int64_t n, int32_t classes, const KelStatChunk &ch) {
  for (int64_t i = 0; i < ch.rows; ++i) {
    double w = weight(ch, i);
    // Branch codes start at 1, hence the subtraction; a code of 0 becomes -1 and slot rejects it.
    // Branches take precedence over the input, and with neither all rows fall in group 0.
    double g = ch.branch != nullptr ? ch.branch[i] - 1.0 : ch.x != nullptr ? ch.x[i] : 0.0;
    int64_t c = 0, k = 0;
    // With 0 classes the first slot call fails, so the division by classes is never reached.
    if (slot(ch.y[i], classes, &c) && slot(g, (n - 2) / classes, &k)) vec[c + classes * k] += w;
    vec[n - 2] += w;
  }
  return 0;
}

int kel_dget_stat_hist_finish(double *vec, int64_t n, double f) { return kel_dget_stat_class_finish(vec, n, f); }

// ----- box ------------------------------------------------------------------------------------------
int kel_dget_stat_box_init(double *vec, int64_t n, int32_t levels, double lowest, double highest) {
  std::memset(vec, 0, static_cast<size_t>(n) * 8);
  vec[n - 4] = levels;
  vec[n - 3] = lowest;
  vec[n - 2] = highest;
  // A grid of KEL_BOX_POINTS points has one interval fewer than points. The range must not be
  // empty, which kel322 checks beforehand.
  vec[n - 1] = (highest - lowest) / (KEL_BOX_POINTS - 1);
  return 0;
}

// Keeps one grid of target values per input level. It reads ch.x without a null test, so the pass
// needs an input.
int kel_dget_stat_box_accum(double *vec, int64_t n, const KelStatChunk &ch) {
  const int64_t levels = (n - 5) / KEL_BOX_POINTS;
  for (int64_t i = 0; i < ch.rows; ++i) {
    int64_t g = 0;
    // A row whose input names no level is left out of all grids.
    if (!slot(ch.x[i], levels, &g)) continue;
    kel_dget_stat_bin(vec + KEL_BOX_POINTS * g, KEL_BOX_POINTS, vec[n - 3], vec[n - 2], vec[n - 1], ch.y[i],
                      weight(ch, i));
  }
  return 0;
}

int kel_dget_stat_box_finish(double *vec, int64_t n, double f) {
  vec[n - 5] = f;
  return 0;
}

// ----- dens -----------------------------------------------------------------------------------------
int kel_dget_stat_dens_init(double *vec, int64_t n, int32_t groups, double lowest, double highest) {
  // Only a reversed range is an error; a single-valued one is widened below.
  if (highest < lowest) return DSUP_RAISE(316);
  std::memset(vec, 0, static_cast<size_t>(n) * 8);
  // Done before the range and step are stored, so that the step is above zero and the binning uses
  // the same range.
  widen(&lowest, &highest);
  vec[n - 4] = groups;
  vec[n - 3] = lowest;
  vec[n - 2] = highest;
  vec[n - 1] = (highest - lowest) / (KEL_GRID_POINTS - 1);
  return 0;
}

// What is binned depends on the chunk. With an input, its values go to the grid of the row's
// class; with branches only, target values go to the branch's grid; with neither, they all go to
// the first grid.
int kel_dget_stat_dens_accum(double *vec, int64_t n, int32_t classes, const KelStatChunk &ch) {
  const int64_t grids = (n - kDensTrailer) / KEL_GRID_POINTS;
  for (int64_t i = 0; i < ch.rows; ++i) {
    double w = weight(ch, i);
    double v = ch.y[i], g = 0;
    if (ch.x != nullptr) {
      int64_t c = 0;
      if (missing(ch.x[i])) {
        // Rows with a missing input are counted per class in the space after the class grids. With
        // 3 classes, class 1 is counted at 3 * KEL_GRID_POINTS + 1.
        if (slot(ch.y[i], n - kDensTrailer - KEL_GRID_POINTS * int64_t{classes}, &c))
          vec[KEL_GRID_POINTS * int64_t{classes} + c] += w;
        continue;
      }
      v = ch.x[i];
      g = ch.y[i];
    } else if (ch.branch != nullptr) {
      g = ch.branch[i] - 1.0;
    }
    int64_t k = 0;
    // The group must name a grid that fits in the array; other rows are skipped.
    if (!slot(g, grids, &k)) continue;
    kel_dget_stat_bin(vec + KEL_GRID_POINTS * k, KEL_GRID_POINTS, vec[n - 3], vec[n - 2], vec[n - 1], v, w);
  }
  return 0;
}

int kel_dget_stat_dens_finish(double *vec, int64_t n, double f) {
  vec[n - 5] = f;
  return 0;
}

// ----- ey1x -----------------------------------------------------------------------------------------
// A single-valued range would give a zero step; it is widened as the density grid widens its own.
int kel_dget_stat_ey1x_init(double *vec, int64_t n, double y_lowest, double y_highest, double x_lowest,
                            double x_highest) {
  // Three grids are followed by six elements for the two ranges and their steps: the weighted
  // target sums over the input, the weights over the input, and the target's distribution where
  // the input is missing.
  std::memset(vec, 0, static_cast<size_t>(n) * 8);
  if (y_highest == y_lowest) widen(&y_lowest, &y_highest);
  if (x_highest == x_lowest) widen(&x_lowest, &x_highest);
  vec[n - 6] = y_lowest;
  vec[n - 5] = y_highest;
  vec[n - 4] = (y_highest - y_lowest) / (KEL_GRID_POINTS - 1);
  vec[n - 3] = x_lowest;
  vec[n - 2] = x_highest;
  vec[n - 1] = (x_highest - x_lowest) / (KEL_GRID_POINTS - 1);
  return 0;
}

int kel_dget_stat_ey1x_accum(double *vec, int64_t n, const KelStatChunk &ch) {
  for (int64_t i = 0; i < ch.rows; ++i) {
    double w = weight(ch, i), y = ch.y[i];
    if (missing(ch.x[i])) {
      kel_dget_stat_bin(vec + 2 * KEL_GRID_POINTS, KEL_GRID_POINTS, vec[n - 6], vec[n - 5], vec[n - 4], y, w);
    } else {
      kel_dget_stat_bin(vec, KEL_GRID_POINTS, vec[n - 3], vec[n - 2], vec[n - 1], ch.x[i], w * y);
      // Uses the same range and input value as the sums above, so both grids split a row in the
      // same proportions and their ratio is a weighted mean. A row with y = 10 and w = 2 halfway
      // between two points adds 10 to each sum and 1 to each weight, and the ratio is 10.
      kel_dget_stat_bin(vec + KEL_GRID_POINTS, KEL_GRID_POINTS, vec[n - 3], vec[n - 2], vec[n - 1], ch.x[i], w);
    }
  }
  return 0;
}

// This array has no element for the frequency total, so nothing is left to do.
int kel_dget_stat_ey1x_finish(double *, int64_t, double) { return 0; }

// ----- anova ----------------------------------------------------------------------------------------
int kel_dget_stat_anova_init(double *vec, int32_t d, int32_t l) {
  std::memset(vec + d, 0, static_cast<size_t>(l - d) * 8);
  // A missing shift means that no row has been seen yet; the accumulation tests this mark.
  vec[d] = dsup_missing();
  vec[l - 1] = -DBL_MAX;
  vec[l - 2] = DBL_MAX;
  return 0;
}

int kel_dget_stat_anova_accum(KelIntervalTarget *it, double *vec, int32_t d, int32_t l, const KelStatChunk &ch) {
  // Without weights the chunk's row count is the total; otherwise the weights are added up in the
  // loop.
  double total = ch.w != nullptr ? 0.0 : static_cast<double>(ch.rows);
  for (int64_t i = 0; i < ch.rows; ++i) {
    double w = weight(ch, i), y = ch.y[i];
    if (ch.w != nullptr) total += w;
    int rc = kel364(it, y, 0, nullptr);
    if (rc != 0) return KEL_PASS(rc);
    // The first row of the pass supplies the shift. Its own deviations are zero, so skipping the
    // sums loses nothing. The mark is gone afterwards, so later chunks keep the same shift.
    if (missing(vec[d])) {
      std::memcpy(vec + d, vec, static_cast<size_t>(d) * 8);
      vec[l - 1] = y;
      vec[l - 2] = y;
      continue;
    }
    if (y > vec[l - 1]) vec[l - 1] = y;
    if (y < vec[l - 2]) vec[l - 2] = y;
    for (int32_t k = 0; k < d; ++k) {
      // Summing deviations from a nearby value instead of the raw values keeps precision when the
      // values are large and close together.
      double dev = vec[k] - vec[d + k];
      vec[2 * d + k] += w * dev;
      vec[3 * d + k] += w * dev * dev;
    }
  }
  vec[l - 4] += total;
  return 0;
}

// Replaces the first run by means and the second by variances. For 10, 12, 14 with weight 1 the
// shift is 10 and the sums are 6 and 20; the mean is 10 + 6 / 3 = 12 and the variance (20 - 3 * 2
// * 2) / 3 = 8 / 3.
int kel_dget_stat_anova_finish(double *vec, int32_t d, int32_t l, double f) {
  const double w = vec[l - 4];
  vec[l - 3] = f;
  for (int32_t k = 0; k < d; ++k) {
    if (w < kTinyWeight) {
      vec[k] = dsup_missing();
      vec[d + k] = dsup_missing();
      continue;
    }
    double m = vec[2 * d + k] / w;
    // Must come before vec[d + k] is overwritten with the variance, since it still needs the
    // shift.
    vec[k] = vec[d + k] + m;
    double s = vec[3 * d + k] - w * m * m;
    if (s < kTinySquares) s = 0;
    // Divides by the total weight itself, without taking one off.
    vec[d + k] = s / w;
  }
  return 0;
}

// ----- the pass -------------------------------------------------------------------------------------
int kel322(KelTrainingDataSet *ds, int32_t kind, void *object, const KelRule *rule, int32_t input) {
  if (kel_capsule_get_ptr(ds, KEL_DATA_STORE_TAG, DSUP_MODULE, __LINE__) == nullptr) return DSUP_RAISE(390);
  // A kind above the last one known here is handed back as the result, with nothing read.
  if (kind > KEL_STAT_CLASS_UNWEIGHTED) return kind;
  if (kind < 0) return DSUP_RAISE(323);
  if (!kel_dset_usable(ds)) return DSUP_RAISE(316);

  double *vec = nullptr;
  int64_t n = 0;
  int32_t classes = 0, levels = 0, branches = 0, d = 0, l = 0;
  int rc = 0;
  if (kind == KEL_STAT_CLASS || kind == KEL_STAT_CLASS_UNWEIGHTED) {
    int32_t len = 0;
    rc = kel507(static_cast<KelClassTarget *>(object), &classes, nullptr, &len, &vec, nullptr);
    n = len;
  } else if (kind == KEL_STAT_ANOVA) {
    rc = kel365(static_cast<KelIntervalTarget *>(object), &d, nullptr, &l, &vec);
  } else {
    rc = kel462(object, &levels, &classes, &branches, &n, &vec);
  }
  if (rc != 0) return KEL_PASS(rc);

  const int32_t target = ds->target_position;
  switch (kind) {
    case KEL_STAT_BOX: {
      double lo = 0, hi = 0;
      rc = kel320(ds, target, &lo, &hi, nullptr);
      if (rc != 0) return KEL_PASS(rc);
      // Unlike the density grid, the box grid is not widened, so a single-valued target is
      // refused.
      if (lo >= hi) return DSUP_RAISE(316);
      kel_dget_stat_box_init(vec, n, levels, lo, hi);
      break;
    }
    case KEL_STAT_DENS: {
      double lo = 0, hi = 0;
      // Without an input the density is that of the target.
      rc = kel320(ds, input >= 1 ? input : target, &lo, &hi, nullptr);
      if (rc != 0) return KEL_PASS(rc);
      // With two or more classes there is a grid per class plus one more for the counts of missing
      // inputs: 3 classes give 4. Otherwise there is one per branch, and at least one.
      int32_t groups = classes >= 2 ? classes + 1 : (branches > 1 ? branches : 1);
      rc = kel_dget_stat_dens_init(vec, n, groups, lo, hi);
      if (rc != 0) return KEL_PASS(rc);
      break;
    }
    case KEL_STAT_EY1X: {
      double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
      rc = kel320(ds, input, &xlo, &xhi, nullptr);
      if (rc == 0) rc = kel320(ds, target, &ylo, &yhi, nullptr);
      if (rc != 0) return KEL_PASS(rc);
      kel_dget_stat_ey1x_init(vec, n, ylo, yhi, xlo, xhi);
      break;
    }
    case KEL_STAT_HIST:
      kel_dget_stat_hist_init(vec, n);
      break;
    case KEL_STAT_ANOVA:
      kel_dget_stat_anova_init(vec, d, l);
      break;
    default:
      kel_dget_stat_class_init(vec, n);
      break;
  }

  // Kind 6 counts every row once: the frequency and weight are hidden for the pass.
  const int32_t saved_frequency = ds->frequency_position, saved_weight = ds->weight_position;
  // Set before kel_dget_fw_init so that the reader starts without them. Each way out from here on
  // calls restore, or the store would lose both variables for later passes.
  if (kind == KEL_STAT_CLASS_UNWEIGHTED) ds->frequency_position = ds->weight_position = -1;
  auto restore = [&]() {
    ds->frequency_position = saved_frequency;
    ds->weight_position = saved_weight;
  };
  rc = kel_dget_fw_init(ds, rule, input);
  if (rc != 0) {
    restore();
    return KEL_PASS(rc);
  }
  const int64_t rows = ds->last_row - ds->first_row + 1;
  // An empty node is only logged. The loop then does nothing, and the finish still runs on the
  // initialised array.
  if (rows < 1) xpmlog(600, 20, ds->current_node);
  for (int64_t off = 0; off < rows;) {
    rc = kel_dget_fw(ds, off, rule);
    // The request is the smallest of the rows left and the two chunk sizes, where these are set.
    // With 1000 rows, an offset of 900 and a chunk of 256, 100 rows are asked for.
    int64_t limit = rows - off;
    if (ds->chunk_rows >= 1 && ds->chunk_rows < limit) limit = ds->chunk_rows;
    if (ds->chunk_size > 0 && ds->chunk_size < limit) limit = ds->chunk_size;
    KelStatChunk ch{0, nullptr, ds->fw_buffer, ds->input_buffer, ds->branch_buffer};
    // Sets the chunk's target pointer and row count.
    if (rc == 0) rc = kel_dget_run(ds, target, off, limit, &ch.y, &ch.rows);
    if (rc != 0) {
      restore();
      return KEL_PASS(rc);
    }
    switch (kind) {
      case KEL_STAT_BOX: kel_dget_stat_box_accum(vec, n, ch); break;
      case KEL_STAT_DENS: kel_dget_stat_dens_accum(vec, n, classes, ch); break;
      case KEL_STAT_EY1X: kel_dget_stat_ey1x_accum(vec, n, ch); break;
      case KEL_STAT_HIST: kel_dget_stat_hist_accum(vec, n, classes, ch); break;
      // The only accumulation whose result is tested, since it can fail while working out a row's
      // values.
      case KEL_STAT_ANOVA: rc = kel_dget_stat_anova_accum(static_cast<KelIntervalTarget *>(object), vec, d, l, ch); break;
      default: kel_dget_stat_class_accum(vec, n, ch); break;
    }
    if (rc != 0) {
      restore();
      return KEL_PASS(rc);
    }
    // Advances by the rows delivered, which may be fewer than requested, so that no row is
    // skipped.
    off += ch.rows;
  }
  const double f = ds->frequency_total;
  switch (kind) {
    case KEL_STAT_BOX: kel_dget_stat_box_finish(vec, n, f); break;
    case KEL_STAT_DENS: kel_dget_stat_dens_finish(vec, n, f); break;
    case KEL_STAT_EY1X: kel_dget_stat_ey1x_finish(vec, n, f); break;
    case KEL_STAT_HIST: kel_dget_stat_hist_finish(vec, n, f); break;
    case KEL_STAT_ANOVA: kel_dget_stat_anova_finish(vec, d, l, f); break;
    default: kel_dget_stat_class_finish(vec, n, f); break;
  }
  restore();
  kel_dget_fw_finish(ds);
  return 0;
}
