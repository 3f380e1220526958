// The variable table and the input-variable list (INVARS): records, C names, and the rule that
// makes a variable an input of the score function.
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

MocodeVariable *mc_scratch(MocodeContext *ctx) {
  auto *v = static_cast<MocodeVariable *>(vmalcp_handler(ctx->var_pool, sizeof(MocodeVariable), 0x2000));
  if (v != nullptr) std::memset(v, 0, sizeof *v);
  return v;
}

MocodeVariable *mc_enter(MocodeContext *ctx, MocodeTree *t, const char *name32, bool *fresh) {
  *fresh = false;
  if (ctx->scratch == nullptr && (ctx->scratch = mc_scratch(ctx)) == nullptr) {
    ctx->status = 1016;
    return nullptr;
  }
  std::memcpy(ctx->scratch->name, name32, MC_NAME);
  MocodeVariable *v = mc_tree_insert(t, ctx->scratch);
  if (v == ctx->scratch) {
    *fresh = true;
    ctx->scratch = mc_scratch(ctx);
    if (ctx->scratch == nullptr) ctx->status = 1016;
  }
  return v;
}

char *mc_text_copy(MocodeContext *ctx, const char *text, int64_t len) {
  auto *p = static_cast<char *>(vmalcp_handler(ctx->var_pool, len + 1, 0x2000));
  if (p == nullptr) {
    ctx->status = 1016;
    return nullptr;
  }
  std::memcpy(p, text, static_cast<size_t>(len));
  p[len] = '\0';
  return p;
}

int mc_set_cname(MocodeContext *ctx, MocodeVariable *v) {
  if (!ctx->use_prefix) return 0;
  char tmp[2 * MC_NAME + 2];
  int pl = ctx->prefix_length;
  std::memcpy(tmp, ctx->prefix, static_cast<size_t>(pl));
  int nl = mc_name_len(v->name);
  std::memcpy(tmp + pl, v->name, static_cast<size_t>(nl));
  v->cname = mc_text_copy(ctx, tmp, pl + nl);
  return v->cname == nullptr ? 1016 : 0;
}

const char *mc_cname(const MocodeVariable *v, int *len) {
  if (v->cname != nullptr) {
    *len = static_cast<int>(std::strlen(v->cname));
    return v->cname;
  }
  *len = mc_name_len(v->name);
  return v->name;
}

bool mc_is_variable(const MocodeVariable *v) {
  return !v->array && (v->kind != MC_KIND_FUNCTION || v->used == MC_KIND_VARIABLE);
}

MocodeVariable *mc_inputvar(MocodeContext *ctx, const MocodeVariable *v) {
  MocodeVariable *in = mc_tree_find(&ctx->invars, v->name);
  if (in == nullptr) return nullptr;
  if (v->role == MC_ROLE_AUTO && (v->refs < 2 || v->assigned)) return nullptr;
  return in;
}

// Reads the INVARS file into the input list.  Each record is a name, then after the first blank
// (a space; any other character, a tab too, belongs to the name or the description) the
// description.  A record longer than MC_INVARS_RECORD characters ends the reading with a message
// that names its line: cutting it would lose part of a description or change a name.
int mc_get_invars(MocodeContext *ctx) {
  static const char ref[9] = "INVARS  ";
  int st = xxrexsl(ref);
  if (st != 0) return st;
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = 0x11;
  VekFile *f = nullptr;
  st = xxropen(&f, ref, v_global_gcb_anchor->task_handle, &ob);
  if (st != 0) return st;
  auto *rec = static_cast<char *>(vmalcp_handler(ctx->text_pool, MC_INVARS_RECORD, 0x2000));
  if (rec == nullptr) {
    xxrclos(f);
    return 1016;
  }
  int len = 0;
  int line = 0;
  while ((st = xxrread(f, rec, MC_INVARS_RECORD, &len)) == 0) {
    ++line;
    if (len > MC_INVARS_RECORD) {
      std::snprintf(ctx->refusal, sizeof ctx->refusal,
                    "ERROR: Mocode: line %d of the input variable names file (file reference INVARS) is longer than %d "
                    "characters.",
                    line, MC_INVARS_RECORD);
      ctx->refused = 1;
      xxrclos(f);
      vmfree_handler(ctx->text_pool, rec, -1, 4);
      return 1012;
    }
    const char *blank = static_cast<const char *>(std::memchr(rec, ' ', static_cast<size_t>(len)));
    int e = blank != nullptr ? static_cast<int>(blank - rec) : len;
    if (e > MC_NAME) {
      // Cut, it could name another variable.
      std::snprintf(ctx->refusal, sizeof ctx->refusal,
                    "ERROR: Mocode: the name on line %d of the input variable names file (file reference INVARS) is "
                    "longer than %d characters.",
                    line, MC_NAME);
      ctx->refused = 1;
      xxrclos(f);
      vmfree_handler(ctx->text_pool, rec, -1, 4);
      return 1012;
    }
    int nl = e < MC_NAME ? e : MC_NAME;
    char up[MC_NAME];
    wztxxlt(2, rec, up, nl);
    char name[MC_NAME];
    mc_name32(up, nl, name);
    bool fresh;
    MocodeVariable *v = mc_enter(ctx, &ctx->invars, name, &fresh);
    if (v == nullptr || ctx->status == 1016) {
      xxrclos(f);
      return 1016;
    }
    // The description as it stands (the descriptor holds it in a CDATA section, where markup
    // characters are text); a later record of the same name replaces it.
    int d = blank != nullptr ? e + 1 : len;
    v->label = nullptr;
    if (d >= len) continue;
    char *text = mc_text_copy(ctx, rec + d, len - d);
    if (text == nullptr) {
      xxrclos(f);
      return 1016;
    }
    v->label = text;
  }
  vmfree_handler(ctx->text_pool, rec, -1, 4);
  int cst = xxrclos(f);
  return st == 1 ? cst : st;
}
