// The variable table and the input-variable list (INVARS): records, C names, and the rule that
// makes a variable an input of the score function.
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
  char rec[4096];
  int len = 0;
  while ((st = xxrread(f, rec, sizeof rec, &len)) == 0) {
    if (len > static_cast<int>(sizeof rec)) len = sizeof rec;
    int b = 0;
    while (b < len && rec[b] == ' ') ++b;  // leading blanks are no part of the name
    if (b == len) continue;
    int e = b;
    while (e < len && rec[e] != ' ' && rec[e] != '\t') ++e;
    char up[MC_NAME];
    int nl = e - b < MC_NAME ? e - b : MC_NAME;
    wztxxlt(2, rec + b, up, nl);
    char name[MC_NAME];
    mc_name32(up, nl, name);
    bool fresh;
    MocodeVariable *v = mc_enter(ctx, &ctx->invars, name, &fresh);
    if (v == nullptr || ctx->status == 1016) {
      xxrclos(f);
      return 1016;
    }
    // The description, escaped for XML.
    int d = e < len ? e + 1 : len;
    char esc[4096 * 5 + 1];
    int k = 0;
    for (int q = d; q < len; ++q) {
      const char *rep = rec[q] == '&' ? "&amp;" : rec[q] == '<' ? "&lt;" : rec[q] == '>' ? "&gt;" : nullptr;
      if (rep != nullptr) {
        std::memcpy(esc + k, rep, std::strlen(rep));
        k += static_cast<int>(std::strlen(rep));
      } else {
        esc[k++] = rec[q];
      }
    }
    v->label = k > 0 ? mc_text_copy(ctx, esc, k) : nullptr;
    if (k > 0 && v->label == nullptr) {
      xxrclos(f);
      return 1016;
    }
  }
  int cst = xxrclos(f);
  return st == 1 ? cst : st;
}
