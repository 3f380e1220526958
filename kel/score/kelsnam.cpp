// Names and labels of score variables, and the connection with the name server image that makes
// the target-dependent parts of them (the pieces of the target, its levels and the group
// variables).  The connection is made again when the group variables change.
#define DSUP_MODULE "kelsco"
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "dsup/veknmsrv.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelvars.h"
#include "subs/zpref.h"

namespace {
// Names are handled in fields of 32 characters and labels in fields of 256; the prefix service's
// work buffer is laid out from the same two widths.
constexpr int32_t kNameWidth = 32;
constexpr int32_t kLabelWidth = 256;

// The answer slots kept in a 144-byte name area of the score context or of a group record.
struct Answers {
  // Each slot is the start of an array of pointers to answer pieces. A target with levels uses all
  // six; an interval target and a group variable use the first two and leave the others null. The
  // arrays belong to the connection's blocks, so these pointers hold no longer than that
  // connection.
  VekText **slot[6];
};
// set_answers copies the whole struct into the area, so a seventh slot or a smaller area must
// still pass this check.
static_assert(sizeof(Answers) <= KEL_SCORE_NAME_AREA);

// The area is a plain character array, so the pointers are copied out of it and not read through a
// cast.
Answers answers_of(const char *area) {
  Answers a;
  std::memcpy(&a, area, sizeof a);
  return a;
}
// The whole area is cleared first, so the bytes behind the slots hold nothing from an earlier
// naming.
void set_answers(char *area, const Answers &a) {
  std::memset(area, 0, KEL_SCORE_NAME_AREA);
  std::memcpy(area, &a, sizeof a);
}

void blank(char *buffer, int32_t capacity) {
  if (buffer != nullptr && capacity > 0) std::memset(buffer, ' ', static_cast<size_t>(capacity));
}

// Copies text into a blank-filled buffer, cut to its capacity; gives the length written.
int32_t put(char *buffer, int32_t capacity, int32_t at, const char *text, int32_t length) {
  // The result is the position for the next piece and does not pass the capacity, so calls can be
  // chained without checks between them. With capacity 8, at 5 and 6 characters to add, 3 are
  // copied and 8 comes back; a further call then adds nothing.
  if (buffer == nullptr || capacity <= at || length <= 0) return at < capacity ? at : capacity;
  const int32_t n = length < capacity - at ? length : capacity - at;
  std::memcpy(buffer + at, text, static_cast<size_t>(n));
  return at + n;
}
int32_t put(char *buffer, int32_t capacity, int32_t at, const char *text) {
  return put(buffer, capacity, at, text, static_cast<int32_t>(std::strlen(text)));
}

void give(int32_t *out, int32_t value) {
  // Length outputs are optional, and a null pointer means the caller does not want that one.
  if (out != nullptr) *out = value;
}

void *alloc_cleared(int64_t bytes) {
  void *p = dsup_alloc(bytes);
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

int load_image(KelContext *ctx, VekNameServer **out) {
  // The block is cleared with its trailing answer pointers, so the first naming finds null
  // pointers there when it frees the old arrays.
  auto *conn = static_cast<VekNameServer *>(alloc_cleared(KEL_NAME_SERVER_BYTES));
  if (conn == nullptr) return DSUP_NOMEM(KEL_NAME_SERVER_BYTES);
  conn->state = 1;
  if (vek_nmsrv_open(conn) != 0) {
    dsup_free(conn);
    xpslog("%1zCould not load veknmsrv bridge.");
    return DSUP_RAISE(386);
  }
  // The run context takes the connection over only once it has opened. A failed open frees the
  // block above and leaves the context's pointer alone.
  ctx->name_server = conn;
  *out = conn;
  return 0;
}

// The name of variable v, blank padded to 32, described for the request.
int describe_name(KelContext *ctx, int32_t v, char *text, VekText *name) {
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, v, kNameWidth, &length, text, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  while (length > 0 && text[length - 1] == ' ') --length;
  // The description points into the caller's buffer and holds no copy, so that buffer must live
  // until the server has answered. Trailing blanks are left out of the length.
  name->capacity = kNameWidth;
  name->length = static_cast<uint16_t>(length);
  name->text = text;
  return 0;
}

// Has the server make the name pieces of the target. The arrays for the answers are hung on the
// connection, and their addresses are also written to the score context's name area, where kel872
// looks them up. An interval target needs two answers; a target with levels sends its level texts
// along and gets pieces for each level.
int name_target(KelContext *ctx, KelScoreContext *s, VekNameServer *conn) {
  VekNameRequest *req = conn->request;
  KelNameServerBlocks *o = kel_score_namesrv_blocks(conn);
  // One request block serves the target and every group, so it is cleared before each use lest it
  // carry fields of the call before.
  std::memset(req, 0, sizeof *req);
  // Cleared before anything can fail, so an early return leaves no pointers to an older
  // connection's answers.
  std::memset(s->name_area, 0, sizeof s->name_area);
  req->count = 1;
  char text[kNameWidth];
  VekText name{};
  if (s->target_variable < 1) return DSUP_RAISE(388);
  int rc = describe_name(ctx, s->target_variable, text, &name);
  if (rc != 0) return rc;
  // Both the description and its text are locals of this function, so the request may be used with
  // them only until it returns.
  req->name = &name;
  Answers a{};
  if (kel_score_interval_target(ctx)) {
    const int64_t bytes = 2 * sizeof(VekText *);
    dsup_free(o->target_answers);
    if ((o->target_answers = static_cast<VekText **>(alloc_cleared(bytes))) == nullptr) return DSUP_NOMEM(bytes);
    req->answers[0] = a.slot[0] = o->target_answers;
    req->answers[1] = a.slot[1] = o->target_answers + 1;
    set_answers(s->name_area, a);
    return conn->name_plain(conn) != 0 ? DSUP_RAISE(385) : 0;
  }
  void *found = nullptr;
  // A negative code is a failure and 0 brings a level table. With a positive code there is no
  // table, L stays 0 and the check below gives 388.
  if ((rc = kel647(ctx->variable_set, s->target_variable, &found)) < 0) return DSUP_TRACE(rc);
  auto *table = static_cast<KelLevelTable *>(rc == 0 ? found : nullptr);
  int32_t L = 0, width = 0, key = 0;
  if (table != nullptr) {
    if ((rc = kel619(table, &L, nullptr, &width, &key)) < 0) return DSUP_TRACE(rc);
    // Code 1 means the table keeps no formatted texts. The key's width is taken then, because
    // kel_score_level_text falls back to the key in the same case.
    if (rc == 1) width = key;
  }
  // The field width is rounded up to a multiple of 8: a width of 5 gives 8, 8 stays 8 and 17 gives
  // 24.
  const int64_t w = (static_cast<int64_t>(width) + 7) / 8 * 8;
  if (L <= 0 || w <= 0) return DSUP_RAISE(388);
  const int64_t text_bytes = L * w;
  auto *levels = static_cast<char *>(dsup_alloc(text_bytes));
  if (levels == nullptr) return DSUP_NOMEM(text_bytes);
  // kel_score_level_text expects a field already filled with blanks, so short level texts end up
  // padded to the full width.
  std::memset(levels, ' ', static_cast<size_t>(text_bytes));
  rc = 0;
  // The text of level k starts at k * w. The first failure ends the loop, and its code is returned
  // once the buffer has been freed.
  for (int32_t k = 0; k < L && rc == 0; ++k) rc = kel_score_level_text(table, k, static_cast<int32_t>(w), levels + k * w);
  if (rc != 0) {
    dsup_free(levels);
    return rc;
  }
  // Five arrays of L pointers and one single pointer make 5L + 1.
  const int64_t bytes = (5 * static_cast<int64_t>(L) + 1) * static_cast<int64_t>(sizeof(VekText *));
  dsup_free(o->target_answers);
  if ((o->target_answers = static_cast<VekText **>(alloc_cleared(bytes))) == nullptr) {
    dsup_free(levels);
    return DSUP_NOMEM(bytes);
  }
  VekText **p = o->target_answers;
  // Slot 1 is the single pointer and the others are L long. With L = 3 the slots start at 0, 3, 4,
  // 7, 10 and 13, and the last array ends at 16 = 5 * 3 + 1. Code that reads the answers relies on
  // this layout: kel872 takes the whole target's piece from slot 1 and a level's pieces from slots
  // 0 and 2.
  a.slot[0] = p;
  a.slot[1] = p + L;
  a.slot[2] = p + L + 1;
  a.slot[3] = p + 2 * L + 1;
  a.slot[4] = p + 3 * L + 1;
  a.slot[5] = p + 4 * L + 1;
  for (int k = 0; k < 6; ++k) req->answers[k] = a.slot[k];
  req->levels = levels;
  req->level_count = L;
  req->level_width = static_cast<int32_t>(w);
  set_answers(s->name_area, a);
  rc = conn->name_levels(conn);
  // The level texts are needed just for the call, so the request lets go of them before they are
  // freed.
  req->levels = nullptr;
  dsup_free(levels);
  return rc != 0 ? DSUP_RAISE(385) : 0;
}

int name_groups(KelContext *ctx, KelScoreContext *s, VekNameServer *conn) {
  // Without groups there is nothing to ask, and the target's answers alone make the connection
  // usable.
  if (s->group_count <= 0) return 0;
  const int32_t n = s->group_count;
  KelNameServerBlocks *o = kel_score_namesrv_blocks(conn);
  const int64_t list_bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(n)));
  const int64_t pair_bytes = 2 * static_cast<int64_t>(sizeof(VekText *)) * n;
  dsup_free(ctx->name_server_positions);
  // The count drops to 0 while the list is being replaced, so a failed allocation does not leave a
  // count for a list that is gone.
  ctx->name_server_count = 0;
  if ((ctx->name_server_positions = static_cast<int32_t *>(alloc_cleared(list_bytes))) == nullptr)
    return DSUP_NOMEM(list_bytes);
  ctx->name_server_count = n;
  dsup_free(o->group_answers);
  if ((o->group_answers = static_cast<VekText **>(alloc_cleared(pair_bytes))) == nullptr) return DSUP_NOMEM(pair_bytes);
  VekNameRequest *req = conn->request;
  for (int32_t i = 0; i < n; ++i) {
    KelScoreGroup &g = s->groups[i];
    std::memset(req, 0, sizeof *req);
    Answers a{};
    // Every group owns two neighbouring pointers of the shared array: group index 2 has entries 4
    // and 5.
    req->answers[0] = a.slot[0] = o->group_answers + 2 * i;
    req->answers[1] = a.slot[1] = o->group_answers + 2 * i + 1;
    set_answers(g.name_area, a);
    // The variable is recorded in group order, which is what kel_score_namesrv_alloc compares
    // later to see whether the connection still fits.
    ctx->name_server_positions[i] = g.input;
    char text[kNameWidth];
    VekText name{};
    int rc = describe_name(ctx, g.input, text, &name);
    if (rc != 0) return rc;
    req->count = 1;
    req->name = &name;
    req->code = 3;
    if (conn->name_plain(conn) != 0) return DSUP_RAISE(385);
  }
  return 0;
}

// A piece's text without its lead of `lead` characters.
void after_lead(const VekText *piece, int lead, const char **text, int32_t *length) {
  *text = "";
  *length = 0;
  // A missing piece, or one with nothing behind its lead, leaves the text empty, so the caller
  // writes its prefix alone. With a lead of 2, a piece of 7 characters gives its last 5.
  if (piece == nullptr || piece->text == nullptr || piece->length <= lead) return;
  *text = piece->text + lead;
  *length = piece->length - lead;
}

// A prefix kind: the piece with the prefix written over its lead, the prefix's label text and the
// label piece, through the prefix service in buffers of 32 and 256 characters.
int prefixed(int code, const VekText *name_piece, const VekText *label_piece, int32_t name_cap, char *name,
             int32_t *name_len, int32_t label_cap, char *label, int32_t *label_len) {
  // This is also how a bad level index is refused: the level lookup in kel872 gives null for it,
  // and the result is 387.
  if (name_piece == nullptr) return DSUP_RAISE(387);
  auto *work = static_cast<char *>(dsup_alloc(kNameWidth + kLabelWidth));
  if (work == nullptr) return DSUP_NOMEM(kNameWidth + kLabelWidth);
  // One allocation serves both outputs, the name in the first 32 characters and the label in the
  // 256 behind them.
  VekText n_out{kNameWidth, 0, work}, l_out{kLabelWidth, 0, work + kNameWidth};
  const int rc = zprefix(code, name_piece, label_piece, &n_out, &l_out, 0);
  // The service writes to the work buffers and the caller's fields are filled only on success,
  // each cut to its own capacity. After a failure they still hold their blanks.
  if (rc == 0) {
    give(name_len, put(name, name_cap, 0, n_out.text, n_out.length));
    give(label_len, put(label, label_cap, 0, l_out.text, l_out.length));
  }
  dsup_free(work);
  return rc != 0 ? DSUP_RAISE(387) : 0;
}

// The target's name as a label piece (at most 256 characters).
struct TargetName {
  char text[kLabelWidth];
  // The description is made to point at the text array of the same object by target_name, so a
  // filled TargetName must not be copied.
  VekText desc{kLabelWidth, 0, nullptr};
};
int target_name(KelContext *ctx, KelScoreContext *s, TargetName *t) {
  int32_t length = 0;
  t->desc.text = t->text;
  // A context without a target is no failure here; the label piece just stays empty.
  if (s->target_variable < 1) return 0;
  int rc = kel663(ctx->variable_set, s->target_variable, kLabelWidth, &length, t->text, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  while (length > 0 && t->text[length - 1] == ' ') --length;
  t->desc.length = static_cast<uint16_t>(length);
  return 0;
}

// A literal prefix followed by the decision data set's name, and the literal label text followed
// by its label.
void decision_name(KelContext *ctx, const char *prefix, const char *text, int32_t name_cap, char *name,
                   int32_t *name_len, int32_t label_cap, char *label, int32_t *label_len) {
  const KelName32 &n = ctx->decision_table_name;
  const KelName256 &l = ctx->decision_table_label;
  int32_t at = put(name, name_cap, 0, prefix);
  // The prefix comes first and the table name fills what is left: "BL_" before a name of 4
  // characters gives length 7. The stored lengths are held to 32 and 256, the longest texts taken
  // from them.
  give(name_len, put(name, name_cap, at, n.text, n.length > 32 ? 32 : n.length));
  at = put(label, label_cap, 0, text);
  // A decision table without a label is described by its name instead.
  if (l.length > 0) give(label_len, put(label, label_cap, at, l.text, l.length > 256 ? 256 : l.length));
  else give(label_len, put(label, label_cap, at, n.text, n.length > 32 ? 32 : n.length));
}

void literal(const char *n, const char *l, int32_t name_cap, char *name, int32_t *name_len, int32_t label_cap,
             char *label, int32_t *label_len) {
  // Nothing is padded here, so the callers blank both fields beforehand.
  give(name_len, put(name, name_cap, 0, n));
  give(label_len, put(label, label_cap, 0, l));
}

// The group record holding group dummy N: its index (0-based) and the dummy's number within it.
int group_of_dummy(KelScoreContext *s, int32_t n, int32_t *group, int32_t *number) {
  // Groups must stand in ascending order of offset, for the first one whose end reaches n is
  // taken. With groups of 3 and 2 dummies at offsets 0 and 3, n = 4 passes the first (end 3),
  // stops at the second (end 5) and gives number 1. A number past the last group's end is refused.
  for (int32_t i = 0; i < s->group_count; ++i) {
    const KelScoreGroup &g = s->groups[i];
    if (g.offset + g.groups >= n) {
      *group = i;
      *number = n - g.offset;
      return 0;
    }
  }
  return DSUP_RAISE(323);
}

// "name_N" with the name cut so that three characters are left, and "name in group N".
int group_dummy_name(KelContext *ctx, int32_t v, int32_t number, int32_t name_cap, char *name, int32_t *name_len,
                     int32_t label_cap, char *label, int32_t *label_len) {
  char var[kNameWidth];
  int32_t length = 0;
  int rc = kel663(ctx->variable_set, v, kNameWidth, &length, var, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  while (length > 0 && var[length - 1] == ' ') --length;
  char digits[16];
  const int nd = std::snprintf(digits, sizeof digits, "%d", number);
  blank(name, name_cap);
  blank(label, label_cap);
  // A skipped text leaves its length output unwritten. kel872 has set both lengths to 0 by then;
  // callers that come through kel87c keep the value they passed in.
  if (name_cap > 0) {
    // The three characters are for the underscore and two digits. With capacity 8, a 6-character
    // name and number 12, five characters of the name are kept and the result is exactly 8 long.
    // Under a capacity of 3 or less no part of the name is written.
    const int32_t cut = length > name_cap - 3 ? name_cap - 3 : length;
    int32_t at = put(name, name_cap, 0, var, cut > 0 ? cut : 0);
    at = put(name, name_cap, at, "_");
    give(name_len, put(name, name_cap, at, digits, nd));
  }
  if (label_cap > 0) {
    int32_t at = put(label, label_cap, 0, var, length);
    at = put(label, label_cap, at, " in group ");
    give(label_len, put(label, label_cap, at, digits, nd));
  }
  return 0;
}
}  // namespace

// Decides whether the present connection can be used again. It must be marked valid, and its
// recorded variables must match the score context's groups in number and order, with answers
// present in each record. Otherwise a new connection is opened and the target is named before the
// groups. The failure code of any step is passed on.
int kel_score_namesrv_alloc(KelContext *ctx) {
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  auto *conn = static_cast<VekNameServer *>(ctx->name_server);
  // The valid bit is set only after the target has been named, so a connection that failed before
  // that point is not taken up again.
  if (conn != nullptr && (ctx->model_flags & KEL_MODEL_NAME_SERVER) && s->group_count == ctx->name_server_count) {
    bool same = true;
    // Group records made again (by another set-up of the score variables) have lost their answers.
    for (int32_t i = 0; i < s->group_count && same; ++i)
      same = s->groups[i].input == ctx->name_server_positions[i] && answers_of(s->groups[i].name_area).slot[0] != nullptr;
    if (same) return 0;
  }
  // The old connection has to go first, because load_image overwrites the context's pointer to it.
  kel86f(ctx);
  int rc = load_image(ctx, &conn);
  if (rc != 0) return rc;
  if ((rc = name_target(ctx, s, conn)) != 0) return rc;
  // Set before the groups are named, so from here on the comparison of the group records decides
  // about reuse.
  ctx->model_flags |= KEL_MODEL_NAME_SERVER;
  return name_groups(ctx, s, conn);
}

int kel866(int32_t number, int32_t name_cap, char *name, int32_t *name_len, int32_t label_cap, char *label,
           int32_t *label_len) {
  char n[48], l[48];
  // An int prints in at most 11 characters, so both texts fit their 48 bytes whatever the number.
  // The caller's capacity does the cutting: number 12 in a name field of 3 gives "_12".
  std::snprintf(n, sizeof n, "_%d_", number);
  std::snprintf(l, sizeof l, "Case in Leaf %d", number);
  blank(name, name_cap);
  blank(label, label_cap);
  literal(n, l, name_cap, name, name_len, label_cap, label, label_len);
  return 0;
}

int kel867(int32_t selector, int32_t name_cap, char *name, int32_t *name_len, int32_t label_cap, char *label,
           int32_t *label_len) {
  const char *n = selector == 1 ? "_NODE_" : "_LEAF_";
  const char *l = selector == 1 ? "Node" : "Leaf";
  // The name is fixed and is refused rather than cut, before either field is touched: both names
  // have 6 characters, so capacities 1 to 5 fail. A capacity of 0 skips the name and passes.
  if (name_cap > 0 && name_cap < static_cast<int32_t>(std::strlen(n))) return DSUP_RAISE(323);
  blank(name, name_cap);
  blank(label, label_cap);
  literal(n, l, name_cap, name, name_len, label_cap, label, label_len);
  // Unlike the name, a label that is too long is written cut and reported by 1: capacity 3 gives
  // "Nod" for a node.
  return label_cap > 0 && label_cap < static_cast<int32_t>(std::strlen(l)) ? DSUP_TRACE(1) : 0;
}

int kel87c(KelContext *ctx, int32_t group, int32_t dummy, int32_t name_cap, char *name, int32_t *name_len,
           int32_t label_cap, char *label, int32_t *label_len) {
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  // The dummy's number counts within this group and goes into the text as given. Kind 10 of kel872
  // differs: its index runs over the dummies of all groups.
  if (group < 1 || group > s->group_count) return DSUP_RAISE(323);
  return group_dummy_name(ctx, s->groups[group - 1].input, dummy, name_cap, name, name_len, label_cap, label,
                          label_len);
}

int kel_score_get_grp_dummy_name_sub(KelContext *ctx, int32_t v, int32_t dummy, int32_t name_cap, char *name,
                                     int32_t *name_len, int32_t label_cap, char *label, int32_t *label_len) {
  // With the variable given directly, neither the score context nor its group records are needed.
  return group_dummy_name(ctx, v, dummy, name_cap, name, name_len, label_cap, label, label_len);
}

int kel872(KelContext *ctx, int32_t kind, int32_t index, int32_t name_cap, char *name, int32_t *name_len,
           int32_t label_cap, char *label, int32_t *label_len) {
  // Lengths and fields are put in a defined state before the first step that can fail, so a failed
  // call leaves zero lengths and blanks.
  give(name_len, 0);
  give(label_len, 0);
  // A null pointer is how the helpers below know that a text is to be skipped.
  if (name_cap <= 0) name = nullptr;
  if (label_cap <= 0) label = nullptr;
  blank(name, name_cap);
  blank(label, label_cap);
  // The connection is made for every kind, even for those with fixed texts, so a name server that
  // cannot be loaded fails them all.
  int rc = kel_score_namesrv_alloc(ctx);
  if (rc != 0) return DSUP_TRACE(rc);
  KelScoreContext *s = ctx->score_context;
  TargetName t;
  if ((rc = target_name(ctx, s, &t)) != 0) return rc;
  const Answers a = answers_of(s->name_area);
  const bool interval = kel_score_interval_target(ctx);
  // The piece for the whole target sits in different slots: the first for an interval target, the
  // second when there are levels, as the first then holds one piece per level.
  const VekText *whole = interval ? (a.slot[0] != nullptr ? a.slot[0][0] : nullptr)
                                  : (a.slot[1] != nullptr ? a.slot[1][0] : nullptr);
  auto level = [&](int32_t slot) -> const VekText * {
    // Null stands for an interval target, an index out of range and missing answers alike. The
    // prefix service's wrapper turns it into 387, while the vote names fall back to their bare
    // prefix.
    if (interval || index < 1 || index > s->level_count || a.slot[slot] == nullptr) return nullptr;
    return a.slot[slot][index - 1];
  };
  auto by_whole = [&](int code) {
    return prefixed(code, whole, &t.desc, name_cap, name, name_len, label_cap, label, label_len);
  };
  auto by_level = [&](int code) {
    // The first slot has the level's name piece and the third its label piece.
    return prefixed(code, level(0), level(2), name_cap, name, name_len, label_cap, label, label_len);
  };
  auto by_group = [&](int code) {
    if (index < 1 || index > s->group_count) return DSUP_RAISE(323);
    const Answers g = answers_of(s->groups[index - 1].name_area);
    char var[kLabelWidth];
    int32_t length = 0;
    int r = kel663(ctx->variable_set, s->groups[index - 1].input, kNameWidth, &length, var, 0, nullptr, nullptr);
    if (r != 0) return DSUP_TRACE(r);
    while (length > 0 && var[length - 1] == ' ') --length;
    // The label is built from the variable's own name, read here at up to 32 characters, and the
    // name from the server's first answer for the group.
    VekText piece{kLabelWidth, static_cast<uint16_t>(length), var};
    return prefixed(code, g.slot[0] != nullptr ? g.slot[0][0] : nullptr, &piece, name_cap, name, name_len,
                    label_cap, label, label_len);
  };
  auto voted = [&](const char *prefix, const char *text, const VekText *piece) {
    const char *rest = nullptr;
    int32_t n = 0;
    after_lead(piece, VEK_NAME_LEAD, &rest, &n);
    // The inner call writes the prefix and gives the position where the rest begins. Name and
    // label end in the same text, the piece without its lead, since these kinds do not go through
    // the prefix service.
    give(name_len, put(name, name_cap, put(name, name_cap, 0, prefix), rest, n));
    give(label_len, put(label, label_cap, put(label, label_cap, 0, text), rest, n));
    return 0;
  };
  char n[48], l[64];
  switch (kind) {
    case KEL_SK_BEST_LOSS: decision_name(ctx, "BL_", "Best Loss: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_BEST_PROFIT: decision_name(ctx, "BP_", "Best Profit: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_COMPUTED_LOSS: decision_name(ctx, "CL_", "Computed Loss: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_COMPUTED_PROFIT: decision_name(ctx, "CP_", "Computed Profit: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_DECISION: decision_name(ctx, "D_", "Decision: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_EXPECTED_LOSS: decision_name(ctx, "EL_", "Expected Loss: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_EXPECTED_PROFIT: decision_name(ctx, "EP_", "Expected Profit: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_INVESTMENT: decision_name(ctx, "IC_", "Investment Cost: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_ROI: decision_name(ctx, "ROI_", "Return on Investment: ", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_LEAF_DUMMY: return kel866(index, name_cap, name, name_len, label_cap, label, label_len);
    case KEL_SK_FROM: return by_whole(11);
    case KEL_SK_GROUP: return by_group(41);
    case KEL_SK_GROUP_DUMMY: {
      int32_t g = 0, number = 0;
      // The index runs over all group dummies, so it is first split into a group and a number
      // within it; the name shows the latter.
      if ((rc = group_of_dummy(s, index, &g, &number)) != 0) return rc;
      return group_dummy_name(ctx, s->groups[g].input, number, name_cap, name, name_len, label_cap, label, label_len);
    }
    case KEL_SK_INTO: return by_whole(10);
    case KEL_SK_COUNTS: {
      static const char *const names[4] = {"N", "NPRIORS", "VN", "VNPRIORS"};
      static const char *const labels[4] = {"N", "N with priors", "Valid: N", "Valid: N with priors"};
      if (index < 1 || index > 4) return DSUP_RAISE(387);
      // Matches kel873, where index 2 of a target without levels reads the validation count.
      if (index == 2 && interval) literal("VN", "Valid: N", name_cap, name, name_len, label_cap, label, label_len);
      else literal(names[index - 1], labels[index - 1], name_cap, name, name_len, label_cap, label, label_len);
      return 0;
    }
    // Index 1 is the node and any other index the leaf. A cut label comes back as 1 although both
    // texts have been written.
    case KEL_SK_NODE_LEAF: rc = kel867(index == 1 ? 1 : 2, name_cap, name, name_len, label_cap, label, label_len); return DSUP_TRACE(rc);
    case KEL_SK_POSTERIORS: return by_level(9);
    // The codes are those of the posteriors (9) and validation proportions (40) below and above,
    // applied to the whole target instead of one level.
    case KEL_SK_PREDICTED: return by_whole(index == 1 ? 9 : 40);
    case KEL_SK_RESIDUALS: return by_level(7);
    case KEL_SK_RESIDUAL: return by_whole(7);
    case KEL_SK_RASE:
      if (index == 1) literal("_RASE_", "Root Average Squared Error", name_cap, name, name_len, label_cap, label, label_len);
      else literal("_VRASE_", "Valid: Root Average Squared Error", name_cap, name, name_len, label_cap, label, label_len);
      return 0;
    case KEL_SK_UNNORMALIZED: return by_whole(28);
    case KEL_SK_VALIDATION: return by_level(40);
    case KEL_SK_WARN: literal("_WARN_", "Warnings", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_WOE: return by_group(42);
    case KEL_SK_DCODE: literal("DCODE", "Decision code", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_ICODE: literal("ICODE", "Into class code", name_cap, name, name_len, label_cap, label, label_len); return 0;
    case KEL_SK_DECISION_VALUES:
    case KEL_SK_VALID_DECISION_VALUES: {
      const bool valid = kind == KEL_SK_VALID_DECISION_VALUES;
      // The index becomes part of the text without a range check: index 3 gives "ED3", or "VED3"
      // for the validation values.
      std::snprintf(n, sizeof n, valid ? "VED%d" : "ED%d", index);
      std::snprintf(l, sizeof l, valid ? "Validation decision %d profit" : "Decision %d profit", index);
      literal(n, l, name_cap, name, name_len, label_cap, label, label_len);
      return 0;
    }
    case KEL_SK_VOTED: return voted("IV_", "Voted Category: ", whole);
    // The level's name piece serves name and label here, so the label piece in the third slot is
    // not used.
    case KEL_SK_VOTES: return voted("PV_", "Vote: ", level(0));
    case KEL_SK_INPUTS:
      if (index == 2) literal("_INPUT2_", "Importance Input 2", name_cap, name, name_len, label_cap, label, label_len);
      else literal("_INPUT1_", "Importance Input 1", name_cap, name, name_len, label_cap, label, label_len);
      return 0;
    default:
      return DSUP_RAISE(387);
  }
}
