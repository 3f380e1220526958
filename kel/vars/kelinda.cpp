// Mapping data sets onto the variable set: each variable of a mapped role is found by name in the
// data set and its data-set slot gets the position, raw length and formatted width; the training
// data also give formats and labels.  The slot's value buffer is then made and the host's get
// list bound to it.
#define DSUP_MODULE "kelinda"
#include "kel/vars/kelinda.h"

#include <cstring>
#include <string>

#include "dsup/vekds.h"
#include "kel/assess/zdmfmt.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelctxvb.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"
#include "kel/vars/kelvbuf.h"

namespace {

constexpr int32_t kInterval = 2;
constexpr uint32_t kCatalogFlag = 0x100;   // run_flags: a metadata catalog describes the variables
constexpr uint32_t kAllVariables = 0x8;    // run_flags: every variable of the data set is selected

bool mapped_role(int32_t role) {
  switch (role) {
    case 0: case 2: case 4: case 6: case 9: case 10: case 12: case 14: case 15: case 16:
      return true;
    default:
      return false;
  }
}

struct Name {
  char text[33];
  int32_t length;
};

int fetch_name(KelVariableSet *set, int32_t v, Name *n) {
  std::memset(n->text, ' ', 32);
  n->text[32] = '\0';
  n->length = 0;
  int rc = kel663(set, v, 32, &n->length, n->text, 0, nullptr, nullptr);
  if (rc != 0) return DSUP_TRACE(rc);
  if (n->length < 0 || n->length > 32) n->length = 32;
  return 0;
}

// The name as a zero-ended text, attached to the condition raised last.
void attach_name(const Name &n) {
  char z[33];
  std::memcpy(z, n.text, static_cast<size_t>(n.length));
  z[n.length] = '\0';
  wrmksub(1, z, n.length + 1);
}

// A variable of a mapped role found by name in the data set: 0 and its number there; 1 when its
// role is not mapped or the data set has no such variable; an error when the host fails (only
// "no such variable" means absent).
int find_mapped(KelVariableSet *set, int32_t v, VekDataSet *ds, int32_t *role, Name *name, int *varnum) {
  int rc = kel667(set, v, role);
  if (rc != 0) return DSUP_TRACE(rc);
  if (!mapped_role(*role)) return 1;
  rc = fetch_name(set, v, name);
  if (rc != 0) return rc;
  int status = xvfind(ds, name->text, name->length, varnum);
  if (status == VEK_DS_VAR_NOT_FOUND) return 1;
  if (DSUP_HOST_FAILED(status, &rc)) return rc;
  return 0;
}

// Score data that lack an input the model reads score every row as if its value were missing: a
// warning names each such input.  absent marks the inputs the data set lacks (1 to n).
int warn_absent_inputs(KelContext *ctx, int32_t n, const uint8_t *absent, size_t bytes) {
  if (ctx->tree == nullptr) return 0;
  auto *used = static_cast<uint8_t *>(dsup_alloc(static_cast<int64_t>(bytes)));
  if (used == nullptr) return DSUP_NOMEM(static_cast<int64_t>(bytes));
  std::memset(used, 0, bytes);
  int rc = kel_tgen_mark_scored_inputs(ctx->tree, n, used);
  for (int32_t v = 1; rc == 0 && v <= n; ++v) {
    if (!absent[v] || !used[v]) continue;
    Name name;
    if ((rc = fetch_name(ctx->variable_set, v, &name)) != 0) break;
    xpmlog(600, 472, std::string(name.text, static_cast<size_t>(name.length)).c_str());
    ++ctx->warning_count;
  }
  dsup_free(used);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

}  // namespace

int kel895(KelContext *ctx) {
  KelVariableSet *set = ctx->variable_set;
  VekDataSet *ds = ctx->data_table;
  int rc = kel671(set, 4);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0;
  rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  bool catalog = (ctx->run_flags & kCatalogFlag) != 0;
  for (int32_t v = 1; v <= n; ++v) {
    int32_t role = -1;
    Name name;
    int varnum = 0;
    rc = find_mapped(set, v, ds, &role, &name, &varnum);
    if (rc == 1) continue;
    if (rc != 0) return rc;
    rc = kel689(set, v, 4, varnum);
    if (rc != 0) return DSUP_TRACE(rc);
    int32_t level = 3;
    rc = kel668(set, v, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    if (DSUP_HOST_FAILED(xffile(ds, VEK_FMT_REQUEST, varnum, 1), &rc)) return rc;
    VekVarAttr attr;
    if (DSUP_HOST_FAILED(xvname(ds, varnum, &attr), &rc)) return rc;
    bool character = attr.type == VEK_TYPE_CHAR;
    if (character && level == kInterval) {
      DSUP_RAISE(273);
      attach_name(name);
      return 273;
    }
    rc = kel681(set, v, 4, character ? attr.length : 0);
    if (rc == 0) rc = kel682(set, v, 4, attr.formatted_width);
    if (rc != 0) return DSUP_TRACE(rc);
    if (!catalog) {
      char text[40];
      int32_t len = 0;
      zdmfmts(text, &len, attr.type, attr.format_width, attr.format_decimals, attr.length, attr.format_name,
              attr.format_name_length);
      rc = kel677(set, v, len, text);
      if (rc == 0 && attr.label_length > 0) rc = kel680(set, v, attr.label_length, attr.label);
      if (rc != 0) return DSUP_TRACE(rc);
    }
  }
  int rc2 = 0;
  if ((ctx->run_flags & kAllVariables) && DSUP_HOST_FAILED(xvallvr(ds, nullptr), &rc2)) return rc2;
  if (DSUP_HOST_FAILED(xvsele(ds), &rc2)) return rc2;
  // A new mapping replaces the buffer of an earlier one: its layout no longer holds.
  if (ctx->training_values != nullptr) {
    kel755(ctx->training_values);
    ctx->training_values = nullptr;
  }
  rc = kel754(ctx, 4, catalog ? 1 : 0, &ctx->training_values);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel637(ctx->training_values, set, ds, &ctx->data_get_list);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel894(KelContext *ctx, int32_t kind, int32_t coded, VekDataSet *ds, VekGetList **out_list,
           KelValueBuffer **out_buffer) {
  int rc = 0;
  if (kind == 1) {
    if (ds == nullptr) return 0;
    if (DSUP_HOST_FAILED(xvallvr(ds, nullptr), &rc)) return rc;
  } else if (kind == 5) {
    if (ds == nullptr) return 0;
    if (coded != 0) return DSUP_RAISE(387);
  } else {
    return DSUP_RAISE(388);
  }
  rc = kel_inda_other_ds_vars(ctx, kind, coded, ds);
  if (rc == 1) {
    DSUP_RAISE(279);
    const char *what = kind == 1 ? "Scoring" : "Validation";
    wrmksub(1, what, static_cast<int>(std::strlen(what)) + 1);
    return 279;
  }
  if (rc != 0) return DSUP_TRACE(rc);
  if (DSUP_HOST_FAILED(xvsele(ds), &rc)) return rc;
  rc = kel754(ctx, kind, coded, out_buffer);
  if (rc != 0) return DSUP_TRACE(rc);
  rc = kel637(*out_buffer, ctx->variable_set, ds, out_list);
  return rc != 0 ? DSUP_TRACE(rc) : 0;
}

int kel_inda_other_ds_vars(KelContext *ctx, int32_t kind, int32_t coded, VekDataSet *ds) {
  if (ds == nullptr) return DSUP_RAISE(387);
  bool catalog = (ctx->run_flags & kCatalogFlag) != 0;
  if (coded != 0 && !catalog) return DSUP_RAISE(365);
  KelVariableSet *set = ctx->variable_set;
  int rc = kel671(set, kind);
  if (rc != 0) return DSUP_TRACE(rc);
  KelTgen *g = nullptr;
  rc = kel550(ctx->tgen, &g);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t target = -1;
  rc = kel653(set, g->model_kind == KEL_KIND_BOOST ? 6 : 2, &target);
  if (rc != 0) return DSUP_TRACE(rc);
  int32_t n = 0;
  rc = kel660(set, 7, &n);
  if (rc != 0) return DSUP_TRACE(rc);
  if (n < 1) {
    xpmlog(600, 278);
    return 1;
  }
  bool target_found = false;
  int32_t inputs = 0;
  // The inputs that score data lack, to be warned about once the model's use of them is known.
  uint8_t *absent = nullptr;
  struct Held {
    uint8_t *&block;
    ~Held() { dsup_free(block); }
  } held{absent};
  const int64_t mark_bytes = static_cast<int64_t>(kel731(static_cast<uint64_t>(n) + 1));
  if (kind == 1) {
    absent = static_cast<uint8_t *>(dsup_alloc(mark_bytes));
    if (absent == nullptr) return DSUP_NOMEM(mark_bytes);
    std::memset(absent, 0, static_cast<size_t>(mark_bytes));
  }
  bool any_absent = false;
  for (int32_t v = 1; v <= n; ++v) {
    int32_t role = -1;
    Name name;
    int varnum = 0;
    rc = find_mapped(set, v, ds, &role, &name, &varnum);
    if (rc == 1) {
      if (absent != nullptr && role >= 14 && role <= 16) absent[v] = 1, any_absent = true;
      continue;
    }
    if (rc != 0) return rc;
    int32_t level = 3;
    rc = kel668(set, v, &level);
    if (rc != 0) return DSUP_TRACE(rc);
    bool classed = level == 0 || level == 1;
    if (classed && coded == 0 && DSUP_HOST_FAILED(xffile(ds, VEK_FMT_REQUEST, varnum, 1), &rc)) return rc;
    VekVarAttr attr;
    if (DSUP_HOST_FAILED(xvname(ds, varnum, &attr), &rc)) return rc;
    bool character = attr.type == VEK_TYPE_CHAR;
    bool rejected;
    if (coded != 0) {
      rejected = character;
    } else {
      rejected = character && level == kInterval;
      if (!rejected && !catalog) {
        int32_t trained = 0;
        rc = kel655(set, v, 4, &trained, nullptr, nullptr);
        if (rc != 0) return DSUP_TRACE(rc);
        rejected = character ? trained == 0 : trained != 0;
      }
    }
    if (rejected) {
      xpmlog(600, kind == 5 ? 127 : 126, std::string(name.text, static_cast<size_t>(name.length)).c_str());
      ++ctx->warning_count;
      continue;
    }
    if (classed && coded == 0) {
      rc = kel681(set, v, kind, character ? attr.length : 0);
      if (rc == 0) rc = kel682(set, v, kind, attr.formatted_width);
      if (rc != 0) return DSUP_TRACE(rc);
    }
    if (v == target) target_found = true;
    if (role >= 14 && role <= 16) ++inputs;
    rc = kel689(set, v, kind, varnum);
    if (rc != 0) return DSUP_TRACE(rc);
  }
  if (inputs == 0) {
    xpmlog(600, 278);
    return 1;
  }
  if (any_absent && (rc = warn_absent_inputs(ctx, n, absent, static_cast<size_t>(mark_bytes))) != 0) return rc;
  if (kind == 5 && !target_found) {
    xpmlog(600, 277);
    return 1;
  }
  return 0;
}

int KelIndaOpenTextDump(VekFile **holder) {
  if (holder == nullptr) return DSUP_RAISE(388);
  if (*holder != nullptr) return 0;
  char ref[9] = "SYLVALOG";
  void *task = v_global_gcb_anchor->task_handle;
  int rc = 0;
  if (DSUP_HOST_FAILED(xxrasgn(ref, task, "DISK    ", "sylvalog.txt", 12, 0), &rc)) return rc;
  VekFileOpenBlock block;
  std::memset(&block, 0, sizeof block);
  block.mode = 18;
  block.record_length = 32;
  block.replace = 1;
  if (DSUP_HOST_FAILED(xxropen(holder, ref, task, &block), &rc)) return rc;
  return 0;
}
