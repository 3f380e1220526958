// Rows of the output tables: columns defined and bound to the writer's storage, one row appended
// from it; and the definition of the variables of a scored table (the score variables, then every
// variable of the scored data).
#define DSUP_MODULE "kelsco"
#include <cstring>

#include "dsup/dsup.h"
#include "kel/score/kelscore.h"
#include "kel/tree/kelctx.h"

// Builds the put list that carries one output row, and appends rows with it. A put list is begun
// with its column count, given one definition per column with the address its value comes from,
// ended, and only then used for rows. kel87b takes these steps for a scored table: kel871 says
// which kinds of score variable are enabled, slot_of finds their storage in the score context, and
// the scored data's own columns are added last. The bound storage must stay in place for as long
// as rows are put from the list.
int kel_score_put_begin(VekDataSet *ds, int32_t count, VekPutList **list, VekVarDesc *desc) {
  *list = nullptr;
  int rc = DSUP_HOSTCHECK(xvputi(ds, count, 0, list));
  if (rc != 0) return rc;
  return DSUP_HOSTCHECK(xvnamei(desc));
}

int kel_score_put_var(VekPutList *list, VekVarDesc *desc, const char *name, int32_t name_length, const char *label,
                      int32_t label_length, int32_t length, void *address) {
  // One descriptor serves column after column, so it is initialised again before this column's
  // fields are set.
  int rc = DSUP_HOSTCHECK(xvnamei(desc));
  if (rc != 0) return rc;
  while (name_length > 0 && name[name_length - 1] == ' ') --name_length;
  while (label_length > 0 && label[label_length - 1] == ' ') --label_length;
  // The descriptor points into the caller's text and takes the trimmed lengths, so name and label
  // must stay unchanged until xvputd has run.
  desc->name = name;
  desc->name_length = name_length;
  // The length alone decides the type: 32 gives a character column of 32 bytes, 0 gives a numeric
  // column of 8.
  desc->type = length > 0 ? VEK_TYPE_CHAR : VEK_TYPE_NUMERIC;
  desc->length = length > 0 ? length : 8;
  desc->label = label;
  desc->label_length = label_length;
  return DSUP_HOSTCHECK(xvputd(list, desc, 0, address, desc->length));
}

int kel_score_put_end(VekPutList *list) { return DSUP_HOSTCHECK(xvpute(list)); }

int kel_score_put_row(VekDataSet *ds, VekPutList *list, VekReadRequest *request) {
  int status;
  // The engine's own routine is used only when the list is flagged for it and the engine, its
  // routine and the buffer are all present; otherwise xyvput moves the values.
  if ((list->flags & VEK_PL_DIRECT) && list->engine != nullptr && list->engine->direct != 0 && list->buffer != nullptr) {
    list->status = 0;
    list->routine_copy = list->engine->direct;
    status = list->routine->routine(list->routine);
  } else {
    status = xyvput(list, 0);
  }
  int rc = DSUP_HOSTCHECK(status);
  if (rc != 0) return rc;
  request->data_set = ds;
  const int code = ds->engine[VEK_ENGINE_WRITE](request);
  // A zero return code is not enough: a negative status in the data set also goes to xofprc, with
  // code 0.
  if (code == 0 && ds->status >= 0) return 0;
  return DSUP_HOSTCHECK(xofprc(request, code, 4));
}

namespace {
// The address a score variable's value is taken from, or null.
void *slot_of(KelScoreContext *s, int32_t kind, int32_t n) {
  double *v = s->values;
  // Positions count from 1, so n = 1 gives the first element. A missing piece is answered with
  // null before any offset is added, which lets kel87b recognise it. The caller keeps n within the
  // count for the kind.
  auto entry = [&](int32_t piece) -> void * {
    double *a = kel_score_piece<double>(s, piece);
    return a == nullptr ? nullptr : a + (n - 1);
  };
  switch (kind) {
    case KEL_SK_BEST_LOSS: case KEL_SK_BEST_PROFIT: return &v[KEL_SV_BEST];
    case KEL_SK_COMPUTED_LOSS: case KEL_SK_COMPUTED_PROFIT: return &v[KEL_SV_COMPUTED];
    case KEL_SK_DECISION: return kel_score_piece<char>(s, KEL_ST_DECISION_TEXT);
    case KEL_SK_EXPECTED_LOSS: case KEL_SK_EXPECTED_PROFIT: return &v[KEL_SV_EXPECTED];
    case KEL_SK_FROM: return kel_score_piece<char>(s, KEL_ST_FROM_TEXT);
    case KEL_SK_GROUP: return n <= s->group_count ? &s->groups[n - 1].group_value : nullptr;
    case KEL_SK_GROUP_DUMMY: return n <= s->group_dummy_count ? &s->group_dummies[n - 1] : nullptr;
    case KEL_SK_INTO: return kel_score_piece<char>(s, KEL_ST_INTO_TEXT);
    case KEL_SK_INVESTMENT: return &v[KEL_SV_INVESTMENT];
    case KEL_SK_COUNTS: {
      // Position 2 depends on level_count: KEL_SV_VN when it is 0, KEL_SV_NPRIORS otherwise. It is
      // settled before the table lookup, so the table serves positions 1, 3 and 4.
      if (n == 2) return s->level_count == 0 ? &v[KEL_SV_VN] : &v[KEL_SV_NPRIORS];
      static const int32_t by_index[4] = {KEL_SV_N, KEL_SV_NPRIORS, KEL_SV_VN, KEL_SV_VNPRIORS};
      return n >= 1 && n <= 4 ? &v[by_index[n - 1]] : nullptr;
    }
    case KEL_SK_NODE_LEAF: return &v[n == 1 ? KEL_SV_NODE : KEL_SV_LEAF];
    case KEL_SK_POSTERIORS: return entry(KEL_ST_POSTERIORS);
    case KEL_SK_PREDICTED: return &v[n == 1 ? KEL_SV_PREDICTED : KEL_SV_VALIDATED];
    case KEL_SK_RESIDUALS: return entry(KEL_ST_RESIDUALS);
    case KEL_SK_RESIDUAL: return &v[KEL_SV_RESIDUAL];
    case KEL_SK_RASE: return &v[n == 1 ? KEL_SV_RASE : KEL_SV_VRASE];
    case KEL_SK_ROI: return &v[KEL_SV_ROI];
    case KEL_SK_UNNORMALIZED: return kel_score_piece<char>(s, KEL_ST_RAW_INTO);
    case KEL_SK_VALIDATION: return entry(KEL_ST_VALIDATION);
    case KEL_SK_WARN: return s->warnings;
    case KEL_SK_WOE: return n <= s->group_count ? &s->groups[n - 1].woe : nullptr;
    case KEL_SK_VOTED: return kel_score_piece<char>(s, KEL_ST_VOTED_TEXT);
    case KEL_SK_VOTES: return entry(KEL_ST_VOTES);
    case KEL_SK_INPUTS: return s->importance_names[n == 2 ? 1 : 0];
    default: return nullptr;
  }
}
}  // namespace

int kel87b(KelContext *ctx, VekDataSet *scored, VekDataSet *out, VekPutList **list) {
  *list = nullptr;
  KelScoreContext *s = kel_score_get_ptr(ctx->score_context);
  if (s == nullptr) return DSUP_RAISE(342);
  int32_t count = 0, total = 0;
  int32_t *enabled = nullptr, *per_kind = nullptr;
  int rc = kel871(s, &count, &total, &enabled, &per_kind);
  if (rc != 0) return DSUP_TRACE(rc);
  int columns = 0;
  if (scored != nullptr && (rc = DSUP_HOSTCHECK(xvallvr(scored, &columns))) != 0) return rc;
  VekVarDesc desc;
  // Room for both groups is asked for at once: 5 scored columns and 8 score variables begin a list
  // of 13.
  if ((rc = kel_score_put_begin(out, columns + total, list, &desc)) != 0) return rc;
  char name[32], label[256];
  for (int32_t e = 0; e < count; ++e) {
    const int32_t kind = enabled[e];
    if (kind == KEL_SK_LEAF_DUMMY) {
      const int32_t *map = kel_score_piece<int32_t>(s, KEL_ST_NODE_MAP);
      double *dummies = kel_score_piece<double>(s, KEL_ST_NODE_DUMMIES);
      // Only nodes with a positive map entry get a column. c numbers those columns while i stays
      // the node's index: a map of 0, 1, 2 passes 1 and 2 to kel866 but binds dummies[1] and
      // dummies[2]. A null map gives no columns.
      for (int32_t i = 0, c = 0; map != nullptr && i < s->node_count; ++i) {
        if (map[i] <= 0) continue;
        int32_t nl = 0, ll = 0;
        kel866(++c, 32, name, &nl, 256, label, &ll);
        if ((rc = kel_score_put_var(*list, &desc, name, nl, label, ll, 0, &dummies[i])) != 0) return rc;
      }
      continue;
    }
    int32_t width = 0;
    if ((rc = kel870(s, kind, nullptr, &width, nullptr, nullptr)) != 0) return DSUP_TRACE(rc);
    // per_kind is indexed by the kind's code, not by its place in enabled.
    for (int32_t n = 1; n <= per_kind[kind]; ++n) {
      int32_t nl = 0, ll = 0;
      rc = kel872(ctx, kind, n, 32, name, &nl, 256, label, &ll);
      if (rc < 0) return DSUP_TRACE(rc);
      void *address = slot_of(s, kind, n);
      if (address == nullptr) return DSUP_RAISE(390);
      if ((rc = kel_score_put_var(*list, &desc, name, nl, label, ll, width, address)) != 0) return rc;
    }
  }
  if (scored != nullptr && columns > 0) {
    const int64_t bytes = static_cast<int64_t>(kel731(4ULL * static_cast<uint64_t>(columns)));
    auto *numbers = static_cast<int *>(dsup_alloc(bytes));
    if (numbers == nullptr) return DSUP_NOMEM(bytes);
    for (int k = 0; k < columns; ++k) numbers[k] = k + 1;
    const int status = xvputcv(*list, scored, columns, numbers);
    // Released before the status is looked at, so the success, duplicate and failure paths all
    // share this one release.
    dsup_free(numbers);
    if (status == VEK_DS_DUPLICATE_NAME) {
      // The scored data has a variable named like a score variable: the score variable is kept.
      xpmlog(600, 133);
      // A duplicate name is counted but not returned as a failure; control goes on to end the
      // list.
      ++ctx->score_name_notes;
    } else if ((rc = DSUP_HOSTCHECK(status)) != 0) {
      return rc;
    }
  }
  return kel_score_put_end(*list);
}
