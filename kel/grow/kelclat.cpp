// The class-target descriptor: sizing, layout of its areas, accessors, normalisation of the class
// proportions, prior modes, prior and adjusted factors, the event class, and the default decision
// and cost matrices.
#define DSUP_MODULE "kelclat"
#include "kel/grow/kelclat.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Marks a vector entry that holds no figure yet. Being hugely negative, it fails every "above
// tolerance" test, makes normalise raise 316 and explicit priors raise 166, and lets kel51a tell
// by the sign whether priors were filled in.
constexpr double kUnset = -DBL_MAX;
constexpr double kTooLarge = 9007199254740992.0;  // 2^53 bytes

// Returns from the calling function, so it fits only functions with an int result and belongs
// before the first use of ct.
#define CLAT_CHECK(ct) \
  if (kel_clat_get_ptr(ct) == nullptr) return DSUP_RAISE(390)

// An offset of 0 would point at the descriptor itself, so 0 is free to mean that the area does not
// exist. Callers of optional areas (costs, decision matrix) must expect null.
double *area(KelClassTarget *ct, int k) {
  return ct->offset[k] == 0 ? nullptr : reinterpret_cast<double *>(reinterpret_cast<char *>(ct) + ct->offset[k]);
}
int32_t *order_area(KelClassTarget *ct) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(ct) + ct->offset[KEL_CLAT_ORDER]);
}
uint32_t mode_of(const KelClassTarget *ct) { return ct->flags & KEL_CLAT_MODE_MASK; }
// True only when every one of the given bits is set, unlike a plain mask test, which is met by one
// of them.
bool has(const KelClassTarget *ct, uint32_t bits) { return (ct->flags & bits) == bits; }

// Bytes a descriptor of n classes and d decisions (0: none) needs, with the checks of sizing.
int bytes_needed(int32_t n, int32_t d, bool with_costs, int64_t *out) {
  if (n < 1) return DSUP_RAISE(323);
  // With d = 0 the order area still needs one entry per class, because layout_decisions then sets
  // the count of decisions to n.
  int32_t m = d == 0 ? n : d;  // a negative count of decisions is refused like a count below 1
  if (m < 1) return DSUP_RAISE(323);
  double dn = n, dm = m;
  // The cell count n * d is kept in an int32_t, and the product is formed in double so that the
  // test itself cannot overflow. Without decisions n * n is tested: 46340 classes pass, 46341 are
  // refused.
  if (dn * dm >= 2147483647.0) return DSUP_RAISE(287);
  // Six vectors of n doubles, the class weights of n + 2 doubles and the order. The terms must
  // match the areas kel508 and layout_decisions place: for n = 3, d = 2 the vectors and weights
  // take 8 * (18 + 3 + 2) = 184 bytes and the matrix 48 more.
  double total = static_cast<double>(kel731(sizeof(KelClassTarget))) + 8.0 * (6.0 * dn + dn + 2.0) +
                 static_cast<double>(kel731(4 * static_cast<uint64_t>(m)));
  if (with_costs) total += 8.0 * dn * dn;
  if (d > 0) total += 8.0 * dn * dm;
  // Below this bound a double holds every whole number exactly, so the sum converts to int64_t
  // without loss.
  if (total >= kTooLarge) return DSUP_RAISE(287);
  *out = static_cast<int64_t>(total);
  return 0;
}

void set_unset(double *v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) v[i] = kUnset;
}

// Places the decision order after the class weights and the decision matrix after it; d = 0 stands
// for no decision matrix (the identity of n decisions).
void layout_decisions(KelClassTarget *ct, int32_t d) {
  int32_t n = ct->classes;
  ct->offset[KEL_CLAT_ORDER] = ct->offset[KEL_CLAT_WEIGHTS] + 8 * (static_cast<uint64_t>(n) + 2);
  if (d == 0) {
    // Without a matrix there are no values to wait for, so the decision values count as present
    // and compute_afreq can run.
    ct->flags |= KEL_CLAT_NO_DECISIONS | KEL_CLAT_DECISION_VALUES;
    ct->decisions = n;
    ct->decision_cells = 0;
    ct->offset[KEL_CLAT_MATRIX] = 0;
  } else {
    // The new matrix holds only zeros. The cleared bit keeps it out of use until kel514 or kel509
    // declares it filled.
    ct->flags &= ~(KEL_CLAT_NO_DECISIONS | KEL_CLAT_DECISION_VALUES);
    ct->decisions = d;
    ct->decision_cells = n * d;
    ct->offset[KEL_CLAT_MATRIX] = ct->offset[KEL_CLAT_ORDER] + kel731(4 * static_cast<uint64_t>(d));
    std::memset(area(ct, KEL_CLAT_MATRIX), 0, 8 * static_cast<size_t>(n) * static_cast<size_t>(d));
  }
  int32_t *order = order_area(ct);
  // The order starts as the identity; its length is the count set just above, which is n when
  // there is no matrix.
  for (int32_t i = 0; i < ct->decisions; ++i) order[i] = i;
}

// Forgets what was derived from data. The adjusted factors keep their old numbers, so only their
// validity bit tells whether they may be used. The event class is left alone.
void reset(KelClassTarget *ct) {
  int32_t n = ct->classes;
  set_unset(area(ct, KEL_CLAT_TPROP), n);
  set_unset(area(ct, KEL_CLAT_VPROP), n);
  set_unset(area(ct, KEL_CLAT_PFACT), n);
  set_unset(area(ct, KEL_CLAT_VPFACT), n);
  uint32_t clear = KEL_CLAT_PFACT_VALID | KEL_CLAT_VPFACT_VALID | KEL_CLAT_TPROP_VALID | KEL_CLAT_AFACT_VALID |
                   KEL_CLAT_VPROP_VALID;
  uint32_t mode = mode_of(ct);
  // Equal and explicit priors do not come from the training data, so they outlive a reset. In the
  // other modes the priors are a copy of the training proportions and go with them.
  if (mode != KEL_CLAT_MODE_EQUAL && mode != KEL_CLAT_MODE_EXPLICIT) {
    set_unset(area(ct, KEL_CLAT_PRIORS), n);
    clear |= KEL_CLAT_PRIORS_IN_FORCE;
  }
  ct->flags &= ~clear;
}

// Normalises class weights written into a proportion vector.  The validity bit is set only when
// the vector really holds proportions: a negative weight (-316) or weights that sum to nothing
// (result 1) leave it clear, so that nothing derives factors from them.
int normalise(KelClassTarget *ct, int k, uint32_t valid_bit) {
  ct->flags &= ~valid_bit;
  int32_t n = ct->classes;
  if (n <= 0) return 1;
  double *v = area(ct, k);
  // All weights are checked before one is changed, so error 316 leaves the vector as the caller
  // wrote it. A vector still unset fails here too.
  for (int32_t i = 0; i < n; ++i)
    if (v[i] < -KEL_CLAT_TOLERANCE) return DSUP_RAISE(316);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Weights within the tolerance become exact zeros and stay out of the sum. Weights (4, 2, 0,
    // 5, 0.25) sum to 11.25, and the first becomes 4 / 11.25 = 0.3556.
    if (v[i] <= KEL_CLAT_TOLERANCE) v[i] = 0;
    else sum += v[i];
  }
  if (sum <= KEL_CLAT_TOLERANCE) return 1;
  for (int32_t i = 0; i < n; ++i) v[i] /= sum;
  ct->flags |= valid_bit;
  return 0;
}

// The default event class: the class with the smallest non-zero prior (explicit priors) or training
// proportion; 1 when there is no basis for it.
int default_event(KelClassTarget *ct) {
  // A class chosen through kel512 stays; no later change of priors or proportions replaces it.
  if (ct->flags & KEL_CLAT_EVENT_EXPLICIT) return 0;
  uint32_t mode = mode_of(ct);
  if (mode == KEL_CLAT_MODE_EQUAL) {
    ct->event_class = 0;
    return 0;
  }
  // Result 1 leaves event_class as it was.
  if (mode != KEL_CLAT_MODE_EXPLICIT && !(ct->flags & KEL_CLAT_TPROP_VALID)) return 1;
  const double *v = area(ct, mode == KEL_CLAT_MODE_EXPLICIT ? KEL_CLAT_PRIORS : KEL_CLAT_TPROP);
  int32_t best = -1;
  // Classes with a zero share are passed over, and the strict comparison gives a tie to the lower
  // index: (0.4, 0.2, 0, 0.2) yields class 1. If no class qualifies, best stays -1, which kel503
  // reports with result 1.
  for (int32_t i = 0; i < ct->classes; ++i)
    if (v[i] > KEL_CLAT_TOLERANCE && v[i] < 2 && (best < 0 || v[i] < v[best])) best = i;
  ct->event_class = best;
  return 0;
}

// Sum over decisions of |D(i, c)| for class i.
double decision_mass(KelClassTarget *ct, int32_t i) {
  const double *dm = area(ct, KEL_CLAT_MATRIX);
  double s = 0;
  for (int32_t c = 0; c < ct->decisions; ++c) s += std::fabs(dm[i + static_cast<int64_t>(c) * ct->classes]);
  return s;
}

// Derives the adjusted factors from the prior factors, the base proportions and the decision
// values. Result 0 also covers inputs that are not ready yet, so callers must look at
// KEL_CLAT_AFACT_VALID to learn whether factors exist.
int compute_afreq(KelClassTarget *ct) {
  if (!(ct->flags & KEL_CLAT_PFACT_VALID) || !(ct->flags & (KEL_CLAT_NO_DECISIONS | KEL_CLAT_DECISION_VALUES)))
    return 0;
  int32_t n = ct->classes;
  // Decision values can shift the factors only if there is a matrix; decision_mass would otherwise
  // read through a null pointer.
  bool alter = (ct->flags & KEL_CLAT_COSTS_ALTER_PRIORS) && !(ct->flags & KEL_CLAT_NO_DECISIONS);
  double *af = area(ct, KEL_CLAT_AFACT);
  const double *pf = area(ct, KEL_CLAT_PFACT);
  const double *base = nullptr;
  if (has(ct, KEL_CLAT_PRIORS_IN_FORCE | KEL_CLAT_PRIORS_IN_SEARCH)) {
    // With priors used in the search and no influence of the decisions, the adjusted factors are
    // just the prior factors.
    if (!alter) {
      for (int32_t i = 0; i < n; ++i) af[i] = pf[i];
      ct->flags |= KEL_CLAT_AFACT_VALID;
      return 0;
    }
    base = area(ct, KEL_CLAT_PRIORS);
  } else if (!(ct->flags & KEL_CLAT_TPROP_VALID)) {
    return 0;
  } else {
    // Priors do not take part in the search here, so each class keeps its training weight: factor
    // 1.
    if (!alter) {
      for (int32_t i = 0; i < n; ++i) af[i] = 1;
      ct->flags |= KEL_CLAT_AFACT_VALID;
      return 0;
    }
    base = area(ct, KEL_CLAT_TPROP);
  }
  // Tells the two formulas below apart, since prior factors enter only when the base is the
  // priors.
  bool base_is_priors = base == area(ct, KEL_CLAT_PRIORS);
  // The total first, so that a failure leaves the factors as they were.
  double total = 0;
  for (int32_t i = 0; i < n; ++i)
    if (pf[i] > KEL_CLAT_TOLERANCE) total += base[i] * decision_mass(ct, i);
  // No class with a prior factor has any decision value, so there is nothing to divide by.
  if (n <= 0 || total < KEL_CLAT_TOLERANCE) return DSUP_RAISE(387);
  for (int32_t i = 0; i < n; ++i) {
    // With proportions (0.8, 0.2), priors (0.5, 0.5), prior factors (0.625, 2.5) and masses (1,
    // 3), total is 2 and the factors are 0.3125 and 3.75. Proportions times factors then sum to
    // 0.25 + 0.75 = 1. From the training base total is 1.4 and the factors are 1 / 1.4 and 3 /
    // 1.4, again summing to 1.
    double a = pf[i] > KEL_CLAT_TOLERANCE ? base[i] * decision_mass(ct, i) : 0;
    // A class whose product vanishes gets 0, which also keeps the divisions by base[i] below away
    // from zero.
    if (a < KEL_CLAT_TOLERANCE) af[i] = 0;
    else if (base_is_priors) af[i] = a * (pf[i] / base[i]) / total;
    else af[i] = (a / base[i]) / total;
  }
  ct->flags |= KEL_CLAT_AFACT_VALID;
  return 0;
}

// Computes prior / training proportion per class and then refreshes the adjusted factors that
// build on it. Both kel475 and kel515 end up here, so proportions and priors may arrive in either
// order.
int compute_pfreq(KelClassTarget *ct) {
  int32_t n = ct->classes;
  double *pf = area(ct, KEL_CLAT_PFACT);
  uint32_t mode = mode_of(ct);
  if (mode == KEL_CLAT_MODE_DATA || mode == KEL_CLAT_MODE_TRAINING) {
    for (int32_t i = 0; i < n; ++i) pf[i] = 1;
  } else {
    ct->flags &= ~KEL_CLAT_PFACT_VALID;
    // One of the two inputs is still to come; the factors stay marked invalid and the result is 0,
    // not an error.
    if (!has(ct, KEL_CLAT_TPROP_VALID | KEL_CLAT_PRIORS_IN_FORCE)) return 0;
    const double *prior = area(ct, KEL_CLAT_PRIORS);
    const double *prop = area(ct, KEL_CLAT_TPROP);
    // A class absent from training gets 0 instead of a division by zero. Priors (0.1, 0.2, 0.3,
    // 0.2, 0.2) over weights (4, 2, 0, 5, 0.25) give factors (0.28125, 1.125, 0, 0.45, 9).
    for (int32_t i = 0; i < n; ++i) pf[i] = prop[i] < KEL_CLAT_TOLERANCE ? 0 : prior[i] / prop[i];
  }
  ct->flags |= KEL_CLAT_PFACT_VALID;
  int rc = compute_afreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// For explicit priors the caller first writes them through the pointer from kel506; they need not
// sum to 1. The other known modes overwrite the vector.
int set_mode(KelClassTarget *ct, uint32_t argument) {
  uint32_t mode = argument & KEL_CLAT_MODE_MASK;
  int32_t n = ct->classes;
  double *prior = area(ct, KEL_CLAT_PRIORS);
  switch (mode) {
    case KEL_CLAT_MODE_EQUAL:
      for (int32_t i = 0; i < n; ++i) prior[i] = 1.0 / n;
      break;
    case KEL_CLAT_MODE_DATA:
    case KEL_CLAT_MODE_TRAINING:
      // The proportions are copied as they stand now; with none available the priors are marked
      // unset.
      if (ct->flags & KEL_CLAT_TPROP_VALID) std::memcpy(prior, area(ct, KEL_CLAT_TPROP), 8 * static_cast<size_t>(n));
      else set_unset(prior, n);
      break;
    case KEL_CLAT_MODE_EXPLICIT: {
      for (int32_t i = 0; i < n; ++i)
        if (prior[i] < -KEL_CLAT_TOLERANCE) return DSUP_RAISE(166);
      double sum = 0;
      int positive = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (prior[i] <= KEL_CLAT_TOLERANCE) {
          prior[i] = 0;
        } else {
          sum += prior[i];
          ++positive;
        }
      }
      if (positive == 0) return DSUP_RAISE(166);
      // A single class with a positive prior is accepted, and only a message is logged.
      if (positive == 1) xpmlog(600, 123, static_cast<int>(n));
      for (int32_t i = 0; i < n; ++i) prior[i] /= sum;
      break;
    }
    default:
      break;
  }
  // Reached only after the priors were accepted, so error 166 leaves the flags of the previous
  // mode standing.
  ct->flags &= ~static_cast<uint32_t>(0x807F);
  if (mode & (KEL_CLAT_MODE_EQUAL | KEL_CLAT_MODE_EXPLICIT)) {
    ct->flags |= mode | KEL_CLAT_PRIORS_IN_FORCE;
    // New priors can change which class is rarest, so the default event class is chosen again.
    default_event(ct);
  } else {
    ct->flags |= mode;
  }
  int rc = compute_pfreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

}  // namespace

KelClassTarget *kel_clat_get_ptr(const void *descriptor) {
  return static_cast<KelClassTarget *>(kel_capsule_get_ptr(descriptor, KEL_CLAT_TAG, DSUP_MODULE, __LINE__));
}

// ----- sizing and construction ----------------------------------------------------------------------

int kel500(int32_t n, int32_t d, int with_costs, int64_t *bytes) {
  int64_t need = 0;
  int rc = bytes_needed(n, d, with_costs != 0, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (bytes != nullptr) *bytes = need;
  return 0;
}

// Builds a descriptor in memory the caller owns. The bytes given may exceed the need; the whole
// length is recorded, so that kel510 can later lay out more decisions in the spare room.
int kel508(KelClassTarget *ct, int32_t n, int32_t d, int with_costs, int priors_in_search, int costs_alter_priors,
           int64_t bytes) {
  int64_t need = 0;
  int rc = bytes_needed(n, d, with_costs != 0, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  // Checked before the first write, so a block that is too short stays untouched.
  if (ct == nullptr || bytes < need) return DSUP_RAISE(323);
  uint32_t flags = d > 0 ? KEL_CLAT_MODE_TRAINING
                         : KEL_CLAT_NO_DECISIONS | KEL_CLAT_IMPLICIT_DECISIONS | KEL_CLAT_MODE_TRAINING;
  if (priors_in_search) flags |= KEL_CLAT_PRIORS_IN_SEARCH;
  if (costs_alter_priors) flags |= KEL_CLAT_COSTS_ALTER_PRIORS;
  rc = kel901(ct, KEL_CLAT_TAG);
  if (rc != 0) return DSUP_TRACE(rc);
  ct->header.byte_length = static_cast<uint64_t>(bytes);
  ct->event_class = KEL_CLAT_EVENT_UNSET;
  ct->weight_length = n + 2;
  ct->decision_cells = d > 0 ? n * d : 0;
  ct->classes = n;
  ct->decisions = d;
  ct->flags = flags;
  ct->missing = dsup_missing();
  uint64_t pos = kel731(sizeof(KelClassTarget));
  // The vectors must be consecutive in the area numbering, since the loop places one for each
  // number.
  for (int k = KEL_CLAT_TPROP; k <= KEL_CLAT_VPFACT; ++k) {
    ct->offset[k] = pos;
    pos += 8 * static_cast<uint64_t>(n);
  }
  ct->offset[KEL_CLAT_COSTS] = 0;
  if (with_costs) {
    ct->offset[KEL_CLAT_COSTS] = pos;
    pos += 8 * static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  }
  ct->offset[KEL_CLAT_WEIGHTS] = pos;
  layout_decisions(ct, (flags & KEL_CLAT_NO_DECISIONS) ? 0 : d);
  // Comes last because it needs the offsets and the mode set above. In training mode it marks the
  // priors as unset as well.
  reset(ct);
  return 0;
}

// Changes the number of decisions in place. Earlier decision values and the order are lost: the
// order becomes the identity and a matrix is zeroed.
int kel510(KelClassTarget *ct, int32_t d) {
  CLAT_CHECK(ct);
  int64_t need = 0;
  int rc = bytes_needed(ct->classes, d, ct->offset[KEL_CLAT_COSTS] != 0, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  // Error 389 comes before anything is written, so the old layout remains usable.
  if (static_cast<uint64_t>(need) > ct->header.byte_length) return DSUP_RAISE(389);
  layout_decisions(ct, d);
  // Without a matrix nothing is left to fill in, so the adjusted factors can follow at once. With
  // one, the caller writes the values first and then calls kel514.
  if (ct->flags & KEL_CLAT_NO_DECISIONS) {
    rc = compute_afreq(ct);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  return 0;
}

int kel517(KelClassTarget *ct, int64_t *length, int64_t *needed) {
  CLAT_CHECK(ct);
  int64_t need = 0;
  // The descriptor stores n as its number of decisions when there is no matrix; passing that on
  // would count an n * n matrix that is not there.
  int32_t d = (ct->flags & KEL_CLAT_NO_DECISIONS) ? 0 : ct->decisions;
  int rc = bytes_needed(ct->classes, d, ct->offset[KEL_CLAT_COSTS] != 0, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length != nullptr) *length = static_cast<int64_t>(ct->header.byte_length);
  if (needed != nullptr) *needed = need;
  return 0;
}

// Changes only the recorded length and moves no data. The new length must be below the present one
// (else 316) and still hold all areas (else 374).
int kel518(KelClassTarget *ct, int64_t length) {
  int64_t present = 0, need = 0;
  int rc = kel517(ct, &present, &need);
  if (rc != 0) return DSUP_TRACE(rc);
  if (length >= present) return DSUP_RAISE(316);
  if (length < need) return DSUP_RAISE(374);
  ct->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

// Only the record grows; the caller must already hold the descriptor in a block of at least this
// length.
int kel519(KelClassTarget *ct, int64_t length) {
  CLAT_CHECK(ct);
  if (length <= static_cast<int64_t>(ct->header.byte_length)) return DSUP_RAISE(316);
  ct->header.byte_length = static_cast<uint64_t>(length);
  return 0;
}

// ----- accessors ------------------------------------------------------------------------------------

int kel501(KelClassTarget *ct, uint32_t *flags) {
  CLAT_CHECK(ct);
  if (flags != nullptr) *flags = ct->flags;
  return 0;
}

int kel505(KelClassTarget *ct, int32_t *n, int32_t *d, uint32_t *flags) {
  CLAT_CHECK(ct);
  if (n != nullptr) *n = ct->classes;
  if (d != nullptr) *d = ct->decisions;
  if (flags != nullptr) *flags = ct->flags;
  return 0;
}

int kel503(KelClassTarget *ct, int32_t *event_class) {
  CLAT_CHECK(ct);
  if (event_class != nullptr) *event_class = ct->event_class;
  return ct->event_class < 0 ? 1 : 0;
}

// The vectors are handed out even when not valid, with result 1, because callers write raw class
// weights through these pointers and then call kel475 or KelClatHaveSetValidProp.
int kel476(KelClassTarget *ct, int32_t *n, double **training, double **validation) {
  CLAT_CHECK(ct);
  int result = 0;
  if (n != nullptr) *n = ct->classes;
  if (training != nullptr) {
    *training = area(ct, KEL_CLAT_TPROP);
    if (!(ct->flags & KEL_CLAT_TPROP_VALID)) result = 1;
  }
  if (validation != nullptr) {
    *validation = area(ct, KEL_CLAT_VPROP);
    if (!(ct->flags & KEL_CLAT_VPROP_VALID)) result = 1;
  }
  return result;
}

int kel506(KelClassTarget *ct, int32_t *n, double **priors, double **adjusted, double **prior_factors,
           double **valid_prior_factors, uint32_t *mode_flags) {
  CLAT_CHECK(ct);
  uint32_t f = ct->flags;
  int result = 0;
  if (n != nullptr) *n = ct->classes;
  if (mode_flags != nullptr) *mode_flags = f & 0x7F;
  if (priors != nullptr) {
    *priors = area(ct, KEL_CLAT_PRIORS);
    if ((f & 0x22) != 0x20) result = 1;
  }
  if (prior_factors != nullptr) {
    *prior_factors = area(ct, KEL_CLAT_PFACT);
    if ((f & 0x12) != 0x10) result = 1;
  }
  if (valid_prior_factors != nullptr) {
    *valid_prior_factors = area(ct, KEL_CLAT_VPFACT);
    if ((f & 0x42) != 0x40) result = 1;
  }
  // Tested last: the other outputs are already filled when missing adjusted factors raise 316.
  if (adjusted != nullptr) {
    *adjusted = area(ct, KEL_CLAT_AFACT);
    if (!(f & KEL_CLAT_AFACT_VALID)) return DSUP_RAISE(316);
  }
  return result;
}

int kel507(KelClassTarget *ct, int32_t *n, int32_t *d, int32_t *weight_length, double **class_weights,
           int32_t **order) {
  CLAT_CHECK(ct);
  int result = 0;
  if (n != nullptr) *n = ct->classes;
  if (d != nullptr) *d = ct->decisions;
  if (weight_length != nullptr) *weight_length = ct->weight_length;
  if (class_weights != nullptr) {
    *class_weights = area(ct, KEL_CLAT_WEIGHTS);
    if (*class_weights == nullptr) result = 1;
  }
  if (order != nullptr) {
    *order = ct->offset[KEL_CLAT_ORDER] == 0 ? nullptr : order_area(ct);
    if (*order == nullptr) result = 1;
  }
  return result;
}

int kel504(KelClassTarget *ct, double **matrix) {
  CLAT_CHECK(ct);
  double *dm = area(ct, KEL_CLAT_MATRIX);
  if (matrix != nullptr) *matrix = dm;
  // Result 1 can come with a usable pointer: the matrix exists but its values are not declared
  // yet, and the caller may fill it.
  return dm == nullptr || !(ct->flags & KEL_CLAT_DECISION_VALUES) ? 1 : 0;
}

int kel502(KelClassTarget *ct, double **costs, int32_t *n) {
  CLAT_CHECK(ct);
  // Costs are offered only while they do not alter the priors; in that other setting the decision
  // values act through compute_afreq instead.
  bool usable = (ct->flags & (KEL_CLAT_COSTS_ALTER_PRIORS | KEL_CLAT_COST_MATRIX)) == KEL_CLAT_COST_MATRIX;
  if (costs != nullptr) *costs = usable ? area(ct, KEL_CLAT_COSTS) : nullptr;
  if (n != nullptr) *n = usable ? ct->classes : 0;
  return usable ? 0 : 1;
}

// ----- state changes --------------------------------------------------------------------------------

int kel474(void *descriptor) {
  KelClassTarget *ct = kel_clat_get_ptr(descriptor);
  if (ct == nullptr) return DSUP_RAISE(390);
  reset(ct);
  return 0;
}

// Call after writing the training class weights into the vector from kel476. The order matters:
// the factors and the default event class both depend on the validity bit that normalise sets.
int kel475(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  int rc = normalise(ct, KEL_CLAT_TPROP, KEL_CLAT_TPROP_VALID);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = compute_pfreq(ct);
  if (rc != 0) return DSUP_TRACE(rc);
  default_event(ct);
  return 0;
}

// Only the validation proportions are normalised; no factors are derived from them here.
int KelClatHaveSetValidProp(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  int rc = normalise(ct, KEL_CLAT_VPROP, KEL_CLAT_VPROP_VALID);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int kel515(KelClassTarget *ct, uint32_t mode) {
  CLAT_CHECK(ct);
  int rc = set_mode(ct, mode);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Falls back to the training proportions as priors, unless priors or factors are already there.
int kel51a(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  if (ct->flags & (KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE | KEL_CLAT_VPFACT_VALID)) return 0;
  int rc = set_mode(ct, KEL_CLAT_MODE_TRAINING);
  if (rc != 0) return DSUP_TRACE(rc);
  // A first prior that is not negative shows that set_mode found valid proportions to copy; an
  // unset vector must not come into force.
  if (area(ct, KEL_CLAT_PRIORS)[0] >= 0) ct->flags |= KEL_CLAT_PRIORS_IN_FORCE;
  return 0;
}

int kel516(KelClassTarget *ct, uint32_t bits) {
  CLAT_CHECK(ct);
  constexpr uint32_t kRestored = KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE | KEL_CLAT_VPFACT_VALID;
  ct->flags = (ct->flags & ~kRestored) | (bits & kRestored);
  // With both bits given, the factors written by the caller stand as they are. Otherwise they are
  // computed again, which overwrites them.
  if ((bits & (KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE)) != (KEL_CLAT_PFACT_VALID | KEL_CLAT_PRIORS_IN_FORCE)) {
    int rc = compute_pfreq(ct);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  default_event(ct);
  return 0;
}

int kel512(KelClassTarget *ct, int32_t event_class) {
  CLAT_CHECK(ct);
  if (event_class < 0 || event_class >= ct->classes) return DSUP_RAISE(388);
  ct->event_class = event_class;
  ct->flags |= KEL_CLAT_EVENT_EXPLICIT;
  return 0;
}

int kel513(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  return default_event(ct);
}

// Call after writing the matrix obtained from kel504. It declares the values usable and brings the
// adjusted factors into line with them.
int kel514(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  ct->flags |= KEL_CLAT_DECISION_VALUES;
  int rc = compute_afreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int kel509(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  if (ct->flags & KEL_CLAT_NO_DECISIONS) return DSUP_RAISE(395);
  // Values already declared are kept; result 1 says that no default was written.
  if (ct->flags & KEL_CLAT_DECISION_VALUES) return 1;
  int32_t n = ct->classes;
  // The ordinal profit matrix is square; a matrix of another shape has no room for it.
  if (ct->decisions != n) return DSUP_RAISE(388);
  double *dm = area(ct, KEL_CLAT_MATRIX);
  // The profit falls by one for each step between class and decision: for n = 3 the rows are (3,
  // 2, 1), (2, 3, 2) and (1, 2, 3).
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) dm[i + static_cast<int64_t>(j) * n] = n - std::abs(i - j);
  ct->flags |= KEL_CLAT_IMPLICIT_DECISIONS | KEL_CLAT_DEFAULT_MATRIX | KEL_CLAT_DECISION_VALUES;
  int rc = compute_afreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

int kel511(KelClassTarget *ct, int profits) {
  CLAT_CHECK(ct);
  int32_t n = ct->classes;
  double *cost = area(ct, KEL_CLAT_COSTS);
  if (cost == nullptr) return DSUP_RAISE(388);  // built without room for a cost matrix
  if (ct->flags & KEL_CLAT_NO_DECISIONS) {
    // Without decision values a right decision costs 1 and a wrong one 2, so the smallest cost is
    // 1 as in the other branch.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) cost[static_cast<int64_t>(j) * n + k] = j == k ? 1 : 2;
  } else {
    if (ct->decisions != n) return DSUP_RAISE(388);
    if (!(ct->flags & KEL_CLAT_DECISION_VALUES)) return DSUP_RAISE(320);
    const int32_t *order = order_area(ct);
    // The whole order is checked before the cost matrix is written, as its entries index the
    // decision matrix.
    for (int32_t j = 0; j < n; ++j)
      if (order[j] < 0 || order[j] >= ct->decisions) return DSUP_RAISE(388);
    const double *dm = area(ct, KEL_CLAT_MATRIX);
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) {
        // Row j of the costs belongs to decision order[j], not to decision j, and column k to
        // class k.
        double v = dm[k + static_cast<int64_t>(order[j]) * n];
        cost[static_cast<int64_t>(j) * n + k] = v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    if (n > 1 && hi <= lo) xpmlog(600, 116);
    int64_t cells = static_cast<int64_t>(n) * n;
    if (profits) {
      // Turns profits into losses against the best one: profits 3, 2, 1 become 0, 1, 2, so the
      // smallest is now 0.
      for (int64_t c = 0; c < cells; ++c) cost[c] = hi - cost[c];
      lo = 0;
    }
    // Shifts all cells so that the smallest is 1: losses 0, 1, 2 become 1, 2, 3, and plain costs 5
    // and 7 become 1 and 3.
    if (n > 0 && lo != 1)
      for (int64_t c = 0; c < cells; ++c) cost[c] -= lo - 1;
  }
  ct->flags |= KEL_CLAT_COST_MATRIX;
  return 0;
}

int kel_clat_compute_pfreq(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  int rc = compute_pfreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}

// Refreshes the adjusted factors alone and leaves the prior factors as they are, unlike
// kel_clat_compute_pfreq, which renews both.
int kel_clat_compute_afreq(KelClassTarget *ct) {
  CLAT_CHECK(ct);
  int rc = compute_afreq(ct);
  return rc == 0 ? 0 : DSUP_TRACE(rc);
}
