// The translator procedure: the PROC statement, the input-variable list, the two readings of the
// score code (collection, then generation of C), the outputs and the end of the step.  Every
// output is written in full or not at all: a run that fails leaves no file behind.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

namespace {

const char REF_INSCORE[9] = "INSCORE ";
const char REF_CSCORE[9] = "CSCORE  ";
const char REF_CSFMT[9] = "CSFMT   ";
const char REF_CSXML[9] = "CSXML   ";
const char REF_DB2UDFC[9] = "DB2UDFC ";
const char REF_RUNDLE[9] = "RUNDLE  ";
const char REF_JCLASXML[9] = "JCLASXML";
const char REF_JSFMT[9] = "JSFMT   ";

bool c_name(const char *t, int n) {
  if (n <= 0 || !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return false;
  for (int k = 0; k < n; ++k)
    if (!(std::isalnum(static_cast<unsigned char>(t[k])) || t[k] == '_')) return false;
  return true;
}

// Copies one comment piece at the start of a statement.
void statement_comment_piece(MocodeContext *ctx, const MocodeToken *p) {
  int b = p->blanks > 32 ? 32 : p->blanks;
  if (ctx->linesize > 0 && ctx->len + b + p->length > ctx->linesize) mc_prtbuflow(ctx);
  for (int k = 0; k < b; ++k) mc_puts(ctx, " ");
  const char *t = p->text;
  int64_t len = p->length;
  bool block = !p->statement_comment;
  if (p->statement_comment && p->opens_comment && !p->last_piece) {
    mc_puts(ctx, "/*");
    return;
  }
  if (p->statement_comment && p->last_piece && len > 0 && t[len - 1] == ';') --len;
  // A block comment keeps its own opening and closing marks; what is between them cannot end it.
  if (block && p->opens_comment && len >= 2 && t[0] == '/' && t[1] == '*') {
    mc_puts(ctx, "/*");
    t += 2;
    len -= 2;
  }
  bool closes = block && p->last_piece && len >= 2 && t[len - 2] == '*' && t[len - 1] == '/';
  if (closes) len -= 2;
  mc_put_comment_text(ctx, t, len);
  if (closes) mc_puts(ctx, "*/");
  if (p->statement_comment && p->last_piece) mc_puts(ctx, "*/");
}

// The TARGET: name marks of comments.  The piece after the colon names a target when it is a
// name (letters, digits and underscores, not a digit first, at most 32 characters) before any
// closing ";", "*" or "/"; other text is no target.
int note_target(MocodeContext *ctx, const MocodeToken *p, int *state) {
  if (*state == 2) {
    *state = 0;
    char n32[MC_NAME];
    int len = p->length;
    while (len > 0 && (p->text[len - 1] == ';' || p->text[len - 1] == '/' || p->text[len - 1] == '*')) --len;
    if (len == 0 || len > MC_NAME || !c_name(p->text, len)) return 0;
    char up[MC_NAME];
    wztxxlt(2, p->text, up, len);
    mc_name32(up, len, n32);
    bool fresh;
    MocodeVariable *v = mc_enter(ctx, &ctx->targets, n32, &fresh);
    if (v == nullptr) return 1016;
    if (fresh) v->role = MC_ROLE_TARGET;
    return 0;
  }
  if (*state == 1) {
    *state = (p->length == 1 && p->text[0] == ':') ? 2 : 0;
    if (*state == 2) return 0;
  }
  if (p->length == 6 && std::strncmp(p->text, "TARGET", 6) == 0) *state = 1;
  return 0;
}

void note_syntax_error(MocodeContext *ctx, MocodeParser *p, int64_t begin) {
  const char *text;
  int64_t len;
  mocode_statement_text(p, begin, &text, &len);
  if (len > 200) len = 200;
  if (ctx->syntax_errors++ == 0) {
    std::snprintf(ctx->refusal, sizeof ctx->refusal, "ERROR: Mocode syntax error at line %d, column %d: %s in \"%.*s\".",
                  p->error_line, p->error_column, p->error_reason ? p->error_reason : "unexpected text",
                  static_cast<int>(len), text);
  }
  ctx->status = 4;
  if (ctx->len > ctx->indent) mc_pbuf(ctx, 1);
  ctx->len = 0;
  mc_puts(ctx, "/*** SYNTAX ERROR: >");
  mc_put_comment_text(ctx, text, len);
  mc_puts(ctx, "< ***/");
  mc_pbuf(ctx, 2);
  mc_line(ctx, " ");
}

// Reads a text file of a file reference whole, lines joined by line feeds, from the text pool.
int read_fileref(MocodeContext *ctx, const char *ref8, char **text, int64_t *length) {
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = 0x11;
  VekFile *f = nullptr;
  int st = xxropen(&f, ref8, v_global_gcb_anchor->task_handle, &ob);
  if (st != 0) return st;
  int64_t cap = 4096, len = 0;
  char *buf = static_cast<char *>(vmalcp_handler(ctx->text_pool, cap, 0x2000));
  if (buf == nullptr) {
    xxrclos(f);
    return 1016;
  }
  for (;;) {
    int n = 0;
    st = xxrread(f, buf + len, static_cast<int>(cap - len - 1 > 0x7fffffff ? 0x7fffffff : cap - len - 1), &n);
    if (st != 0) break;
    if (len + n + 1 >= cap) {
      // The line did not fit: grow and read it again from a larger buffer.
      int64_t ncap = cap;
      while (len + n + 2 >= ncap) ncap *= 2;
      char *nb = static_cast<char *>(vmalcp_handler(ctx->text_pool, ncap, 0x2000));
      if (nb == nullptr) {
        xxrclos(f);
        return 1016;
      }
      std::memcpy(nb, buf, static_cast<size_t>(len));
      vmfree_handler(ctx->text_pool, buf, -1, 4);
      buf = nb;
      cap = ncap;
      xxrclos(f);
      st = xxropen(&f, ref8, v_global_gcb_anchor->task_handle, &ob);
      if (st != 0) return st;
      len = 0;
      continue;
    }
    len += n;
    buf[len++] = '\n';
  }
  int cst = xxrclos(f);
  if (st != 1) return st;
  buf[len] = '\0';
  *text = buf;
  *length = len;
  return cst;
}

int macro_variables(MocodeContext *ctx) {
  double d;
  ctx->max_norm_length = 32;
  if (xjsymgn(nullptr, "QX_CMAXNORLEN", 13, &d) > 0 && !wzmis(d) && d > 0 && d < 32768)
    ctx->max_norm_length = static_cast<int32_t>(d);
  char *text = nullptr;
  int len = 0;
  if (xjsymgc(nullptr, "QX_CPREFIX", 10, &text, &len) >= 1) {
    while (len > 0 && text[len - 1] == ' ') --len;
    if (len == 0) {
      ctx->use_prefix = 0;
    } else {
      int n = len < 3 ? len : 3;
      if (!c_name(text, n)) {
        xpslog("ERROR: Mocode: the prefix \"%.*s\" of QX_CPREFIX does not begin a C name (letters, digits and _, not a digit first).",
               n, text);
        xjsymfr(text);
        return 1012;
      }
      std::memcpy(ctx->prefix, text, static_cast<size_t>(n));
      ctx->prefix[n] = '\0';
      ctx->prefix_length = n;
      ctx->use_prefix = 1;
    }
    xjsymfr(text);
  }
  if (xjsymgc(nullptr, "QX_CDB2UDF", 10, &text, &len) >= 1) {
    while (len > 0 && text[len - 1] == ' ') --len;
    if (len == 1 && text[0] == 'Y') ctx->db2 = 1;
    xjsymfr(text);
  }
  if (xjsymgn(nullptr, "QX_CDB2UDF", 10, &d) > 0 && d == 1) ctx->db2 = 1;
  return 0;
}

int fix_length(MocodeContext *, MocodeVariable *v) {
  if (mc_is_variable(v) && v->length == 0) v->length = 32;
  return 0;
}

int count_roles(MocodeContext *ctx, MocodeVariable *v) {
  if (!mc_is_variable(v)) return 0;
  if (v->role == MC_ROLE_OUTPUT) {
    if (ctx->noutvar > 0 && mc_tree_find(&ctx->outvar_list, v->name) == nullptr) v->role = MC_ROLE_AUTO;
    else ++ctx->outputs;
  }
  if (mc_inputvar(ctx, v) != nullptr) ++ctx->inputs;
  return 0;
}

// A variable the score function would use without a declaration.
int check_declared(MocodeContext *ctx, MocodeVariable *v) {
  if (!mc_is_variable(v) || v->body_refs == 0) return 0;
  if (mc_inputvar(ctx, v) != nullptr || v->role == MC_ROLE_OUTPUT) return 0;
  if (v->role == MC_ROLE_AUTO && v->assigned) return 0;
  if (v->role == MC_ROLE_UPDATED) return 0;
  if (ctx->parmlist && !(v->role == MC_ROLE_AUTO && v->assigned)) return 0;
  int n = mc_name_len(v->name);
  mc_refuse(ctx, v->line, v->column, "the variable %.*s is read but is neither in the INVARS list nor assigned", n, v->name);
  return 1;
}

// Opens an output for one of the writers, writes it and leaves it open in *file; 0, or the exit code.
int write_output(MocodeContext *ctx, const char *ref8, int (*writer)(MocodeContext *), VekFile **file, const char *what) {
  *file = nullptr;
  if (mc_open_output(ctx, ref8) != 0) {
    xpslog("ERROR: Mocode cannot open the %s (file reference %.8s).", what, ref8);
    return 1012;
  }
  int st = writer != nullptr ? writer(ctx) : mc_format_lines(ctx);
  *file = ctx->out;
  ctx->out = nullptr;
  return st;
}

// JCODE: Score.java, its descriptor, DS.java from the Java code image, the formats list; all of
// them or none.
int java_path(MocodeContext *ctx, const char *code, int64_t code_length) {
  xpslog("%s", "NOTE: Mocode: Start Java code generation.");
  VekFile *files[3] = {nullptr, nullptr, nullptr};
  int rc = 0;
  char dir[4096] = ".";
  int dlen = 0;
  if (xxrinfo(REF_RUNDLE, 1, dir, sizeof dir, &dlen) == 0) {
    char *slash = std::strrchr(dir, '/');
    if (slash == nullptr) std::strcpy(dir, ".");
    else if (slash == dir) dir[1] = '\0';
    else *slash = '\0';
  }
  if ((ctx->xml || ctx->xmlfile) && xxrexsl(REF_JCLASXML) != 0) {
    xpslog("%s", "ERROR: Mocode logical file name for Java code XML file not assigned (file reference JCLASXML).");
    rc = 1012;
  }
  if (rc == 0 && (ctx->xml || ctx->xmlfile)) rc = write_output(ctx, REF_JCLASXML, mc_write_java_xml, &files[0], "Java code XML file");
  if (rc == 0) rc = write_output(ctx, REF_RUNDLE, mc_write_score_java, &files[1], "Java file");
  if (rc == 0 && xxrexsl(REF_JSFMT) == 0) rc = write_output(ctx, REF_JSFMT, nullptr, &files[2], "formats list file");
  char written[4096] = "";
  if (rc == 0 && !ctx->write_failed) rc = mc_java_image(ctx, code, code_length, dir, written, sizeof written);
  bool keep = rc == 0 && !ctx->write_failed;
  for (VekFile *f : files) {
    if (f == nullptr) continue;
    int r = keep ? xxrclos(f) : xxrdisc(f);
    if (r != 0 && keep) {
      xpslog("%s", "ERROR: Mocode unable to close an output file.");
      keep = false;
      rc = 1012;
    }
  }
  if (!keep && written[0] != '\0') unlink(written);
  if (!keep && rc == 0) rc = 1012;
  ctx->len = 0;
  return rc;
}

// The context of a run with its pools and the default options; null when out of memory.
MocodeContext *new_context() {
  VekPool *vp = xmpoolc(v_global_gcb_anchor->task_handle, 0x4082);
  VekPool *tp = xmpoolc(v_global_gcb_anchor->task_handle, 0x4002);
  if (vp == nullptr || tp == nullptr) return nullptr;
  auto *ctx = static_cast<MocodeContext *>(vmalcp_handler(vp, sizeof(MocodeContext), 0x2000));
  if (ctx == nullptr) return nullptr;
  std::memset(ctx, 0, sizeof *ctx);
  ctx->var_pool = vp;
  ctx->text_pool = tp;
  ctx->cap = 2048;
  ctx->buf = static_cast<char *>(vmalcp_handler(tp, ctx->cap, 0x2000));
  ctx->scratch = mc_scratch(ctx);
  if (ctx->buf == nullptr || ctx->scratch == nullptr) return nullptr;
  std::memset(ctx->buf, ' ', static_cast<size_t>(ctx->cap));
  std::memcpy(ctx->prefix, "cs", 3);
  ctx->prefix_length = 2;
  ctx->use_prefix = 1;
  ctx->max_norm_length = 32;
  ctx->linesize = 132;
  xpoutl(v_global_gcb_anchor->task_handle, &ctx->linesize);
  if (ctx->linesize < 64) ctx->linesize = 64;
  return ctx;
}

// Names that the C text of a variable or label may not take: the macros and types of the run
// time and of the headers the score function includes.  Names beginning with "__" are the
// compiler's own.  Variable names are upper case, so C's keywords cannot meet them.
bool reserved_in_c(const char *name, int n) {
  static const char *const reserved[] = {
      "MISSING", "PARM", "QJNORMIP", "QJNORMCP", "FMTLIB", "QVDKeyWords", "CSCORE_H", "CSPARM_H", "NULL", "EOF",
      "NAN", "INFINITY", "HUGE_VAL", "HUGE_VALF", "HUGE_VALL", "EDOM", "ERANGE", "EILSEQ", "MATH_ERRNO",
      "MATH_ERREXCEPT", "FP_NAN", "FP_INFINITE", "FP_ZERO", "FP_SUBNORMAL", "FP_NORMAL", "FP_ILOGB0",
      "FP_ILOGBNAN", "FP_FAST_FMA", "FP_FAST_FMAF", "FP_FAST_FMAL", "DOMAIN", "SING", "OVERFLOW", "UNDERFLOW",
      "TLOSS", "PLOSS", "X_TLOSS", nullptr};
  if (n >= 2 && name[0] == '_' && name[1] == '_') return true;
  if (n >= 2 && name[0] == 'M' && name[1] == '_') return true;  // the constants of math.h (M_PI ...)
  for (int k = 0; reserved[k] != nullptr; ++k)
    if (static_cast<int>(std::strlen(reserved[k])) == n && std::memcmp(reserved[k], name, static_cast<size_t>(n)) == 0)
      return true;
  return false;
}

// Uses that the C of a variable could not compile: subscripts of a variable that is no array, a
// macro's argument that is not character.
int check_use(MocodeContext *ctx, MocodeVariable *v) {
  int n = mc_name_len(v->name);
  if (v->subscripted && !v->array)
    mc_refuse(ctx, v->line, v->column, "%.*s has subscripts but no ARRAY statement declares it", n, v->name);
  else if (v->char_arg && !v->array && v->type != MC_TYPE_CHAR)
    mc_refuse(ctx, v->line, v->column, "%.*s is an argument of %%QJNORMIP or %%QJNORMCP but is not a character variable",
              n, v->name);
  else if (v->text_cmp && !v->array && v->type != MC_TYPE_CHAR)
    mc_refuse(ctx, v->line, v->column, "%.*s is compared with a quoted text but is not a character variable", n, v->name);
  else if (v->num_cmp && !v->array && v->type == MC_TYPE_CHAR)
    mc_refuse(ctx, v->line, v->column, "%.*s is compared with a number but is a character variable", n, v->name);
  else if (v->num_value && v->type == MC_TYPE_CHAR)
    mc_refuse(ctx, v->num_value_line, v->num_value_column,
              "the character variable %.*s is assigned a numeric value (a number, a numeric function or the result of an operator)", n, v->name);
  else if (v->num_use && v->type == MC_TYPE_CHAR)
    mc_refuse(ctx, v->num_use_line, v->num_use_column,
              "the character variable %.*s is used as a number (in arithmetic, a condition, a numeric argument or a comparison with a number)",
              n, v->name);
  else if (v->text_use && v->type != MC_TYPE_CHAR)
    mc_refuse(ctx, v->text_use_line, v->text_use_column,
              "%.*s is used as a text (the value of SUBSTR on the left of =, or PUT with a $ format) but is not a character variable",
              n, v->name);
  return ctx->refused ? 1 : 0;
}

// Every label that GOTO names stands before a statement.
int check_goto(MocodeContext *ctx, MocodeVariable *g) {
  if (mc_tree_find(&ctx->labels, g->name) != nullptr) return 0;
  mc_refuse(ctx, g->line, g->column, "GOTO %.*s names a label that stands before no statement", mc_name_len(g->name), g->name);
  return 1;
}

// Names compared with each other are of one type.
void check_pairs(MocodeContext *ctx) {
  for (const MocodeTypePair *pr = ctx->pairs; pr != nullptr && !ctx->refused; pr = pr->next) {
    if ((pr->left->type == MC_TYPE_CHAR) == (pr->right->type == MC_TYPE_CHAR)) continue;
    mc_refuse(ctx, pr->line, pr->column, "%.*s and %.*s are compared, but one is a character variable and the other a number",
              mc_name_len(pr->left->name), pr->left->name, mc_name_len(pr->right->name), pr->right->name);
  }
}

// The type each variable is declared with in C.
int note_decl_type(MocodeContext *, MocodeVariable *v) {
  v->decl_type = v->type;
  return 0;
}

// After the C of the statements is written: a variable whose uses made it a character variable
// only then (or the reverse) is declared in the C with the other type.
int check_decl_type(MocodeContext *ctx, MocodeVariable *v) {
  if (!mc_is_variable(v) && !v->array) return 0;
  if ((v->type == MC_TYPE_CHAR) == (v->decl_type == MC_TYPE_CHAR)) return 0;
  mc_refuse(ctx, v->line, v->column, "%.*s is used as a number before a later statement makes it a character variable",
            mc_name_len(v->name), v->name);
  return 1;
}

// The faults that writing the C found: 0, or 1012 with the first one logged.
int after_generation(MocodeContext *ctx) {
  mc_tree_walk(&ctx->vars, check_decl_type, ctx);
  if (!ctx->refused) return 0;
  xpslog("%s", ctx->refusal);
  return 1012;
}

int check_c_name(MocodeContext *ctx, MocodeVariable *v) {
  if (!mc_is_variable(v) && !v->array) return 0;
  int n;
  const char *c = mc_cname(v, &n);
  if (reserved_in_c(c, n))
    mc_refuse(ctx, v->line, v->column, "the variable %.*s would be %.*s in C, a name that C or its run time reserves",
              mc_name_len(v->name), v->name, n, c);
  return ctx->refused ? 1 : 0;
}

// Java's keywords and literals, which no part of a package name may be.
bool java_keyword(const char *w, int n) {
  static const char *const words[] = {
      "abstract", "assert", "boolean", "break", "byte", "case", "catch", "char", "class", "const", "continue",
      "default", "do", "double", "else", "enum", "extends", "final", "finally", "float", "for", "goto", "if",
      "implements", "import", "instanceof", "int", "interface", "long", "native", "new", "package", "private",
      "protected", "public", "return", "short", "static", "strictfp", "super", "switch", "synchronized", "this",
      "throw", "throws", "transient", "try", "void", "volatile", "while", "true", "false", "null", "_", nullptr};
  for (int k = 0; words[k] != nullptr; ++k)
    if (static_cast<int>(std::strlen(words[k])) == n && std::memcmp(words[k], w, static_cast<size_t>(n)) == 0) return true;
  return false;
}

// The checks between the two readings: 0, or 1012 with the refusal logged.
int after_collection(MocodeContext *ctx) {
  if (ctx->refused) {
    xpslog("%s", ctx->refusal);
    return 1012;
  }
  if (ctx->vars.count == 0) {
    xpslog("%s", "ERROR: Mocode found no variable in the score code.");
    return 1012;
  }
  mc_tree_walk(&ctx->vars, fix_length, ctx);
  mc_tree_walk(&ctx->vars, count_roles, ctx);
  mc_tree_walk(&ctx->vars, check_declared, ctx);
  mc_tree_walk(&ctx->vars, check_use, ctx);
  check_pairs(ctx);
  mc_tree_walk(&ctx->gotos, check_goto, ctx);
  if (ctx->code_type != 2) mc_tree_walk(&ctx->vars, check_c_name, ctx);
  if (ctx->refused) {
    xpslog("%s", ctx->refusal);
    return 1012;
  }
  mc_tree_walk(&ctx->vars, note_decl_type, ctx);
  return 0;
}

int run() {
  MocodeContext *ctx = new_context();
  if (ctx == nullptr) return 1016;
  VekPool *tp = ctx->text_pool;

  MocodeBackEnd be{ctx, mc_action, mc_comment_in_statement};

  // The PROC statement, from the step's own text.
  const char *step = nullptr;
  int64_t step_len = 0;
  int sline = 1, scol = 1;
  xtsrc(&step, &step_len, &sline, &scol);
  MocodeTokens steptoks;
  if (mocode_tokenize(tp, step, step_len, sline, scol, &steptoks) != 0) return 1016;
  MocodeParser pp;
  mocode_parser_init(&pp, &steptoks, &be);
  int st = mocode_parse_proc_options(&pp);
  if (st == 1016) return 1016;
  if (st != 0) {
    xpslog("%s", "ERROR: *** MOCODE PROC STATEMENT SYNTAX ERROR.");
    xpslog("ERROR: Mocode: %s at line %d, column %d.", pp.error_reason ? pp.error_reason : "unexpected text",
           pp.error_line, pp.error_column);
    return 4;
  }
  ctx->len = 0;
  // The package name keeps the case it was written in.
  for (int64_t k = 1; k < pp.pos && ctx->package != nullptr; ++k) {
    const MocodeToken *t = &steptoks.tok[k];
    if (t->kind != MT_COMPOUND && t->kind != MT_NAME) continue;
    const MocodeToken *b = &steptoks.tok[k - 1];
    if (mocode_is(b, "=") && k >= 2) b = &steptoks.tok[k - 2];
    if (mocode_is(b, "PACKAGE") && t->end - t->offset == ctx->package_length)
      std::memcpy(ctx->package, step + t->offset, static_cast<size_t>(ctx->package_length));
  }

  for (int b = 0, k = 0; ctx->package != nullptr && k <= ctx->package_length; ++k) {
    if (k < ctx->package_length && ctx->package[k] != '.') continue;
    if (java_keyword(ctx->package + b, k - b)) {
      xpslog("ERROR: Mocode: the package name %.*s holds the Java keyword %.*s.", ctx->package_length, ctx->package,
             k - b, ctx->package + b);
      return 1012;
    }
    b = k + 1;
  }
  st = mc_get_invars(ctx);
  if (st != 0) {
    if (ctx->refused) xpslog("%s", ctx->refusal);
    else xpslog("%s", "ERROR: Mocode cannot open the input variable names file (file reference INVARS).");
    return st == 1016 ? 1016 : 1012;
  }

  // The score code: the INSCORE file, or the statements after the PROC statement.
  MocodeTokens codetoks;
  MocodeTokens *code = nullptr;
  if (xxrexsl(REF_INSCORE) == 0) {
    char *text = nullptr;
    int64_t len = 0;
    st = read_fileref(ctx, REF_INSCORE, &text, &len);
    if (st != 0) {
      xpslog("%s", "ERROR: Mocode cannot read the score code file (file reference INSCORE).");
      return st == 1016 ? 1016 : 1012;
    }
    if (mocode_tokenize(tp, text, len, 1, 1, &codetoks) != 0) return 1016;
    code = &codetoks;
  } else {
    code = &steptoks;  // the parser stands after the PROC statement
  }
  int64_t code_start = code == &steptoks ? pp.pos : 0;

  st = macro_variables(ctx);
  if (st != 0) return st;

  // Collection pass.
  ctx->collecting = 1;
  ctx->generating = 0;
  ctx->indent = 3;
  codetoks.source = code->source;
  MocodeTokens view = *code;
  view.tok = code->tok + code_start;
  view.count = code->count - code_start;
  st = mc_process_input(ctx, &view);
  if (st == 1016) return 1016;
  if ((st = after_collection(ctx)) != 0) return st;
  ctx->collecting = 0;
  ctx->generating = 1;
  if (ctx->code_type == 2) {
    const char *text = view.source + view.tok[0].offset;
    return java_path(ctx, text, view.source_length - view.tok[0].offset);
  }

  // Generation of C.
  xpslog("%s", "NOTE: Mocode: Start C code generation.");
  bool to_file = xxrexsl(REF_CSCORE) == 0;
  VekFile *cfile = nullptr;
  if (to_file) {
    st = mc_open_output(ctx, REF_CSCORE);
    if (st != 0) {
      xpslog("%s", "ERROR: Mocode cannot open the C output file (file reference CSCORE).");
      return 1012;
    }
    cfile = ctx->out;
  }
  mc_c_preface(ctx);
  ctx->indent = 3;
  st = mc_process_input(ctx, &view);
  if (st == 1016) {
    mc_close_output(ctx, false);
    return 1016;
  }
  if ((st = after_generation(ctx)) != 0) {
    mc_close_output(ctx, false);
    return st;
  }
  xpslog("NOTE: Mocode processed %d code statements.", ctx->statements);
  mc_c_postface(ctx);
  // The formats list and the descriptor are written before the C file is kept, so that a failure
  // of either leaves none of them.
  ctx->out = nullptr;
  int code_rc = 0;
  VekFile *xfile = nullptr;
  if (ctx->xmlfile && xxrexsl(REF_CSXML) == 0) {
    if (mc_open_output(ctx, REF_CSXML) != 0) {
      xpslog("%s", "ERROR: Mocode can not open XML output file (file reference CSXML).");
      code_rc = 1012;
    } else {
      mc_write_xml_file(ctx, REF_CSXML);
      xfile = ctx->out;
      ctx->out = nullptr;
    }
  }
  VekFile *dfile = nullptr;
  if (code_rc == 0 && ctx->db2) {
    if (ctx->parmlist) {
      xpslog("%s", "ERROR: Mocode: the DB2 functions call the score function with its two vectors; PARMLIST cannot be used with them.");
      code_rc = 1012;
    } else if (mc_open_output(ctx, REF_DB2UDFC) != 0) {
      xpslog("%s", "ERROR: Mocode could not open UDF option output file (file reference DB2UDFC).");
      code_rc = 1012;
    } else {
      if (mc_write_db2(ctx) != 0) code_rc = 1016;
      dfile = ctx->out;
      ctx->out = nullptr;
    }
  }
  VekFile *ffile = nullptr;
  if (code_rc == 0 && xxrexsl(REF_CSFMT) == 0) {
    if (mc_open_output(ctx, REF_CSFMT) != 0) {
      xpslog("%s", "ERROR: Mocode can not open formats list file (file reference CSFMT).");
      code_rc = 1012;
    } else {
      int keep = ctx->indent;
      ctx->indent = 0;
      ctx->len = 0;
      mc_format_lines(ctx);
      ctx->indent = keep;
      ffile = ctx->out;
      ctx->out = nullptr;
    }
  }
  bool keep = code_rc == 0 && !ctx->write_failed;
  VekFile *files[4] = {cfile, xfile, dfile, ffile};
  for (VekFile *f : files) {
    if (f == nullptr) continue;
    int r = keep ? xxrclos(f) : xxrdisc(f);
    if (r != 0 && keep) {
      xpslog("%s", "ERROR: Mocode unable to close an output file.");
      code_rc = 1012;
      keep = false;
    }
  }
  if (!keep && code_rc == 0) code_rc = 1012;
  ctx->len = 0;
  return code_rc;
}

}  // namespace

void mc_refuse(MocodeContext *ctx, int line, int column, const char *format, ...) {
  if (ctx->refused++ > 0) return;
  char msg[400];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  std::snprintf(ctx->refusal, sizeof ctx->refusal, "ERROR: Mocode: %s (line %d, column %d).", msg, line, column);
}

int mc_process_input(MocodeContext *ctx, const MocodeTokens *toks) {
  MocodeBackEnd be{ctx, mc_action, mc_comment_in_statement};
  MocodeParser p;
  mocode_parser_init(&p, toks, &be);
  ctx->statements = 0;
  ctx->selects = nullptr;
  ctx->do_nesting = 0;
  ctx->narrays = 0;
  ctx->elseif = 0;
  // Each reading starts from the same state: the generation pass sees what the collection pass saw.
  ctx->current = ctx->previous = ctx->last_declared = nullptr;
  int target_state = 0;
  for (;;) {
    const MocodeToken *t = mocode_peek_raw(&p);
    if (t->kind == MT_EOF) break;
    if (t->kind == MT_COMMENT) {
      // Comments between statements are copied in lower case.
      ctx->len = 0;
      mc_pad_indent(ctx);
      for (;;) {
        t = mocode_peek_raw(&p);
        if (t->kind != MT_COMMENT) break;
        statement_comment_piece(ctx, t);
        if (note_target(ctx, t, &target_state) != 0) return 1016;
        bool last = t->last_piece != 0;
        mocode_take_raw(&p);
        if (last) {
          mc_prtbuflow(ctx);
          mc_pad_indent(ctx);
        }
      }
      ctx->len = 0;
      continue;
    }
    if (t->kind == MT_NAME && mocode_is(t, "ENDVEK")) break;
    ++ctx->statements;
    mc_reset_statement(ctx);
    ctx->len = 0;
    const MocodeToken *label = mocode_take_label(&p);
    if (label != nullptr) {
      if (reserved_in_c(label->text, label->length))
        mc_refuse(ctx, label->line, label->column, "the label %.*s is a name that C or its run time reserves",
                  label->length, label->text);
      if (ctx->collecting) {
        char n32[MC_NAME];
        mc_name32(label->text, label->length, n32);
        bool fresh;
        if (mc_enter(ctx, &ctx->labels, n32, &fresh) == nullptr) return 1016;
        if (!fresh)
          mc_refuse(ctx, label->line, label->column, "the label %.*s stands before two statements", label->length, label->text);
      }
      mc_pad_indent(ctx);
      // Labels are names: GOTO writes them in upper case, and so does the label.
      for (int32_t i = 0; i < static_cast<int32_t>(label->length); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(label->text[i])));
        mc_put(ctx, &c, 1);
      }
      mc_puts(ctx, ": ; ");
      // A label may stand before a null statement ("label: ;"): the label is the whole statement.
      if (mocode_peek_raw(&p)->kind == MT_END) {
        mocode_take_raw(&p);
        mc_pbuf(ctx, 1);
        ctx->len = 0;
        continue;
      }
    }
    int64_t begin = p.pos;
    int st = mocode_parse_statement(&p);
    if (st == MOCODE_SYNTAX) {
      note_syntax_error(ctx, &p, begin);
      if (!ctx->refused) {
        ctx->refused = 1;
      }
      continue;
    }
    if (st != 0 && st != 4) return st;
    if (ctx->status == 1016) return 1016;
  }
  if (mocode_parse_end(&p) == MOCODE_SYNTAX) {
    note_syntax_error(ctx, &p, p.pos);
    ctx->refused = 1;
  }
  return 0;
}

int mc_translate_text(const char *code, int64_t length, bool parmlist) {
  MocodeContext *ctx = new_context();
  if (ctx == nullptr) return 1016;
  ctx->parmlist = parmlist ? 1 : 0;
  MocodeTokens toks;
  if (mocode_tokenize(ctx->text_pool, code, length, 1, 1, &toks) != 0) return 1016;
  ctx->collecting = 1;
  ctx->indent = 3;
  int st = mc_process_input(ctx, &toks);
  if (st == 1016) return 1016;
  if ((st = after_collection(ctx)) != 0) return st;
  ctx->collecting = 0;
  ctx->generating = 1;
  mc_c_preface(ctx);
  ctx->indent = 3;
  st = mc_process_input(ctx, &toks);
  if (st != 0) return st;
  if ((st = after_generation(ctx)) != 0) return st;
  mc_c_postface(ctx);
  return ctx->status == 1016 ? 1016 : 0;
}

int vekmocod() {
  xinit();
  int code = run();
  xexit(code, 0);
  __builtin_trap();
}
