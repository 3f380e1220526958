// Output data sets of the regression step: OUTMAP, which tells the input and the target level
// that every design column (and response function) stands for.
#define DSUP_MODULE "qjrout"
#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "qjr/control/qjrctx.h"
#include "qjr/control/qjrgrm.h"
#include "qjr/estimate/zlevint.h"

namespace {
// Room for a 32-character variable name and its terminating zero.
constexpr int kName = 33;
constexpr int kSet = 675;

int strip(const char *text) { return wzstrip(text, static_cast<int>(std::strlen(text))); }

}  // namespace

// Opens the two-level name of a statement slot for output (a one-level name is a WORK member).
int qjr_open_output(const VekStmtRecord *r, int slot, VekDataSet **out) {
  *out = nullptr;
  const VekSlot *s = qjr_slot(r, slot);
  // A slot that is absent or holds something other than a name gives 1, with the caller's pointer
  // already set to null.
  if (s == nullptr || s->kind != VEK_SLOT_NAME) return 1;
  const char *text = static_cast<const char *>(s->ptr);
  const int length = static_cast<int>(std::strlen(text));
  const char *dot = std::strchr(text, '.');
  VekOpenRequest request;
  std::memset(&request, 0, sizeof request);
  const char *member = dot != nullptr ? dot + 1 : text;
  // For "LIB.ABC" the length is 7 and the dot sits at 3, so the member starts at 4 and has 7 - 4 =
  // 3 characters.
  const int memberLength = dot != nullptr ? length - static_cast<int>(dot + 1 - text) : length;
  if (dot != nullptr) vzmp(text, static_cast<int>(dot - text), request.libref, 8);
  else vzmp("WORK", 4, request.libref, 8);
  // This also catches a name that ends in its dot, whose member length is 0, before the length is
  // narrowed to 16 bits.
  if (memberLength < 1 || memberLength > 32) return 1;
  request.member_length = static_cast<uint16_t>(memberLength);
  vzmp(member, memberLength, request.member, 32);
  request.mode = VEK_OPEN_OUTPUT;
  request.minus_one = -1;
  request.one = 1;
  request.buffer_size = 8192;
  request.flags504 = 0x80001;
  return xoopen(out, &request) < 0 || *out == nullptr ? 1 : 0;
}

namespace {

// Binds one character variable to `address`. The rows are later taken from that storage, so it has
// to stay in place until the last row is written.
int define(VekPutList *list, const char *name, const char *label, int width, void *address) {
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = strip(name);
  d.type = VEK_TYPE_CHAR;
  d.length = width;
  d.label = label;
  d.label_length = label != nullptr ? strip(label) : 0;
  return xvputd(list, &d, 0, address, width) < 0 ? 1 : 0;
}

}  // namespace

// Puts the row assembled in the bound fields and hands it to the engine; a failure is reported
// in the host's words.
int qjr_write_row(VekDataSet *ds, VekPutList *list) {
  int status;
  // The engine's direct routine is taken only when the list is flagged for it, the engine offers
  // one and a buffer exists; any other list goes through xyvput.
  if ((list->flags & VEK_PL_DIRECT) && list->engine != nullptr && list->engine->direct != 0 && list->buffer != nullptr) {
    list->status = 0;
    list->routine_copy = list->engine->direct;
    status = list->routine->routine(list->routine);
  } else {
    status = xyvput(list, 0);
  }
  if (status < 0) return 1;
  VekReadRequest request;
  std::memset(&request, 0, sizeof request);
  request.data_set = ds;
  const int code = ds->engine[VEK_ENGINE_WRITE](&request);
  if (code != 0) {
    xofprc(&request, code, 4);
    return 1;
  }
  return 0;
}

namespace {
void fill(char *field, int width, const char *text) {
  // The field is blanked first, so a short text is padded and no terminating zero is stored:
  // "INPUT" in a width of 8 leaves three blanks.
  std::memset(field, ' ', static_cast<size_t>(width));
  const int n = text != nullptr ? strip(text) : 0;
  std::memcpy(field, text, static_cast<size_t>(n < width ? n : width));
}

// The target level of response function k of the generalised logit: the reference, the last
// level, has none.
int functionLevel(const ZlevClassInput &target, int k) { return k < target.level_count - 1 ? k : k + 1; }
}  // namespace

// OUTMAP: _TYPE_, _NAME_ and one character variable per design column and response function; the
// row "INPUT" holds the effect of each column, the generalised logit's row "TARGET" the level.
int Outmap(QjrContext *ctx) {
  const ZlevModel &m = ctx->model;
  const bool glogit = ctx->glogit != 0;
  const ZlevClassInput *tg = ctx->targetIndex >= 0 && ctx->targetIndex < m.class_count ? &m.classes[ctx->targetIndex] : nullptr;
  // A generalised logit with 3 target levels has 2 response functions, so each design column gets
  // 2 variables; every other model gets one per column.
  const int c = glogit && tg != nullptr && tg->level_count > 1 ? tg->level_count - 1 : 1;
  // The design columns after the intercept's.
  const int first = ctx->noIntercept ? 0 : 1;
  const int d = m.total_columns - first;
  // The same variables hold effect names in the INPUT row and level texts in the TARGET row, so
  // one width must fit the longest of both. Starting at 1 avoids a zero-length variable.
  int w = 1;
  for (int e = first; e < m.effect_count; ++e)
    if (m.effects[e].name != nullptr && strip(m.effects[e].name) > w) w = strip(m.effects[e].name);
  if (glogit && tg != nullptr && tg->formatted_length > w) w = tg->formatted_length;
  VekDataSet *ds = nullptr;
  if (qjr_open_output(ctx->procNode, QJR_S_OUTMAP, &ds) != 0) {
    xpslog("%1zThe OUTMAP= data set cannot be written.");
    return 1;
  }
  const int64_t columns = static_cast<int64_t>(d) * c;
  auto *buffer = static_cast<char *>(qjr_group_block(ctx, static_cast<int64_t>(w) * columns + 16));
  auto *names = static_cast<char *>(qjr_group_block(ctx, kName * 2 * (columns + 1)));
  // The data set is already open here, so this exit and the later ones must close it. A model with
  // no column besides the intercept also ends here with 1.
  if (d <= 0 || buffer == nullptr || names == nullptr) {
    xoclose(ds, 0);
    return 1;
  }
  char type[8], name[8];
  VekPutList *list = nullptr;
  // The two extra variables are _TYPE_ and _NAME_.
  int rc = xvputi(ds, static_cast<int>(columns) + 2, 0, &list) < 0 || list == nullptr ? 1 : 0;
  char typeLabel[257], nameLabel[257];
  if (xpmstr(typeLabel, sizeof typeLabel, kSet, 593) < 0) typeLabel[0] = '\0';
  if (xpmstr(nameLabel, sizeof nameLabel, kSet, 594) < 0) nameLabel[0] = '\0';
  if (rc == 0) rc = define(list, "_TYPE_", typeLabel, 8, type);
  if (rc == 0) rc = define(list, "_NAME_", nameLabel, 8, name);
  // `k` runs on across both loops and equals col * c + r; the row-filling loops below compute the
  // same index to find a variable's slice of `buffer`.
  for (int col = 0, k = 0; rc == 0 && col < d; ++col) {
    const int dc = first + col;
    const char *base = m.names != nullptr && m.names[dc] != nullptr ? m.names[dc] : "";
    const char *label = m.labels != nullptr && m.labels[dc] != nullptr && strip(m.labels[dc]) > 0 ? m.labels[dc] : base;
    for (int r = 0; rc == 0 && r < c; ++r, ++k) {
      char *n = names + static_cast<int64_t>(kName) * 2 * k;
      if (glogit && tg != nullptr) {
        char level[264], full[kName + 266];
        qjr_level_text(*tg, functionLevel(*tg, r), level, sizeof level);
        // Column "AGE" and level "2" give "AGE_2"; the result is cut to 32 characters.
        std::snprintf(full, sizeof full, "%.*s_%s", strip(base), base, level);
        const int fl = static_cast<int>(std::strlen(full));
        zname(0, full, fl < kName - 1 ? fl : kName - 1);
        std::snprintf(n, kName, "%.32s", full);
        // The cut can fall just after a blank inside the level text, so trailing blanks are
        // removed again.
        n[wzstrip(n, static_cast<int>(std::strlen(n)))] = '\0';
      } else {
        std::snprintf(n, kName, "%.*s", strip(base), base);
      }
      rc = define(list, n, label, w, buffer + static_cast<int64_t>(w) * k);
    }
  }
  if (rc == 0 && xvpute(list) < 0) rc = 1;
  if (rc != 0) {
    xoclose(ds, 0);
    return 1;
  }
  fill(type, 8, "MAPPING");
  fill(name, 8, "INPUT");
  // Starting at `first` skips the intercept's effect, and subtracting it from `first_column` makes
  // the index count from the first mapped column. With an intercept, first_column 3, col 1, c 2
  // and r 1 give slice (3 - 1 + 1) * 2 + 1 = 7.
  for (int e = first; e < m.effect_count; ++e) {
    const ZlevEffect &ef = m.effects[e];
    for (int col = 0; col < ef.column_count; ++col)
      for (int r = 0; r < c; ++r)
        fill(buffer + static_cast<int64_t>(w) * ((static_cast<int64_t>(ef.first_column) - first + col) * c + r), w,
             ef.name);
  }
  // The INPUT row must be written before the TARGET row is built, because both use the same
  // buffer.
  rc = qjr_write_row(ds, list);
  if (rc == 0 && glogit && tg != nullptr) {
    fill(name, 8, "TARGET");
    // The levels repeat for each design column, so every slice is overwritten and no effect name
    // stays in the TARGET row.
    for (int col = 0; col < d; ++col)
      for (int r = 0; r < c; ++r) {
        char level[264];
        qjr_level_text(*tg, functionLevel(*tg, r), level, sizeof level);
        fill(buffer + static_cast<int64_t>(w) * (static_cast<int64_t>(col) * c + r), w, level);
      }
    rc = qjr_write_row(ds, list);
  }
  // The close runs even after a failed row, and its own failure also turns the result into 1.
  if (xoclose(ds, 0) < 0) rc = 1;
  return rc;
}
