// Random-number streams: the MT19937 generator in a pool of its own, with uniform, normal,
// binomial, Poisson, table, beta, gamma and Cauchy variates.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsup/vekhost.h"
#include "subs/zint.h"
#include "subs/zsubs.h"

void *vmalcp_handler(VekPool *pool, int64_t bytes, uint32_t flags);

namespace {

// This is 2 to the power -32, so the largest 32-bit word still maps below 1.
constexpr double kTwoM32 = 2.328306436538696e-10;
constexpr double kOneMinus = 0.9999999999999999;
constexpr double kTiny = 2.2250738585072018e-307;
constexpr double kTwoPi = 6.283185307179586;

// The host's date-time value in seconds.
double hostDateTime() { return wzdttme(); }

// Seeds from 1 to 4294967295 are used as given. Others, 0 included, are replaced by a clock value
// whose pattern repeats every 1000 seconds; the added 1 keeps the result from being 0.
uint64_t seedInUse(uint64_t seed) {
  if (seed >= 1 && seed <= 4294967295ull) return seed;
  double t = hostDateTime() * 0.001;
  double frac = t - std::floor(t);
  return static_cast<uint64_t>(std::floor(frac * 1000000000.0)) + 1;
}

void publishSeed(uint64_t s) {
  if (!v_global_gcb_anchor) return;
  void *anchor = xalanch(v_global_gcb_anchor->task_handle);
  xjsympn(anchor, "SYSRANDOM", 9, static_cast<double>(s));
}

// Each word is a multiple of the one before, so a zero seed would leave the whole state zero and
// uni would redraw forever; seedInUse rules that out. Setting mti to 624 makes the first draw
// generate a fresh block.
void initState(ZrandStream *st, uint64_t s) {
  st->mt[0] = s & 0xffffffffull;
  for (int i = 1; i < 624; i++) st->mt[i] = (69069ull * st->mt[i - 1]) & 0xffffffffull;
  st->mti = 624;
  st->mag01[0] = 0;
  st->mag01[1] = 0x9908b0dfull;
}

uint32_t nextWord(ZrandStream *st) {
  uint64_t *mt = st->mt;
  // Renews all 624 words in place. The loop is split where kk + 397 would pass the end; the second
  // part reads words renewed by the first, and the last word wraps round to the new mt[0]. The
  // order of these steps therefore determines the sequence.
  if (st->mti >= 624) {
    int kk;
    uint64_t y;
    for (kk = 0; kk < 624 - 397; kk++) {
      y = (mt[kk] & 0x80000000ull) | (mt[kk + 1] & 0x7fffffffull);
      mt[kk] = mt[kk + 397] ^ (y >> 1) ^ st->mag01[y & 1];
    }
    for (; kk < 623; kk++) {
      y = (mt[kk] & 0x80000000ull) | (mt[kk + 1] & 0x7fffffffull);
      mt[kk] = mt[kk + (397 - 624)] ^ (y >> 1) ^ st->mag01[y & 1];
    }
    y = (mt[623] & 0x80000000ull) | (mt[0] & 0x7fffffffull);
    mt[623] = mt[396] ^ (y >> 1) ^ st->mag01[y & 1];
    st->mti = 0;
  }
  uint32_t y = static_cast<uint32_t>(mt[st->mti++]);
  // These shifts only scramble the returned word; the stored state stays as it is.
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= (y >> 18);
  return y;
}

// One uniform in (0, 1), whatever the request mode.
double uni(ZrandStream *st) {
  uint32_t y;
  // A zero word is redrawn because callers take logarithms of the result and divide by it.
  do {
    y = nextWord(st);
  } while (y == 0);
  return y * kTwoM32;
}

// One accepted polar pair.
void polarPair(ZrandStream *st, double *a, double *b) {
  double y1, y2, w;
  // Keeps points strictly inside the unit circle, which makes the direction uniform, and drops the
  // origin, where the logarithm fails.
  do {
    y1 = 2.0 * uni(st) - 1.0;
    y2 = 2.0 * uni(st) - 1.0;
    w = y1 * y1 + y2 * y2;
  } while (w >= 1.0 || w == 0.0);
  double f = std::sqrt(-2.0 * std::log(w) / w);
  *a = y1 * f;
  *b = y2 * f;
}

double inversionPoisson(ZrandStream *st, double mu) {
  double u = uni(st);
  double p = std::exp(-mu), c = p;
  if (u <= c) return 0.0;
  double j = 0;
  // Rounding can leave the sum just short of u, so the search also ends once the sum is
  // practically 1 or the terms are negligible. For mu = 1 and u = 0.5 the sums are 0.368 and
  // 0.736, giving 1.
  while (c <= kOneMinus && p >= zsub::kEps) {
    j += 1.0;
    p = p * mu / j;
    c += p;
    if (u <= c) break;
  }
  return j;
}

}  // namespace

// The stream lives inside its own pool, so zrndfre releases everything by deleting that pool.
// Returns null without a host anchor, or if the pool or the stream cannot be allocated.
ZrandStream *zrndalo(uint64_t seed) {
  if (!v_global_gcb_anchor) return nullptr;
  VekPool *pool = xmpoolc(v_global_gcb_anchor->task_handle, 6);
  if (!pool) return nullptr;
  ZrandStream *st = static_cast<ZrandStream *>(vmalcp_handler(pool, sizeof(ZrandStream), 8196));
  if (!st) {
    xmpoold(pool);
    return nullptr;
  }
  std::memset(st, 0, sizeof *st);
  st->pool = pool;
  uint64_t s = seedInUse(seed);
  publishSeed(s);
  initState(st, s);
  // Values no ordinary request uses, so the first call for each distribution computes its cached
  // constants.
  st->betaA = st->betaB = -1.0;
  st->gamShape = -1.0;
  st->binN = -1;
  st->poiMean = -1.0;
  st->poiOne = kOneMinus;
  st->requestCount = 1;
  st->requestArray = nullptr;
  return st;
}

void zrndmti(uint64_t seed, ZrandStream *st) {
  uint64_t s = seedInUse(seed);
  publishSeed(s);
  initState(st, s);
}

void zrndfre(ZrandStream *st) {
  if (st) xmpoold(st->pool);
}

// A count of 1 with no array returns one number. With an array the numbers go there and the result
// is a status: 0.0 for done, 1.0 for a missing array. A drawn uniform is never 1.0.
double zrndmt(ZrandStream *st) {
  if (st->requestCount == 1 && !st->requestArray) return uni(st);
  if (!st->requestArray) return 1.0;
  for (uint64_t i = 0; i < st->requestCount; i++) st->requestArray[i] = uni(st);
  return 0.0;
}

double zrndnor(ZrandStream *st) {
  if (st->requestCount == 1 && !st->requestArray) {
    if (st->norFlag) {
      st->norFlag = 0;
      return st->norSpare;
    }
    double a, b;
    polarPair(st, &a, &b);
    st->norSpare = b;
    st->norFlag = 1;
    return a;
  }
  if (!st->requestArray) return 1.0;
  double *out = st->requestArray;
  uint64_t n = st->requestCount, start = 0;
  // Each polar pair yields two normals; the unused one waits in norSpare and must go out first, so
  // that single and array requests share it.
  if (n > 0 && st->norFlag) {
    out[0] = st->norSpare;
    st->norFlag = 0;
    start = 1;
  }
  uint64_t rest = n - start;
  // An odd remainder takes its last slot from a separate pair and saves the other half. With n = 4
  // and a spare held, slot 0 gets the spare, slot 3 the new value, and slots 1 and 2 are filled in
  // place.
  if (rest % 2 == 1) {
    double a, b;
    polarPair(st, &a, &b);
    out[n - 1] = a;
    st->norSpare = b;
    st->norFlag = 1;
    rest--;
  }
  // The even part in place: uniforms into the free slots, accepted pairs packed to the front.
  uint64_t filled = 0;
  while (filled < rest) {
    for (uint64_t i = filled; i < rest; i++) out[start + i] = uni(st);
    uint64_t k = filled;
    // k never passes i, so accepted pairs overwrite only uniforms already read. Rejected pairs
    // leave free slots at the end for the next round.
    for (uint64_t i = filled; i + 1 < rest; i += 2) {
      double y1 = 2.0 * out[start + i] - 1.0, y2 = 2.0 * out[start + i + 1] - 1.0;
      double w = y1 * y1 + y2 * y2;
      if (w >= 1.0 || w == 0.0) continue;
      double f = std::sqrt(-2.0 * std::log(w) / w);
      out[start + k] = y1 * f;
      out[start + k + 1] = y2 * f;
      k += 2;
    }
    filled = k;
  }
  return 0.0;
}

double zrndbin(int64_t n, double p, ZrandStream *st) {
  // The constants depend on n and p only and are kept until either changes. They describe the
  // rarer outcome, with q at most 0.5.
  if (n != st->binN || p != st->binP) {
    st->binN = n;
    st->binP = p;
    st->binNp = n * p;
    st->binSd = std::sqrt(n * p * (1.0 - p));
    double q = (p <= 0.5) ? p : 1.0 - p;
    st->binP0 = std::exp(n * std::log(1.0 - q));
    st->binR = q / (1.0 - q);
    st->binN1R = (n + 1.0) * st->binR;
  }
  double np = st->binNp;
  // Large cases use a rounded normal with the same mean and deviation, redrawn if it falls outside
  // 0..n.
  if (n > 300 && np > 5 && n * (1.0 - p) > 5) {
    for (;;) {
      double u1 = uni(st), u2 = uni(st);
      double x = std::trunc(np + st->binSd * std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2) +
                            0.5);
      if (x >= 0 && x <= static_cast<double>(n)) return x;
    }
  }
  if (st->binP0 < kTiny) {
    if (!st->binNoted) {
      st->binNoted = 1;
      if (v_global_gcb_anchor)
        xpslog("%1zThe RANBIN function has underflowed. Try multiple smaller values for the "
               "number of trials and add the variates.");
    }
    return zsub::missing();
  }
  double u = uni(st);
  double x = 0, t = st->binP0, F = st->binP0;
  while (u > F && F <= kOneMinus && t >= kTiny) {
    x += 1.0;
    // Gets each probability from the one before. For n = 2 and p = 0.5, binR is 1 and binN1R is 3,
    // so 0.25 is followed by 0.25 * (3 - 1) = 0.5 and 0.5 * (1.5 - 1) = 0.25.
    t = t * (st->binN1R / x - st->binR);
    F += t;
  }
  // For p above 0.5 the search counted failures, so they are taken from n.
  return (p <= 0.5) ? x : static_cast<double>(n) - x;
}

double zrndpoi(double mean, ZrandStream *st) {
  if (mean != mean) return zsub::missing();  // not a number: nothing to draw from
  // Picks the method once per mean: a rounded normal from 85 up, a search starting at the whole
  // part m for means from 8 or whole means, and a search from zero for the rest.
  if (mean != st->poiMean) {
    st->poiMean = mean;
    double m = (mean < 85) ? std::trunc(mean) : 0.0;
    st->poiM = static_cast<int64_t>(m);
    bool integral = (mean == m);
    if (mean >= 85) {
      st->poiMethod = 2;
    } else if (mean >= 8 || integral) {
      st->poiMethod = 1;
      // Builds the probability of m and the cumulative probability up to m, where the search later
      // starts; this takes fewer steps than starting at zero.
      double P = std::exp(-m), C = P;
      for (int64_t k = 1; k <= st->poiM; k++) {
        P = P * m / k;
        C += P;
      }
      st->poiPm = P;
      st->poiCdfM = C;
      st->poiExpFrac = std::exp(-(mean - m));
    } else {
      st->poiMethod = 0;
    }
    st->poiExpMean = std::exp(-mean);
  }
  if (st->poiMethod == 2) {
    double u1 = uni(st), u2 = uni(st);
    double x = std::trunc(mean + 0.5 + std::sqrt(-2.0 * mean * std::log(u1)) * std::cos(kTwoPi * u2));
    return x < 0 ? 0.0 : x;
  }
  if (st->poiMethod == 0) return inversionPoisson(st, mean);
  double m = static_cast<double>(st->poiM);
  double u = uni(st);
  double k = m, P = st->poiPm, C = st->poiCdfM, result;
  if (u <= C) {
    for (;;) {
      // Removing P leaves the cumulative probability of k - 1; if u lies above that, k is the
      // answer. The k == 0 test ends the search even if rounding leaves C slightly positive.
      C -= P;
      if (u > C || k == 0) {
        result = k;
        break;
      }
      P = P * k / m;
      k -= 1.0;
    }
  } else {
    for (;;) {
      k += 1.0;
      P = P * m / k;
      C += P;
      if (u <= C || C >= kOneMinus || P <= zsub::kEps) break;
    }
    result = k;
  }
  // Independent Poisson counts add up to one with the summed mean, so 9.3 is drawn as 9 plus 0.3.
  if (mean != m) result += inversionPoisson(st, mean - m);
  return result;
}

// Returns a one-based index, or n + 1 if u lies beyond the sum. With probabilities 0.2 and 0.3, u
// = 0.45 gives 2 and u = 0.7 gives 3.
double zrndtbl(int64_t n, const double *probs, ZrandStream *st) {
  double u = uni(st), c = 0.0;
  for (int64_t i = 0; i < n; i++) {
    c += probs[i];
    if (u <= c) return static_cast<double>(i + 1);
  }
  return static_cast<double>(n + 1);
}

double zrndtbl_counts(int64_t n, const int32_t *counts, double total, ZrandStream *st) {
  return zrndtbl_counts_at(n, counts, total, uni(st));
}

double zrndtbl_counts_at(int64_t n, const int32_t *counts, double total, double u) {
  // zrndtbl's sum, each probability made only when the sum reaches it.
  double c = 0.0;
  for (int64_t i = 0; i < n; i++) {
    // Negative counts weigh nothing. With counts 2, -1, 3, total 5 and u = 0.5, the sums are 0.4,
    // 0.4 and 1.0, giving 3.
    c += (counts[i] > 0 ? counts[i] : 0) / total;
    if (u <= c) return static_cast<double>(i + 1);
  }
  return static_cast<double>(n + 1);
}

// Ignores the request count and array, unlike zrndmt.
double zrnd_uniform(ZrandStream *st) { return uni(st); }

double zrndbet(double a, double b, ZrandStream *st) {
  if (!(a > 0) || !(b > 0)) return zsub::missing();
  // With either parameter equal to 1 the distribution function inverts directly, and the cache is
  // left alone.
  if (a == 1.0) {
    double u = uni(st);
    return (b == 1.0) ? u : 1.0 - std::pow(u, 1.0 / b);
  }
  if (b == 1.0) return std::pow(uni(st), 1.0 / a);
  double *c = st->betaC;
  // All three methods below share betaC with different meanings, so a change in either parameter
  // must refill it.
  bool fresh = (a != st->betaA || b != st->betaB);
  st->betaA = a;
  st->betaB = b;
  if (a < 1 && b < 1) {
    if (fresh) {
      c[0] = 1.0 / (1.0 + std::sqrt(b * (1.0 - b) / (a * (1.0 - a))));  // t
      c[1] = b * c[0] / (b * c[0] + a * (1.0 - c[0]));                   // p
      st->betaMethod = 0;
    }
    double t = c[0], p = c[1];
    for (;;) {
      double u = uni(st), e = -std::log(uni(st)), x;
      if (u <= p) {
        x = t * std::pow(u / p, 1.0 / a);
        // The first test is a cheaper, stricter form of the second, since log(y) is at most y - 1,
        // so it often saves a logarithm.
        if (e >= (1.0 - b) * (t - x) / (1.0 - t) || e >= (1.0 - b) * std::log((1.0 - x) / (1.0 - t)))
          return x;
      } else {
        x = 1.0 - (1.0 - t) * std::pow((1.0 - u) / (1.0 - p), 1.0 / b);
        if (e >= (1.0 - a) * (x / t - 1.0) || e >= (1.0 - a) * std::log(x / t)) return x;
      }
    }
  }
  if (a > 1 && b > 1) {
    double a0 = std::fmin(a, b), b0 = std::fmax(a, b);
    if (fresh) {
      c[0] = a0 + b0;                                                   // alpha
      c[1] = std::sqrt((c[0] - 2.0) / (2.0 * a0 * b0 - c[0]));          // beta
      c[2] = a0 + 1.0 / c[1];                                           // gamma
      st->betaMethod = 1;
    }
    double alpha = c[0], beta = c[1], gamma = c[2], W;
    for (;;) {
      double u1 = uni(st), u2 = uni(st);
      double v = beta * std::log(u1 / (1.0 - u1));
      W = a0 * std::exp(v);
      double z = u1 * u1 * u2, r = gamma * v - 1.3862944, s = a0 + r - W;
      if (s + 2.60943791 > 5.0 * z) break;
      double t = std::log(z);
      if (s >= t) break;
      if (r + alpha * std::log(alpha / (b0 + W)) >= t) break;
    }
    // W was built for the smaller parameter; if a is the larger one, the complement is returned.
    return (a == a0) ? W / (b0 + W) : b0 / (b0 + W);
  }
  // One parameter below 1, the other above.
  double a0 = std::fmax(a, b), b0 = std::fmin(a, b);
  if (fresh) {
    c[0] = a0 + b0;                                                             // alpha
    c[1] = 1.0 / b0;                                                            // beta
    c[2] = 1.0 + a0 - b0;                                                       // delta
    c[3] = c[2] * (0.0138888889 + 0.0416666667 * b0) / (a0 * c[1] - 0.777777778);  // k1
    c[4] = 0.25 + (0.5 + 0.25 / c[2]) * b0;                                      // k2
    st->betaMethod = 2;
  }
  double alpha = c[0], beta = c[1], k1 = c[3], k2 = c[4], W;
  auto makeW = [&](double v) {
    // Caps W where the exponential could overflow, so the logarithm in the acceptance test stays
    // finite. The returns below map the cap to 1 or 0.
    return (v > zsub::kLogBig / a0) ? DBL_MAX : a0 * std::exp(v);
  };
  for (;;) {
    double u1 = uni(st), u2 = uni(st), z;
    if (u1 < 0.5) {
      double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) {
        W = makeW(beta * std::log(u1 / (1.0 - u1)));
        break;
      }
      if (z >= k2) continue;
    }
    double v = beta * std::log(u1 / (1.0 - u1));
    W = makeW(v);
    if (alpha * (std::log(alpha / (b0 + W)) + v) - 1.3862944 >= std::log(z)) break;
  }
  if (a == a0) return (W == DBL_MAX) ? 1.0 : W / (b0 + W);
  return (W == DBL_MAX) ? 0.0 : b0 / (b0 + W);
}

double zrndgam(double a, ZrandStream *st) {
  double *c = st->gamC;
  if (a != st->gamShape) {
    st->gamShape = a;
    st->gamInt = std::trunc(a);
    st->gamFrac = a - st->gamInt;
    if (a > 1) {
      c[0] = 1.0 / std::sqrt(2.0 * a - 1.0);
      c[1] = a - std::log(4.0);
      c[2] = a + std::sqrt(2.0 * a - 1.0);
    } else {
      c[0] = 0.5 / (0.5 + st->gamFrac * std::exp(-0.5));
    }
  }
  if (a > 1) {
    for (;;) {
      double u1 = uni(st), u2 = uni(st);
      double v = c[0] * std::log(u1 / (1.0 - u1));
      double x = a * std::exp(v);
      if (std::log(u1 * u1 * u2) <= c[1] + c[2] * v - x) return x;
    }
  }
  double f = st->gamFrac, x = 0.0;
  if (f > 0) {
    // q is the chance of drawing from the piece above 0.5's lower side, a power curve; otherwise
    // an exponential tail starting at 0.5 is used. Each piece has its own acceptance test.
    double q = c[0];
    for (;;) {
      double u1 = uni(st), u2 = uni(st), u3 = uni(st);
      if (u1 > q) {
        x = 0.5 - std::log(u2);
        if (u3 <= std::pow(2.0 * x, f - 1.0)) break;
      } else {
        x = 0.5 * std::pow(u2, 1.0 / f);
        if (u3 <= std::exp(-x)) break;
      }
    }
  }
  // Since a above 1 has returned already, this runs only for a = 1, where the fraction is 0 and
  // the result is a plain exponential.
  if (st->gamInt >= 1) {
    double prod = 1.0;
    for (int k = 0; k < static_cast<int>(st->gamInt); k++) prod *= uni(st);
    x += -std::log(prod);
  }
  return x;
}

double zrndcau(ZrandStream *st) {
  for (;;) {
    double u1 = uni(st) - 0.5, u2 = uni(st) - 0.5;
    // Points outside the circle are rejected because the square's corners would favour diagonal
    // directions. The ratio is then the tangent of a uniform angle, which is Cauchy distributed.
    if (u1 * u1 + u2 * u2 <= 0.25) return u1 / u2;
  }
}
