// The history record functions: each sets the writer's current row and emits it; texts longer than
// a label go out as 16-character chunks with their length in the first chunk's Y.
#define DSUP_MODULE "sylhist"
#include "syl/front/sylhist.h"

#include <cstring>

#include "kel/rules/kelmemr.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keldo.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/vars/kelvars.h"
#include "kel/store/kelstore.h"
#include "syl/engine/syltnod.h"
#include "syl/front/sylfront.h"

namespace {

// Library names are always written with exactly 8 characters, so callers must supply a buffer of
// at least that length. Member names carry their own length and are limited to 32.
constexpr int32_t kLibraryLength = 8;
constexpr int32_t kMemberLength = 32;
constexpr int32_t kWaitingState = 8;  // a leaf whose task record waits with candidate rules
constexpr int32_t kIntervalLevel = 2;
// Record kind that syl553 asks kel155 for when it looks up a leaf's task record.
constexpr int32_t kTaskRecordKind = 7;

int traced(int rc) { return rc != 0 && rc <= 3 ? DSUP_TRACE(rc) : rc; }

// A checked writer or the error of a null or foreign one.
int writer_of(void *writer, KelModelWriter **out) {
  *out = syl_save_get_ptr(writer);
  // The errors have already been raised inside syl_save_get_ptr, so callers return this code as it
  // is.
  return *out == nullptr ? -323 : 0;
}

// The common path for rows with a fixed label. The writer is checked on every call, so the small
// public functions below need no check of their own.
int row(void *writer, int32_t id, double x, double y, const char *label) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  return traced(kel_save_row(w, id, x, y, label));
}

// Used for records whose id and label say everything; both values are written as missing.
int row_missing(void *writer, int32_t id, const char *label) {
  return row(writer, id, dsup_missing(), dsup_missing(), label);
}

// A group of a missing-X head and two texts: a library of 8 characters and a counted member name.
int two_texts(void *writer, int32_t id, double x, int32_t first_length, const char *first, int32_t second_length,
              const char *second) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  w->id = id;
  w->x = x;
  if ((rc = kel929(w, first_length, first)) != 0) return traced(rc);
  // The id and X are set again so that the second text starts from the same head, whatever kel929
  // leaves in the writer's current row.
  w->id = id;
  w->x = x;
  return traced(kel929(w, second_length, second));
}

// Clamps a length into 0 to limit: -1 gives 0, 20 stays 20 and 40 with a limit of 32 gives 32.
int32_t counted(int32_t length, int32_t limit) { return length < 0 ? 0 : (length > limit ? limit : length); }

}  // namespace

// Every function here that takes an untyped writer relies on this check. The null test must come
// first, because the tag is read through the pointer. Each failure raises its specific error and
// then the general 323, and returns null.
KelModelWriter *syl_save_get_ptr(void *writer) {
  if (writer == nullptr) {
    dsup_raise(391, DSUP_MODULE, __LINE__);  // null capsule
    dsup_raise(323, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  if (static_cast<const KelCapsuleHeader *>(writer)->type_tag != KEL_WRITER_TAG) {
    dsup_raise(396, DSUP_MODULE, __LINE__);  // foreign capsule
    dsup_raise(323, DSUP_MODULE, __LINE__);
    return nullptr;
  }
  return static_cast<KelModelWriter *>(writer);
}

int syl540(KelContext *ctx, void *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  return traced(kel954(ctx, w));
}

// Both forms share one record id, so only the label tells a one-branch request from an ordinary
// one.
int syl541(void *writer, int32_t one) { return row_missing(writer, SYL_HIST_BRANCH, one != 0 ? "BRANCH ONE" : "BRANCH"); }
int syl542(void *writer, double x, double y) { return row(writer, SYL_HIST_INTERACTIVE, x, y, "INTERACTIVE"); }
int syl543(void *writer) { return row_missing(writer, SYL_HIST_INDS_N, "INDS N"); }

// Writes the node count, followed for a categorical target by the longest level texts and one
// group per level. The level count goes out in the first row, ahead of the groups it counts.
int syl544(KelContext *ctx, void *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  KelTrov *ov = nullptr;
  if ((rc = kel198(ctx->tree, &ov)) != 0) return traced(rc);
  int32_t target = 0, level = kIntervalLevel, levels = 0;
  if ((rc = kel653(ctx->variable_set, 2, &target)) != 0) return traced(rc);
  // Only negative results are errors for this call and the two table calls below; a positive
  // result carries on.
  if ((rc = kel668(ctx->variable_set, target, &level)) < 0) return traced(rc);
  KelLevelTable *table = nullptr;
  if (level != kIntervalLevel && (rc = kel_vars_target_levels(ctx->variable_set, &table)) < 0) return traced(rc);
  double weight = 0.0;
  int32_t longest_verbatim = 0, longest_key = 0;
  if (table != nullptr && (rc = kel619(table, &levels, &weight, &longest_verbatim, &longest_key)) < 0)
    return traced(rc);
  // An interval target has no level table and writes 0. A nominal target with 3 levels writes 3,
  // and three level groups follow.
  const double y = level == kIntervalLevel ? 0.0 : levels;
  if ((rc = kel_save_row(w, SYL_HIST_INDS_N_R, static_cast<double>(ov->node_count), y, "INDS N R")) != 0)
    return traced(rc);
  if (level == kIntervalLevel || table == nullptr) return 0;
  if ((rc = kel_save_row(w, SYL_HIST_INDS_N_R, longest_verbatim, longest_key, "INDS N R MAXLEN")) != 0)
    return traced(rc);
  for (int32_t l = 0; l < levels; ++l) {
    // The id is set before each call because kel928 is given only the table and the level index,
    // and the record id has to come from the writer's current row.
    w->id = SYL_HIST_INDS_N_R;
    if ((rc = kel928(w, table, l)) != 0) return traced(rc);
  }
  return 0;
}

int syl545(void *writer, int32_t text_length, const char *text, int32_t counted_length, const char *counted_text) {
  return two_texts(writer, SYL_HIST_DATA_NAME, dsup_missing(), text_length, text, counted_length, counted_text);
}

int syl546(void *writer) { return row_missing(writer, SYL_HIST_INPUT_TRAIN, "INPUT TRAIN"); }

// The first row holds the count and the rest hold the ids in pairs. Ids 4, 7 and 9 give the rows
// (3, missing), (4, 7) and (9, missing). An empty list writes the first row alone.
int syl547(void *writer, int32_t count, const int32_t *ids) {
  int rc = row(writer, SYL_HIST_NODE_LIST, count, dsup_missing(), "NODE LIST");
  if (rc != 0) return rc;
  for (int32_t i = 0; i < count; i += 2) {
    // An odd count leaves the last Y without an id. It is written as missing, since any number
    // there could be taken for a node.
    const double second = i + 1 < count ? ids[i + 1] : dsup_missing();
    if ((rc = row(writer, SYL_HIST_NODE_LIST, ids[i], second, "NODE LIST")) != 0) return rc;
  }
  return 0;
}

int syl548(void *writer, double x, double y) { return row(writer, SYL_HIST_PARAMETER, x, y, "PARAMETER"); }
int syl549(void *writer) { return row_missing(writer, SYL_HIST_PRUNE, "PRUNE"); }
int syl550(void *writer) { return row_missing(writer, SYL_HIST_REDO, "REDO"); }

// The slot number travels as X in the head of both texts. The member length is clamped to 0 to 32
// first, so a negative length writes no characters.
int syl551(void *writer, int32_t slot, const char *library, int32_t member_length, const char *member) {
  return two_texts(writer, SYL_HIST_SAVE, slot, kLibraryLength, library, counted(member_length, kMemberLength), member);
}

int syl552(void *writer) { return row_missing(writer, SYL_HIST_SEARCH, "SEARCH"); }

// Walks the tree in the order kel188 gives and writes the candidate rules of each waiting leaf.
// Nodes that do not qualify are skipped without an error.
int syl553(KelContext *ctx, void *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  for (int32_t after = 0;;) {
    void *cap = nullptr;
    // The variable after is both the position to continue from and the id of the node found. A
    // negative result is an error and a positive one means the walk is finished.
    rc = kel188(ctx->tree, after, &after, &cap);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc != 0) return 0;
    if (cap == nullptr) continue;
    KelNgen *x = nullptr;
    if ((rc = kel160(static_cast<KelNode *>(cap), &x)) != 0) return traced(rc);
    // Nodes that already have children are passed over; candidates are written for leaves alone.
    if (x->child_count != 0) continue;
    void *record = nullptr;
    // A leaf without a task record is an ordinary case, so a failed lookup moves on to the next
    // node and does not end the walk.
    if (kel155(static_cast<KelNode *>(cap), kTaskRecordKind, 0, &record) != 0 || record == nullptr) continue;
    SylNodeTasks *tasks = syl_tnod_get_ptr(record);
    int32_t state = 0;
    if (tasks == nullptr || syl310(tasks, nullptr, nullptr, &state, nullptr, nullptr) != 0 || state != kWaitingState)
      continue;
    if ((rc = syl_save_candidates(ctx, w, after)) != 0) return rc;
  }
}

int syl554(void *writer, double x, double y) { return row(writer, SYL_HIST_SETRULE, x, y, "SETRULE"); }

// Writes two rows under one id: first the measure with the prune data code, then the proportion
// with the event. A prune data code outside the three tested keeps the plain SEQWITH label.
int syl555(void *writer, int32_t measure, int32_t prune_data, double proportion, int32_t event) {
  // Out-of-bag prune data gets a label of its own: the row must not keep the text of the row
  // written before it.
  const char *label = "SEQWITH";
  if (prune_data == SYL_PRUNE_DATA_TRAIN) label = "SEQWITHTRAIN";
  else if (prune_data == SYL_PRUNE_DATA_VALID) label = "SEQWITHVALID";
  else if (prune_data == SYL_PRUNE_DATA_OOB) label = "SEQWITHOOB";
  int rc = row(writer, SYL_HIST_ASSESS, measure, prune_data, label);
  if (rc != 0) return rc;
  // All negative event values are written as -1, so a reader has a single value to test for.
  return row(writer, SYL_HIST_ASSESS, proportion, event < 0 ? -1 : event, "SEQLIFT");
}

int syl556(void *writer, double x, double y) { return row(writer, SYL_HIST_SPLIT, x, y, "SPLIT"); }
int syl557(void *writer, double x, double y) { return row(writer, SYL_HIST_SUBTREE, x, y, "SUBTREE"); }
int syl558(void *writer) { return row_missing(writer, SYL_HIST_TRAIN, "TRAIN"); }

int syl559(KelContext *ctx, void *writer) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  int32_t kind = 0, pairs = 0;
  int32_t *ids = nullptr, *plants = nullptr;
  rc = kel061(ctx, &kind, &pairs, &ids, &plants);
  // A result of 1 means there is no list to write, which is a success with no rows.
  if (rc == 1) return 0;
  if (rc != 0) return traced(rc);
  for (int32_t i = 0; i < pairs; ++i) {
    void *node = nullptr;
    // Without a plant array every node is looked up in plant 0.
    const int32_t plant = plants != nullptr ? plants[i] : 0;
    if ((rc = KelTreeGetCapPtr(ctx->tree, ids[i], plant, &node)) != 0) return traced(rc);
    if ((rc = kel945(ctx, w, ids[i], node, 3, nullptr)) != 0) return traced(rc);
  }
  return 0;
}

int syl560(void *writer) { return row_missing(writer, SYL_HIST_UNDO, "UNDO"); }

int syl561(void *writer, const char *library, int32_t member_length, const char *member) {
  return two_texts(writer, SYL_HIST_VALIDATA, dsup_missing(), kLibraryLength, library,
                   counted(member_length, kMemberLength), member);
}

// Writes a node's candidate rules after two head rows, one naming the node and one giving the
// first rule id and the number of rules. A node without a rule memory still gets both heads, with
// a count of 0.
int syl_save_candidates(KelContext *ctx, void *writer, int32_t node) {
  KelModelWriter *w = nullptr;
  int rc = writer_of(writer, &w);
  if (rc != 0) return rc;
  KelTgen *g = nullptr;
  if ((rc = kel550(ctx->tgen, &g)) != 0) return traced(rc);
  void *cap = nullptr;
  if ((rc = KelTreeGetCapPtr(ctx->tree, node, -1, &cap)) != 0) return traced(rc);
  KelMemr *memr = nullptr;
  if ((rc = kel155(static_cast<KelNode *>(cap), 0, 0, reinterpret_cast<void **>(&memr))) < 0) return traced(rc);
  int32_t count = 0;
  if (memr != nullptr && (rc = kel972(memr, &count, nullptr, nullptr, nullptr, nullptr)) < 0) return traced(rc);
  // INT32_MIN marks a writer that has not numbered any rules yet. Numbering then starts above the
  // largest id in the generator and continues across calls, so rules of different nodes do not
  // share an id.
  if (w->next_id == INT32_MIN) w->next_id = g->largest_id + 1;
  const int32_t first = w->next_id;
  if ((rc = kel_save_row(w, SYL_HIST_CANDIDATES, node, dsup_missing(), "CANDIDATES")) != 0) return traced(rc);
  // The first id and count describe the ids to come: with a largest id of 12 and 3 rules, this row
  // holds 13 and 3 and the rules take 13, 14 and 15. The loop must therefore number them without
  // gaps.
  if ((rc = kel_save_row(w, SYL_HIST_CANDIDATES, first, count, "RULEID")) != 0) return traced(rc);
  for (int32_t i = 0; i < count; ++i) {
    KelRule *rule = nullptr;
    if ((rc = kel977(memr, i, &rule, nullptr)) != 0) return traced(rc);
    if ((rc = kel951(ctx, w, w->next_id++, rule, 0, 0.0)) != 0) return traced(rc);
  }
  return 0;
}

// Maps an id to its function for records that carry no values, and writes to the context's second
// model writer. If that writer is null, the called function returns -323. A new record without
// values needs a case here, otherwise it raises 388.
int syl_history_record(KelContext *ctx, int32_t id) {
  void *w = ctx->second_model_writer;
  switch (id) {
    case SYL_HIST_PRUNE: return syl549(w);
    case SYL_HIST_REDO: return syl550(w);
    case SYL_HIST_UNDO: return syl560(w);
    case SYL_HIST_TRAIN: return syl558(w);
    case SYL_HIST_SEARCH: return syl552(w);
    case SYL_HIST_INPUT_TRAIN: return syl546(w);
    case SYL_HIST_INDS_N: return syl543(w);
    default: return DSUP_RAISE(388);  // a record that carries values has its own function
  }
}
