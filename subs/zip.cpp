// The input-transformation record: encodings of class levels, level and column statistics,
// replacement values, validation and the index sort of the levels.
#include "subs/zip.h"

#include <cmath>

#include "dsup/dsup.h"
#include "subs/zint.h"

// Fills a ZIPVAR record in steps that build on each other, and holds an index sort and a record
// checker beside them. zipenco writes one row of column values for each level that takes part,
// zipstat derives the median, mode and column statistics from those rows and the level
// frequencies, and zipmiss turns these into replacement vectors. They should therefore run in that
// order: a null value array counts as zeros in zipstat and as missing in zipmiss. The record
// carries all state between the steps, and arrays it already holds are reused. zrankl works on
// plain arrays, and zipbug only reads the record.
const int32_t zipxmult[13] = {1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
const int32_t zipxlook[13] = {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

namespace {

constexpr double kE1024 = 1.110223024625157e-16 * 1024;

// Every loop over levels filters through this test, so encoding, frequencies and statistics cover
// the same set. A null empty array means no level is empty, and a negative levmiss excludes
// nothing.
bool takesPart(const ZIPVAR *zv, int r) {
  return r != zv->levmiss && !(zv->empty && zv->empty[r]);
}

bool hasLevmiss(const ZIPVAR *zv) { return zv->levmiss >= 0 && zv->levmiss < zv->cats; }

double levelFreq(const ZIPVAR *zv, int r) {
  return zv->meta && zv->meta->levelFreq ? zv->meta->levelFreq[r] : 0.0;
}

double *allocDoubles(VekPool *pool, int64_t count) {
  // A count of zero still asks for one double, so a null result means a failed allocation even
  // when dim is 0.
  if (count <= 0) count = 1;
  return static_cast<double *>(vmalcp_handler(pool, count * static_cast<int64_t>(sizeof(double)), 0x2000));
}

int nameLen(const ZIPVAR *zv) { return zv->name.curlen; }
const char *nameText(const ZIPVAR *zv) { return zv->name.data ? zv->name.data : ""; }

}  // namespace

// ---------------------------------------------------------------------------------------------

int zipenco(ZIPVAR *zv, VekPool *pool) {
  // Returns 0 when done or when there are no columns to encode, 2000 for an encoding that cannot
  // be formed and 1016 when memory runs out.
  if (zv->dums == 0) return 0;
  if (zv->encode == 12) {
    // No simplex columns can be formed: the variable cannot be encoded.
    xpslog("encoding=simplex does not work yet");
    return 2000;
  }
  double F = 0;
  for (int r = 0; r < zv->cats; ++r)
    if (takesPart(zv, r)) F += levelFreq(zv, r);
  // Written as a negation so that a NaN total lands here too. The divisor becomes 1, which keeps
  // the shares in case 5 finite, and standardization is switched off for the variable.
  if (!(F > 0)) {
    F = 1;
    zv->std = 0;
  }
  if (!zv->value) {
    zv->value = allocDoubles(pool, static_cast<int64_t>(zv->cats) * zv->dim);
    if (!zv->value) return 1016;
  }
  const int L = hasLevmiss(zv) ? zv->cats - 1 : zv->cats;
  const int dim = zv->dim, dums = zv->dums;
  // Scale for case 7. With C = dums + 1 equally frequent levels, the variances of the ±a columns
  // add up to 1. For dums = 1, a = sqrt(3 / 3) = 1; for dums = 2, a = sqrt(4.5 / 8) = 0.75, and
  // each column has variance 4 * 0.5625 * 2/9 = 0.5.
  const double a = std::sqrt(1.5 * (dums + 1) / (static_cast<double>(dums + 1) * (dums + 1) - 1));
  double u = 0, pPrev = 0;
  // k is the rank among the levels that take part, while r is the row in the record. They drift
  // apart once a level is skipped, so codes are built from k and storage is addressed by r.
  int k = 0;
  for (int r = 0; r < zv->cats; ++r) {
    if (!takesPart(zv, r)) continue;
    double *row = zv->value + static_cast<int64_t>(r) * dim;
    switch (zv->encode) {
      case 1:
        row[0] = zv->meta && zv->meta->levelValue ? zv->meta->levelValue[r] : 0.0;
        break;
      case 3:
        row[0] = k;
        break;
      case 4:
        // Spreads the ranks evenly from 0: with L = 5 the codes are 0, 0.25, 0.5, 0.75 and 1. A
        // single level gets 0 rather than a division by zero.
        row[0] = L > 1 ? static_cast<double>(k) / (L - 1) : 0.0;
        break;
      case 5: {
        const double p = levelFreq(zv, r) / F;
        // Adding half of this share and half of the previous one puts u at the middle of the
        // level's slice of the cumulative distribution. Shares 0.2, 0.3 and 0.5 give 0.1, 0.35 and
        // 0.75.
        u += (p + pPrev) / 2;
        pPrev = p;
        row[0] = u;
        break;
      }
      case 6:
        // Only the ones are written, here and in cases 9 and 10, so the row has to hold zeros
        // beforehand. With dums = 3 the ranks 0 to 3 give 000, 100, 110 and 111.
        for (int c = 0; c < k && c < dums; ++c) row[c] = 1;
        break;
      case 7:
        for (int c = 0; c < dums; ++c) row[c] = c < k ? a : -a;
        break;
      case 8: {
        const double t = L > 1 ? 2 * 3.141592653589793 * k / (L - 1) : 0.0;
        row[0] = std::sin(t);
        if (dim > 1) row[1] = std::cos(t);
        break;
      }
      case 9:
        if (k < dums) row[k] = 1;
        break;
      case 10:
        // With one column fewer than levels, the last rank finds k == dums and its row stays
        // untouched, which makes it the reference level.
        if (k < dums) row[k] = 1;
        break;
      case 11:
        // The last rank gets -1 in every column instead of a one of its own: with dums = 2 the
        // rows are (1, 0), (0, 1) and (-1, -1).
        if (k < dums)
          row[k] = 1;
        else
          for (int c = 0; c < dums; ++c) row[c] = -1;
        break;
      default:
        break;
    }
    // The indicator column is 0 for every level that is present; its 1 is set in missv by zipmiss.
    // This comes after the switch so that it overrides whatever the encoding put in that column.
    if (zv->miv && zv->mivx >= 0 && zv->mivx < dim) row[zv->mivx] = 0;
    ++k;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Allocates just the arrays that are still null, so a second call writes into the same storage. On
// failure the arrays obtained so far stay attached to the record.
int allocStats(ZIPVAR *zv, VekPool *pool) {
  double **arrs[6] = {&zv->freqx, &zv->weightx, &zv->meanx, &zv->stdx, &zv->minx, &zv->maxx};
  for (double **a : arrs)
    if (!*a && !(*a = allocDoubles(pool, zv->dim))) return 1016;
  return 0;
}

int classStats(ZIPVAR *zv, VekPool *pool) {
  const int cats = zv->cats;
  double F = 0;
  for (int r = 0; r < cats; ++r)
    if (takesPart(zv, r)) F += levelFreq(zv, r);
  const bool positive = F > 0;
  if (!positive) {
    F = 1;
    zv->std = 0;
  }
  const double total = F;
  // Median bracket.
  if (zv->level != 1) {
    if (!positive) {
      zv->medlow = zv->medhigh = 0;
    } else {
      // The tolerance, F * 2^-43, keeps rounding in the running sum from hiding an exact split.
      // Frequencies 2 and 2 reach F / 2 at level 0 but pass it only at level 1, so the bracket is
      // 0 and 1; frequencies 1, 2 and 1 give level 1 for both ends.
      const double e = F * kE1024;
      double S = 0;
      int lo = -1, hi = -1;
      for (int r = 0; r < cats; ++r) {
        if (!takesPart(zv, r)) continue;
        S += levelFreq(zv, r);
        if (lo < 0 && S >= F / 2 - e) lo = r;
        if (hi < 0 && S >= F / 2 + e) hi = r;
      }
      zv->medlow = lo < 0 ? 0 : lo;
      zv->medhigh = hi < 0 ? zv->medlow : hi;
    }
  }
  // Mode.
  double best = -1;
  int mode = 0;
  for (int r = 0; r < cats; ++r)
    if (takesPart(zv, r) && levelFreq(zv, r) > best) {
      // The strict comparison leaves a tie with the lowest level. Starting from -1 lets a level of
      // frequency zero become the mode when nothing larger exists.
      best = levelFreq(zv, r);
      mode = r;
    }
  zv->mode = mode;
  if (!(best > 0)) {
    zv->maxfq = best < 0 ? 0 : best;
    zv->nmodes = 0;
  } else {
    // Levels within one percent of the highest frequency count as modes too. With frequencies 200,
    // 199 and 150 the threshold is 198 and nmodes is 2. replacement() uses the same threshold to
    // pick the rows it averages.
    zv->maxfq = best - best / 100;
    int nm = 0;
    for (int r = 0; r < cats; ++r)
      if (takesPart(zv, r) && levelFreq(zv, r) >= zv->maxfq) ++nm;
    zv->nmodes = nm;
  }
  // Smoothing towards a single mode.
  if (zv->nmodes > 1 && cats > 2 && zv->level != 1) {
    const int64_t bytes = static_cast<int64_t>(cats) * 2 * sizeof(double);
    double *g = static_cast<double *>(vmalcp_handler(pool, bytes, 0x2000));
    if (!g) return 1016;
    double *h = g + cats;
    int m = 0;
    // Packs the levels that take part next to each other, so that a skipped level does not act as
    // a zero neighbour in the smoothing. Positions in g are ranks and no longer level numbers.
    for (int r = 0; r < cats; ++r)
      if (takesPart(zv, r)) g[m++] = levelFreq(zv, r);
    const double e = F * kE1024;
    int count = 0, at = 0, pass = 0;
    bool found = false;
    for (pass = 1; pass <= 9 && m >= 2; ++pass) {
      for (int i = 0; i < m; ++i) {
        const double left = i > 0 ? g[i - 1] : 0.0, right = i < m - 1 ? g[i + 1] : 0.0;
        // Weights 1, 6, 1 over 8, with zero beyond both ends. Frequencies 4, 4, 2 become 3.5,
        // 3.75, 2 after one pass, so the tie is settled for the second level, the one with the
        // heavier neighbours.
        h[i] = (left + 6 * g[i] + right) / 8;
      }
      at = 0;
      for (int i = 1; i < m; ++i)
        if (h[i] > h[at]) at = i;
      count = 0;
      // Peaks equal to within rounding still count as tied; smoothing goes on until one is left or
      // nine passes are done.
      for (int i = 0; i < m; ++i)
        if (h[i] >= h[at] - e) ++count;
      for (int i = 0; i < m; ++i) g[i] = h[i];
      if (count == 1) {
        found = true;
        break;
      }
    }
    if (found) {
      xpslog("%3zSmoothing variable %*v %i times yields %i modes.", nameLen(zv), nameText(zv), pass, 1);
      // Translates the packed position back to a level number by counting the levels that take
      // part in the same order as when g was filled.
      int k = 0;
      for (int r = 0; r < cats; ++r) {
        if (!takesPart(zv, r)) continue;
        if (k++ == at) {
          zv->mode = r;
          break;
        }
      }
      zv->nmodes = 1;
    } else {
      // nmodes stays above 1 and mode remains the first of the highest raw frequencies. zipmiss
      // then warns if the mode is asked for, and replacement() averages the tied levels.
      xpslog("%3zSmoothing variable %*v %i times yields %i modes.", nameLen(zv), nameText(zv), 9, count);
      xpslog("%3zSmoothing variable %*v failed to produce a unique mode.", nameLen(zv), nameText(zv));
    }
    vmfree_handler(pool, g, bytes, 0);
  }
  // Column statistics.
  if (int st = allocStats(zv, pool)) return st;
  for (int j = 0; j < zv->dim; ++j) {
    double sum = 0, mn = 0, mx = 0;
    bool first = true;
    for (int r = 0; r < cats; ++r) {
      if (!takesPart(zv, r)) continue;
      const double v = zv->value ? zv->value[static_cast<int64_t>(r) * zv->dim + j] : 0.0;
      sum += levelFreq(zv, r) * v;
      if (first || v < mn) mn = v;
      if (first || v > mx) mx = v;
      first = false;
    }
    double m = sum / total;
    double var = 0;
    for (int r = 0; r < cats; ++r) {
      if (!takesPart(zv, r)) continue;
      const double v = zv->value ? zv->value[static_cast<int64_t>(r) * zv->dim + j] : 0.0;
      var += (levelFreq(zv, r) / F) * (v - m) * (v - m);
    }
    // Rescales the weighted variance to the divisor F - 1. Two levels of frequency 1 with values 0
    // and 1 give var = 0.25 and s = sqrt(0.25 * 2 / 1), about 0.707. A total of 1 or less has no
    // such estimate and gives 0.
    double s = F > 1.000000000001 ? std::sqrt(std::fmax(0.0, var * F / (F - 1))) : 0.0;
    // Of mean and deviation, the one that is only rounding noise beside the other is set to
    // exactly 0, so a constant column does not end up with a tiny nonzero deviation.
    if (s < std::fabs(m) * kE1024)
      s = 0;
    else if (std::fabs(m) < s * kE1024)
      m = 0;
    zv->freqx[j] = F;
    zv->weightx[j] = total;
    zv->meanx[j] = m;
    zv->stdx[j] = s;
    zv->minx[j] = mn;
    zv->maxx[j] = mx;
  }
  return 0;
}

}  // namespace

// With levels the work goes to classStats; without them the figures are copied from the metadata,
// the same for each column except the indicator. A null meta gives W = 0, so the branch that reads
// sum, std and the extremes through mv is reached only when mv is set.
int zipstat(ZIPVAR *zv, VekPool *pool) {
  if (zv->cats > 0) return classStats(zv, pool);
  if (int st = allocStats(zv, pool)) return st;
  const QjdbVariable *mv = zv->meta;
  const double W = mv ? mv->weight : 0.0;
  const double miss = zsub::missing();
  if (!(W > 0)) zv->std = 0;
  for (int j = 0; j < zv->dim; ++j) {
    zv->weightx[j] = W;
    zv->freqx[j] = mv ? mv->freq : 0.0;
    if (!(W > 0)) {
      zv->meanx[j] = zv->stdx[j] = zv->minx[j] = zv->maxx[j] = miss;
    } else if (zv->miv && j == zv->mivx) {
      // The indicator column is given mean and extremes of 0, so it does not inherit the
      // statistics of the variable itself.
      zv->meanx[j] = zv->stdx[j] = zv->minx[j] = zv->maxx[j] = 0;
    } else {
      zv->meanx[j] = mv->sum / W;
      zv->stdx[j] = mv->std;
      zv->minx[j] = mv->minimum;
      zv->maxx[j] = mv->maximum;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Gives the value for column j under one replacement code. A statistic whose source array is
// absent yields the missing value, as does a code with no case here.
double replacement(const ZIPVAR *zv, int code, int j) {
  const double miss = zsub::missing();
  const int dim = zv->dim;
  switch (code) {
    case 3:
    case 9:
      return -666;
    case 4:
      return zv->meanx ? zv->meanx[j] : miss;
    case 5:
      return zv->minx && zv->maxx ? (zv->minx[j] + zv->maxx[j]) / 2 : miss;
    case 6: {
      if (!zv->value) return miss;
      // A unique mode, including one found by smoothing, is taken from its own row. Otherwise the
      // rows of all levels that reach maxfq are averaged, which need not equal the code of any
      // single level.
      if (zv->nmodes == 1) return zv->value[static_cast<int64_t>(zv->mode) * dim + j];
      double s = 0;
      int c = 0;
      for (int r = 0; r < zv->cats; ++r)
        if (takesPart(zv, r) && levelFreq(zv, r) >= zv->maxfq) {
          s += zv->value[static_cast<int64_t>(r) * dim + j];
          ++c;
        }
      return c > 0 ? s / c : miss;
    }
    case 7:
      if (!zv->value) return miss;
      // Both bracket rows are averaged; when the median falls inside one level, medlow equals
      // medhigh and the result is that level's own row.
      return (zv->value[static_cast<int64_t>(zv->medlow) * dim + j] +
              zv->value[static_cast<int64_t>(zv->medhigh) * dim + j]) / 2;
    default:
      return miss;
  }
}

}  // namespace

// Returns 0, or 4 when the mode is not unique, in which case the vectors are still built. 2000
// means an option does not fit the variable, 1016 a failed allocation and 9999 a record already
// holding a vector that its codes do not call for. The option checks come before any change to the
// record.
int zipmiss(ZIPVAR *zv, VekPool *pool) {
  const int nl = nameLen(zv);
  const char *nt = nameText(zv);
  const bool interval = zv->cats == 0;
  const int miss = zv->miss, unrec = zv->unrec;
  auto is = [&](int code) { return miss == code || unrec == code; };
  if (interval && (is(6) || is(7))) {
    xpslog("%1zVariable %*v must be specified in a CLASS statement in PROC QJDB in order to be used with MISSING=MEDIAN, MISSING=MODE, UNREC=MEDIAN, or UNREC=MODE.", nl, nt);
    return 2000;
  }
  if (is(7) && zv->level == 1) {
    xpslog("%1zVariable %*v must be specified as LEVEL=ORDINAL or INTERVAL in order to be used with MISSING=MEDIAN or UNREC=MEDIAN.", nl, nt);
    return 2000;
  }
  int status = 0;
  if (is(6) && zv->nmodes > 1) {
    xpslog("%2zVariable %*v does not have a unique mode.", nl, nt);
    status = 4;
  }
  if (is(5) && zv->level != 3) {
    xpslog("%1zVariable %*v must be specified as LEVEL=INTERVAL in order to be used with MISSING=MIDRANGE or UNREC=MIDRANGE.", nl, nt);
    return 2000;
  }
  // A variable without encoded or transformed columns gets a single number in place of a vector.
  // For class variables it is a level index, the mode or the lower median, and for the others the
  // weighted mean.
  if (zv->dums == 0 && zv->trans == 0 && miss != 9) {
    if (!interval) {
      if (zv->level == 1 || zv->level == 3)
        zv->missnum = zv->mode;
      else if (zv->level == 2)
        zv->missnum = zv->medlow;
    } else {
      const QjdbVariable *mv = zv->meta;
      zv->missnum = mv && mv->weight > 0 ? mv->sum / mv->weight : zsub::missing();
    }
  }
  // Codes up to 3 need no vector unless there is an indicator column, so one that is already
  // present signals an inconsistent record.
  if (miss <= 3 && !zv->miv) {
    if (zv->missv) {
      xebug("zipmiss: zv->miss=%i and zv->miv=%i but zv->missv=%p", miss, static_cast<int>(zv->miv),
            static_cast<void *>(zv->missv));
      return 9999;
    }
  } else {
    if (!zv->missv && !(zv->missv = allocDoubles(pool, zv->dim))) return 1016;
    // This is where the indicator turns to 1; the other columns take the replacement value.
    for (int j = 0; j < zv->dim; ++j)
      zv->missv[j] = (zv->miv && j == zv->mivx) ? 1.0 : replacement(zv, miss, j);
  }
  if (unrec == miss) {
    // The two fields now share one array, or are both null. A change through one shows in the
    // other, and the storage must not be released twice.
    zv->unrecv = zv->missv;
  } else if (unrec < 3) {
    if (zv->unrecv) {
      xebug("zipmiss: zv->unrec=%i but zv->unrecv=%p", unrec, static_cast<void *>(zv->unrecv));
      return 9999;
    }
  } else {
    if (!zv->unrecv && !(zv->unrecv = allocDoubles(pool, zv->dim))) return 1016;
    for (int j = 0; j < zv->dim; ++j) zv->unrecv[j] = replacement(zv, unrec, j);
  }
  return status;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Missing values sort before all numbers and count as equal to each other, so a block of them
// forms one run.
bool keyLe(const double *v, int a, int b) {
  if (zsub::isMissing(v[a])) return true;
  if (zsub::isMissing(v[b])) return false;
  return v[a] <= v[b];
}

}  // namespace

// Writes the zero-based positions of values in ascending order to index and returns how many there
// are; a nonzero flag leaves missing values out. index must have room for 2 * n entries, because
// the upper half serves as the merge area.
int zrankl(const double *values, int n, int *index, int flag) {
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (!flag || !zsub::isMissing(values[i])) index[c++] = i;
  if (c < 2) return c;
  // Natural two-way merge: runs from both ends of one half merge into the other half.
  int *R = index;  // R[0..c) and R[n..n+c)
  int s = 0;
  for (;;) {
    // Input is read from both ends, i upwards and j downwards. k is the place being written and l
    // the opposite end of the output half, where the next merged run will start.
    int i, j, k, l;
    if (s == 0) {
      i = 0; j = c - 1; k = n; l = n + c - 1;
    } else {
      i = n; j = n + c - 1; k = 0; l = c - 1;
    }
    int d = 1;
    // f stays true only if the pass never had to start a second output run, which means the output
    // is fully sorted.
    bool f = true;
    auto le = [&](int a, int b) { return keyLe(values, R[a], R[b]); };
    // States: 3 compare, 6 copy right run after left ended, 10 copy left run after right ended.
    int state = 3;
    for (;;) {
      if (state == 3) {
        // One entry is left, so it is copied and the pass ends. For values 3, 1, 2 the first pass
        // writes positions 2, 0, 1 and the second 1, 2, 0, which is the sorted order.
        if (i == j) {
          R[k] = R[i];
          break;
        }
        if (!le(i, j)) {
          // N8/N9: from the right.
          R[k] = R[j];
          k += d;
          --j;
          if (le(j + 1, j)) continue;
          state = 10;
        } else {
          // N4/N5: from the left.
          R[k] = R[i];
          k += d;
          ++i;
          if (le(i - 1, i)) continue;
          state = 6;
        }
      } else if (state == 6) {
        // This cannot run past i: the key at j is at least the key just taken from the left, which
        // is greater than the key at i, so the right run breaks first. The mirrored argument
        // protects the other copy state.
        R[k] = R[j];
        k += d;
        --j;
        if (le(j + 1, j)) continue;
        // Both runs are used up. Swapping k with l and reversing d sends the next merged run to
        // the other end of the output, so that the following pass again finds runs to merge at
        // both ends.
        f = false; d = -d; int t = k; k = l; l = t;
        state = 3;
      } else {
        R[k] = R[i];
        k += d;
        ++i;
        if (le(i - 1, i)) continue;
        f = false; d = -d; int t = k; k = l; l = t;
        state = 3;
      }
    }
    s = 1 - s;
    if (f) break;
  }
  // The sorted list is in the half last written: s flipped after it.
  if (s == 1)
    for (int q = 0; q < c; ++q) index[q] = index[n + q];
  return c;
}

// ---------------------------------------------------------------------------------------------

namespace {

// An empty descriptor may have a null pointer; one with a length must have text.
bool descOk(const ZipDesc &d, int cap) { return d.curlen >= 0 && d.curlen <= cap && (d.curlen == 0 || d.data); }

void printDescs(const char *what, const ZipDesc *d, int count) {
  if (!d) {
    xpslog("%s is NULL", what);
    return;
  }
  for (int i = 0; i < count; ++i) xpslog("%s[%i] = %*v", what, i, static_cast<int>(d[i].curlen), d[i].data ? d[i].data : "");
}

}  // namespace

// Returns 0 for a consistent record and 9999 otherwise. Bit 1 of flags prints the record in any
// case, bit 4 only when the main check fails.
int zipbug(const ZIPVAR *zv, const char *label, int flags) {
  if (!zv) {
    xebug("%s: invalid ZIPVAR structure", label);
    return 9999;
  }
  // The casts to unsigned reject negative codes with the same comparison, since -1 becomes
  // 4294967295. Dummy and transformed columns exclude each other, and dim must equal their number
  // plus one for the indicator: dums = 3 with miv set requires dim = 4.
  const bool valid =
      zv->name.curlen >= 1 && zv->name.curlen <= 32 && zv->name.data &&
      static_cast<uint32_t>(zv->level) <= 3 && static_cast<uint32_t>(zv->encode) <= 12 && zv->std >= 0 &&
      static_cast<uint32_t>(zv->miss) <= 9 && zv->meta && zv->cats >= 0 && zv->dums >= 0 && zv->trans >= 0 &&
      !(zv->dums > 0 && zv->trans > 0) && zv->dim >= 0 && zv->dim == zv->dums + zv->trans + (zv->miv ? 1 : 0) &&
      zv->mode >= 0 && static_cast<uint32_t>(zv->lookup) <= 5;
  int status = 0;
  if (!valid) {
    xebug("%s: invalid ZIPVAR structure", label);
    status = 9999;
  }
  if ((flags & 1) || (!valid && (flags & 4))) {
    auto mark = [](bool ok) { return ok ? " " : "???"; };
    xpslog("%n%s: address of ZIPVAR=%p", label, static_cast<const void *>(zv));
    xpslog("name.curlen=%i%s", static_cast<int>(zv->name.curlen), mark(zv->name.curlen >= 1 && zv->name.curlen <= 32));
    xpslog("name.data  =%p%s", static_cast<const void *>(zv->name.data), mark(zv->name.data != nullptr));
    xpslog("name     =%*s", static_cast<int>(zv->name.curlen > 0 && zv->name.data ? zv->name.curlen : 0), nameText(zv));
    xpslog("namex    =%p", static_cast<const void *>(zv->namex));
    xpslog("labelx   =%p", static_cast<const void *>(zv->labelx));
    xpslog("level    =%i%s", zv->level, mark(static_cast<uint32_t>(zv->level) <= 3));
    xpslog("encode   =%i%s", zv->encode, mark(static_cast<uint32_t>(zv->encode) <= 12));
    xpslog("std      =%i%s", zv->std, mark(zv->std >= 0));
    xpslog("tune     =%g", zv->tune);
    xpslog("miss     =%i%s", zv->miss, mark(static_cast<uint32_t>(zv->miss) <= 9));
    xpslog("levmiss  =%i", zv->levmiss);
    xpslog("unrec    =%i%s", zv->unrec, mark(static_cast<uint32_t>(zv->unrec) <= 8));
    xpslog("meta     =%p%s", static_cast<const void *>(zv->meta), mark(zv->meta != nullptr));
    xpslog("miv      =%i", static_cast<int>(zv->miv));
    xpslog("mivx     =%i", zv->mivx);
    xpslog("cats     =%i%s", zv->cats, mark(zv->cats >= 0));
    xpslog("dums     =%i%s", zv->dums, mark(zv->dums >= 0 && !(zv->dums > 0 && zv->trans > 0)));
    xpslog("trans    =%i%s", zv->trans, mark(zv->trans >= 0 && !(zv->dums > 0 && zv->trans > 0)));
    xpslog("dim      =%i%s", zv->dim, mark(zv->dim >= 0 && zv->dim == zv->dums + zv->trans + (zv->miv ? 1 : 0)));
    xpslog("empty    =%p", static_cast<const void *>(zv->empty));
    xpslog("varnum   =%i", zv->varnum);
    xpslog("value    =%p", static_cast<const void *>(zv->value));
    xpslog("freqx    =%p", static_cast<const void *>(zv->freqx));
    xpslog("weightx  =%p", static_cast<const void *>(zv->weightx));
    xpslog("meanx    =%p", static_cast<const void *>(zv->meanx));
    xpslog("stdx     =%p", static_cast<const void *>(zv->stdx));
    xpslog("minx     =%p", static_cast<const void *>(zv->minx));
    xpslog("maxx     =%p", static_cast<const void *>(zv->maxx));
    xpslog("maxfq    =%g", zv->maxfq);
    xpslog("mode     =%i%s", zv->mode, mark(zv->mode >= 0));
    xpslog("nmodes   =%i", zv->nmodes);
    xpslog("medlow   =%i", zv->medlow);
    xpslog("medhigh  =%i", zv->medhigh);
    xpslog("missv    =%p", static_cast<const void *>(zv->missv));
    xpslog("unrecv   =%p", static_cast<const void *>(zv->unrecv));
    xpslog("missnum  =%g", zv->missnum);
    xpslog("location =%p", static_cast<const void *>(zv->location));
    xpslog("stdize   =%p", static_cast<const void *>(zv->stdize));
    xpslog("unstdize =%p", static_cast<const void *>(zv->unstdize));
    xpslog("lookup   =%i%s", zv->lookup, mark(static_cast<uint32_t>(zv->lookup) <= 5));
    xpslog("off      =%i", zv->off);
    xpslog("datax    =%p", zv->datax);
    xpslog("missx    =%p", zv->missx);
    xpslog("tbuff    =%p", static_cast<const void *>(zv->tbuff));
    xpslog("tbuff_l  =%i", zv->tbuff_l);
  }
  // A negative dim is treated as 0, so the loops below do not run on a record that has just failed
  // the check.
  const int dim = zv->dim > 0 ? zv->dim : 0;
  for (int i = 0; zv->namex && i < dim; ++i) {
    if (!descOk(zv->namex[i], 32)) {
      xebug("%s: invalid namex array in ZIPVAR structure", label);
      status = 9999;
      break;
    }
  }
  for (int i = 0; zv->labelx && i < dim; ++i) {
    if (!descOk(zv->labelx[i], 256)) {
      xebug("%s: invalid labelx array in ZIPVAR structure", label);
      status = 9999;
      break;
    }
  }
  if (flags & 1) {
    for (int i = 0; zv->namex && i < dim; ++i) {
      const ZipDesc &d = zv->namex[i];
      // The dump also runs for descriptors rejected above, so the length is held between 0 and the
      // limit before any text is printed.
      const int len = d.curlen < 0 ? 0 : (d.curlen > 32 ? 32 : d.curlen);
      xpslog("namex[%i].curlen =%i", i, static_cast<int>(d.curlen));
      xpslog("namex[%i].data   =%p", i, static_cast<const void *>(d.data));
      xpslog("namex[%i]        =%*s", i, d.data ? len : 0, d.data ? d.data : "");
    }
    for (int i = 0; zv->labelx && i < dim; ++i) {
      const ZipDesc &d = zv->labelx[i];
      const int len = d.curlen < 0 ? 0 : (d.curlen > 256 ? 256 : d.curlen);
      xpslog("labelx[%i].curlen =%i", i, static_cast<int>(d.curlen));
      xpslog("labelx[%i].data   =%p", i, static_cast<const void *>(d.data));
      xpslog("labelx[%i]        =%*s", i, d.data ? len : 0, d.data ? d.data : "");
    }
    printDescs("xname", zv->xname, 1);
    printDescs("xxname", zv->xxname, 1);
    printDescs("namecat", zv->namecat, dim);
    printDescs("xnamecat", zv->xnamecat, dim);
    printDescs("xxnamecat", zv->xxnamecat, dim);
    printDescs("xxxnamecat", zv->xxxnamecat, dim);
    printDescs("labelroot", zv->labelroot, 1);
    printDescs("labelcat", zv->labelcat, dim);
  }
  // An inconsistent record is reported to the caller (status 9999); the step is not aborted.
  return status;
}
