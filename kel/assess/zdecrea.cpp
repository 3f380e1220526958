// Reading a decision table into its decision matrix: the table's type, the decision variables with
// their names and labels, one row of consequences per target level (class target) or per target
// value (interval target, the knots), the old and new priors; then the checks of the levels, the
// knots and the priors.  Every block comes from the matrix's own pool.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/assess/zdec.h"

namespace {

// The codes grow with severity. zdecrea relies on this when it keeps the worst one with std::max,
// so a new code must fit into the order.
constexpr int kDefect = 108;
constexpr int kUnusable = 1008;
constexpr int kError = 1012;
constexpr int kNoMemory = 1016;
constexpr int kLied = 9999;
constexpr int kSet = 676;
// Stops the clash messages after ten; with many equal labels the number of pairs grows with the
// square of the decisions.
constexpr int kMaxClashes = 10;
constexpr int32_t kNameBytes = 32;
constexpr int32_t kLabelBytes = 256;
constexpr int32_t kMaxFmt = 32;
constexpr uint32_t kPoolFlags = 6;
// 2^-41 with the lowest mantissa bit set.
constexpr uint64_t kEpsBits = 0x3D60000000000002ull;

// Carries the matrix and the state of its allocations through the helpers. failed is never reset,
// so a run of carve calls can be checked once at its end.
struct Reader {
  DecisionMatrix *m;
  bool cls;
  bool failed = false;  // an allocation failed
  template <typename T>
  T *carve(int64_t count) {
    // An empty array yields null without setting failed; callers must not take this null for lack
    // of memory.
    if (count <= 0) return nullptr;
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    void *p = vmalcp_handler(m->pool, bytes, 8196);
    if (p == nullptr) {
      xmemmsg(bytes);
      failed = true;
      return nullptr;
    }
    // Callers rely on the zeros: the seen marks, for example, start out as "no row yet".
    std::memset(p, 0, static_cast<size_t>(bytes));
    return static_cast<T *>(p);
  }
};

int32_t trimmed(const char *text, int32_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

// word must be eight characters, in upper case and blank padded; only the table's type is folded,
// so "profit" matches "PROFIT  ".
bool same_type(const char *type, const char *word) {
  for (int i = 0; i < 8; ++i)
    if (std::toupper(static_cast<unsigned char>(type[i])) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

// The next row of the table through its engine: 0 a row, 1 the end, 2 a failure.
int next_row(VekReadRequest *req) {
  int status = 0;
  if (dsup_read_row(req, &status)) return 0;
  return status == VEK_DS_END ? 1 : 2;
}

int point(VekReadRequest *req, VekDataSet *ds) {
  // Clearing the request drops the position of an earlier pass. zdecrea depends on this when it
  // counts the rows first and then reads them from the start.
  std::memset(req, 0, sizeof *req);
  req->data_set = ds;
  req->code = VEK_REQ_POINT;
  return xopnt(req);
}

int move_row(VekGetList *gl) {
  // The engine's direct routine is used when the list is flagged for it and the engine has one;
  // otherwise xyvget moves the values. Both fill the addresses registered in the get list.
  if ((gl->flags & VEK_GL_DIRECT) && gl->engine != nullptr && gl->engine->direct != 0) {
    gl->status = 0;
    gl->routine_copy = gl->engine->direct;
    return gl->routine->routine(gl->routine);
  }
  return xyvget(gl, 0);
}

// A formatted value as a level's text: left-justified, upper case, at most 32 characters, blank
// padded to the width.
void normalise(const char *value, int32_t length, char *out, int32_t width) {
  // Leading blanks are skipped before trailing ones are trimmed: "  yes " at width 8 becomes "YES"
  // and five blanks.
  int32_t b = 0;
  while (b < length && value[b] == ' ') ++b;
  int32_t n = trimmed(value + b, length - b);
  if (width <= 0) return;
  // Limited by the text, by 32 and by the width, so the copy below can neither read past the value
  // nor write past the slot.
  n = std::max(0, std::min({n, kMaxFmt, width}));
  std::memset(out, ' ', static_cast<size_t>(width));
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[b + i])));
}

// Level texts compare as the rows' values are normalised: in upper case.
bool same_level(const char *a, const char *b, int32_t width) {
  // All of width is compared, so both texts must be blank padded to it. Folding both sides lets
  // levels supplied in lower case match the upper-case text from normalise.
  for (int32_t i = 0; i < width; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The bytes of a double whose byte order is its numeric order (for the host's record sort).
void sort_key(double x, unsigned char *out) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  // Negative numbers have all bits flipped, which reverses their order; the others get the top bit
  // set, which places them above. -1 becomes 400FFFFFFFFFFFFF, 0 becomes 8000000000000000 and 1
  // becomes BFF0000000000000, in rising order.
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  // The highest byte goes first, so a plain byte comparison from the left sees the most
  // significant part first, whatever the machine's byte order.
  for (int i = 7; i >= 0; --i, bits >>= 8) out[i] = static_cast<unsigned char>(bits & 0xFF);
}

// Decision variables: attribute records, names and labels; the clashes of labels.
int decision_labels(Reader &rd, int pending) {
  // Two passes are needed: the first finds the widest name or label, and only then can the label
  // block be allocated and filled. Defects raise pending and the work goes on; a failing host call
  // or allocation returns at once.
  DecisionMatrix *m = rd.m;
  const int32_t nd = m->ndec;
  auto *attrs = rd.carve<VekVarAttr>(nd);
  m->decvar_attr = rd.carve<void *>(nd);
  if (rd.failed) return kNoMemory;
  int32_t width = 0;
  m->has_label = 0;
  for (int32_t d = 0; d < nd; ++d) {
    const int status = xvname(m->decdata, m->decvar_num[d], &attrs[d]);
    if (status < 0) {
      xprrlog(0, static_cast<uint32_t>(status));
      return kError;
    }
    m->decvar_attr[d] = &attrs[d];
    DecisionNameEntry &e = m->decvar_name[d];
    e.length = static_cast<uint16_t>(std::min<int32_t>(attrs[d].name_length, kNameBytes));
    std::memset(e.text, ' ', kNameBytes);
    std::memcpy(e.text, attrs[d].name, e.length);
    width = std::max<int32_t>(width, e.length);
    // A label of blanks only trims to 0 and counts as no label.
    const int32_t ll = trimmed(attrs[d].label, std::min<int32_t>(attrs[d].label_length, kLabelBytes));
    if (ll > 0) m->has_label = 1;
    // Names count towards the width as well, because a name stands in for an absent label. Names
    // "A" and "B2" with the one label "Sell now" give a width of 8.
    width = std::max(width, ll);
  }
  m->label_width = width;
  m->labels = rd.carve<char>(static_cast<int64_t>(nd) * width);
  if (rd.failed) return kNoMemory;
  std::vector<char> labelled(static_cast<size_t>(nd), 0);
  for (int32_t d = 0; d < nd; ++d) {
    char *out = m->labels + static_cast<int64_t>(d) * width;
    std::memset(out, ' ', static_cast<size_t>(width));
    const int32_t ll = trimmed(attrs[d].label, std::min<int32_t>(attrs[d].label_length, kLabelBytes));
    // Remembers whether the text came from a label or a name, which can no longer be seen in the
    // block but decides the wording of a clash.
    labelled[static_cast<size_t>(d)] = ll > 0;
    if (ll > 0) std::memcpy(out, attrs[d].label, static_cast<size_t>(ll));
    else std::memcpy(out, m->decvar_name[d].text, m->decvar_name[d].length);
  }
  // The comparison runs only when at least one variable has a label and there is a pair to
  // compare.
  if (m->has_label == 0 || nd < 2) return pending;
  int clashes = 0;
  for (int32_t d = 1; d < nd && clashes < kMaxClashes; ++d) {
    // e stays below d, so each pair is met once. Both loops test the limit, so the tenth clash
    // ends the search and not just the inner loop.
    for (int32_t e = 0; e < d && clashes < kMaxClashes; ++e) {
      const char *a = m->labels + static_cast<int64_t>(e) * width, *b = m->labels + static_cast<int64_t>(d) * width;
      if (std::memcmp(a, b, static_cast<size_t>(width)) != 0) continue;
      ++clashes;
      // A clash makes the matrix unusable, yet the caller still reads the rows, so their defects
      // are reported in the same run.
      pending = std::max(pending, kUnusable);
      const DecisionNameEntry &ne = m->decvar_name[e], &nd2 = m->decvar_name[d];
      const bool le = labelled[static_cast<size_t>(e)], ld = labelled[static_cast<size_t>(d)];
      if (le && ld) {
        xpslog("%1zTwo decision variables, %*v and %*v, have the same label \"%*s\".", ne.length, ne.text, nd2.length,
               nd2.text, trimmed(a, width), a);
      } else if (le != ld) {
        // Exactly one of the two has a label here; plain is the one whose name was used in its
        // place.
        const DecisionNameEntry &plain = le ? nd2 : ne, &other = le ? ne : nd2;
        xpslog("%1zThe name of the decision variable %*v, which has no label, is the same as the label of the decision "
               "variable %*v.",
               plain.length, plain.text, other.length, other.text);
      } else {
        xpslog("%1zThere are two decision variables with the same name %*v.", ne.length, ne.text);
      }
    }
  }
  return pending;
}

// Interval knots out of order: the rows sorted by their knot with the host's record sort.
int sort_knots(Reader &rd) {
  DecisionMatrix *m = rd.m;
  const int64_t n = m->nknot, nd = m->ndec;
  // A record is the sort key, the knot itself and its row of consequences, so the row travels with
  // its knot. Two decisions make 8 + 8 + 16 = 32 bytes.
  const int64_t reclen = 8 + 8 + 8 * nd;
  auto *records = rd.carve<unsigned char>(n * reclen);
  if (rd.failed) return kNoMemory;
  for (int64_t i = 0; i < n; ++i) {
    unsigned char *r = records + i * reclen;
    sort_key(m->knot[i], r);
    // The original knot is stored beside its key, so nothing has to be decoded after the sort.
    std::memcpy(r + 8, &m->knot[i], 8);
    if (nd > 0) std::memcpy(r + 16, m->matrix + i * nd, static_cast<size_t>(8 * nd));
  }
  const int rc = zarsort(records, reclen, n, 8, 0, 0);
  // The host's failures count as a failed sort.
  if (rc == 1) {
    xpmlog(kSet, 44);
    return kDefect;
  }
  if (rc == 2 || rc < 0) {
    xpmlog(kSet, 46);
    return kError;
  }
  if (rc == 3) {
    xpmlog(kSet, 48);
    return kNoMemory;
  }
  // Knots and rows are copied back only after a successful sort; on failure the matrix keeps the
  // order of the table.
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char *r = records + i * reclen;
    std::memcpy(&m->knot[i], r + 8, 8);
    if (nd > 0) std::memcpy(m->matrix + i * nd, r + 16, static_cast<size_t>(8 * nd));
  }
  xpmlog(kSet, 50);
  return 0;
}

// Ties among the knots, compared within the knot tolerance: a knot equal to the one before it is a
// jump of the consequences; equal to the first or the last knot, or three equal knots, is not.
int check_knots(DecisionMatrix *m, bool sorted) {
  const int64_t n = m->nknot;
  // Besides reporting, this return protects the access to tie[1] further down.
  if (n < 2) {
    xpmlog(kSet, 30, static_cast<long long>(n));
    return kDefect;
  }
  const double ktol = zdec_knot_tol(m);
  std::vector<int64_t> tie(static_cast<size_t>(n), 0);
  double prev = m->knot[0];
  for (int64_t i = 1; i < n; ++i) {
    const double k = m->knot[i];
    // prev moves only when a knot differs from it, so a run is measured from its first knot and
    // small steps do not add up. With a tolerance of 0.1, 1.06 ties with 1.00, but 1.12 starts a
    // new run.
    if (k <= prev - ktol || k >= prev + ktol) {
      prev = k;
    } else {
      // Holds the place within a run of equal knots: 0, 5, 5, 5, 10 gives 0, 0, 1, 2, 0.
      tie[static_cast<size_t>(i)] = tie[static_cast<size_t>(i - 1)] + 1;
    }
  }
  int64_t maxtie = 0;
  // With two or three knots any tie touches the first or last knot, and the test of the ends below
  // reports it.
  if (n > 3)
    for (int64_t i = 2; i < n; ++i) maxtie = std::max(maxtie, tie[static_cast<size_t>(i)]);
  int status = 0;
  // At a jump, the order of the two rows tells which consequences lie on which side. After a sort
  // that order is not known to be the table's, so a tie is refused.
  if (sorted && maxtie > 0) {
    xpmlog(kSet, 52);
    status = kDefect;
  }
  if (tie[1] > 0 || tie[static_cast<size_t>(n - 1)] > 0) {
    xpmlog(kSet, 53);
    status = kDefect;
  }
  // A value of 2 means three equal knots; a jump has just two sides.
  if (maxtie > 1) {
    xpmlog(kSet, 54);
    status = kDefect;
  }
  return status;
}

int check_priors(DecisionMatrix *m) {
  // Values within eps of zero count as zero throughout, so a tiny negative prior from rounding
  // passes.
  const double eps = m->eps;
  const int32_t n = m->nlevel;
  int status = 0;
  bool both_positive = false, old_positive = false, new_positive = false;
  // All levels are looked at before any return, so each bad prior gets its own message.
  for (int32_t j = 0; j < n; ++j) {
    const char *level = m->levels + static_cast<int64_t>(j) * m->level_width;
    const int32_t ll = trimmed(level, m->level_width);
    const double old = m->oldprior != nullptr ? m->oldprior[j] : 0, now = m->prior != nullptr ? m->prior[j] : 0;
    if (m->oldprior != nullptr && old < -eps) {
      xpmlog(kSet, 56, ll, level, old);
      status = kDefect;
    }
    if (m->prior != nullptr && now < -eps) {
      xpmlog(kSet, 55, ll, level, now);
      status = kDefect;
    }
    // A new prior cannot be reached by scaling from an old prior of zero: with old 0 and new 0.3
    // the ratio has no value.
    if (m->oldprior != nullptr && m->prior != nullptr && std::fabs(old) <= eps && now > eps) {
      xpmlog(kSet, 57, ll, level, old, now);
      status = kDefect;
    }
    old_positive |= old > eps;
    new_positive |= now > eps;
    // Some single level must be positive in both lists. Old {1, 0} with new {0, 1} fails, although
    // each list has a positive entry.
    both_positive |= old > eps && now > eps;
  }
  if (m->oldprior != nullptr && m->prior != nullptr && !both_positive) {
    xpmlog(kSet, 51);
    status = kDefect;
  }
  if (m->oldprior != nullptr && !old_positive) {
    xpmlog(kSet, 58);
    if (m->prior != nullptr && !new_positive) xpmlog(kSet, 59);
    return kDefect;
  }
  if (m->prior != nullptr && !new_positive) {
    xpmlog(kSet, 59);
    return kDefect;
  }
  // The scaling below comes only after every check has passed; with a defect the priors stay as
  // they were read.
  if (status != 0) return status;
  for (double *v : {m->oldprior, m->prior}) {
    if (v == nullptr) continue;
    double sum = 0;
    // Each list is scaled by its own sum, so weights will do in the table: 2, 3, 5 become 0.2,
    // 0.3, 0.5.
    for (int32_t j = 0; j < n; ++j) sum += v[j];
    for (int32_t j = 0; j < n; ++j) v[j] /= sum;
  }
  return 0;
}

int host_failed(int status) {
  xprrlog(0, static_cast<uint32_t>(status));
  return kError;
}

}  // namespace

// The caller must have set the table, the target variable, the decision variables and the level
// counts. Defects in the data gather in pending so that one run reports as many as it can, while
// host failures return at once. The arrays come from m->pool, which is not released here even when
// reading fails.
int zdecrea(DecisionMatrix *m) {
  Reader rd{m, m->npostvar != 0};
  const bool cls = rd.cls;
  if (m->decdata == nullptr || m->targetvar == nullptr) return kError;
  char type[8];
  std::memset(type, ' ', sizeof type);
  int status = xoinfo(m->decdata, VEK_INFO_TYPE, type);
  if (status < 0) return host_failed(status);
  int64_t nobs = -1;
  if ((status = xoinfo(m->decdata, VEK_INFO_ROWS, &nobs)) < 0) return host_failed(status);
  VekReadRequest req{};
  // A negative count means the number of rows is not known beforehand. The table is then read
  // through once just to count them, since the arrays are sized from nobs.
  if (nobs < 0) {
    if ((status = point(&req, m->decdata)) < 0) return host_failed(status);
    nobs = 0;
    int r;
    while ((r = next_row(&req)) == 0) ++nobs;
    if (r == 2) return kError;
  }
  // Back to the first row, which is essential after a counting pass that ran to the end.
  if ((status = point(&req, m->decdata)) < 0) return host_failed(status);

  // 2. The row count.
  int pending = 0;
  if (!cls) {
    if (nobs < 2) {
      xpmlog(kSet, 30, static_cast<long long>(nobs));
      pending = kDefect;
    }
  } else if (nobs == 0) {
    xpmlog(kSet, 31);
    pending = kDefect;
  } else if (nobs < m->nlevel) {
    xpmlog(kSet, 32, static_cast<long long>(nobs), m->nlevel);
    pending = kDefect;
  }
  // With checking on, the rows must equal the levels in number, so surplus rows fail too, and at
  // once.
  if (cls && m->check != 0 && nobs != m->nlevel) {
    xpmlog(kSet, 28, static_cast<long long>(nobs), m->nlevel);
    return kDefect;
  }

  // 3. The type.
  m->nocost = 1;
  m->revenue = 0;
  if (same_type(type, "REVENUE ")) {
    m->maximize = 1;
    m->revenue = 1;
    // Costs take part only for REVENUE and only when some were given; for other types message 34
    // is written and they are dropped below.
    if (m->ncost != 0) m->nocost = 0;
  } else {
    if (m->ncost != 0) xpmlog(kSet, 34);
    if (same_type(type, "PROFIT  ")) {
      m->maximize = 1;
    } else if (same_type(type, "LOSS    ")) {
      m->maximize = 0;
    } else if (trimmed(type, 8) == 0) {
      m->maximize = 1;
      xpmlog(kSet, 36);
    } else {
      xpmlog(kSet, 37, trimmed(type, 8), type);
      // Without a known type there is no telling whether large or small consequences are better,
      // so reading stops here.
      return std::max(pending, kUnusable);
    }
  }
  m->usecost = m->nocost == 0 ? 1 : 0;
  // Clearing the count also keeps the cost array from being allocated further down.
  if (m->nocost != 0) m->cost_spec = nullptr, m->ncost = 0;
  m->chosen_cost = m->roi = dsup_missing();

  // 4. The pool.
  m->pool = xmpoolc(v_global_gcb_anchor->task_handle, kPoolFlags);
  if (m->pool == nullptr) return kNoMemory;

  // 5. The target.
  VekVarAttr target{};
  if ((status = xvname(m->decdata, *m->targetvar, &target)) < 0) return host_failed(status);
  m->target_name.text = rd.carve<char>(kNameBytes);
  if (rd.failed) return kNoMemory;
  m->target_name.allocated = kNameBytes;
  m->target_name.length = static_cast<uint16_t>(std::min<int32_t>(target.name_length, kNameBytes));
  std::memset(m->target_name.text, ' ', kNameBytes);
  std::memcpy(m->target_name.text, target.name, m->target_name.length);
  // The variable's formatted width is used if it has one; otherwise 12 for type 1 and the
  // variable's length for the rest. The clamp then applies: a length of 200 becomes 32.
  const int32_t formatted = target.formatted_width > 0 ? target.formatted_width : (target.type == 1 ? 12 : target.length);
  m->fmt_width = std::clamp(formatted, 1, kMaxFmt);
  // A width already set belongs to levels laid out by the caller and must stay, or their offsets
  // would be wrong.
  if (m->level_width <= 0) m->level_width = m->fmt_width;
  const int64_t nd = m->ndec;
  const int64_t nlevel = m->nlevel;
  // Settled before the arrays are made, because m->levels is no longer null once it is allocated
  // below.
  const bool levels_from_data = cls && m->levels == nullptr;

  // 6. The arrays.
  int16_t *seen = nullptr;
  if (cls) {
    if (m->oldpriorvar != nullptr) m->oldprior = rd.carve<double>(nlevel);
    if (m->priorvar != nullptr) m->prior = rd.carve<double>(nlevel);
    if (levels_from_data) {
      m->levels = rd.carve<char>(nlevel * m->level_width);
      m->level_values = rd.carve<char>(nlevel * m->fmt_width);
    } else {
      // Needed only for levels supplied by the caller, where rows are matched by text and one
      // level could turn up twice.
      seen = rd.carve<int16_t>(nlevel);
    }
    // Room for the decisions plus old prior, prior and an interval target, whether or not all are
    // present.
    m->values = rd.carve<double>(nd + 3);
    m->actual_text = rd.carve<char>(m->level_width);
    m->target_text = rd.carve<char>(nlevel * m->fmt_width);
    if (nd != 0) {
      m->matrix = rd.carve<double>(nlevel * nd);
      m->expval = rd.carve<double>(nd);
      m->decvar_name = rd.carve<DecisionNameEntry>(nd);
      m->class_conseq = rd.carve<double>(nd);
    }
    m->post = rd.carve<double>(nlevel);
    m->label_cap = kLabelBytes;
    m->chosen_label = rd.carve<char>(kLabelBytes);
    rd.carve<char>(kNameBytes);
    m->most_probable_text = rd.carve<char>(kNameBytes);
    if (m->ncost != 0) m->cost = rd.carve<double>(m->ncost);
  } else {
    m->nknot = nobs;
    m->actual_value = rd.carve<double>(1);
    if (nd != 0) {
      m->interval_conseq = rd.carve<double>(nd);
      m->matrix = rd.carve<double>(nobs * nd);
      m->expval = rd.carve<double>(nd);
      m->decvar_name = rd.carve<DecisionNameEntry>(nd);
      m->class_conseq = rd.carve<double>(nd);
    }
    m->values = rd.carve<double>(nd + 3);
    m->pred = rd.carve<double>(m->npredvar);
    m->knot = rd.carve<double>(nobs);
    m->chosen_label = rd.carve<char>(kLabelBytes);
    if (m->ncost != 0) m->cost = rd.carve<double>(m->ncost);
  }
  // One test covers all the allocations above, since failed stays set once an allocation has
  // failed.
  if (rd.failed) return kNoMemory;
  // The name buffers must exist before decision_labels, which writes into them.
  for (int64_t d = 0; d < nd; ++d) {
    m->decvar_name[d].allocated = kNameBytes;
    m->decvar_name[d].text = rd.carve<char>(kNameBytes);
  }
  if (rd.failed) return kNoMemory;

  // 7.-8. Decision variables and their labels.
  if (nd != 0) {
    pending = decision_labels(rd, pending);
    // Only these two codes stop the reading; lesser ones travel on in pending.
    if (pending == kNoMemory || pending == kError) return pending;
  }

  // 9. The get list: the decision values, the old prior, the prior, the target.
  VekGetList *gl = nullptr;
  const int nget = static_cast<int>(nd) + (m->oldpriorvar != nullptr) + (m->priorvar != nullptr) + 1;
  if ((status = xvgeti(m->decdata, nget, &gl)) < 0) return host_failed(status);
  int32_t nvalues = 0;
  // The list keeps the addresses, and every move_row writes the current row to the same places in
  // m->values. Its order must therefore agree with the offsets used when the rows are stored.
  for (int64_t d = 0; d < nd; ++d)
    if ((status = xvgetd(gl, m->decvar_num[d], 0, &m->values[nvalues++], 8, VEK_GET_NUMERIC)) < 0) return host_failed(status);
  // Offsets are handed out only to what is present. With three decisions and both priors they are
  // 3 and 4, and an interval target gets 5; without the old prior the prior moves up to 3.
  const int32_t old_at = m->oldpriorvar != nullptr ? nvalues++ : -1;
  if (old_at >= 0 && (status = xvgetd(gl, *m->oldpriorvar, 0, &m->values[old_at], 8, VEK_GET_NUMERIC)) < 0)
    return host_failed(status);
  const int32_t prior_at = m->priorvar != nullptr ? nvalues++ : -1;
  if (prior_at >= 0 && (status = xvgetd(gl, *m->priorvar, 0, &m->values[prior_at], 8, VEK_GET_NUMERIC)) < 0)
    return host_failed(status);
  // A class target is fetched as formatted text and has no place among the values, so the test for
  // missing values does not cover it.
  const int32_t target_at = cls ? -1 : nvalues++;
  if (cls) status = xvgetd(gl, *m->targetvar, 0, m->target_text, m->fmt_width, VEK_GET_FORMATTED);
  else status = xvgetd(gl, *m->targetvar, 0, &m->values[target_at], 8, VEK_GET_NUMERIC);
  if (status < 0) return host_failed(status);
  if ((status = xvgete(gl)) < 0) return host_failed(status);

  // 10. The rows.
  int64_t row = 0, stored = 0;
  bool unsorted = false, beyond_noted = false;
  std::vector<char> text(static_cast<size_t>(m->level_width));
  while (true) {
    const int r = next_row(&req);
    if (r == 1) break;
    if (r == 2) return kError;
    // The arrays were sized from nobs, so a surplus row must be stopped before anything of it is
    // stored.
    if (++row > nobs) {
      xpslog("%1zxoinfo lied to zdecrea about the number of observations in the DECDATA= dataset.");
      return kLied;
    }
    if ((status = move_row(gl)) < 0) return host_failed(status);
    if (wzmisn(m->values, nvalues) != 0) {
      xpmlog(kSet, 38, static_cast<long long>(row));
      // The row is still stored and reading goes on, so later rows get their messages too; pending
      // keeps the matrix from being accepted.
      pending = std::max(pending, kDefect);
    }
    if (cls) {
      int64_t at;
      if (levels_from_data) {
        // Rows beyond the target's levels have no place in the matrix: they are left out.
        if (stored >= nlevel) {
          if (!beyond_noted) xpmlog(kSet, 33, static_cast<long long>(nlevel));
          beyond_noted = true;
          // Goes on instead of leaving the loop, so the remaining rows are still counted and
          // tested for missing values, while message 33 appears once.
          continue;
        }
        at = stored++;
        // Two forms are kept: level_values holds the formatted text as it came, levels the
        // normalised text for comparisons.
        std::memcpy(m->level_values + at * m->fmt_width, m->target_text, static_cast<size_t>(m->fmt_width));
        normalise(m->target_text, m->fmt_width, m->levels + at * m->level_width, m->level_width);
      } else {
        normalise(m->target_text, m->fmt_width, text.data(), m->level_width);
        at = -1;
        // A linear search that ends at the first match; at stays -1 when no level has this text.
        for (int64_t j = 0; j < nlevel && at < 0; ++j)
          if (same_level(m->levels + j * m->level_width, text.data(), m->level_width)) at = j;
        const int32_t tl = trimmed(text.data(), m->level_width);
        if (at < 0) {
          xpmlog(kSet, m->check != 0 ? 40 : 41, tl, text.data());
          // A row for an unknown level is passed over and is no defect in itself; it tells only if
          // some level is left without a row.
          continue;
        }
        if (seen[at] != 0) {
          xpmlog(kSet, 39, tl, text.data());
          pending = std::max(pending, kDefect);
          // A second row for a level ends the reading; the first one's consequences stay in the
          // matrix.
          break;
        }
        seen[at] = 1;
        // Counts distinct levels that got a row, not rows read, which is what the comparison after
        // the loop needs.
        ++stored;
      }
      if (nd > 0) std::memcpy(m->matrix + at * nd, m->values, static_cast<size_t>(8 * nd));
      if (old_at >= 0) m->oldprior[at] = m->values[old_at];
      if (prior_at >= 0) m->prior[at] = m->values[prior_at];
    } else {
      const int64_t at = row - 1;
      if (nd > 0) std::memcpy(m->matrix + at * nd, m->values, static_cast<size_t>(8 * nd));
      m->knot[at] = m->values[target_at];
      // Only a strictly smaller knot calls for the sort; equal neighbours may be a jump and are
      // left to check_knots.
      if (at > 0 && m->knot[at] < m->knot[at - 1]) unsorted = true;
    }
  }
  // 11. Levels without a row.
  if (cls && stored < nlevel) {
    xpmlog(kSet, 42, static_cast<long long>(nlevel - stored));
    pending = std::max(pending, kDefect);
  }
  // If the table delivered fewer rows than announced, the knots end at the last one read and the
  // zeroed rest is not used.
  if (!cls && row < nobs) m->nknot = row;
  // Sorting, tolerances and the scaling of the priors run only on data without defects.
  if (pending != 0) return pending;

  // 12. Knots out of order.
  if (!cls && unsorted && (status = sort_knots(rd)) != 0) return status;

  // 13. The tolerances.
  m->eps = std::bit_cast<double>(kEpsBits);
  // The tolerance follows the size of the consequences: with a largest absolute value of 50 it is
  // about 2.3e-11, and with a matrix of zeros it is 0.
  double largest = 0;
  const int64_t cells = (cls ? nlevel : m->nknot) * nd;
  for (int64_t i = 0; i < cells; ++i) largest = std::max(largest, std::fabs(m->matrix[i]));
  m->tol = m->eps * largest;

  // 14.-15. The knots, the priors.
  if (!cls) return check_knots(m, unsorted);
  // For a class target the final result rests on the priors; with none given the check finds
  // nothing and returns 0.
  return check_priors(m);
}
