// Two windows that slide over an ordered sequence of groups while atom forming values the
// boundaries between them.  At the boundary after group i the group i has just passed from the
// right window to the left one; the left window then drops its oldest groups (and empty ones at its
// start) while it weighs more than half, and the right window takes the following groups while it
// weighs less than half.  The right window starts as the first groups whose weight, added one by
// one, first exceeds half.
//
// G supplies the groups: span(g, &w) gives the group after g (end() when none) and g's weight;
// add(g, side, sign) adds (sign +1) or takes off (-1) group g's sums to side 0 (left) or 1 (right).
// Each group is added and taken off a constant number of times, so a walk is linear.
#pragma once

#include <cstdint>

template <class G>
class KelWindowWalk {
 public:
  KelWindowWalk(G &groups, double half) : g_(groups), half_(half) {}

  void start(int64_t first) {
    lo_ = first;
    lo_next_ = g_.span(lo_, &lo_w_);
    hi_ = -1;
    lw_ = rw_ = 0;
    for (int64_t at = first; at != g_.end() && !(rw_ > half_);) at = take_right(at);
  }

  // Group i, whose successor is next, passes to the left window.
  void pass(int64_t i, int64_t next) {
    double wi;
    g_.span(i, &wi);
    g_.add(i, 1, -1.0);
    rw_ -= wi;
    g_.add(i, 0, 1.0);
    lw_ += wi;
    while (lo_ < i && (lw_ > half_ || !(lo_w_ > 0))) {
      g_.add(lo_, 0, -1.0);
      lw_ -= lo_w_;
      lo_ = lo_next_;
      lo_next_ = g_.span(lo_, &lo_w_);
    }
    if (next == g_.end()) return;
    if (hi_ < next) hi_next_ = take_right(next);
    while (hi_next_ != g_.end() && rw_ < half_) hi_next_ = take_right(hi_next_);
  }

  double left_weight() const { return lw_; }
  double right_weight() const { return rw_; }

 private:
  int64_t take_right(int64_t at) {
    double w;
    int64_t next = g_.span(at, &w);
    g_.add(at, 1, 1.0);
    rw_ += w;
    hi_ = at;
    hi_next_ = next;
    return next;
  }

  G &g_;
  double half_;
  int64_t lo_ = 0, lo_next_ = 0, hi_ = -1, hi_next_ = 0;
  double lo_w_ = 0, lw_ = 0, rw_ = 0;
};
