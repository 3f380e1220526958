// Moving a node's rows to its children: a one-byte branch code per row from the primary rule, the
// surrogates and the missing-value branch; then every variable's values of the node are regrouped
// child by child (in place, through a scratch array, or through a temporary utility file) and the
// children's ranges are recorded in the node row block.
#define DSUP_MODULE "keldbud"
#include "kel/data/keldbud.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "kel/data/keldget.h"
#include "kel/data/kelpar.h"
#include "kel/data/kelsamp.h"
#include "kel/data/keldneigh.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltree.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelpass.h"

namespace {

int64_t node_rows(const KelTrainingDataSet *ds) { return ds->last_row - ds->first_row + 1; }

// Writes count values in node-row order from node offset `at`, page run by page run; a run that
// covers a whole page fetches it with the create flag.
int write_back(KelTrainingDataSet *ds, int32_t position, int64_t at, const double *src, int64_t count) {
  KelPageContainer *c = kel_dset_values(ds);
  ds->flags |= KEL_DSET_REGROUPING;
  while (count > 0) {
    int64_t page = 0, offset = 0, on_page = 0;
    int rc = kel037(c, position, ds->first_row + at, &page, &offset, &on_page);
    if (rc != 0) return KEL_PASS(rc);
    int64_t n = on_page < count ? on_page : count;
    const bool whole = offset == 0 && n * 8 == c->page_size;
    void *addr = nullptr;
    rc = kel038(c, page, whole ? 1 : 0, &addr);
    if (rc != 0) return KEL_PASS(rc);
    std::memcpy(static_cast<char *>(addr) + offset, src, static_cast<size_t>(n) * 8);
    rc = kel039(c);
    if (rc != 0) return KEL_PASS(rc);
    src += n;
    at += n;
    count -= n;
  }
  return 0;
}

// Walks the node's rows in order with their values of one variable and their codes: fn(value, code)
// for every row.
template <typename Fn>
int walk(KelTrainingDataSet *ds, int32_t position, Fn fn) {
  KelPageContainer *codes = kel_dset_codes(ds);
  const int64_t rows = node_rows(ds);
  std::vector<double> run;
  for (int64_t off = 0; off < rows;) {
    const double *x = nullptr;
    int64_t n = 0;
    int rc = kel_dget_run(ds, position, off, rows - off, &x, &n);
    if (rc != 0) return KEL_PASS(rc);
    run.assign(x, x + n);  // the values stay valid while the code page is fetched
    int64_t cpage = 0, coff = 0, cn = 0;
    rc = kel037(codes, 1, ds->first_row + off, &cpage, &coff, &cn);
    if (rc != 0) return KEL_PASS(rc);
    void *caddr = nullptr;
    rc = kel038(codes, cpage, 0, &caddr);
    if (rc != 0) return KEL_PASS(rc);
    if (cn < n) n = cn;
    const auto *code = static_cast<const uint8_t *>(caddr) + coff;
    for (int64_t i = 0; i < n; ++i) {
      rc = fn(run[static_cast<size_t>(i)], code[i]);
      if (rc != 0) return rc;
    }
    off += n;
  }
  return 0;
}

// Start of every child's run (0-based node offsets), from the counters.
std::vector<int64_t> run_starts(const KelTrainingDataSet *ds) {
  std::vector<int64_t> start(static_cast<size_t>(ds->children) + 2, 0);
  for (int k = 1; k <= ds->children; ++k) start[static_cast<size_t>(k) + 1] = start[static_cast<size_t>(k)] + ds->counters[k - 1];
  return start;
}

// The row that ends at each place of the node when its rows are grouped child by child, each child
// keeping its rows in the node's order (every way of moving the rows leaves them so).  `next`
// starts as `start`.
template <typename T>
void child_order(T *order, const uint8_t *code, int64_t rows, std::vector<int64_t> &next) {
  for (int64_t i = 0; i < rows; ++i) order[next[code[i]]++] = static_cast<T>(i);
}

}  // namespace

int kel_dbud_child_n(KelTrainingDataSet *ds, int32_t n, int64_t *counts) {
  KelTrainingDataSet *s = kel_dbud_get_ptr(ds);
  if (s == nullptr) return DSUP_RAISE(390);
  for (int32_t k = 0; k < n; ++k) counts[k] = 0;
  KelPageContainer *codes = kel_dset_codes(ds);
  const int64_t rows = node_rows(ds);
  for (int64_t off = 0; off < rows;) {
    int64_t page = 0, offset = 0, count = 0;
    int rc = kel037(codes, 1, ds->first_row + off, &page, &offset, &count);
    if (rc != 0) return KEL_PASS(rc);
    void *addr = nullptr;
    rc = kel038(codes, page, 0, &addr);
    if (rc != 0) return KEL_PASS(rc);
    if (count > rows - off) count = rows - off;
    const auto *code = static_cast<const uint8_t *>(addr) + offset;
    for (int64_t i = 0; i < count; ++i)
      if (code[i] < n) ++counts[code[i]];
    off += count;
  }
  return 0;
}

KelTrainingDataSet *kel_dbud_get_ptr(KelTrainingDataSet *ds) {
  return static_cast<KelTrainingDataSet *>(kel_capsule_get_ptr(ds, KEL_DATA_STORE_TAG, DSUP_MODULE, __LINE__));
}

namespace {

// The branch codes of a share of a node's rows by its primary rule, with the share's counters.  A
// row the rule refuses (or a condition noted) fails the share.
struct CodeShare {
  const KelRule *rule;
  const double *x;
  uint8_t *code;
  int64_t from, to;
  int32_t children;
  int64_t counters[KEL_BRANCH_COUNTERS];
  int64_t left;
  bool failed;
};

void code_share(void *item) {
  auto *s = static_cast<CodeShare *>(item);
  dsup_worker_begin(v_global_gcb_anchor->proc_pool);
  for (int64_t i = s->from; i < s->to; ++i) {
    int32_t b = -1;
    const int rc = kel099(s->rule, s->x[i], &b);
    if (rc == 1) {
      s->code[i] = KEL_NO_BRANCH;
      ++s->left;
      continue;
    }
    if (rc != 0 || b < 1 || b > s->children) {
      s->failed = true;
      break;
    }
    s->code[i] = static_cast<uint8_t>(b);
    ++s->counters[b - 1];
  }
  s->failed = dsup_worker_take_note() || s->failed;
  dsup_worker_end();
}

constexpr int64_t kCodeShareRows = 32768;

// Every row's code of a node kept in memory in one run (mode 0), in shares on several threads:
// each row's code is its own and the counters are counts, so they are those of one thread.  True
// when done; false when one thread is to do it (and raise what it meets), the counters untouched.
bool codes_on_threads(KelTrainingDataSet *ds, const KelRule *rule, int32_t v, int64_t rows, int64_t *left) {
  if (rows < 2 * kCodeShareRows) return false;
  const auto threads = static_cast<int32_t>(std::min<int64_t>(kel_par_threads(KEL_PAR_MAX), rows / kCodeShareRows));
  if (threads < 2) return false;
  const double *x = nullptr;
  int64_t n = 0, cpage = 0, coff = 0, cn = 0;
  void *caddr = nullptr;
  KelPageContainer *codes = kel_dset_codes(ds);
  if (kel_dget_run(ds, v, 0, rows, &x, &n) != 0 || n < rows || kel037(codes, 1, ds->first_row, &cpage, &coff, &cn) != 0 ||
      cn < rows || kel038(codes, cpage, 1, &caddr) != 0) {
    return false;
  }
  std::vector<CodeShare> shares(static_cast<size_t>(threads));
  std::vector<void *> items(static_cast<size_t>(threads));
  const int64_t each = (rows + threads - 1) / threads;
  for (int32_t k = 0; k < threads; ++k) {
    CodeShare &s = shares[static_cast<size_t>(k)];
    s = CodeShare{rule, x, static_cast<uint8_t *>(caddr) + coff, std::min(rows, k * each), std::min(rows, (k + 1) * each),
                  ds->children, {}, 0, false};
    items[static_cast<size_t>(k)] = &s;
  }
  kel_par_run(threads, code_share, items.data());
  bool done = kel039(codes) == 0;
  for (const CodeShare &s : shares) done = done && !s.failed;
  if (!done) return false;
  for (const CodeShare &s : shares) {
    for (int32_t k = 0; k < ds->children; ++k) ds->counters[k] += s.counters[k];
    *left += s.left;
  }
  return true;
}

}  // namespace

int kel175(KelTrainingDataSet *ds, const KelRule *rule, int32_t mode, int64_t *unassigned) {
  if (kel_dbud_get_ptr(ds) == nullptr) return DSUP_RAISE(390);
  if (!kel_dset_usable(ds)) return DSUP_RAISE(316);
  int32_t v = -1, branches = -1;
  int rc = kel103(rule, nullptr, nullptr, &v, &branches, nullptr, nullptr);
  if (rc < 0) return KEL_PASS(rc);
  const bool usable = (v >= 1 && branches >= 0) || (mode == 2 && branches >= 0);
  if (!usable || branches > KEL_BRANCH_COUNTERS) return DSUP_RAISE(320);
  int32_t missing_branch = -1;
  if (mode == 0) {
    ds->children = static_cast<int16_t>(branches);
    for (int k = 0; k < branches; ++k) ds->counters[k] = 0;
  } else if (mode == 2) {
    rc = kel101(rule, &missing_branch);
    if (rc != 0) return KEL_PASS(rc);
  }
  KelPageContainer *codes = kel_dset_codes(ds);
  const int64_t rows = node_rows(ds);
  int64_t left = 0;
  // On disk the values page sits in the file's buffers, which the codes page fetched next may reuse:
  // its values are copied first.
  const bool values_in_ram = !(kel_dset_values(ds)->flags & KEL_DXCB_DISK);
  std::vector<double> copy;
  const double *run = nullptr;
  const bool threaded = mode == 0 && values_in_ram && codes_on_threads(ds, rule, v, rows, &left);
  for (int64_t off = threaded ? rows : 0; off < rows;) {
    int64_t n = rows - off;
    if (mode != 2) {
      const double *x = nullptr;
      rc = kel_dget_run(ds, v, off, n, &x, &n);
      if (rc != 0) return KEL_PASS(rc);
      if (values_in_ram) {
        run = x;
      } else {
        copy.assign(x, x + n);
        run = copy.data();
      }
    }
    int64_t cpage = 0, coff = 0, cn = 0;
    rc = kel037(codes, 1, ds->first_row + off, &cpage, &coff, &cn);
    if (rc != 0) return KEL_PASS(rc);
    void *caddr = nullptr;
    rc = kel038(codes, cpage, mode == 0 ? 1 : 0, &caddr);
    if (rc != 0) return KEL_PASS(rc);
    if (cn < n) n = cn;
    auto *code = static_cast<uint8_t *>(caddr) + coff;
    for (int64_t i = 0; i < n; ++i) {
      int32_t b = -1;
      if (mode == 0 || (mode == 1 && code[i] == KEL_NO_BRANCH)) {
        rc = kel099(rule, run[i], &b);
        if (rc == 1) {
          if (mode == 0) code[i] = KEL_NO_BRANCH;
          ++left;
          continue;
        }
        if (rc != 0) return KEL_PASS(rc);
      } else if (mode == 2 && code[i] == KEL_NO_BRANCH) {
        b = missing_branch;
      } else {
        continue;
      }
      if (b < 1 || b > ds->children) return DSUP_RAISE(320);
      code[i] = static_cast<uint8_t>(b);
      ++ds->counters[b - 1];
    }
    rc = kel039(codes);
    if (rc != 0) return KEL_PASS(rc);
    off += n;
  }
  ds->flags |= KEL_DSET_CODES_SET;
  if (unassigned) *unassigned = left;
  if (left != 0) return 0;
  ds->flags |= KEL_DSET_ALL_ASSIGNED | KEL_DSET_COUNTERS;
  for (int k = 0; k < ds->children; ++k)
    if (ds->counters[k] == 0) return 1;
  return 0;
}

int64_t kel_dbud_threaded_values = int64_t{1} << 20;

namespace {

// Each variable gathered through a column of its own thread; the variables are independent, so
// the store ends as on one thread.
struct GatherShare {
  const void *order;
  bool narrow;
  int64_t rows;
  double *const *x;  // each variable's values
  int32_t count;
  std::atomic<int32_t> *next;
  double *column;
};

void gather_share(void *item) {
  auto *g = static_cast<GatherShare *>(item);
  for (;;) {
    const int32_t k = g->next->fetch_add(1);
    if (k >= g->count) break;
    double *x = g->x[k];
    if (g->narrow) {
      const auto *o = static_cast<const int32_t *>(g->order);
      for (int64_t i = 0; i < g->rows; ++i) g->column[i] = x[o[i]];
    } else {
      const auto *o = static_cast<const int64_t *>(g->order);
      for (int64_t i = 0; i < g->rows; ++i) g->column[i] = x[o[i]];
    }
    std::memcpy(x, g->column, static_cast<size_t>(g->rows) * 8);
  }
}

// The variables of a store kept in memory gathered on several threads through the row order.  1:
// not done so (one thread is to do it, and raise what it meets); 0: done.  Nothing is raised here.
int gather_on_threads(KelTrainingDataSet *ds, KelPageContainer *values, const void *order, bool narrow,
                      double *column) {
  const int64_t rows = node_rows(ds);
  const int32_t variables = ds->variables;
  if ((values->flags & KEL_DXCB_DISK) || variables < 2 || rows * variables < kel_dbud_threaded_values) return 1;
  const int32_t threads = kel_par_threads(variables < KEL_PAR_MAX ? variables : KEL_PAR_MAX);
  if (threads < 2) return 1;
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  dsup_worker_begin(pool);
  auto **x = static_cast<double **>(vmalcp_handler(pool, 8 * static_cast<int64_t>(variables), KEL_POOL_BUFFER));
  bool ok = x != nullptr;
  for (int32_t var = 1; ok && var <= variables; ++var) {
    int64_t page = 0, offset = 0, count = 0;
    void *addr = nullptr;
    ok = kel037(values, var, ds->first_row, &page, &offset, &count) == 0 && count >= rows &&
         rows <= ds->rows - ds->first_row + 1 && kel038(values, page, 0, &addr) == 0;
    if (ok) x[var - 1] = reinterpret_cast<double *>(static_cast<char *>(addr) + offset);
  }
  std::atomic<int32_t> next{0};
  GatherShare shares[KEL_PAR_MAX];
  void *items[KEL_PAR_MAX];
  int32_t started = 0;
  for (; ok && started < threads; ++started) {
    // Written whole by each gather before it is read: not cleared.
    double *c = started == 0 ? column
                             : static_cast<double *>(vmalcp_handler(pool, rows * 8, KEL_POOL_BUFFER | VEK_POOL_UNZEROED));
    if (c == nullptr) break;
    shares[started] = {order, narrow, rows, x, variables, &next, c};
    items[started] = &shares[started];
  }
  ok = ok && !dsup_worker_take_note() && started >= 2;
  dsup_worker_end();
  if (ok) kel_par_run(started, gather_share, items);
  for (int32_t k = 1; k < started; ++k) vmfree_handler(pool, shares[k].column, rows * 8, 0);
  if (x != nullptr) vmfree_handler(pool, x, 8 * static_cast<int64_t>(variables), 0);
  return ok ? 0 : 1;
}

}  // namespace

int kel_dbud_data_in_ram(KelTrainingDataSet *ds) {
  const int64_t rows = node_rows(ds);
  KelPageContainer *values = kel_dset_values(ds);
  KelPageContainer *codes = kel_dset_codes(ds);
  int64_t cpage = 0, coff = 0, cn = 0;
  int rc = kel037(codes, 1, ds->first_row, &cpage, &coff, &cn);
  if (rc != 0) return KEL_PASS(rc);
  if (cn < rows) return DSUP_RAISE(387);
  void *caddr = nullptr;
  rc = kel038(codes, cpage, 0, &caddr);
  if (rc != 0) return KEL_PASS(rc);
  const auto *code = static_cast<const uint8_t *>(caddr) + coff;
  const std::vector<int64_t> start = run_starts(ds);
  std::vector<int64_t> next(start.size());
  // The places depend on the codes alone: the row that ends at each place is found once, and every
  // variable is then gathered through a scratch column (loads that do not wait on each other).
  // Without room for the row numbers each variable is dealt into the column child by child, and
  // without room for the column either the rows move through a utility file; every child keeps its
  // rows in the node's order whichever way they move, so that a tree grown from the same rows is
  // the same whatever memory the store had.
  VekPool *pool = v_global_gcb_anchor->proc_pool;
  // Row numbers take 4 bytes where they fit: the gathers read less.
  const bool narrow = rows <= INT32_MAX;
  const int64_t order_bytes = rows * (narrow ? 4 : 8);
  void *order = ds->variables > 1 ? vmalcp_handler(pool, order_bytes, KEL_POOL_BUFFER) : nullptr;
  auto *column = static_cast<double *>(vmalcp_handler(pool, rows * 8, KEL_POOL_BUFFER));
  if (column == nullptr) {
    if (order != nullptr) vmfree_handler(pool, order, order_bytes, 0);
    return KEL_PASS(kel_dbud_page_in_ram(ds));
  }
  auto number = [&](auto *o) {
    next = start;
    child_order(o, code, rows, next);
  };
  auto gather = [&](const auto *o, double *x) {
    for (int64_t i = 0; i < rows; ++i) column[i] = x[o[i]];
  };
  if (order != nullptr) {
    if (narrow)
      number(static_cast<int32_t *>(order));
    else
      number(static_cast<int64_t *>(order));
  }
  ds->flags |= KEL_DSET_REGROUPING;
  const bool gathered = order != nullptr && gather_on_threads(ds, values, order, narrow, column) == 0;
  if (gathered && (rc = kel039(values)) != 0) rc = KEL_PASS(rc);
  for (int32_t var = 1; !gathered && var <= ds->variables && rc == 0; ++var) {
    int64_t page = 0, offset = 0, count = 0;
    rc = kel037(values, var, ds->first_row, &page, &offset, &count);
    if (rc != 0) {
      rc = KEL_PASS(rc);
      break;
    }
    if (count < rows || rows > ds->rows - ds->first_row + 1) {
      rc = DSUP_RAISE(387);
      break;
    }
    void *addr = nullptr;
    rc = kel038(values, page, 0, &addr);
    if (rc != 0) {
      rc = KEL_PASS(rc);
      break;
    }
    auto *x = reinterpret_cast<double *>(static_cast<char *>(addr) + offset);
    if (order != nullptr) {
      if (narrow)
        gather(static_cast<const int32_t *>(order), x);
      else
        gather(static_cast<const int64_t *>(order), x);
      std::memcpy(x, column, static_cast<size_t>(rows) * 8);
    } else {
      next = start;
      for (int64_t i = 0; i < rows; ++i) column[next[code[i]]++] = x[i];
      std::memcpy(x, column, static_cast<size_t>(rows) * 8);
    }
    rc = kel039(values);
    if (rc != 0) rc = KEL_PASS(rc);
  }
  vmfree_handler(pool, column, rows * 8, 0);
  if (order != nullptr) vmfree_handler(pool, order, order_bytes, 0);
  return rc;
}

int kel_dbud_copy_in_ram(KelTrainingDataSet *ds, double *scratch) {
  const int64_t rows = node_rows(ds);
  const std::vector<int64_t> start = run_starts(ds);
  std::vector<int64_t> next(start.size());
  for (int32_t var = 1; var <= ds->variables; ++var) {
    next = start;
    int rc = walk(ds, var, [&](double x, uint8_t c) {
      scratch[next[c]++] = x;
      return 0;
    });
    if (rc != 0) return KEL_PASS(rc);
    rc = write_back(ds, var, 0, scratch, rows);
    if (rc != 0) return KEL_PASS(rc);
  }
  return 0;
}

int kel_dbud_page_in_ram(KelTrainingDataSet *ds) {
  const int64_t rows = node_rows(ds);
  const int64_t page_size = kel_dset_values(ds)->page_size;
  const int64_t per_page = page_size / 8;
  const int32_t children = ds->children;
  const int64_t owner_bytes = per_page > 0 ? static_cast<int64_t>(kel731(static_cast<uint64_t>((rows + per_page - 1) / per_page))) : 0;
  const int64_t buffer_bytes = page_size * children;
  if (owner_bytes <= 0 || buffer_bytes <= 0) return DSUP_RAISE(388);

  int64_t ps = page_size;
  VekUtilFile *file = nullptr;
  int st = xcbopen(&ps, 1, &file);
  if (st < 0 || file == nullptr) return KEL_PAGE_CALL_FAILED(st);
  auto *owner = static_cast<uint8_t *>(dsup_alloc(owner_bytes));
  auto *buffers = static_cast<double *>(owner != nullptr ? dsup_alloc(buffer_bytes) : nullptr);
  int rc = 0;
  if (owner == nullptr || buffers == nullptr) rc = DSUP_NOMEM(owner == nullptr ? owner_bytes : buffer_bytes);
  std::vector<int64_t> fill(static_cast<size_t>(children) + 1);
  for (int32_t var = 1; var <= ds->variables && rc == 0; ++var) {
    int64_t pages = 0;
    std::fill(fill.begin(), fill.end(), 0);
    rc = walk(ds, var, [&](double x, uint8_t c) {
      double *buf = buffers + per_page * (c - 1);
      int64_t &f = fill[c];
      if (f == per_page) {
        void *addr = nullptr;
        int s = xcbgetp(file, pages + 1, VEK_CB_CREATE, &addr);
        if (s != 0) return KEL_PAGE_CALL_FAILED(s);
        std::memcpy(addr, buf, static_cast<size_t>(page_size));
        s = xcbwrtp(file, pages + 1);
        if (s != 0) return KEL_PAGE_CALL_FAILED(s);
        owner[pages++] = c;
        f = 0;
      }
      buf[f++] = x;
      return 0;
    });
    if (rc != 0) break;
    int64_t at = 0;
    for (int32_t k = 1; k <= children && rc == 0; ++k) {
      for (int64_t j = 0; j < pages && rc == 0; ++j) {
        if (owner[j] != k) continue;
        void *addr = nullptr;
        st = xcbgetp(file, j + 1, 0, &addr);
        if (st != 0) {
          rc = KEL_PAGE_CALL_FAILED(st);
          break;
        }
        rc = write_back(ds, var, at, static_cast<const double *>(addr), per_page);
        st = xcbmlok(file, j + 1);
        if (rc == 0 && st != 0) rc = KEL_PAGE_CALL_FAILED(st);
        at += per_page;
      }
      if (rc == 0) rc = write_back(ds, var, at, buffers + per_page * (k - 1), fill[static_cast<size_t>(k)]);
      at += fill[static_cast<size_t>(k)];
    }
    if (rc != 0) rc = KEL_PASS(rc);
  }
  dsup_free(buffers);
  dsup_free(owner);
  xcbclos(file);
  return rc;
}

int kel176(KelTrainingDataSet *ds, int32_t first_child) {
  if (kel_dbud_get_ptr(ds) == nullptr) return DSUP_RAISE(390);
  const int64_t rows = node_rows(ds);
  int rc = 0;
  if (rows > 0) {
    int64_t vcount = 0, ccount = 0;
    rc = kel037(kel_dset_values(ds), 1, ds->first_row, nullptr, nullptr, &vcount);
    if (rc == 0) rc = kel037(kel_dset_codes(ds), 1, ds->first_row, nullptr, nullptr, &ccount);
    if (rc != 0) return KEL_PASS(rc);
    if (vcount >= rows && ccount >= rows) {
      rc = kel_dbud_data_in_ram(ds);
    } else {
      auto *scratch = static_cast<double *>(vmalcp_handler(v_global_gcb_anchor->proc_pool, rows * 8, KEL_POOL_BUFFER));
      if (scratch != nullptr) {
        rc = kel_dbud_copy_in_ram(ds, scratch);
        vmfree_handler(v_global_gcb_anchor->proc_pool, scratch, rows * 8, 0);
      } else {
        rc = kel_dbud_page_in_ram(ds);
      }
    }
    if (rc != 0) return KEL_PASS(rc);
  }
  ds->flags &= static_cast<uint16_t>(~(KEL_DSET_CODES_SET | KEL_DSET_ALL_ASSIGNED | KEL_DSET_REGROUPING));
  return KEL_PASS(kel020(kel_dset_row_block(ds), ds->current_node, ds->children, first_child, ds->counters));
}

int kel_dbud_assign(KelTrainingDataSet *ds, KelRule *primary, KelRule *const *surrogates, int32_t count,
                    int32_t allow_empty) {
  int32_t mv = -1;
  int rc = kel101(primary, &mv);
  if (rc < 0) return KEL_PASS(rc);
  if (rc == 1) {
    rc = kel123(primary, 1);
    if (rc != 0) return KEL_PASS(rc);
  }
  int64_t left = 1;
  for (int32_t l = 0; l <= count && left != 0; ++l) {
    rc = kel175(ds, l == 0 ? primary : surrogates[l - 1], l == 0 ? 0 : 1, &left);
    if (rc < 0) return KEL_PASS(rc);
    if (rc == 1 && allow_empty == 0) return DSUP_RAISE(387);
  }
  if (left != 0) {
    rc = kel175(ds, primary, 2, &left);
    if (rc < 0) return KEL_PASS(rc);
    if (rc == 1 && allow_empty == 0) return DSUP_RAISE(387);
  }
  return 0;
}

int KelDbudWrap(KelContext *ctx, int32_t node, int32_t allow_empty, int32_t *first_child) {
  KelTrainingDataSet *ds = ctx->training_data;
  if (kel_dbud_get_ptr(ds) == nullptr) return DSUP_RAISE(390);
  int rc = kel004(ds, node, nullptr, nullptr);
  if (rc != 0) return KEL_PASS(rc);
  void *capsule = nullptr;
  rc = kel183(ctx->tree, node, &capsule);
  if (rc != 0) return KEL_PASS(rc);
  auto *nd = static_cast<KelNode *>(capsule);
  void *block = nullptr;
  rc = kel155(nd, KEL_SUB_RULES, 0, &block);
  if (rc != 0) return KEL_PASS(rc);
  if (block == nullptr) return DSUP_RAISE(320);  // the node has no splitting rule
  auto *primary = static_cast<KelRule *>(block);
  int32_t branches = -1;
  rc = kel103(primary, nullptr, nullptr, nullptr, &branches, nullptr, nullptr);
  if (rc != 0) return rc < 0 ? KEL_PASS(rc) : rc;
  KelNgen *g = nullptr;
  rc = kel160(nd, &g);
  if (rc != 0) return KEL_PASS(rc);
  if (g->first_child_id == -1) {
    int32_t first = 0;
    rc = kel531(ctx, branches, &first);
    if (rc != 0) return KEL_PASS(rc);
    g->first_child_id = first;
    g->child_count = static_cast<int16_t>(branches);
  }
  if (first_child) *first_child = g->first_child_id;
  int32_t split = 0;
  rc = kel025(kel_dset_row_block(ds), node, nullptr, nullptr, &split);
  if (rc != 0) return KEL_PASS(rc);
  if (split > 0) return 1;
  double statistic = 0;
  rc = kel106(primary, &statistic, KEL_RULE_STAT_WORTH);
  if (rc < 0) return KEL_PASS(rc);
  g->split_worth = statistic;
  int32_t rules = 0;
  rc = kel154(nd, KEL_SUB_SURROGATES, &rules);
  if (rc != 0) return KEL_PASS(rc);
  std::vector<KelRule *> surrogates;
  for (int32_t l = 1; l < rules; ++l) {
    rc = kel155(nd, KEL_SUB_SURROGATES, l, &block);
    if (rc != 0) return KEL_PASS(rc);
    if (block != nullptr) surrogates.push_back(static_cast<KelRule *>(block));
  }
  rc = kel_dbud_assign(ds, primary, surrogates.data(), static_cast<int32_t>(surrogates.size()), allow_empty);
  if (rc != 0) return KEL_PASS(rc);
  rc = kel176(ds, g->first_child_id);
  // The rows were regrouped: a sample kept for this node (or an ancestor) points at old positions.
  if (ctx->node_sample != nullptr) {
    const int forgot = kel_samp_forget(ctx->node_sample);
    if (rc == 0) rc = forgot;
  }
  return KEL_PASS(rc);
}
