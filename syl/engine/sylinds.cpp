// The training input: decides once, at the end of initialisation, where the training observations
// are kept between passes (mode 0 read the table again, 1 pool memory, 2 a utility file, 3 the
// training data store read by variable), copies them there once, and serves them pass after pass
// in blocks of rows.  Rows whose frequency is missing or tiny, and rows of a target level whose
// prior is 0, are not taken; the rows taken and their total frequency go to the tree overview.
#define DSUP_MODULE "sylinds"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kel/data/keldata.h"
#include "kel/data/kelpar.h"
#include "kel/data/keldrow.h"
#include "kel/frame/kelinit.h"
#include "kel/grow/kelclat.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelinda.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"
#include "syl/engine/sylengine.h"
#include "syl/engine/sylinds.h"
#include "syl/engine/sylpfast.h"

namespace {

enum : int32_t { kRoleTarget = 2, kRoleFrequency = 4, kRoleDerivedTarget = 17 };
constexpr uint64_t kLevelsCounted = 0x1000040;  // model_flags: the counting pass has run
constexpr uint64_t kNoPriorFilter = 0x1000;
constexpr uint32_t kRunMapped = 0x8;            // run_flags: the training table is mapped here
constexpr uint32_t kRunSkipCounting = 0x100;
constexpr uint32_t kPriorsGiven = 0x8;          // class-target descriptor flags
constexpr uint32_t kKeepBudget = 0x1000000;     // flag_word2: leave the memory budget as it is
constexpr double kSmallestFrequency = 1.053671212772351e-08;  // the square root of 2^-53
constexpr int64_t kSmallBlock = 10;
constexpr double kBlockBytes = 1048576;         // mode 0: rows of one block fill a megabyte
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kKiB = 1024;
// Mode 2: the pages' rows are served in blocks of up to this many bytes (and a quarter of the
// memory budget), gathered from as many pages as fill them.
constexpr int64_t kGatherBytes = int64_t{64} << 20;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }
VekPool *pool() { return v_global_gcb_anchor->proc_pool; }

void *take(int64_t bytes) {
  const auto n = static_cast<int64_t>(kel731(static_cast<uint64_t>(bytes)));
  // The pool clears what it hands out (a large block page by page as it is first written).
  return vmalcp_handler(pool(), n, 8196);
}
void give(void *block) {
  if (block != nullptr) vmfree_handler(pool(), block, -1, 0);
}

// The planned observation count: the parameter block's, else the training table's.
double planned_rows(KelContext *ctx, const KelTgen *g) {
  if (!wzmis(g->training_observations) && g->training_observations > 0) return g->training_observations;
  return static_cast<double>(ctx->observation_count);
}

// Target levels whose prior is exactly 0 (priors given): their rows are dropped.
int exclude_levels(KelContext *ctx, SylTrainInput *in) {
  if ((ctx->model_flags & kNoPriorFilter) || ctx->tree == nullptr) return 0;
  int32_t present = 0;
  int rc = kel185(ctx->tree, KEL_SLOT_TARGET, -1, &present);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || present == 0) return 0;
  void *d = nullptr;
  rc = kel183(ctx->tree, KEL_SLOT_TARGET, &d);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || d == nullptr) return 0;
  int32_t n = 0;
  double *priors = nullptr;
  uint32_t flags = 0;
  rc = kel506(static_cast<KelClassTarget *>(d), &n, &priors, nullptr, nullptr, nullptr, &flags);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc != 0 || !(flags & kPriorsGiven) || priors == nullptr) return 0;
  for (int32_t c = 0; c < n; ++c) {
    if (priors[c] != 0.0) continue;
    if (in->excluded_levels == nullptr) {
      in->excluded_levels = static_cast<int16_t *>(take(2 * static_cast<int64_t>(n)));
      if (in->excluded_levels == nullptr) return DSUP_NOMEM(2 * static_cast<int64_t>(n));
      in->excluded_count = n;
    }
    in->excluded_levels[c] = 1;
  }
  return 0;
}

// The rows taken and their total frequency, into the tree overview, once per input: they stand for
// the main tree's root until its statistics are computed, and those then hold the root's own rows
// (a bag, or the training part of a split), which a later pass of a rereading input must not undo.
int report_totals(KelContext *ctx, SylTrainInput *in) {
  if (in->flags & SYL_TI_REPORTED) return 0;
  in->flags |= SYL_TI_REPORTED;
  // The totals are the training data's, so the main tree's (plant 0): a pass over the trees of
  // other plants may end with one of them selected, whose own counts stay as they are.
  KelTree *t = ctx->tree;
  const int32_t plant = t != nullptr ? t->current_plant : 0;
  int rc = plant > 0 ? kel179(t, 0) : 0;
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  KelTrov *ov = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) == 0 && (rc = kel198(t, &ov)) == 0)
    kel_trov_take_data_totals(ov, g->model_kind, in->observations, in->total_frequency);
  const int back = plant > 0 ? kel179(t, plant) : 0;
  if (rc != 0) return DSUP_TRACE(rc);
  return back == 0 ? 0 : DSUP_TRACE(back);
}

// Positions the training table at its start and begins a new row of the value buffer.
int rewind_table(KelContext *ctx, SylTrainInput *in) {
  int rc = kel_drow_point(&in->request, ctx->data_table);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = kel636(ctx, ctx->training_values, 7, 1)) != 0) return traced(rc);
  in->row_stride = in->variable_count;
  in->observations = 0;
  in->dropped = 0;
  in->total_frequency = 0;
  return 0;
}

// Mode 0: the rows of one block, and the kilobytes they take.
void reread_block(double row_bytes, int64_t *block, double *kilobytes) {
  if (row_bytes <= kBlockBytes) {
    *block = static_cast<int64_t>(std::floor(kBlockBytes / row_bytes));
    *kilobytes = std::floor(static_cast<double>(*block) * row_bytes / kKiB) + 1;
  } else {
    *kilobytes = std::floor(row_bytes / kKiB) + 1;
  }
}

// Steps 4 to 6 of building the record: positions, levels left out, the mode and the copy.
int prepare(KelContext *ctx, SylTrainInput *in) {
  int rc = kel660(ctx->variable_set, 7, &in->variable_count);
  if (rc != 0) return traced(rc);
  if ((rc = kel653(ctx->variable_set, kRoleTarget, &in->target_position)) != 0)
    return rc == 1 ? DSUP_RAISE(388) : traced(rc);
  rc = kel653(ctx->variable_set, kRoleFrequency, &in->frequency_position);
  if (rc == 1) in->frequency_position = -1;
  else if (rc != 0) return traced(rc);
  in->row_stride = in->variable_count;
  if ((rc = exclude_levels(ctx, in)) != 0) return rc;
  if ((rc = syl_inds_where_to_keep_the_data(ctx, in)) != 0) return rc;
  if ((rc = syl_inds_relocate_data(ctx, in)) != 0) return rc == 1 ? 1 : traced(rc);
  return 0;
}

// Pages read ahead into the gathered block land there before the block is given back.
void settle_reads(SylTrainInput *in) {
  if (in->file != nullptr && in->file->header.type_tag == SYL_UTILITY_STORE_TAG) (void)syl_dxcb_wait_pages(in->file);
}

// A record whose rows could not all be placed is given up whole, stores and utility file with it:
// no later pass reads a store filled in part, and a later statement starts again.  A store that
// failed before it was set up holds nothing of its own yet.
void discard(KelContext *ctx, SylTrainInput *in) {
  syl_pass_forget_routes(&in->route_memo);
  give(in->block);
  settle_reads(in);
  give(in->gathered);
  if (in->ram != nullptr && in->ram->header.type_tag == SYL_RAM_STORE_TAG) (void)syl121(in->ram);
  give(in->ram);
  if (in->file != nullptr && in->file->header.type_tag == SYL_UTILITY_STORE_TAG && in->file->file != nullptr)
    (void)syl143(in->file);
  give(in->file);
  // The training data store keeps its pages in the mode-3 pool: the pool stays with the store and
  // goes with the step's pools.
  give(in->excluded_levels);
  give(in);
  ctx->train_input = nullptr;
}

}  // namespace

void syl_pass_forget_routes(SylRouteMemo **memo) {
  if (memo == nullptr || *memo == nullptr) return;
  dsup_free((*memo)->ends);
  dsup_free((*memo)->plants);
  dsup_free((*memo)->signs);
  dsup_free((*memo)->starts);
  dsup_free((*memo)->above);
  dsup_free((*memo)->bags);
  dsup_free((*memo)->bag_plants);
  dsup_free(*memo);
  *memo = nullptr;
}

SylTrainInput *syl_inds_get_ptr(void *input) {
  return static_cast<SylTrainInput *>(kel_capsule_get_ptr(input, SYL_TRAIN_INPUT_TAG, DSUP_MODULE, __LINE__));
}

int syl160(int64_t *bytes) {
  *bytes = static_cast<int64_t>(kel731(sizeof(SylTrainInput)));
  return 0;
}

int syl164(KelContext *ctx) {
  if (ctx->model_flags & kLevelsCounted) return 0;
  int rc;
  if (ctx->training_values == nullptr) {
    ctx->run_flags |= kRunMapped;
    if ((rc = kel895(ctx)) != 0) return traced(rc);
  }
  if (ctx->run_flags & kRunSkipCounting) return 0;
  rc = kel891(ctx);
  return rc == 1 ? 1 : traced(rc);
}

int syl166(KelContext *ctx) {
  int rc = syl164(ctx);
  if (rc != 0) return rc;
  if ((rc = kel396(ctx)) != 0) return traced(rc);
  int64_t bytes = 0;
  syl160(&bytes);
  auto *in = static_cast<SylTrainInput *>(take(bytes));
  if (in == nullptr) return DSUP_NOMEM(bytes);
  in->header.type_tag = SYL_TRAIN_INPUT_TAG;
  in->header.byte_length = static_cast<uint64_t>(bytes);
  ctx->train_input = in;
  rc = prepare(ctx, in);
  if (rc != 0) {
    discard(ctx, in);
    return rc;
  }
  in->flags |= SYL_TI_PREPARED | SYL_TI_END;
  return 0;
}

int syl_budget_too_small(double need, double budget) {
  const int rc = DSUP_STATUS(378);
  char a[21], b[21];
  std::snprintf(a, sizeof a, "%g", need);
  std::snprintf(b, sizeof b, "%g", budget);
  dsup_attach_text(a, static_cast<int>(std::strlen(a)));
  dsup_attach_text(b, static_cast<int>(std::strlen(b)));
  return rc;
}

int syl_inds_where_to_keep_the_data(KelContext *ctx, SylTrainInput *in) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  const double n = planned_rows(ctx, g);
  const double v = in->variable_count;
  const double budget = static_cast<double>(g->memory_size) * kKiB;
  const double data_bytes = v * n * 8;
  int32_t treatment = 0;
  if ((rc = syl642(ctx, &treatment)) < 0) return DSUP_TRACE(rc);
  int64_t treatment_bytes = 0;
  if (treatment && (rc = kelv20(static_cast<int64_t>(n), &treatment_bytes)) != 0) return traced(rc);
  g->engine_memory[1] = treatment_bytes;
  const double t = static_cast<double>(treatment_bytes);
  in->store_bytes = INT32_MIN;
  int32_t requested = g->kel714_option;
  bool file_usable = true;
  int64_t block = kSmallBlock, page_bytes = 0, rows_per_page = 0;
  if (requested != SYL_KEEP_REREAD) {
    rc = syl142(in->variable_count, &page_bytes, &rows_per_page);
    if (rc == 1) file_usable = false;
    else if (rc != 0) return traced(rc);
    else block = rows_per_page;
  }
  // The passes by variable read the target and the frequency of a node's statistics, not the
  // treatment that an uplift model's statistics are kept by: its rows are kept in memory instead.
  if (treatment && requested == SYL_KEEP_STORE) {
    if (!(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 453);
    requested = g->kel714_option = SYL_KEEP_MEMORY;
  }
  if (g->model_kind == KEL_KIND_TREE || g->model_kind == KEL_KIND_FOREST) {
    int64_t value_bytes = 0, total = 0;
    rc = KelDsetBytesNeededPool(static_cast<int64_t>(n), in->variable_count, &value_bytes, &total);
    if (rc == 0) in->store_bytes = total;
    else if (rc != 1) return traced(rc);
  } else if (requested == SYL_KEEP_STORE) {
    requested = g->kel714_option = SYL_KEEP_MEMORY;
  }
  double minimum = 0;
  if ((rc = syl182(ctx, block, nullptr, &minimum, nullptr)) != 0) return traced(rc);
  if (budget < minimum + t) return syl_budget_too_small(minimum, budget);
  int32_t mode = requested;
  if (requested == SYL_KEEP_AUTO) {
    double minimum10 = 0;
    if ((rc = syl182(ctx, kSmallBlock, nullptr, &minimum10, nullptr)) != 0) return traced(rc);
    mode = budget >= minimum10 + data_bytes + t ? SYL_KEEP_MEMORY : file_usable ? SYL_KEEP_FILE : SYL_KEEP_REREAD;
  } else if (requested == SYL_KEEP_MEMORY || requested == SYL_KEEP_STORE) {
    const double need = requested == SYL_KEEP_MEMORY ? minimum + t + data_bytes
                        : in->store_bytes > 0       ? minimum + t + static_cast<double>(in->store_bytes)
                                                    : DBL_MAX;
    if (budget < need) {
      ++ctx->warning_count;
      if (!(ctx->run_flags & KEL_RUN_GENERIC)) xpmlog(600, 161, need, budget);
      mode = SYL_KEEP_FILE;
      // The pass loop chooses its plan by the mode asked for: it is told that the rows are in a
      // utility file, not in the training data store.
      if (requested == SYL_KEEP_STORE) g->kel714_option = SYL_KEEP_FILE;
    }
  }
  double kilobytes = 0;
  switch (mode) {
    case SYL_KEEP_MEMORY:
      kilobytes = std::floor(data_bytes / kKiB) + 1;
      if (std::floor(data_bytes / kKiB) > static_cast<double>(g->memory_size)) return DSUP_RAISE(287);
      break;
    case SYL_KEEP_FILE:
      rc = syl142(in->variable_count, &page_bytes, &rows_per_page);
      if (rc == 1) {
        mode = SYL_KEEP_REREAD;
        reread_block(v * 8, &block, &kilobytes);
      } else if (rc != 0) {
        return traced(rc);
      } else {
        block = rows_per_page;
        kilobytes = static_cast<double>(page_bytes / 1024 + 1);
      }
      break;
    case SYL_KEEP_STORE: kilobytes = static_cast<double>(in->store_bytes / 1024 + 1); break;
    default: reread_block(v * 8, &block, &kilobytes); break;
  }
  g->engine_memory[0] = static_cast<int64_t>(kilobytes);
  in->mode = mode;
  in->block_size = block;
  if (!(g->flag_word2 & kKeepBudget)) {
    double sufficient = 0;
    if ((rc = syl182(ctx, mode == SYL_KEEP_MEMORY ? kSmallBlock : block, nullptr, nullptr, &sufficient)) != 0)
      return traced(rc);
    const double total = sufficient + kilobytes * kKiB + t;
    if (budget > total) {
      if (total / kKiB > kTwo53) return DSUP_RAISE(387);
      g->memory_size = static_cast<int64_t>(std::floor(total / kKiB)) + 1;
    }
  }
  return 0;
}

int syl_inds_train_input_block(KelContext *ctx, SylTrainInput *in, double *buffer, int64_t count, int64_t *read) {
  *read = 0;
  const int32_t target = in->target_position, frequency = in->frequency_position;
  double sum = 0;
  int64_t taken = 0;
  if (in->flags & SYL_TI_RELOCATING) {
    kel_vbuf_memos_begin(ctx->training_values);
    kel_vbuf_plan_begin(ctx->training_values, ctx->variable_set);
  }
  while (taken < count) {
    int rc = kel_drow_next(&in->request);
    if (rc == 1) break;
    if (rc != 0) return DSUP_TRACE(rc);
    if (ctx->data_get_list != nullptr && (rc = kel_drow_move(ctx->data_get_list)) != 0) return DSUP_TRACE(rc);
    double *v = nullptr;
    rc = kel632(ctx->training_values, ctx, target, nullptr, &v);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0 || v == nullptr) {
      ++in->dropped;
      continue;
    }
    double f = 1;
    if (frequency > 0) {
      f = v[frequency - 1];
      if (wzmis(f) || !(f > kSmallestFrequency)) {
        ++in->dropped;
        continue;
      }
    }
    if (in->excluded_levels != nullptr) {
      const double y = v[target - 1];
      if (!wzmis(y) && y >= 0 && y < in->excluded_count && in->excluded_levels[static_cast<int32_t>(y)] != 0) {
        ++in->dropped;
        continue;
      }
    }
    sum += f;
    if (in->writer != nullptr) {
      if ((rc = kel009(in->writer, v)) != 0) return traced(rc);
    } else {
      std::memcpy(buffer + taken * in->row_stride, v, 8 * static_cast<size_t>(in->variable_count));
    }
    ++taken;
  }
  in->observations += static_cast<double>(taken);
  in->total_frequency += frequency > 0 ? sum : static_cast<double>(taken);
  *read = taken;
  if (taken > 0) return 0;
  int rc = report_totals(ctx, in);
  if (rc != 0) return rc;
  in->flags |= SYL_TI_END;
  return 1;
}

int64_t syl_inds_store_part_bytes = int64_t{32} << 20;
int64_t syl_inds_store_parts = 0;

namespace {

int relocate_rows(KelContext *ctx, SylTrainInput *in);

// A part of the store written on a thread beside the copy: each of its pages is written once, at a
// byte the copy has not reached yet (the pool hands the store out cleared), so that the system makes
// the page there.
struct Pages {
  char *from;
  int64_t bytes;
};
void make_pages(const Pages &p) {
  constexpr int64_t kPage = 4096;
  volatile char *b = p.from;
  const auto start = reinterpret_cast<uintptr_t>(p.from);
  for (int64_t at = start % kPage != 0 ? kPage - static_cast<int64_t>(start % kPage) : 0; at < p.bytes; at += kPage)
    b[at] = 0;
}

// Work of one round: the step's thread copies rows into one part of the store, the others make the
// pages of the next part.
struct StoreWork {
  KelContext *ctx = nullptr;  // null: pages to make
  SylTrainInput *in = nullptr;
  double *to = nullptr;
  int64_t asked = 0, got = 0;
  int rc = 0;
  Pages pages{};
};
void store_work(void *item) {
  auto *w = static_cast<StoreWork *>(item);
  if (w->ctx == nullptr) make_pages(w->pages);
  else w->rc = syl_inds_train_input_block(w->ctx, w->in, w->to, w->asked, &w->got);
}

// The training rows copied into the memory store, at most `rows` of them.  A large store is filled
// a part at a time while other threads make the pages of the next part: the system clears a new
// page on the thread that first writes it, and left to the copy that clearing is most of its time.
// The rows, their order and the totals are those of one copy of all the rows.
int copy_into_store(KelContext *ctx, SylTrainInput *in, double *area, int64_t rows, int64_t *read) {
  const int64_t kPartBytes = syl_inds_store_part_bytes;
  constexpr int32_t kMostMakers = 4;
  const int64_t row_bytes = 8 * static_cast<int64_t>(in->row_stride);
  const int32_t threads = kel_par_threads(kMostMakers + 1);
  if (threads < 2 || row_bytes <= 0 || rows * row_bytes < 4 * kPartBytes)
    return syl_inds_train_input_block(ctx, in, area, rows, read);
  const int64_t part = std::max<int64_t>(1, kPartBytes / row_bytes);
  const int32_t makers = threads - 1;
  StoreWork work[kMostMakers + 1];
  void *items[kMostMakers + 1];
  // The pages of the part from row `first` shared among the makers, from work[at] on.
  auto share_pages = [&](int64_t first, int32_t at) {
    char *from = reinterpret_cast<char *>(area + first * in->row_stride);
    const int64_t bytes = std::min(part, rows - first) * row_bytes, each = (bytes + makers - 1) / makers;
    for (int32_t k = 0; k < makers; ++k) {
      const int64_t start = std::min(bytes, k * each);
      work[at + k] = StoreWork{};
      work[at + k].pages = Pages{from + start, std::min(each, bytes - start)};
      items[at + k] = &work[at + k];
    }
  };
  share_pages(0, 0);
  kel_par_run(makers, store_work, items);
  *read = 0;
  for (int64_t first = 0; first < rows;) {
    // The copy is item 0: it runs on the step's thread, the only one that reads the table.
    work[0] = StoreWork{};
    work[0].ctx = ctx;
    work[0].in = in;
    work[0].to = area + first * in->row_stride;
    work[0].asked = std::min(part, rows - first);
    items[0] = &work[0];
    const bool more = first + work[0].asked < rows;
    if (more) share_pages(first + work[0].asked, 1);
    kel_par_run(more ? makers + 1 : 1, store_work, items);
    ++syl_inds_store_parts;
    if (work[0].rc < 0) return work[0].rc;
    *read += work[0].got;
    if (work[0].rc == 1 || work[0].got < work[0].asked) return *read > 0 ? 0 : 1;
    first += work[0].got;
  }
  return 0;
}

}  // namespace

int syl_inds_relocate_data(KelContext *ctx, SylTrainInput *in) {
  // The rows are read once, after the counting pass: no level table is freed or made meanwhile, so
  // the lookups go through memos, once per distinct text of a variable, and each variable's part of
  // the conversion is planned once (at the first block read, once the store is made).
  in->flags |= SYL_TI_RELOCATING;
  const int rc = relocate_rows(ctx, in);
  in->flags &= static_cast<uint16_t>(~SYL_TI_RELOCATING);
  kel_vbuf_pass_end(ctx->training_values);
  return rc;
}

namespace {
// Mode 2: the block that gathers the rows of several pages, when the file has more than one page
// and the budget leaves room for two pages or more.  With threads and room for four pages or more
// the budget makes two halves: while the rows of one are served, the pages after them are read into
// the other.  A reader of the rows sees them in their order whatever the block size; only the page
// held is the store's.
int gather_room(SylTrainInput *in, const KelTgen *g) {
  const SylUtilityFileStore *f = in->file;
  if (f == nullptr || f->page_count < 2 || f->page_bytes < 1 || f->rows_per_page < 1) return 0;
  const int64_t budget = std::min<int64_t>(kGatherBytes, g->memory_size / 4 * 1024);
  const int64_t pages = std::min(f->page_count, budget / f->page_bytes);
  if (pages < 2) return 0;
  const int32_t halves = pages >= 4 && kel_par_threads(2) >= 2 ? 2 : 1;
  const int64_t rows = pages / halves * f->rows_per_page;  // whole pages, the last one's too
  const int64_t bytes = halves * rows * f->row_bytes;
  in->gathered = static_cast<double *>(take(bytes));
  // Without the room the pages are served one by one, as they are kept.
  if (in->gathered == nullptr) return 0;
  in->gathered_rows = rows;
  in->gathered_halves = halves;
  in->gathered_count = in->gathered_at = in->ahead_count = 0;
  in->gathered_half = 0;
  return 0;
}

// Mode 2 with a gathered block: the next rows of the block, filled again with the next pages once
// all of it is served (read on the pass's threads), or served from the other half, which the pages
// after it were read into meanwhile; 1 at the end of the pages.
int gathered_rows(SylTrainInput *in, double **block, int64_t maximum, int64_t *count) {
  const int64_t values = in->file->values_per_row;
  if (in->gathered_at == in->gathered_count) {
    in->gathered_at = in->gathered_count = 0;
    constexpr int32_t kMostReaders = 8, kAheadReaders = 2;
    int rc = 0;
    if (in->ahead_count > 0) {
      // The caller is done with the rows served before: the half they stood in takes the next pages.
      rc = syl_dxcb_wait_pages(in->file);
      in->gathered_count = in->ahead_count;
      in->ahead_count = 0;
      if (rc != 0) return rc;
      in->gathered_half ^= 1;
    } else {
      in->gathered_half = 0;
      rc = syl_dxcb_read_pages(in->file, in->gathered, in->gathered_rows, kel_par_threads(kMostReaders),
                               &in->gathered_count);
      if (rc != 0) return rc;
      if (in->gathered_count == 0) return 1;
    }
    if (in->gathered_halves == 2) {
      double *other = in->gathered + (1 - in->gathered_half) * in->gathered_rows * values;
      rc = syl_dxcb_read_pages_ahead(in->file, other, in->gathered_rows, kel_par_threads(kAheadReaders),
                                     &in->ahead_count);
      if (rc < 0) return rc;
      if (rc == 1) in->ahead_count = 0;
    }
  }
  *block = in->gathered + (in->gathered_half * in->gathered_rows + in->gathered_at) * values;
  *count = std::min(maximum, in->gathered_count - in->gathered_at);
  in->gathered_at += *count;
  return 0;
}

int relocate_rows(KelContext *ctx, SylTrainInput *in) {
  KelTgen *g = nullptr;
  int rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  if ((rc = rewind_table(ctx, in)) != 0) return rc;
  const auto n = static_cast<int64_t>(planned_rows(ctx, g));
  const int32_t v = in->variable_count;
  switch (in->mode) {
    case SYL_KEEP_STORE:
      if ((rc = syl_inds_relocate_data_dset(ctx, in, n)) != 0) return rc;
      break;
    case SYL_KEEP_MEMORY: {
      int64_t bytes = 0;
      syl120(0, &bytes);
      in->ram = static_cast<SylRamStore *>(take(bytes));
      if (in->ram == nullptr) return DSUP_NOMEM(bytes);
      if ((rc = syl125(ctx, in->ram, bytes, n, v, 0)) != 0) return traced(rc);
      double *area = nullptr;
      int64_t capacity = 0, read = 0;
      int32_t per_row = 0;
      if ((rc = syl123(in->ram, &area, &capacity, &per_row)) != 0) return traced(rc);
      rc = copy_into_store(ctx, in, area, n, &read);
      if (rc < 0) return rc;
      in->block_size = read;
      if ((rc = syl130(in->ram, read)) != 0) return traced(rc);
      // One read fills the store; when it found every row it asked for, no empty block told the
      // overview what was kept.
      if ((rc = report_totals(ctx, in)) != 0) return rc;
      break;
    }
    case SYL_KEEP_FILE: {
      int64_t page_bytes = 0, rows_per_page = 0;
      rc = syl142(v, &page_bytes, &rows_per_page);
      if (rc == 1) return DSUP_RAISE(287);
      if (rc != 0) return traced(rc);
      in->block_size = rows_per_page;
      int64_t bytes = 0;
      syl140(&bytes);
      in->file = static_cast<SylUtilityFileStore *>(take(bytes));
      if (in->file == nullptr) return DSUP_NOMEM(bytes);
      if ((rc = syl147(in->file, bytes, n, v, nullptr, nullptr)) != 0) return traced(rc);
      double *area = nullptr;
      int64_t free_rows = 0, sum = 0;
      if ((rc = syl145(in->file, &area, &free_rows)) != 0) return traced(rc);
      for (;;) {
        int64_t read = 0;
        rc = syl_inds_train_input_block(ctx, in, area, free_rows, &read);
        if (rc < 0) return rc;
        if (read == 0) {
          if ((rc = syl141(in->file)) != 0) return traced(rc);
          break;
        }
        if ((rc = syl150(in->file, read)) != 0) return traced(rc);
        sum += read;
        if (sum >= n) break;
        if ((rc = syl146(in->file, &area, &free_rows)) != 0) return traced(rc);
      }
      if ((rc = syl144(in->file, sum)) != 0) return traced(rc);
      if ((rc = gather_room(in, g)) != 0) return rc;
      break;
    }
    default: {
      const double row_bytes = 8.0 * v;
      int64_t values = 0;
      if (row_bytes <= kBlockBytes) {
        values = in->block_size * v;
      } else {
        in->block_size = 1;
        if (std::floor(row_bytes / kKiB) + 1 >= static_cast<double>(g->memory_size - 1)) return DSUP_RAISE(375);
        values = v;
      }
      if (values < 1) return DSUP_RAISE(388);
      in->block = static_cast<double *>(take(8 * values));
      if (in->block == nullptr) return DSUP_NOMEM(8 * values);
      break;
    }
  }
  if (g->engine_memory[1] >= 1) {
    int32_t position = 0;
    rc = kel653(ctx->variable_set, kRoleDerivedTarget, &position);
    if (rc == 0) rc = kel75b(ctx, ctx->observation_count, position, nullptr);
    if (rc != 0) return traced(rc);
  }
  return 0;
}
}  // namespace

int syl_inds_relocate_data_dset(KelContext *ctx, SylTrainInput *in, int64_t observations) {
  int64_t value_bytes = 0, need = 0;
  int rc = KelDsetBytesNeededPool(observations, in->variable_count, &value_bytes, &need);
  if (rc == 1 || in->store_bytes < need) return DSUP_RAISE(387);
  if (rc != 0) return traced(rc);
  if (ctx->training_data != nullptr) {
    if ((rc = kel001(ctx->training_data)) != 0) return traced(rc);
  } else {
    if ((rc = KelDsetAlloc(ctx)) != 0) return traced(rc);
    in->store_pool = xmpoolc(v_global_gcb_anchor->task_handle, 0);
    if (in->store_pool == nullptr) {
      if (!(ctx->run_flags & KEL_RUN_GENERIC)) xmemmsg(in->store_bytes);
      return DSUP_RAISE(377);
    }
  }
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return DSUP_TRACE(rc);
  if ((rc = kel008(ctx->training_data, in->variable_count, observations, ov->root_id, in->store_bytes,
                   in->store_pool, &in->writer)) != 0)
    return traced(rc);
  if (in->variable_count < 1) return DSUP_RAISE(388);
  auto *row = static_cast<double *>(take(8 * static_cast<int64_t>(in->variable_count)));
  if (row == nullptr) return DSUP_NOMEM(8 * static_cast<int64_t>(in->variable_count));
  int64_t read = 0;
  rc = syl_inds_train_input_block(ctx, in, row, observations, &read);
  in->writer = nullptr;
  if (rc == 1 || rc < 0) {
    give(row);
    return rc;
  }
  int64_t rows = 0;
  rc = kel007(ctx->training_data, &rows);
  give(row);
  return traced(rc);
}

int syl161(SylTrainInput *input) {
  SylTrainInput *in = syl_inds_get_ptr(input);
  if (in == nullptr) return DSUP_RAISE(390);
  int rc = 0;
  syl_pass_forget_routes(&in->route_memo);
  give(in->block);
  in->block = nullptr;
  settle_reads(in);
  give(in->gathered);
  in->gathered = nullptr;
  in->gathered_rows = in->gathered_count = in->gathered_at = in->ahead_count = 0;
  if (in->ram != nullptr) {
    rc = syl121(in->ram);
    give(in->ram);
    in->ram = nullptr;
  }
  if (in->file != nullptr) {
    const int closed = syl143(in->file);
    if (rc == 0) rc = closed;
    give(in->file);
    in->file = nullptr;
  }
  if (in->store_pool != nullptr) {
    xmpoold(in->store_pool);
    in->store_pool = nullptr;
  }
  give(in->excluded_levels);
  in->excluded_levels = nullptr;
  return traced(rc);
}

int syl162(SylTrainInput *input, double *observations, double *total_frequency, int32_t *mode, int64_t *block_size,
           int32_t *variable_count) {
  SylTrainInput *in = syl_inds_get_ptr(input);
  if (in == nullptr) return DSUP_RAISE(390);
  if (observations != nullptr) *observations = in->observations;
  if (total_frequency != nullptr) *total_frequency = in->total_frequency;
  if (mode != nullptr) *mode = in->mode;
  if (block_size != nullptr) *block_size = in->mode == SYL_KEEP_FILE && in->gathered != nullptr ? in->gathered_rows
                                                                                              : in->block_size;
  if (variable_count != nullptr) *variable_count = in->variable_count;
  return 0;
}

int syl163(SylTrainInput *input, int64_t *block_size) {
  SylTrainInput *in = syl_inds_get_ptr(input);
  if (in == nullptr) return DSUP_RAISE(390);
  *block_size = in->mode == SYL_KEEP_FILE ? in->block_size : kSmallBlock;
  return 0;
}

int syl167(KelContext *ctx, SylTrainInput *input) {
  SylTrainInput *in = syl_inds_get_ptr(input);
  if (in == nullptr) return DSUP_RAISE(390);
  int rc = 0;
  if (in->mode == SYL_KEEP_REREAD) rc = rewind_table(ctx, in);
  else if (in->mode == SYL_KEEP_MEMORY) rc = traced(syl129(in->ram));
  else if (in->mode == SYL_KEEP_FILE) rc = traced(syl149(in->file));
  in->ahead_count = 0;  // a read ahead ended with the rewind
  if (rc != 0) return rc;
  in->gathered_count = in->gathered_at = 0;
  in->last_block = 0;
  in->flags = static_cast<uint16_t>(in->flags & ~SYL_TI_END);
  return 0;
}

int syl_inds_train_input_ds(KelContext *ctx, SylTrainInput *in, double **block, int64_t maximum, int64_t *count) {
  int64_t read = 0;
  const int rc = syl_inds_train_input_block(ctx, in, in->block, std::min(in->block_size, maximum), &read);
  if (rc != 0) return rc;
  *block = in->block;
  *count = read;
  return 0;
}

int syl_inds_train_input_ram(KelContext *, SylTrainInput *in, double **block, int64_t maximum, int64_t *count) {
  int64_t left = 0;
  int rc = syl124(in->ram, block, &left, nullptr);
  if (rc != 0) return rc;
  *count = std::min({in->block_size, maximum, left});
  return traced(syl131(in->ram, *count));
}

int syl_inds_train_input_dxcb(KelContext *, SylTrainInput *in, double **block, int64_t maximum, int64_t *count) {
  if (in->gathered != nullptr) return gathered_rows(in, block, maximum, count);
  return syl148(in->file, block, std::min(in->block_size, maximum), count);
}

int syl165(KelContext *ctx, SylTrainInput *input, double **block, int64_t maximum, int64_t *count) {
  SylTrainInput *in = syl_inds_get_ptr(input);
  if (in == nullptr) return DSUP_RAISE(390);
  int rc;
  switch (in->mode) {
    case SYL_KEEP_REREAD: rc = syl_inds_train_input_ds(ctx, in, block, maximum, count); break;
    case SYL_KEEP_MEMORY: rc = syl_inds_train_input_ram(ctx, in, block, maximum, count); break;
    case SYL_KEEP_FILE: rc = syl_inds_train_input_dxcb(ctx, in, block, maximum, count); break;
    default: return DSUP_RAISE(387);  // the store is read by variable by the pass loop
  }
  if (rc == 1) {
    in->last_block = 0;
    in->flags |= SYL_TI_END;
    *block = nullptr;
    *count = 0;
    return 1;
  }
  if (rc != 0) return traced(rc);
  if (in->mode != SYL_KEEP_MEMORY) in->last_block = *count;
  return 0;
}
