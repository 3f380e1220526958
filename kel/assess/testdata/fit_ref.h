// Written by tools/refdata/make_fit_leaf_ref.py: fit statistics of a one-split tree.
#pragma once

namespace fitref {

struct Fit {
  double nobs;
  double sumw;
  double misc;
  double max;
  double sse;
  double ase;
  double rase;
  double div;
  double dft;
};

// Training, then validation; and the leaf predictions (class: proportion of class 1).
constexpr Fit CLASS_FREQ[2] = {
    {17.0, 34.0, 0.11764705882352941, 0.8888888888888888, 3.5277777777777777, 0.10375816993464052, 0.3221151501166012, 34.0, 17.0},
    {14.5, 29.0, 0.6206896551724138, 0.8888888888888888, 14.129436728395062, 0.48722195615155384, 0.6980128624542343, 29.0, 14.5},
};
constexpr double CLASS_FREQ_LEAF[2] = {0.1111111111111111, 0.875};
constexpr Fit CLASS_NOFREQ[2] = {
    {12.0, 24.0, 0.16666666666666666, 0.8333333333333334, 3.333333333333333, 0.13888888888888887, 0.3726779962499649, 24.0, 12.0},
    {12.0, 24.0, 0.4166666666666667, 0.8333333333333334, 7.333333333333334, 0.3055555555555556, 0.5527707983925667, 24.0, 12.0},
};
constexpr double CLASS_NOFREQ_LEAF[2] = {0.16666666666666666, 0.8333333333333334};
constexpr Fit INTERVAL_FREQ[2] = {
    {17.0, 17.0, 0.0, 2.125, 21.76388888888889, 1.2802287581699348, 1.1314719431651563, 17.0, 17.0},
    {14.5, 14.5, 0.0, 3.625, 66.59944058641976, 4.593064868028949, 2.1431436881434127, 14.5, 14.5},
};
constexpr double INTERVAL_FREQ_LEAF[2] = {1.8888888888888888, 10.125};
constexpr Fit INTERVAL_NOFREQ[2] = {
    {12.0, 12.0, 0.0, 2.0, 14.0, 1.1666666666666667, 1.0801234497346435, 12.0, 12.0},
    {12.0, 12.0, 0.0, 3.5, 42.75, 3.5625, 1.8874586088176875, 12.0, 12.0},
};
constexpr double INTERVAL_NOFREQ_LEAF[2] = {2.0, 10.0};

// The root rule's class counts (class 0 by branch, then class 1) and, per event class 0 and 1,
// the weights of evidence of its two branches, the information value, Gini and average.
struct Woe {
  double woe[2], iv, gini, average;
};
constexpr double COUNTS_FREQ[4] = {8.0, 1.0, 1.0, 7.0};
constexpr Woe WOE_FREQ[2] = {
    {{-1.9616585060234524, 2.063693184711697}, 3.074921430422683, 76.38888888888889, -0.0673753574422058},
    {{1.9616585060234524, -2.063693184711697}, 3.074921430422683, 76.38888888888889, 0.0673753574422058},
};
constexpr double COUNTS_NOFREQ[4] = {5.0, 1.0, 1.0, 5.0};
constexpr Woe WOE_NOFREQ[2] = {
    {{-1.6094379124341005, 1.6094379124341005}, 2.145917216578801, 66.66666666666667, 0.0},
    {{1.6094379124341005, -1.6094379124341005}, 2.145917216578801, 66.66666666666667, 0.0},
};

}  // namespace fitref
