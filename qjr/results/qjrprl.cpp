// The step-line table of a selection: a fixed-width print-layout table of the effect entered or
// removed by a step with its statistics (and the effect's label when it fits on the line), and the
// removal of a range of columns from such a table with what is needed to put them back.
#define DSUP_MODULE "qjrprl"
#include <cstdio>
#include <cstring>

#include "qjr/results/qjrprl.h"
#include "qjr/control/qjrctx.h"

namespace {
// Prints one line per selection step through a layout table, and takes columns out of such a table
// or puts them back. logipr3 binds the columns to fields of the context, so qjr_step_line only
// refreshes those fields and prints. The order is logipr3, then qjr_step_line for each step, then
// qjr_step_lines_end, which gives the table's memory back.
constexpr int kSet = 675;
}  // namespace

// Column numbers never shift: a removed entry stays in its place as a blank, and t->defined is
// left alone.
int zprldel(VekPrlTable *t, int first, int last, VekPrlUndo **undo) {
  if (zprlzv(t, "zprldel") != 0) return -1;
  if (t->version != VEK_PRL_VERSION)
    xebug("%s: invalid version %li not equal to %li", "zprldel", static_cast<long>(t->version),
          static_cast<long>(VEK_PRL_VERSION));
  // Both removal and putting back make the layout stale, so it is dropped here; zprlpr returns -1
  // until zprle has run again.
  if (t->laidOut != nullptr) zprlzmr(t, t->laidOut);
  t->laidOut = nullptr;
  if (first > 0) {
    // A record passed in again is extended, not replaced. Both of its lists grow at the head, so
    // the latest removal is undone first.
    if (undo != nullptr && *undo == nullptr) {
      *undo = static_cast<VekPrlUndo *>(zprlzmg(t, sizeof(VekPrlUndo)));
      if (*undo == nullptr) {
        t->status |= 4;
        return -1;
      }
      (*undo)->groups = nullptr;
      (*undo)->columns = nullptr;
    }
    // Unlink the groups that lie wholly inside the range.
    VekPrlGroup *previous = nullptr;
    for (VekPrlGroup *g = t->groups; g != nullptr;) {
      VekPrlGroup *next = g->next;
      // A group that reaches outside the range stays linked; its cleared columns are skipped in
      // print because their type is blank.
      if (g->first >= first && g->last <= last) {
        if (undo != nullptr) {
          auto *u = static_cast<VekPrlUndoGroup *>(zprlzmm(t, sizeof(VekPrlUndoGroup)));
          if (u == nullptr) {
            t->status |= 4;
            return -1;
          }
          u->group = g;
          // This is the last group that stays linked. Removing 2..4 of seven single-column groups
          // records group 1 three times, with 4 at the head of the undo list; inserting 4, 3 and 2
          // in turn right after 1 restores the order.
          u->predecessor = previous;
          u->next = (*undo)->groups;
          (*undo)->groups = u;
        }
        if (previous != nullptr) previous->next = next;
        else t->groups = next;
        g->next = nullptr;
      } else {
        previous = g;
      }
      g = next;
    }
    for (int k = first; k <= last && k <= t->columnCount; ++k) {
      VekPrlEntry &e = t->columns[k - 1];
      if (undo != nullptr) {
        auto *u = static_cast<VekPrlUndoColumn *>(zprlzmm(t, sizeof(VekPrlUndoColumn)));
        if (u == nullptr) {
          t->status |= 4;
          return -1;
        }
        u->column = k;
        u->copy = e.column;
        u->type = e.type;
        u->next = (*undo)->columns;
        (*undo)->columns = u;
      }
      e.type = ' ';
      std::memset(&e.column, 0, sizeof e.column);
    }
    return 0;
  }
  if (undo == nullptr || *undo == nullptr) return 0;
  // Put back: the groups in the reverse order of their removal, each after its predecessor.
  for (VekPrlUndoGroup *u = (*undo)->groups; u != nullptr;) {
    VekPrlUndoGroup *next = u->next;
    if (u->predecessor != nullptr) {
      u->group->next = u->predecessor->next;
      u->predecessor->next = u->group;
    } else {
      u->group->next = t->groups;
      t->groups = u->group;
    }
    zprlzmr(t, u);
    u = next;
  }
  for (VekPrlUndoColumn *u = (*undo)->columns; u != nullptr;) {
    VekPrlUndoColumn *next = u->next;
    VekPrlEntry &e = t->columns[u->column - 1];
    e.type = u->type;
    e.column = u->copy;
    zprlzmr(t, u);
    u = next;
  }
  zprlzmr(t, *undo);
  *undo = nullptr;
  return 0;
}

const char *qjr_effect_label(const QjrContext *ctx, int e, int *length) {
  const ZlevModel &m = ctx->model;
  const ZlevEffect &ef = m.effects[e];
  const ZlevVariable *v = nullptr;
  // Only an effect of one single variable can have a label; for others the result is null and
  // *length is not set.
  if (ef.interval_count == 1 && ef.class_count == 0) v = m.intervals[ef.interval[0]].var;
  else if (ef.interval_count == 0 && ef.class_count == 1) v = m.classes[ef.class_list[0]].var;
  if (v == nullptr || v->label_length <= 0) return nullptr;
  *length = v->label_length;
  return v->label;
}

int logipr3(QjrContext *ctx) {
  ctx->labelWidth = 0;
  const int first = ctx->noIntercept ? 0 : 1;
  for (int e = first; e < ctx->model.effect_count; ++e) {
    int length = 0;
    if (qjr_effect_label(ctx, e, &length) != nullptr && length > ctx->labelWidth) ctx->labelWidth = length;
  }
  const int columns = ctx->labelWidth > 0 ? 7 : 6;
  VekPrlTable *t = zprli(columns, 1, 4);
  if (t == nullptr) {
    xmemmsg(static_cast<int64_t>(sizeof(VekPrlTable)));
    return 1;
  }
  // The table keeps these addresses and reads them at each print, so the context must outlive the
  // table.
  double *row = ctx->stepLineRow;
  zprldx(t, "mopw", kSet, 91, 'c', ctx->stepLineName, 8, 0);
  zprldx(t, "mopwd", kSet, 92, 'f', &row[0], 10, 4);
  zprldx(t, "mopw", kSet, 93, 'p', &row[1], 10, 0);
  zprldx(t, "mopwd", kSet, 94, 'f', &row[2], 10, 4);
  zprldx(t, "mopwd", kSet, 95, 'f', &row[3], 4, 0);
  zprldx(t, "mopw", kSet, 96, 'p', &row[4], 10, 0);
  if (columns == 7) zprldx(t, "mopw", kSet, 86, 'c', ctx->stepLineLabel, ctx->labelWidth, 0);
  zprlid(t, 1);
  zprltdx(t, "lmno", 2, kSet, 152, columns, "m");
  // With headers no wider than their columns, the six fixed columns take 52 characters plus 10 for
  // gaps. A 40-character label brings that to 104, which fits a line size of 132 but needs two
  // lines at 96.
  if (zprle(t, "w", 0) > 1 && columns == 7) {
    // The label column does not fit on a line: the lines go without it.
    VekPrlUndo *undo = nullptr;
    zprldel(t, 7, 7, &undo);
    // The removal dropped the layout, so without this second call no step line would print.
    zprle(t, "w", 0);
  }
  ctx->stepLineTable = t;
  return 0;
}

void qjr_step_line(QjrContext *ctx, int effect, double entry, double entryP, double removal, double removalP, int df) {
  if (ctx->stepLineTable == nullptr || ctx->noPrint) return;
  std::snprintf(ctx->stepLineName, sizeof ctx->stepLineName, "%s", ctx->model.effects[effect].name);
  int length = 0;
  const char *label = qjr_effect_label(ctx, effect, &length);
  // The precision bounds the copy to the label's stored length, and a null label clears the field
  // so that the previous step's text is not printed again.
  std::snprintf(ctx->stepLineLabel, sizeof ctx->stepLineLabel, "%.*s", label != nullptr ? length : 0,
                label != nullptr ? label : "");
  double *row = ctx->stepLineRow;
  row[0] = entry;
  row[1] = entryP;
  row[2] = removal;
  row[3] = df;
  row[4] = removalP;
  zprlpr(ctx->stepLineTable);
}

void qjr_step_lines_end(QjrContext *ctx) {
  if (ctx->stepLineTable != nullptr) zprlt(ctx->stepLineTable);
  // Cleared so that a later qjr_step_line returns at once and a second call here does nothing.
  ctx->stepLineTable = nullptr;
}
