// The run context's side of the variable set and of the level tables (or new-variable records)
// that hang from its variables: creation, growth, trimming and re-attachment after a move.
#define DSUP_MODULE "kelvstor"
#include "kel/tree/kelvstore.h"

#include <cmath>
#include <cstring>

#include "dsup/vekds.h"

namespace {

VekPool *proc_pool() { return v_global_gcb_anchor->proc_pool; }

// The block may move, so the result must replace each stored copy of the old pointer. Callers take
// null as failure and leave their stored pointer as it was.
void *resize_block(void *block, int64_t old_bytes, int64_t new_bytes) {
  return xmrealc(proc_pool(), block, old_bytes, new_bytes, VEK_PROC_POOL_FLAGS);
}

// Level tables and new-variable records both carry this header, which is where their current size
// comes from when they are resized. The variable set takes its size from kel690 instead.
int64_t capsule_length(const void *block) {
  return static_cast<int64_t>(static_cast<const KelCapsuleHeader *>(block)->byte_length);
}

// Registers "0DECALT0" with role 1 and level 0 when no variable holds role 1.
int register_decision_alternatives(KelVariableSet *set, int32_t *position) {
  int32_t pos = -1;
  // A return of 1 means that no variable holds the role, so only then is one added. When the role
  // is already held the result is 0 and position is not written.
  int rc = kel653(set, 1, &pos);
  if (rc != 1) return rc < 0 ? DSUP_TRACE(rc) : 0;
  rc = kel674(set, 8, "0DECALT0", &pos);
  if (rc != 0) {
    if (rc == -374) DSUP_RAISE(374);
    return DSUP_TRACE(rc);
  }
  rc = kel687(set, pos, 1);
  if (rc < 0) return DSUP_TRACE(rc);
  rc = kel688(set, pos, 0);
  if (rc < 0) return DSUP_TRACE(rc);
  if (position) *position = pos;
  return 0;
}

// Turns a room counted in variables into bytes, then builds the set and registers the role 1
// variable in it.
int create_set(KelContext *ctx, int64_t room) {
  int64_t bytes = 0;
  int rc = kel640(room, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *block = dsup_alloc(bytes);
  if (block == nullptr) return DSUP_NOMEM(bytes);
  rc = kel670(block, bytes);
  if (rc != 0) {
    // The block is not yet in the context, so freeing it leaves variable_set null and a later call
    // can create the set again.
    dsup_free(block);
    return DSUP_TRACE(rc);
  }
  // From here on the context holds the set, even if the registration below fails.
  ctx->variable_set = static_cast<KelVariableSet *>(block);
  return register_decision_alternatives(ctx->variable_set, nullptr);
}

// Makes room for e more variables than the c the set holds.
int grow_set(KelContext *ctx, int32_t c, int32_t e) {
  int64_t capacity = 0, free_entries = 0;
  int rc = kel690(ctx->variable_set, &capacity, nullptr, &free_entries);
  if (rc != 0) return DSUP_TRACE(rc);
  // Enough free entries means no resize. With c = 10, e = 5 and 3 entries free, the set is resized
  // for 15 variables in total, not for 5 more on top of its present capacity.
  if (free_entries >= e) return 0;
  int64_t bytes = 0;
  rc = kel640(static_cast<int64_t>(c) + e, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  void *moved = resize_block(ctx->variable_set, capacity, bytes);
  if (moved == nullptr) return DSUP_NOMEM(bytes);
  // Stored before kel692 can fail, because the old address may no longer be valid after the
  // resize.
  ctx->variable_set = static_cast<KelVariableSet *>(moved);
  rc = kel692(ctx->variable_set, bytes);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

// Here n is a total: with 40 variables held and n = 100, room is made for 60 more. A set that
// already holds n or more is left alone, never shrunk.
int kel759(KelContext *ctx, int32_t n) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  if (ctx->variable_set == nullptr) return create_set(ctx, n);
  int32_t c = 0;
  int rc = kel660(ctx->variable_set, 7, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  if (c >= n) return 0;
  return grow_set(ctx, c, n - c);
}

// Here extra counts on top of the variables already held, unlike the total that kel759 takes.
// Without a set, one is created with room for extra alone.
int kel760(KelContext *ctx, int32_t extra) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  if (ctx->variable_set == nullptr) return create_set(ctx, extra);
  int32_t c = 0;
  int rc = kel660(ctx->variable_set, 7, &c);
  if (rc != 0) return DSUP_TRACE(rc);
  return grow_set(ctx, c, extra);
}

int KelMemVsetAllocWithoutNvars(KelContext *ctx) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  if (ctx->variable_set != nullptr) return 0;
  int64_t table_vars = 0;
  if (ctx->data_table != nullptr) {
    int32_t n = 0;
    int status = xoinfo(ctx->data_table, VEK_INFO_VARCOUNT, &n);
    if (status < 0) return DSUP_HOSTFAIL(status);
    table_vars = n;
  }
  // Five more than the data table's variables, but at least 105: 40 variables give 105, and 200
  // give 205. Without a data table the room is 105.
  int64_t room = table_vars + 5 > 105 ? table_vars + 5 : 105;
  return create_set(ctx, room);
}

int kel761(KelContext *ctx, int32_t *position) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  return register_decision_alternatives(ctx->variable_set, position);
}

// Gives a variable a freshly initialised level table, sized for the levels and width asked.
// Returns 0 when the table is new and 1 when the variable already had one, whose block is then
// reused or grown.
int kel756(KelContext *ctx, int32_t role, int32_t position, int32_t flags, int32_t levels, int32_t width,
           int32_t *out_position) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  KelVariableSet *set = ctx->variable_set;
  int rc;
  if (position >= 1) {
    // A given position wins: the caller's role is overwritten by the one the variable really
    // holds, and that decides the options and width below.
    rc = kel667(set, position, &role);
    if (rc != 0) return DSUP_TRACE(rc);
  } else {
    if (role != 1 && role != 2 && role != 9) return DSUP_RAISE(323);
    rc = kel653(set, role, &position);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 1) return DSUP_RAISE(323);  // no variable holds the role
  }
  uint32_t o = static_cast<uint32_t>(flags);
  int32_t w = width;
  if (role == 2) {
    // Doubles the width but adds at most 32: 10 gives 20, 40 gives 72, and both branches give 64
    // at 32.
    w = w <= 32 ? 2 * w : w + 32;
    if (ctx->model_flags & 0x8000) {
      int32_t raw = 0;
      rc = kel655(set, position, 0, &raw, nullptr, nullptr);
      if (rc != 0) return DSUP_TRACE(rc);
      // Item 4 is the fallback when item 0 gives no positive value. The value found is added to
      // the width computed above.
      if (raw < 1) {
        rc = kel655(set, position, 4, &raw, nullptr, nullptr);
        if (rc != 0) return DSUP_TRACE(rc);
      }
      w += raw;
      o |= 0x381;
    } else {
      o |= 0x341;
    }
  } else if (role >= 14 && role <= 16) {
    o |= 0x103;
    if (w > 32) w = 32;
  } else if (role != 1) {
    o |= 0x100;
    if (w > 32) w = 32;
  }
  if (role == 2 || (role >= 14 && role <= 16)) {
    // Starts at a value other than 1, so the order option is added only if kel668 actually reports
    // level 1.
    int32_t level = 3;
    rc = kel668(set, position, &level);
    if (rc < 0) return DSUP_TRACE(rc);
    if (level == 1) o |= KEL_VCHR_ORDER;
  }
  int64_t bytes = 0;
  kel600(levels, static_cast<int32_t>(o), w, &bytes);
  void *table = nullptr;
  rc = kel647(set, position, &table);
  if (rc < 0) return DSUP_TRACE(rc);
  int result;
  if (rc == 1) {
    table = dsup_alloc(bytes);
    if (table == nullptr) return DSUP_NOMEM(bytes);
    result = 0;
  } else {
    int64_t old = capsule_length(table);
    // A block that is already large enough is kept. If growing fails, the old table is still
    // attached and unchanged.
    if (old < bytes) {
      void *moved = resize_block(table, old, bytes);
      if (moved == nullptr) return DSUP_NOMEM(bytes);
      table = moved;
    }
    // Detached before kel621 runs, so that if it fails the block can be freed without the variable
    // still pointing to it.
    kel675(set, position, nullptr);
    result = 1;
  }
  rc = kel621(table, bytes, static_cast<int32_t>(o), w);
  if (rc != 0) {
    dsup_free(table);
    return DSUP_TRACE(rc);
  }
  kel675(set, position, table);
  if (out_position) *out_position = position;
  return result;
}

// Trims a level table to the bytes it needs and, if levels is given, reports its level count. A
// variable without a table ends the call with a nonzero result.
int kel758(KelContext *ctx, int32_t position, int32_t *levels) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  KelVariableSet *set = ctx->variable_set;
  void *block = nullptr;
  int rc = kel647(set, position, &block);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *table = static_cast<KelLevelTable *>(block);
  if (levels) {
    rc = kel619(table, levels, nullptr, nullptr, nullptr);
    if (rc < 0) return DSUP_TRACE(rc);
  }
  int64_t current = 0, needed = 0;
  rc = kel626(table, &current, &needed, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (needed >= current) return 0;
  // The table must be cut down to the needed size while the whole block is still there, since the
  // resize drops the bytes past that size.
  rc = kel627(table, needed, 0);
  if (rc != 0) return DSUP_TRACE(rc);
  void *moved = resize_block(table, current, needed);
  if (moved == nullptr) return DSUP_NOMEM(needed);  // the table stays valid in its larger block
  kel675(set, position, nullptr);
  kel675(set, position, moved);
  return 0;
}

int kel75a(KelContext *ctx, int32_t position, int32_t count, KelLevelTable **out) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  KelVariableSet *set = ctx->variable_set;
  void *block = nullptr;
  int rc = kel647(set, position, &block);
  if (rc != 0) return DSUP_TRACE(rc);
  auto *table = static_cast<KelLevelTable *>(block);
  int32_t flags = 0;
  rc = kel615(table, &flags);
  if (rc != 0) return DSUP_TRACE(rc);
  double average = 0;
  rc = kel904(table, &average);
  if (rc < 0) return DSUP_TRACE(rc);
  // The average is rounded up so that the estimate is not too small: 12.3 counts as 13. From 2^52
  // on a double has no fraction, so rounding is skipped. When kel904 returns 1, the width is taken
  // as 1.
  double w = rc == 1 ? 1.0 : (average >= 4503599627370496.0 ? average : std::ceil(average));
  int64_t extra = 0;
  // The width is capped at the largest int32_t before the cast, which would otherwise be undefined
  // for larger values.
  kel600(count, flags, static_cast<int32_t>(w > 2147483647.0 ? 2147483647.0 : w), &extra);
  int64_t old = capsule_length(table);
  int64_t bytes = old + extra;
  void *moved = resize_block(table, old, bytes);
  if (moved == nullptr) return DSUP_NOMEM(bytes);
  // The moved table is attached before kel628 runs, so a failure there still leaves the variable
  // pointing to the live block.
  kel675(set, position, nullptr);
  kel675(set, position, moved);
  table = static_cast<KelLevelTable *>(moved);
  if (bytes > old) {
    rc = kel628(table, bytes, average);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (out) *out = table;
  return 0;
}

// With a position of 1 or more the record is attached to that variable; otherwise it is attached
// to none and handed back only through out. Returns 1 when an existing record was reused or grown,
// 0 for a new one.
int kel75b(KelContext *ctx, int64_t n, int32_t position, KelNewVariableRecord **out) {
  if (ctx == nullptr) return DSUP_RAISE(390);
  if (n < 1) return DSUP_RAISE(387);
  int64_t bytes = 0;
  int rc = kelv20(n, &bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  KelVariableSet *set = ctx->variable_set;
  void *block = nullptr;
  int result = 0;
  if (position >= 1) {
    rc = kel647(set, position, &block);
    if (rc < 0) return DSUP_TRACE(rc);
    if (rc == 0) {
      int64_t old = capsule_length(block);
      // A record that is large enough comes back as it stands, without kelv25 being run on it. A
      // grown one does go through kelv25 again.
      if (old >= bytes) {
        if (out) *out = static_cast<KelNewVariableRecord *>(block);
        return 1;
      }
      void *moved = resize_block(block, old, bytes);
      if (moved == nullptr) return DSUP_NOMEM(bytes);
      kel675(set, position, nullptr);
      block = moved;
      result = 1;
    } else {
      block = nullptr;
    }
  }
  if (block == nullptr) {
    block = dsup_alloc(bytes);
    if (block == nullptr) return DSUP_NOMEM(bytes);
  }
  rc = kelv25(block, n, bytes);
  if (rc != 0) return DSUP_TRACE(rc);
  if (position >= 1) kel675(set, position, block);
  if (out) *out = static_cast<KelNewVariableRecord *>(block);
  return result;
}

// The position and level table of the variable holding a role: 0, or 1 when there is no such
// variable or it has no level table.
int kel_vstore_role_table(KelContext *ctx, int32_t role, int32_t *position, KelLevelTable **table) {
  int32_t v = 0;
  int rc = kel653(ctx->variable_set, role, &v);
  if (rc < 0) return DSUP_TRACE(rc);
  // Written even when the result is 1: a variable without a level table still gives its position,
  // and -1 means that no variable holds the role.
  if (position != nullptr) *position = rc == 0 ? v : -1;
  // Without a table argument, the result tells only whether the role is held.
  if (table == nullptr) return rc;
  *table = nullptr;
  if (rc == 1) return 1;
  void *block = nullptr;
  rc = kel647(ctx->variable_set, v, &block);
  if (rc < 0) return DSUP_TRACE(rc);
  if (rc == 1 || block == nullptr) return 1;
  *table = static_cast<KelLevelTable *>(block);
  return 0;
}
