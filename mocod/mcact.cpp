// The translation actions: called by the parser at fixed points of the grammar, they record the
// variables of the score code (collection pass) and write its C text (generation pass).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

namespace {

// Functions of score code that the C run time provides, with the C text of their calls.
const char *const KNOWN_FUNCTIONS[] = {"ABS",     "EXP",   "LOG", "LOG10", "SQRT",   "INT",    "FLOOR",
                                       "CEIL",    "MAX",   "MISSING", "NMISS", "N",   "PUT",    "SUBSTR",
                                       "QJNORM",  "PROBNORM", "LEFT", "UPCASE", "TRIM", "STRIP", nullptr};
const char *const KNOWN_MACROS[] = {"QJNORMIP", "QJNORMCP", nullptr};
// The fewest and the most arguments each of them takes, in the order of the list.
const struct {
  int8_t least, most;
} ARITY[] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 127},
             {1, 1}, {1, 127}, {1, 127}, {2, 2}, {2, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
static_assert(sizeof ARITY / sizeof ARITY[0] + 1 == sizeof KNOWN_FUNCTIONS / sizeof KNOWN_FUNCTIONS[0]);

int known_function(const char *name32) {
  int n = mc_name_len(name32);
  for (int k = 0; KNOWN_FUNCTIONS[k] != nullptr; ++k)
    if (static_cast<int>(std::strlen(KNOWN_FUNCTIONS[k])) == n &&
        std::memcmp(KNOWN_FUNCTIONS[k], name32, static_cast<size_t>(n)) == 0)
      return k;
  return -1;
}

// The functions whose value is a text: the C writes it into a room given as the last two
// arguments (the assignment's target, or a buffer of the statement's for a call within another).
bool text_function(int fn) {
  if (fn < 0) return false;
  static const char *const names[] = {"PUT", "SUBSTR", "QJNORM", "LEFT", "UPCASE", "TRIM", "STRIP", nullptr};
  for (int k = 0; names[k] != nullptr; ++k)
    if (std::strcmp(KNOWN_FUNCTIONS[fn], names[k]) == 0) return true;
  return false;
}

bool listed(const char *const *list, const char *name32) {
  int n = mc_name_len(name32);
  for (int k = 0; list[k] != nullptr; ++k)
    if (static_cast<int>(std::strlen(list[k])) == n && std::memcmp(list[k], name32, static_cast<size_t>(n)) == 0)
      return true;
  return false;
}

bool name_is(const char *name32, const char *word) {
  int n = mc_name_len(name32);
  return static_cast<int>(std::strlen(word)) == n && std::memcmp(word, name32, static_cast<size_t>(n)) == 0;
}

const char *subst(MocodeContext *ctx, int code) {
  switch (code) {
    case 0: return "";
    case 1: return "(";
    case 2: return ",";
    case 3: return ")";
    case 4: return " = ";
    case 5: return "{";
    case 6: return "}";
    case 7: return " +=";
    case 8: return "double";
    case 9: return " MISSING";
    case 10: return "#";
    case 11: return "[";
    case 12: return "]";
    case 13: return " goto";
    case 14: return ":";
    case 15: return "`";
    case 16: return "<";
    case 17: return "<=";
    case 18: return ">";
    case 19: return ">=";
    case 20: return "==";
    case 21: return "!=";
    case 22: return "lsubstr";
    case 23: return " /";
    case 24: return " ||";
    case 25: return " &&";
    case 26: return "else ";
    case 27: return " then ";
    case 28: return ctx->elseif ? "else if (" : "if (";
    case 29: return ">=";
    case 30: return "<=";
    case 31: return "\"";
    case 32: return " streq(";
    case 33: return ")==0";
    case 34: return "(int)";
    case 35: return "-1]";
    case 36: return "for (";
    case 37: return "++";
    case 38: return ";";
    case 39: return "!";
    case 40: return ", -1";
    case 41: return " strlteq(";
    case 42: {
      if (ctx->selects == nullptr) return "if (";
      MocodeSelectBlock *b = ctx->selects->block;
      if (b->when_seen) return "else if (";
      b->when_seen = 1;
      return "if (";
    }
    default: return " ";
  }
}

void shorten(MocodeContext *ctx, int64_t n) {
  ctx->len = ctx->len > n ? ctx->len - n : 0;
  ctx->buf[ctx->len] = ' ';
}

// Index of the last occurrence of text in the line at or after `from`; -1 when absent.
int64_t find_last(MocodeContext *ctx, const char *text, int64_t from) {
  int64_t n = static_cast<int64_t>(std::strlen(text));
  for (int64_t k = ctx->len - n; k >= from; --k)
    if (std::memcmp(ctx->buf + k, text, static_cast<size_t>(n)) == 0) return k;
  return -1;
}
int64_t find_first(MocodeContext *ctx, const char *text, int64_t from) {
  int64_t n = static_cast<int64_t>(std::strlen(text));
  for (int64_t k = from; k + n <= ctx->len; ++k)
    if (std::memcmp(ctx->buf + k, text, static_cast<size_t>(n)) == 0) return k;
  return -1;
}

bool outparm(const MocodeVariable *v) {
  return v != nullptr && v->type != MC_TYPE_CHAR && (v->role == MC_ROLE_OUTPUT || v->role == MC_ROLE_UPDATED);
}

void put_cname(MocodeContext *ctx, const MocodeVariable *v) {
  int n;
  const char *c = mc_cname(v, &n);
  mc_put(ctx, c, n);
}

void fmtnameref(MocodeContext *ctx, const MocodeVariable *v) {
  if (ctx->parmlist && outparm(v)) mc_put(ctx, "*", 1);
  put_cname(ctx, v);
}

void setscope(MocodeContext *ctx, MocodeVariable *v, char role) {
  if (ctx->collecting) v->role = role;
}

void cnt_ref(MocodeContext *ctx, MocodeVariable *v) {
  if (!ctx->generating) ++v->refs;
}

void read_name(const MocodeToken *t, char *name32) { mc_name32(t->text, t->length, name32); }

// Enters a name in the variable table; a new record gets the fields given.
MocodeVariable *enter_var(MocodeContext *ctx, const char *name32, const MocodeToken *t, bool *fresh) {
  MocodeVariable *v = mc_enter(ctx, &ctx->vars, name32, fresh);
  if (v == nullptr) return nullptr;
  if (*fresh) {
    v->line = t->line;
    v->column = t->column;
    if (mc_set_cname(ctx, v) != 0) {
      ctx->status = 1016;
      return nullptr;
    }
  }
  ctx->current = v;
  return v;
}

// A name of DROP, LENGTH, LABEL or RETAIN: entered (new: used as a variable, of the type given)
// and counted.
MocodeVariable *declared_name(MocodeContext *ctx, const MocodeToken *t, char type, bool *fresh) {
  read_name(t, ctx->namebuf);
  MocodeVariable *v = enter_var(ctx, ctx->namebuf, t, fresh);
  if (v == nullptr) return nullptr;
  if (*fresh) {
    v->used = MC_KIND_VARIABLE;
    v->type = type;
  }
  cnt_ref(ctx, v);
  return v;
}

void make_output(MocodeContext *ctx, MocodeVariable *v) {
  if (v->role != MC_ROLE_AUTO && mc_inputvar(ctx, v) == nullptr) setscope(ctx, v, MC_ROLE_OUTPUT);
}

// Copies the current token (actions 2 and 3).
void copy_token(MocodeContext *ctx, const MocodeToken *t);

// A variable used where a text is needed: noted in the collection pass, judged with its final type.
void note_text_use(MocodeVariable *v, const MocodeToken *t) {
  if (v == nullptr || v->text_use) return;
  v->text_use = 1;
  v->text_use_line = t->line;
  v->text_use_column = t->column;
}

void format_argument(MocodeContext *ctx, const MocodeToken *t) {
  // A format is an argument of PUT and nothing else; its name is not cut.
  if (!ctx->f_put)
    mc_refuse(ctx, t->line, t->column, "the format %.*s stands outside PUT", t->length, t->text);
  else if (t->length > 16)
    mc_refuse(ctx, t->line, t->column, "the format %.*s is longer than 16 characters", t->length, t->text);
  char f[16];
  std::memset(f, ' ', sizeof f);
  int fl = t->length < 16 ? t->length : 16;
  std::memcpy(f, t->text, static_cast<size_t>(fl));
  std::memcpy(ctx->fmtbuf, f, sizeof f);
  int dot = -1;
  int k = fl - 1;
  while (k >= 0 && (std::isdigit(static_cast<unsigned char>(f[k])) || f[k] == '.')) {
    if (f[k] == '.' && dot < 0) dot = k;
    --k;
  }
  // The name ends where the width digits begin.
  int name_end = k + 1;
  if (dot < 0) dot = fl;
  char name32[MC_NAME];
  if (name_end > 0) {
    mc_fmt(ctx, "\"%.*s\"", name_end, f);
    mc_name32(f, name_end, name32);
  } else {
    mc_puts(ctx, "\"F\"");
    mc_name32("F", 1, name32);
  }
  bool fresh;
  MocodeVariable *fv = mc_enter(ctx, &ctx->formats, name32, &fresh);
  if (fv != nullptr && fresh) {
    fv->role = MC_ROLE_FORMAT;
    ++ctx->nformats;
  }
  mc_puts(ctx, ",");
  int wd = dot - name_end;
  if (wd > 0) {
    int64_t w = 0;
    int used = 0;
    int st = wzrlchr(f + name_end, wd, &w, &used);
    if (st != 0 || w > ctx->max_norm_length) w = ctx->max_norm_length;
    char tmp[24];
    int tl = std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(w));
    if (tl > wd) {
      mc_put(ctx, f + name_end, wd);
    } else {
      for (int q = tl; q < wd; ++q) mc_puts(ctx, " ");
      mc_puts(ctx, tmp);
    }
    mc_puts(ctx, ".");
  } else {
    mc_puts(ctx, "0");
  }
  mc_puts(ctx, ",");
  if (dot >= fl - 1) mc_puts(ctx, "0.");
  else {
    mc_put(ctx, f + dot + 1, fl - dot - 1);
    mc_puts(ctx, ".");
  }
  if (ctx->f_put && ctx->collecting) {
    // What PUT formats must match the format's kind: a text for a "$" format, else a number.
    bool text = f[0] == '$';
    if (ctx->put_shape == MS_NAME && ctx->put_var != nullptr) {
      MocodeVariable *v = ctx->put_var;
      if (text) {
        note_text_use(v, t);
      } else if (!v->num_use) {
        v->num_use = 1;
        v->num_use_line = t->line;
        v->num_use_column = t->column;
      }
    } else if (ctx->put_shape != MS_NAME && text != (ctx->put_shape == MS_STRING)) {
      mc_refuse(ctx, t->line, t->column, "PUT with the format %.*s takes %s", t->length, t->text,
                text ? "a character value" : "a number, not a quoted text");
    }
  }
  if (ctx->f_put) {
    int64_t at = find_last(ctx, " put", 0);
    if (at >= 0) {
      if (f[0] == '$') {
        ctx->buf[at] = 'c';
        if (ctx->current != nullptr) ctx->current->type = MC_TYPE_CHAR;
      } else {
        ctx->buf[at] = 'n';
        MocodeVariable *ld = ctx->last_declared;
        if (ld != nullptr && std::memcmp(ld->name, ctx->namebuf, MC_NAME) == 0 && ld->length == 0) ld->type = MC_TYPE_NUM;
      }
    }
  }
}

void copy_token(MocodeContext *ctx, const MocodeToken *t) {
  // The second argument of PUT is its format; one without a name ("8.2", "3.") reads as a number.
  bool put_format = ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH && ctx->call_fn[ctx->ncalls - 1] >= 0 &&
                    std::strcmp(KNOWN_FUNCTIONS[ctx->call_fn[ctx->ncalls - 1]], "PUT") == 0 &&
                    ctx->call_arg[ctx->ncalls - 1] == 1;
  bool nameless_format = put_format && t->kind == MT_NBR && std::memchr(t->text, '.', static_cast<size_t>(t->length)) != nullptr;
  if (ctx->f_put && (t->kind == MT_FMT || nameless_format)) {
    format_argument(ctx, t);
    return;
  }
  if (ctx->elem_target == 1 && mocode_is(t, "=")) {
    // The element is the copy's destination; its length is the room.
    const MocodeVariable *a = ctx->elem_array;
    mc_fmt(ctx, ", %d,", a->length > 0 ? a->length : 32);
    ctx->elem_target = 2;
    return;
  }
  // Subscripts of a character array element are written even where the rest of a character
  // assignment is not.
  if (ctx->in_assign && ctx->current != nullptr && ctx->current->type == MC_TYPE_CHAR && ctx->depth == 0 &&
      !ctx->copy_open && ctx->elem_target != 1) {
    ctx->lit_cont = 0;
    return;
  }
  if (t->blanks > 0) mc_put(ctx, " ", 1);
  switch (t->kind) {
    case MT_INT:
      mc_put(ctx, t->text, t->length);
      if (!ctx->array_decl) mc_put(ctx, ".0", 2);
      break;
    case MT_QS:
      mc_put_qs(ctx, t->text, t->length, t->hex != 0);
      break;
    case MT_DATE: case MT_TIME: case MT_DATETIME:
      mc_fmt(ctx, "%.17g", t->value);
      break;
    case MT_NBR:
      mc_put(ctx, t->text, t->length);
      if (t->text[t->length - 1] == '.') mc_put(ctx, "0", 1);
      break;
    default:
      if (ctx->lower_next && t->kind == MT_NAME) {
        for (int k = 0; k < t->length; ++k) {
          char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t->text[k])));
          mc_put(ctx, &c, 1);
        }
        ctx->lower_next = 0;
      } else {
        mc_put(ctx, t->text, t->length);
      }
  }
  ctx->lit_cont = 0;
}

void write_subst(MocodeContext *ctx, int code, const MocodeToken *t) {
  if (code == 6) {
    if (ctx->indent > 3) {
      int n = 0;
      while (n < 3 && ctx->len > 0 && ctx->buf[ctx->len - 1] == ' ') --ctx->len, ++n;
    }
    mc_puts(ctx, "}");
  } else {
    if (code == MX_ASSIGN && ctx->array_decl && ctx->current != nullptr && ctx->current->array)
      ctx->current->has_values = 1;
    mc_puts(ctx, subst(ctx, code));
    // The dimensions of an array are the brackets of its declaration before a "$".
    if (code == 11 && ctx->array_decl && ctx->collecting && ctx->current != nullptr && ctx->current->array &&
        ctx->current->type != MC_TYPE_CHAR)
      ++ctx->current->dims;
    // A copy from an array element ends after the element's last subscript.
    if ((code == 12 || code == 35) && ctx->copy_open && --ctx->copy_dims_left <= 0) {
      ctx->copy_open = 0;
      if (ctx->close_pending) {
        mc_puts(ctx, ")");
        ctx->close_pending = 0;
      }
    }
    if (code == 5 && !ctx->array_decl) {
      mc_pbuf(ctx, 1);
      mc_pad_indent(ctx);
    }
  }
  if (mocode_is(t, "THEN")) {
    mc_pbuf(ctx, 1);
    mc_pad_indent(ctx);
  }
}

// Action 6: a reference to the variable whose name is in the name buffer.
int reference(MocodeContext *ctx, const MocodeToken *t) {
  MocodeVariable *prev = ctx->current;
  bool fresh;
  MocodeVariable *v = enter_var(ctx, ctx->namebuf, t, &fresh);
  if (v == nullptr) return ctx->status;
  ctx->previous = prev;
  if (ctx->next_is_array) {
    // The name an ARRAY statement declares: new to the code (in the collection pass).  A second
    // ARRAY of one name, or an ARRAY of a name already used otherwise, would declare it twice.
    ctx->next_is_array = 0;
    // The array is the name its "$" (action 31) makes character, in either pass.
    ctx->last_declared = v;
    if (fresh) {
      v->array = 1;
      v->role = MC_ROLE_AUTO;
      v->kind = MC_KIND_FUNCTION;
    } else if (ctx->collecting) {
      int n = mc_name_len(v->name);
      if (v->array)
        mc_refuse(ctx, t->line, t->column, "the array %.*s is declared a second time", n, v->name);
      else
        mc_refuse(ctx, t->line, t->column, "ARRAY declares %.*s, a name the code has used before as a variable", n,
                  v->name);
    }
  }
  if (fresh) ctx->last_declared = v;
  cnt_ref(ctx, v);
  ++v->body_refs;
  v->used = MC_KIND_VARIABLE;
  if (ctx->collecting && ctx->in_macro) v->char_arg = 1;
  if (ctx->collecting && (mocode_is(t, "[") || mocode_is(t, "{"))) v->subscripted = 1;
  bool target_ref = ctx->target_ref != 0;
  ctx->target_ref = 0;
  if (ctx->elem_target == 1) {
    // A subscript of the target element.
    if (t->blanks > 0 || ctx->column > 0) mc_put(ctx, " ", 1);
    fmtnameref(ctx, v);
    return 0;
  }
  if (target_ref && ctx->in_assign && ctx->depth == 0 && v->array && v->type == MC_TYPE_CHAR) {
    // An element of a character array takes the value through a copy within the element's
    // length: " strncpyn( name[subscripts], length," and the value follow.
    int n;
    const char *c = mc_cname(v, &n);
    mc_fmt(ctx, " strncpyn( %.*s", n, c);
    ctx->elem_target = 1;
    ctx->elem_array = v;
    return 0;
  }
  if (ctx->elem_target == 2 && ctx->in_assign && ctx->depth == 0) {
    // The value of a character array element.
    ctx->elem_target = 3;
    if (v->type == MC_TYPE_NONE) v->type = MC_TYPE_CHAR;
    int n;
    const char *c = mc_cname(v, &n);
    mc_fmt(ctx, " %.*s", n, c);
    if (v->array) {
      ctx->copy_open = 1;
      ctx->close_pending = 1;
      ctx->copy_dims_left = v->dims > 0 ? v->dims : 1;
    } else {
      mc_puts(ctx, ")");
    }
    return 0;
  }
  if (ctx->substr_pending) {
    ctx->substr_pending = 0;
    v->type = MC_TYPE_CHAR;
    // Like any assignment target: an input that the code changes stays an input.
    if (v->role != MC_ROLE_AUTO && !v->array) setscope(ctx, v, mc_inputvar(ctx, v) != nullptr ? MC_ROLE_UPDATED : MC_ROLE_OUTPUT);
    v->assigned = 1;
  }
  bool character_copy = false;
  // Only the first argument of a character function is its text; the others are positions and
  // lengths.
  bool text_argument = ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH &&
                       ctx->call_args[ctx->ncalls - 1] == MC_ARGS_TEXT_FIRST && ctx->call_arg[ctx->ncalls - 1] == 0;
  if (!ctx->in_assign) {
    if (!ctx->copy_open && ctx->depth > 0 && text_argument) v->type = MC_TYPE_CHAR;
  } else if (ctx->copy_open) {
    character_copy = true;
  } else if (ctx->depth == 0 && !ctx->f_put && v->type == MC_TYPE_CHAR) {
    if (prev != nullptr) prev->type = MC_TYPE_CHAR;
    character_copy = true;
  } else if (ctx->depth > 0 && text_argument) {
    // An argument of a character function: the function itself writes the target, within its
    // length, so the argument is passed as it stands (a copy into the target first would cut it
    // to the target's length before the function reads it).
    v->type = MC_TYPE_CHAR;
  } else if (prev != nullptr && prev->type == MC_TYPE_CHAR && ctx->depth == 0) {
    v->type = MC_TYPE_CHAR;
    character_copy = true;
  }
  if (character_copy && prev != nullptr && prev->type == MC_TYPE_CHAR && v->type == MC_TYPE_CHAR) {
    if (prev == v) return 0;
    int tl;
    const char *tc = mc_cname(prev, &tl);
    int sl;
    const char *sc = mc_cname(v, &sl);
    mc_fmt(ctx, " strncpyn( %.*s, %d, %.*s", tl, tc, prev->length > 0 ? prev->length : 32, sl, sc);
    if (v->array) {
      ctx->copy_open = 1;
      ctx->close_pending = 1;
      ctx->copy_dims_left = v->dims > 0 ? v->dims : 1;
    } else {
      mc_puts(ctx, ")");
    }
    prev->assigned = 1;
    make_output(ctx, prev);
    return 0;
  }
  if (ctx->f_missing) {
    ctx->f_missing = 0;
    if (v->type == MC_TYPE_CHAR) {
      int64_t at = find_last(ctx, "missingn", 0);
      if (at < 0) return 0;
      ctx->buf[at + 7] = 'c';
    }
  }
  if (t->blanks > 0 || ctx->column > 0) mc_put(ctx, " ", 1);
  fmtnameref(ctx, v);
  if (v->type == MC_TYPE_CHAR && ctx->depth == 0) ++ctx->char_refs;
  return 0;
}

// Action 7: the start of a call of the function whose name is in the name buffer.
int call_start(MocodeContext *ctx, const MocodeToken *t) {
  MocodeVariable *fn = nullptr;
  if (ctx->name_kind == MC_KIND_VARIABLE) {
    bool fresh;
    fn = mc_enter(ctx, &ctx->vars, ctx->namebuf, &fresh);
    if (fn == nullptr) return ctx->status;
    if (fresh) {
      fn->kind = MC_KIND_FUNCTION;
      fn->line = t->line;
      fn->column = t->column;
    }
    cnt_ref(ctx, fn);
    ctx->name_kind = fn->kind;
  }
  if (ctx->name_kind != MC_KIND_FUNCTION) return 0;
  const char *nm = ctx->namebuf;
  if (!listed(KNOWN_FUNCTIONS, nm))
    mc_refuse(ctx, t->line, t->column - 0, "the function %.*s has no translation to C", mc_name_len(nm), nm);
  bool qjnorm = name_is(nm, "QJNORM"), substr = name_is(nm, "SUBSTR"), put = name_is(nm, "PUT");
  bool charfn = qjnorm || substr || name_is(nm, "LEFT") || name_is(nm, "UPCASE") || name_is(nm, "TRIM") || name_is(nm, "STRIP");
  // These write their result into the assignment's target: elsewhere there is none.
  if ((charfn || put) && !ctx->in_assign)
    mc_refuse(ctx, t->line, t->column, "%.*s outside an assignment has no translation to C", mc_name_len(nm), nm);
  if (ctx->elem_target == 2 && (charfn || put))
    mc_refuse(ctx, t->line, t->column, "%.*s into an element of a character array has no translation to C", mc_name_len(nm), nm);
  // Within another call the text goes to a buffer of the statement, which only a function that
  // reads a text takes.
  int outer = ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH ? ctx->call_fn[ctx->ncalls - 1] : -1;
  if ((charfn || put) && ctx->depth > 0 && !text_function(outer))
    mc_refuse(ctx, t->line, t->column, "%.*s within %s has no translation to C", mc_name_len(nm), nm,
              outer >= 0 ? KNOWN_FUNCTIONS[outer] : "this call");
  if (charfn) ++ctx->charfn;
  if (ctx->in_assign && ctx->depth == 0) ctx->value_text_call = charfn || put;
  if ((charfn || put) && ctx->in_assign && ctx->depth == 0) {
    int64_t eq = find_first(ctx, "=", 1);
    if (eq >= 0) {
      std::memset(ctx->buf + 1, ' ', static_cast<size_t>(eq));
      ctx->len = ctx->indent > 32 ? 32 : ctx->indent;
      ++ctx->epoch;
      MocodeVariable *tg = mc_tree_find(&ctx->vars, ctx->target);
      if (tg != nullptr) {
        ctx->current = tg;
        tg->type = MC_TYPE_CHAR;
      }
    }
  }
  if (put) ++ctx->f_put;
  else if (name_is(nm, "MISSING")) ctx->f_missing = 1;
  else if (name_is(nm, "NMISS") || name_is(nm, "MAX") || name_is(nm, "N")) ctx->f_count = 1;
  if (ctx->depth < static_cast<int>(sizeof ctx->closes)) ctx->closes[ctx->depth] = ')';
  ++ctx->depth;
  char lower[MC_NAME + 1];
  int n = mc_name_len(nm);
  for (int k = 0; k < n; ++k) lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(nm[k])));
  lower[n] = '\0';
  if (name_is(nm, "MAX")) mc_puts(ctx, " nmax(       ,");
  else if (name_is(nm, "INT")) mc_puts(ctx, " qjint(");
  else if (name_is(nm, "ABS")) mc_puts(ctx, " fabs(");  // C's abs() takes an int
  else if (put) mc_puts(ctx, " put(");
  else if (qjnorm) mc_puts(ctx, " qjnormcp(");
  else if (name_is(nm, "MISSING")) mc_puts(ctx, " missingn(");
  else if (name_is(nm, "NMISS") || name_is(nm, "N")) mc_fmt(ctx, " %s(       ,", lower);
  else mc_fmt(ctx, " %s(", lower);
  return 0;
}

// The target of an in-place call, with its room: ", name, length".
void in_place_target(MocodeContext *ctx) {
  MocodeVariable *tg = mc_tree_find(&ctx->vars, ctx->target);
  if (tg == nullptr) return;
  mc_puts(ctx, ", ");
  put_cname(ctx, tg);
  mc_fmt(ctx, ", %d", tg->length > 0 ? tg->length : 32);
}

// The longest text a character variable or literal of the code holds (at least 32).
int longest_text(MocodeContext *ctx) {
  if (ctx->longest_text == 0) {
    int n = 32;
    for (int64_t k = 0; ctx->toks != nullptr && k < ctx->toks->count; ++k)
      if (ctx->toks->tok[k].kind == MT_QS && ctx->toks->tok[k].length > n) n = static_cast<int>(ctx->toks->tok[k].length);
    struct Longest {
      static int of(MocodeContext *c, MocodeVariable *v) {
        if (v->type == MC_TYPE_CHAR && v->length > c->longest_text) c->longest_text = v->length;
        return 0;
      }
    };
    ctx->longest_text = n;
    mc_tree_walk(&ctx->vars, Longest::of, ctx);
    if (ctx->longest_text > 32767) ctx->longest_text = 32767;
  }
  return ctx->longest_text;
}

// Action 15: the end of a call of the known function `fn` (-1: another call).
int call_end(MocodeContext *ctx, int fn) {
  ctx->last_call_text = text_function(fn);
  if (text_function(fn)) {
    // Without a length the piece runs to the end of the value.
    if (std::strcmp(KNOWN_FUNCTIONS[fn], "SUBSTR") == 0 && ctx->argc + 1 == 2) mc_puts(ctx, ", -1");
    if (ctx->depth == 1) {
      in_place_target(ctx);
    } else if (ctx->generating) {
      // Within another call: a buffer that lives to the end of the statement.
      int n = longest_text(ctx);
      mc_fmt(ctx, ", (char[%d]){0}, %d", n + 1, n);
    }
    if (std::strcmp(KNOWN_FUNCTIONS[fn], "PUT") == 0 && ctx->f_put > 0) --ctx->f_put;
  }
  if (ctx->f_count) {
    ctx->f_count = 0;
    int64_t at = find_last(ctx, "(       ,", 1);
    if (at >= 1) {
      char num[8];
      int w = std::snprintf(num, sizeof num, "%d", ctx->argc + 1);
      std::memcpy(ctx->buf + at + 2, num, static_cast<size_t>(w));
    }
  }
  if (ctx->charfn > 0) --ctx->charfn;
  if (ctx->depth > 0) --ctx->depth;
  char c = ctx->depth < static_cast<int>(sizeof ctx->closes) ? ctx->closes[ctx->depth] : ')';
  mc_put(ctx, &c, 1);
  return 0;
}

// Characters of "&& " or "|| " before k, or "if (" variants ending at k.
bool insert_point(MocodeContext *ctx, int64_t k) {
  const char *b = ctx->buf;
  if (k >= 3 && (std::memcmp(b + k - 3, "&& ", 3) == 0 || std::memcmp(b + k - 3, "|| ", 3) == 0)) return true;
  static const char *marks[] = {"if (", "if (!", "if ( (", "if (!(", nullptr};
  for (int q = 0; marks[q] != nullptr; ++q) {
    int64_t n = static_cast<int64_t>(std::strlen(marks[q]));
    if (k >= n && std::memcmp(b + k - n, marks[q], static_cast<size_t>(n)) == 0) return true;
  }
  return false;
}

void ifinsertstr(MocodeContext *ctx, const char *text) {
  int64_t n = static_cast<int64_t>(std::strlen(text));
  if (ctx->len < 3) {
    ctx->status = 9999;
    return;
  }
  mc_put(ctx, "", 0);
  char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, ctx->len + n + 1, 0x2000));
  if (tmp == nullptr) {
    ctx->status = 1016;
    return;
  }
  int64_t k = ctx->len;
  while (k > 0 && !insert_point(ctx, k)) --k;
  std::memcpy(tmp, ctx->buf, static_cast<size_t>(k));
  std::memcpy(tmp + k, text, static_cast<size_t>(n));
  std::memcpy(tmp + k + n, ctx->buf + k, static_cast<size_t>(ctx->len - k));
  int64_t total = ctx->len + n;
  ctx->len = 0;
  mc_put(ctx, tmp, total);
  vmfree_handler(ctx->text_pool, tmp, -1, 4);
}

// Action 17: a quoted literal.
int quoted_literal(MocodeContext *ctx, const MocodeToken *t) {
  if (t->kind != MT_QS) return 0;
  if (ctx->depth > 0 || (!ctx->in_assign && !ctx->charcmp)) {
    copy_token(ctx, t);
    return 0;
  }
  if (ctx->lit_cont && ctx->in_assign) {
    // A literal after "||": the call of the literal before it takes this one too.
    shorten(ctx, 1);
    mc_puts(ctx, " ");
    mc_pbuf(ctx, 2);
    mc_put_qs(ctx, t->text, t->length, t->hex != 0);
    mc_puts(ctx, ")");
    ctx->lit_cont = 0;
    return 0;
  }
  if (ctx->in_assign && ctx->depth == 0 && !ctx->charcmp && ctx->elem_target == 2) {
    ctx->elem_target = 3;
    mc_put_qs(ctx, t->text, t->length, t->hex != 0);
    mc_puts(ctx, ")");
    return 0;
  }
  if (ctx->in_assign && ctx->depth == 0 && !ctx->charcmp) {
    MocodeVariable *tg = mc_tree_find(&ctx->vars, ctx->target);
    if (tg != nullptr) {
      bool became = tg->type != MC_TYPE_CHAR;
      tg->type = MC_TYPE_CHAR;
      if (became) {
        // The target and " =" were written as for a number: take them back.
        int64_t at = find_last(ctx, "=", 0);
        if (at >= 0) {
          int64_t k = at;
          while (k > 0 && ctx->buf[k - 1] == ' ') --k;
          int n;
          mc_cname(tg, &n);
          k -= n;
          if (ctx->parmlist && k > 0 && ctx->buf[k - 1] == '*') --k;
          while (k > 0 && ctx->buf[k - 1] == ' ' && k > ctx->indent) --k;
          if (k >= 0) ctx->len = k;
        }
      }
      int n;
      const char *c = mc_cname(tg, &n);
      mc_fmt(ctx, " strncpyn( %.*s, %d,", n, c, tg->length > 0 ? tg->length : 32);
      tg->assigned = 1;
      make_output(ctx, tg);
    } else if (!ctx->collecting) {
      xpslog("%s", "WARNING: Mocode Error: strncpyn() destination variable not found.");
    }
    mc_put_qs(ctx, t->text, t->length, t->hex != 0);
    mc_puts(ctx, ")");
    return 0;
  }
  // A literal in an IF condition: a character operand, which the comparison around it (on either
  // side, with any operator) turns into a comparison of texts when its operands are complete.
  if (ctx->lit_cont) {
    // After "||": C joins adjacent string literals.
    ctx->lit_cont = 0;
  } else {
    ++ctx->char_refs;
  }
  mc_puts(ctx, " ");
  mc_put_qs(ctx, t->text, t->length, t->hex != 0);
  return 0;
}

// Replaces the text from `from` to the end of the line by " name(left, right)", where the left
// operand ends at `op` and the right one follows the operator characters after it; with a middle
// operand (mid_end > mid_start, a chain of comparisons) the left text is the chain so far and the
// result " (chain && name(middle, right))".  Returns where the right operand now begins, -1 when
// out of memory.
int64_t call_of_operands(MocodeContext *ctx, int64_t from, int64_t op, const char *name, int64_t mid_start = 0,
                         int64_t mid_end = 0) {
  int64_t total = ctx->len - from;
  char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, total + 1, 0x2000));
  if (tmp == nullptr) {
    ctx->status = 1016;
    return -1;
  }
  std::memcpy(tmp, ctx->buf + from, static_cast<size_t>(total));
  int64_t lb = 0, le = op - from;
  while (lb < le && tmp[lb] == ' ') ++lb;
  while (le > lb && tmp[le - 1] == ' ') --le;
  int64_t rb = op - from;
  while (rb < total && tmp[rb] == ' ') ++rb;
  while (rb < total && std::strchr("<>=!/", tmp[rb]) != nullptr) ++rb;
  while (rb < total && tmp[rb] == ' ') ++rb;
  bool chain = mid_end > mid_start;
  ctx->len = from;
  mc_puts(ctx, " ");
  if (chain) {
    mc_puts(ctx, "(");
    mc_put(ctx, tmp + lb, le - lb);
    mc_puts(ctx, " && ");
    // The middle operand lies within the chain's text, which tmp holds.
    lb = mid_start - from;
    le = mid_end - from;
  }
  mc_puts(ctx, name);
  mc_puts(ctx, "(");
  mc_put(ctx, tmp + lb, le - lb);
  mc_puts(ctx, ", ");
  int64_t right = ctx->len;
  mc_put(ctx, tmp + rb, total - rb);
  mc_puts(ctx, ")");
  if (chain) mc_puts(ctx, ")");
  vmfree_handler(ctx->text_pool, tmp, -1, 4);
  return right;
}

// The comparison operator written at `op`: the name of the run-time call for numbers (index 0)
// and for character values (index 1), or null.
const char *const *comparison_calls(MocodeContext *ctx, int64_t op) {
  static const char *const calls[6][3] = {{"<=", "qjle", "strlteq"}, {">=", "qjge", "strgteq"},
                                          {"==", "qjeq", "streq"},   {"!=", "qjne", "!streq"},
                                          {"<", "qjlt", "strlt"},    {">", "qjgt", "strgt"}};
  int64_t k = op;
  while (k < ctx->len && ctx->buf[k] == ' ') ++k;
  for (const auto &c : calls) {
    size_t n = std::strlen(c[0]);
    if (k + static_cast<int64_t>(n) <= ctx->len && std::memcmp(ctx->buf + k, c[0], n) == 0) return c + 1;
  }
  return nullptr;
}

MocodeOperandMark *push_mark(MocodeContext *ctx, MocodeOperandMark *stack, int32_t *n) {
  if (*n >= MC_MARK_DEPTH) {
    ++*n;
    return nullptr;
  }
  MocodeOperandMark *m = &stack[(*n)++];
  m->start = m->op = ctx->len;
  m->epoch = ctx->epoch;
  m->chars = m->op_chars = ctx->char_refs;
  m->rewrites = ctx->cmp_rewrites;
  m->logic = m->compared = 0;
  return m;
}

// The text from `from` to the end of the line as a truth value: " qjt(text)", which a missing
// value is not (C would take a NaN for true).
void truth_of(MocodeContext *ctx, int64_t from) {
  int64_t b = from, e = ctx->len;
  while (b < e && ctx->buf[b] == ' ') ++b;
  while (e > b && ctx->buf[e - 1] == ' ') --e;
  if (e <= b) return;
  char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, e - b + 1, 0x2000));
  if (tmp == nullptr) {
    ctx->status = 1016;
    return;
  }
  std::memcpy(tmp, ctx->buf + b, static_cast<size_t>(e - b));
  ctx->len = from;
  mc_puts(ctx, " qjt(");
  mc_put(ctx, tmp, e - b);
  mc_puts(ctx, ")");
  vmfree_handler(ctx->text_pool, tmp, -1, 4);
  ctx->chain_valid = 0;
}

MocodeOperandMark *top_mark(MocodeContext *ctx, MocodeOperandMark *stack, int32_t n) {
  if (n < 1 || n > MC_MARK_DEPTH) return nullptr;
  MocodeOperandMark *m = &stack[n - 1];
  return m->epoch == ctx->epoch && m->start <= ctx->len ? m : nullptr;
}

// The operand marks: comparisons and division become calls of the run time, which know that a
// missing value is below every number and equal to itself, and that a zero divisor gives a
// missing value.  A comparison of two character values becomes a comparison of texts.
void operand_mark(MocodeContext *ctx, int mark) {
  switch (mark) {
    case MM_EXPR_BEGIN: push_mark(ctx, ctx->expr_marks, &ctx->nexpr); break;
    case MM_EXPR_END: {
      // The last operand of AND or OR is a truth value too.
      MocodeOperandMark *e = top_mark(ctx, ctx->expr_marks, ctx->nexpr);
      ctx->last_truth = e != nullptr && (e->logic || e->compared);
      if (e != nullptr && e->logic && !ctx->array_decl) truth_of(ctx, e->start);
      if (ctx->nexpr > 0) --ctx->nexpr;
      break;
    }
    case MM_LOGIC_OP: {
      MocodeOperandMark *e = top_mark(ctx, ctx->expr_marks, ctx->nexpr);
      if (e == nullptr || ctx->array_decl) break;
      truth_of(ctx, e->start);
      e->logic = 1;
      break;
    }
    case MM_NOT_BEGIN: case MM_COND_BEGIN: push_mark(ctx, ctx->truth_marks, &ctx->ntruth); break;
    case MM_NOT_IN: if (ctx->ntruth > 0) --ctx->ntruth; break;
    case MM_NOT_END: case MM_COND_END: {
      MocodeOperandMark *m = top_mark(ctx, ctx->truth_marks, ctx->ntruth);
      if (ctx->ntruth > 0) --ctx->ntruth;
      // A condition that is a comparison or a chain of AND and OR is 1 or 0 already.
      if (m != nullptr && !(mark == MM_COND_END && ctx->last_truth)) truth_of(ctx, m->start);
      break;
    }
    case MM_OPERAND:
      if (ctx->nexpr >= 1 && ctx->nexpr <= MC_MARK_DEPTH) {
        MocodeOperandMark *m = &ctx->expr_marks[ctx->nexpr - 1];
        m->start = ctx->len;
        m->epoch = ctx->epoch;
        m->chars = ctx->char_refs;
      }
      break;
    case MM_CMP_OP: {
      MocodeOperandMark *m = push_mark(ctx, ctx->cmp_marks, &ctx->ncmp);
      if (m != nullptr) m->op_chars = ctx->char_refs;
      break;
    }
    case MM_CMP_END: {
      MocodeOperandMark *c = top_mark(ctx, ctx->cmp_marks, ctx->ncmp);
      MocodeOperandMark *e = top_mark(ctx, ctx->expr_marks, ctx->nexpr);
      if (ctx->ncmp > 0) --ctx->ncmp;
      // A comparison right after another of the same operands compares that one's right operand.
      bool chained = ctx->chain_valid && c != nullptr && e != nullptr && ctx->chain_epoch == ctx->epoch &&
                     ctx->chain_from == e->start && ctx->chain_end == c->op;
      ctx->chain_valid = 0;
      if (c == nullptr || e == nullptr || ctx->cmp_rewrites != c->rewrites || e->start > c->op) break;
      const char *const *calls = comparison_calls(ctx, c->op);
      if (calls == nullptr) break;
      bool left_char = chained ? ctx->chain_mid_char != 0 : c->op_chars > e->chars;
      bool right_char = ctx->char_refs > c->op_chars;
      if (left_char != right_char) break;  // a number against a text: left as written
      int64_t right = chained ? call_of_operands(ctx, e->start, c->op, calls[left_char ? 1 : 0], ctx->chain_mid_start,
                                                 ctx->chain_mid_end)
                              : call_of_operands(ctx, e->start, c->op, calls[left_char ? 1 : 0]);
      if (right < 0) break;
      e->compared = 1;
      ctx->chain_valid = 1;
      ctx->chain_epoch = ctx->epoch;
      ctx->chain_from = e->start;
      ctx->chain_end = ctx->len;
      ctx->chain_mid_start = right;
      ctx->chain_mid_end = ctx->len - (chained ? 2 : 1);
      ctx->chain_mid_char = right_char;
      break;
    }
    case MM_TERM_BEGIN: push_mark(ctx, ctx->term_marks, &ctx->nterm); break;
    case MM_TERM_END: if (ctx->nterm > 0) --ctx->nterm; break;
    case MM_DIV_OP:
      if (ctx->nterm >= 1 && ctx->nterm <= MC_MARK_DEPTH) ctx->term_marks[ctx->nterm - 1].op = ctx->len;
      break;
    case MM_DIV_END: {
      MocodeOperandMark *t = top_mark(ctx, ctx->term_marks, ctx->nterm);
      if (t == nullptr || t->op < t->start || t->op > ctx->len || ctx->array_decl) break;
      call_of_operands(ctx, t->start, t->op, "qjdiv");
      break;
    }
    default: break;
  }
}

// Action 9: the missing-value dot.  In a condition, "x = ." and "x ^= ." ask whether x is missing.
// In a chain of comparisons (X = . = Y) the dot stays a value, which the run time's comparisons
// know: `t` is the dot's token.
void missing_value(MocodeContext *ctx, const MocodeToken *t) {
  MocodeOperandMark *c = top_mark(ctx, ctx->cmp_marks, ctx->ncmp);
  MocodeOperandMark *e = top_mark(ctx, ctx->expr_marks, ctx->nexpr);
  const char *const *calls = c != nullptr ? comparison_calls(ctx, c->op) : nullptr;
  bool equality = calls != nullptr && (std::strcmp(calls[0], "qjeq") == 0 || std::strcmp(calls[0], "qjne") == 0);
  const MocodeToken *next = t + 1;
  while (next->kind == MT_COMMENT) ++next;
  static const char *const comparisons[] = {"=", "^=", "<", "<=", ">", ">=", "EQ", "NE", "LT", "LE", "GT", "GE", nullptr};
  bool chain = ctx->chain_valid && e != nullptr && c != nullptr && ctx->chain_epoch == ctx->epoch &&
               ctx->chain_from == e->start && ctx->chain_end == c->op;
  for (int k = 0; !chain && t->kind != MT_EOF && comparisons[k] != nullptr; ++k) chain = mocode_is(next, comparisons[k]);
  if (!ctx->charcmp || ctx->depth > 0 || !equality || e == nullptr || e->start > c->op || chain) {
    mc_puts(ctx, " MISSING");
    return;
  }
  int64_t lb = e->start, le = c->op;
  while (lb < le && ctx->buf[lb] == ' ') ++lb;
  while (le > lb && ctx->buf[le - 1] == ' ') --le;
  char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, le - lb + 1, 0x2000));
  if (tmp == nullptr) {
    ctx->status = 1016;
    return;
  }
  std::memcpy(tmp, ctx->buf + lb, static_cast<size_t>(le - lb));
  ctx->len = e->start;
  ++ctx->cmp_rewrites;
  e->compared = 1;
  mc_puts(ctx, calls[0][2] == 'n' ? " !ismiss(" : " ismiss(");
  mc_put(ctx, tmp, le - lb);
  mc_puts(ctx, ")");
  vmfree_handler(ctx->text_pool, tmp, -1, 4);
}

// The initial values of an array of two dimensions, written as one list ("= {1, 2, 3, 4}"),
// grouped by rows as C wants them ("= {{1, 2}, {3, 4}}").  The declaration is the whole line.
void brace_rows(MocodeContext *ctx) {
  int64_t eq = find_first(ctx, " = {", 0);
  if (eq < 0) return;
  // The bracketed sizes before " = ": the dimensions, then a character array's element length.
  int64_t sizes[3];
  int nsizes = 0;
  for (int64_t k = 0; k < eq && nsizes < 3; ++k) {
    if (ctx->buf[k] != '[') continue;
    int64_t v = 0, q = k + 1;
    while (q < eq && ctx->buf[q] == ' ') ++q;
    for (; q < eq && std::isdigit(static_cast<unsigned char>(ctx->buf[q])) && v < 1000000000000LL; ++q) v = v * 10 + (ctx->buf[q] - '0');
    sizes[nsizes++] = v;
  }
  int64_t b = 0;
  while (b < eq && ctx->buf[b] == ' ') ++b;
  bool text = eq - b >= 4 && std::memcmp(ctx->buf + b, "char", 4) == 0;
  if (nsizes - (text ? 1 : 0) != 2 || sizes[1] < 1) return;
  int64_t open = eq + 4, close = ctx->len;
  while (close > open && ctx->buf[close - 1] != '}') --close;
  if (close <= open) return;
  --close;
  int64_t total = ctx->len;
  char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, total + 1, 0x2000));
  if (tmp == nullptr) {
    ctx->status = 1016;
    return;
  }
  std::memcpy(tmp, ctx->buf, static_cast<size_t>(total));
  ctx->len = open;
  int64_t item = 0, from = open;
  bool quoted = false;
  for (int64_t k = open; k <= close; ++k) {
    char c = k < close ? tmp[k] : ',';
    if (quoted) {
      if (c == '\\') ++k;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (c != ',') continue;
    if (k == close && k == from) break;  // no values
    mc_puts(ctx, item % sizes[1] == 0 ? (item > 0 ? "}, {" : "{") : ",");
    mc_put(ctx, tmp + from, k - from);
    ++item;
    from = k + 1;
  }
  if (item > 0) mc_puts(ctx, "}");
  mc_put(ctx, tmp + close, total - close);
  vmfree_handler(ctx->text_pool, tmp, -1, 4);
}

// The value of an assignment, by its form.  A character variable takes a text: a quoted text, a
// character variable or element, or what a character function writes; a number, a missing value,
// a numeric function or the result of an operator has no translation into a character target.
// The target's type may be learnt later in the code, so the fact is noted here and judged when
// the collection pass has given every variable its type.
void assigned_value(MocodeContext *ctx, int shape) {
  if (!ctx->collecting || !ctx->in_assign) return;
  MocodeVariable *tg = mc_tree_find(&ctx->vars, ctx->target);
  if (tg == nullptr) return;
  bool number = shape == MS_CONSTANT || shape == MS_OPERATION || (shape == MS_CALL && !ctx->value_text_call);
  if (number && !tg->num_value) {
    tg->num_value = 1;
    tg->num_value_line = ctx->value_line;
    tg->num_value_column = ctx->value_column;
  }
}

// An array stands in a statement only with subscripts (its ARRAY statement aside): `next` is the
// token after its name.
void array_needs_subscripts(MocodeContext *ctx, const MocodeVariable *v, const MocodeToken *next, const MocodeToken *at) {
  if (v == nullptr || !v->array || ctx->array_decl) return;
  while (next->kind == MT_COMMENT) ++next;
  if (mocode_is(next, "[") || mocode_is(next, "{")) return;
  mc_refuse(ctx, at->line, at->column, "the array %.*s is used without subscripts", mc_name_len(v->name), v->name);
}

// What the arguments of a call of the function whose name is in the name buffer must be.
int8_t call_arguments(MocodeContext *ctx) {
  if (ctx->name_kind != MC_KIND_FUNCTION) return MC_ARGS_ANY;
  const char *nm = ctx->namebuf;
  int fn = known_function(nm);
  if (text_function(fn) && !name_is(nm, "PUT")) return MC_ARGS_TEXT_FIRST;
  if (name_is(nm, "PUT") || name_is(nm, "MISSING") || !listed(KNOWN_FUNCTIONS, nm)) return MC_ARGS_ANY;
  return MC_ARGS_NUMBERS;
}

// The variable an operand action names; null when it is not in the table.
MocodeVariable *operand_variable(MocodeContext *ctx, const MocodeToken *t) {
  if (t->kind != MT_NAME) return nullptr;
  char n32[MC_NAME];
  read_name(t, n32);
  return mc_tree_find(&ctx->vars, n32);
}

// Operands that must be numbers, and pairs of compared names that must be of one type: noted in
// the collection pass, judged when every variable has its type.
int operand_use(MocodeContext *ctx, int number, int arg, const MocodeToken *t) {
  if (!ctx->collecting) return 0;
  MocodeVariable *v = nullptr;
  if (number == MA_TEXT) {
    // The value SUBSTR writes into its target is a text: a quoted text or a character variable
    // (one of no type yet becomes one).
    if (arg == MS_STRING) return 0;
    if (arg != MS_NAME) {
      mc_refuse(ctx, t->line, t->column, "SUBSTR on the left of = takes a text, not a number");
      return 0;
    }
    v = operand_variable(ctx, t);
    if (v != nullptr && v->type == MC_TYPE_NONE) v->type = MC_TYPE_CHAR;
    note_text_use(v, t);
    return 0;
  }
  if (number == MA_COMPARED_TEXT) {
    v = operand_variable(ctx, t);
    if (v != nullptr && v->type == MC_TYPE_NONE) v->type = MC_TYPE_CHAR;
    if (v != nullptr) v->text_cmp = 1;
    return 0;
  }
  if (number == MA_ARGUMENT) {
    if (ctx->ncalls < 1 || ctx->ncalls > MC_CALL_DEPTH) return 0;
    int index = arg / 8, shape = arg % 8;
    // A call of a function whose value is a text gives a text.
    if (shape == MS_CALL && ctx->last_call_text) shape = MS_STRING;
    int fn = ctx->call_fn[ctx->ncalls - 1];
    if (fn < 0) return 0;
    const char *name = KNOWN_FUNCTIONS[fn];
    if (std::strcmp(name, "PUT") == 0) {
      // Its format, the next argument, tells what the value must be.
      if (index == 0) {
        ctx->put_shape = static_cast<int8_t>(shape);
        ctx->put_var = shape == MS_NAME ? operand_variable(ctx, t) : nullptr;
      }
      return 0;
    }
    bool text = ctx->call_args[ctx->ncalls - 1] == MC_ARGS_TEXT_FIRST && index == 0;
    if (text && shape != MS_NAME && shape != MS_STRING)
      mc_refuse(ctx, t->line, t->column, "the first argument of %s is a text, not a number", name);
    else if (!text && shape == MS_STRING)
      mc_refuse(ctx, t->line, t->column, "argument %d of %s is a number, not a quoted text", index + 1, name);
    if (shape != MS_NAME || text || ctx->call_args[ctx->ncalls - 1] == MC_ARGS_ANY) return 0;
  }
  v = operand_variable(ctx, t);
  if (number == MA_SAME_TYPE) {
    if (arg == 0) {
      ctx->pair_left = v;
      return 0;
    }
    MocodeVariable *l = ctx->pair_left;
    ctx->pair_left = nullptr;
    if (l == nullptr || v == nullptr || l == v) return 0;
    auto *pr = static_cast<MocodeTypePair *>(vmalcp_handler(ctx->var_pool, sizeof(MocodeTypePair), 0x2000));
    if (pr == nullptr) return ctx->status = 1016;
    pr->left = l;
    pr->right = v;
    pr->line = t->line;
    pr->column = t->column;
    pr->next = ctx->pairs;
    ctx->pairs = pr;
    return 0;
  }
  if (v != nullptr && !v->num_use) {
    v->num_use = 1;
    v->num_use_line = t->line;
    v->num_use_column = t->column;
  }
  return 0;
}

}  // namespace

void mc_reset_statement(MocodeContext *ctx) {
  ctx->nexpr = ctx->nterm = ctx->ncmp = ctx->ntruth = 0;
  ctx->truth_value = 0;
  ctx->chain_valid = 0;
  ctx->in_assign = 0;
  ctx->opcode = 0;
  ctx->nosemi = 0;
  ctx->depth = 0;
  ctx->charfn = 0;
  ctx->f_put = ctx->f_missing = ctx->f_count = 0;
  ctx->copy_open = ctx->close_pending = 0;
  ctx->lit_cont = 0;
  ctx->negate = 0;
  ctx->charcmp = 0;
  ctx->minus_pending = 0;
  ctx->substr_pending = 0;
  ctx->qjnormcp_open = ctx->qjnormcp_parens = 0;
  ctx->in_macro = 0;
  ctx->copy_dims_left = 0;
  ctx->target_ref = ctx->elem_target = 0;
  ctx->elem_array = nullptr;
  ctx->value_text_call = 0;
  ctx->goto_pending = 0;
  ctx->put_shape = MS_NAME;
  ctx->put_var = nullptr;
  ctx->ncalls = 0;
  ctx->pair_left = nullptr;
}

int mc_action(void *self, int number, int arg, const MocodeToken *t) {
  auto *ctx = static_cast<MocodeContext *>(self);
  if (t->line > 0) ctx->last_line = t->line;
  switch (number) {
    case 1:
      if (arg == 500) ctx->negate = 1;
      else if (arg == 501) ctx->negate = 0;
      else if (arg == 1000) ctx->nosemi = 1;
      else if (arg >= MM_CMP_OP && arg <= MM_NOT_IN) operand_mark(ctx, arg);
      else if (arg == MM_TRUTH_VALUE) {
        // The value's texts are operands of comparisons, as in a condition; no copy into the target.
        ctx->truth_value = 1;
        ctx->in_assign = 0;
        ctx->charcmp = 1;
      } else if (arg >= MM_VALUE && arg <= MM_VALUE + static_cast<int>(MS_OPERATION)) {
        if (ctx->truth_value) {
          ctx->truth_value = 0;
          ctx->in_assign = 1;
          ctx->charcmp = 0;
        }
        assigned_value(ctx, arg - MM_VALUE);
      }
      else if (arg == 2000) {
        if (ctx->in_assign && ctx->last_declared != nullptr && std::memcmp(ctx->target, ctx->last_declared->name, MC_NAME) == 0)
          ctx->last_declared->type = MC_TYPE_CHAR;
      }
      break;  // tokenizer switches have no meaning here
    case 2: case 3:
      if (number == 2 && ctx->goto_pending && t->kind == MT_NAME) {
        // The label a GOTO jumps to: it must stand before a statement of the code.
        ctx->goto_pending = 0;
        if (ctx->collecting) {
          char n32[MC_NAME];
          read_name(t, n32);
          bool fresh;
          MocodeVariable *g = mc_enter(ctx, &ctx->gotos, n32, &fresh);
          if (g == nullptr) return 1016;
          if (fresh) {
            g->line = t->line;
            g->column = t->column;
          }
        }
      }
      if (number == 3 && t->kind == MT_NAME && ctx->depth == 0 && !listed(KNOWN_MACROS, [&] {
            static char n32[MC_NAME];
            read_name(t, n32);
            return n32;
          }()))
        mc_refuse(ctx, t->line, t->column, "the macro %%%.*s has no translation to C", t->length, t->text);
      if (number == 2 && mocode_is(t, "CALL")) ctx->name_kind = -1;  // a CALL statement follows
      if (number == 3 && t->kind == MT_NAME && ctx->depth == 0) ctx->in_macro = 1;
      if (number == 3 && t->kind == MT_NAME && ctx->depth == 0 && t->length == 8 && std::memcmp(t->text, "QJNORMCP", 8) == 0) {
        ctx->qjnormcp_open = 1;
        ctx->qjnormcp_parens = 0;
      } else if (ctx->qjnormcp_open && mocode_is(t, "(")) {
        ++ctx->qjnormcp_parens;
      } else if (ctx->qjnormcp_open && mocode_is(t, ")") && --ctx->qjnormcp_parens == 0) {
        // The normalised copy is written within the destination's length.
        ctx->qjnormcp_open = 0;
        if (ctx->current != nullptr) mc_fmt(ctx, ", %d", ctx->current->length > 0 ? ctx->current->length : 32);
        // The macro writes its destination: it counts as assigned.
        if (ctx->current != nullptr) ctx->current->assigned = 1;
      }
      copy_token(ctx, t);
      break;
    case 4: {
      ctx->column = t->blanks;
      read_name(t, ctx->namebuf);
      int st = reference(ctx, t);
      if (ctx->collecting && t->kind == MT_NAME) {
        // A target with subscripts.
        const MocodeToken *n = t + 1;
        while (n->kind == MT_COMMENT) ++n;
        MocodeVariable *v = mc_tree_find(&ctx->vars, ctx->namebuf);
        if (v != nullptr && (mocode_is(n, "[") || mocode_is(n, "{"))) v->subscripted = 1;
      }
      return st;
    }
    case 5:
      ctx->column = t->blanks;
      read_name(t, ctx->namebuf);
      ctx->name_kind = MC_KIND_VARIABLE;
      break;
    case 6: {
      int st = reference(ctx, t);
      if (st == 0) array_needs_subscripts(ctx, ctx->current, t, t);
      return st;
    }
    case 7: {
      int st = call_start(ctx, t);
      if (ctx->ncalls >= 0 && ctx->ncalls < MC_CALL_DEPTH) {
        ctx->call_args[ctx->ncalls] = call_arguments(ctx);
        ctx->call_arg[ctx->ncalls] = 0;
      }
      if (ctx->ncalls >= 0 && ctx->ncalls < MC_CALL_DEPTH)
        ctx->call_fn[ctx->ncalls] = static_cast<int8_t>(ctx->name_kind == MC_KIND_FUNCTION ? known_function(ctx->namebuf) : -1);
      ++ctx->ncalls;
      return st;
    }
    case 8: {
      bool fresh;
      MocodeVariable *v = declared_name(ctx, t, MC_TYPE_NONE, &fresh);
      if (v == nullptr) return ctx->status;
      setscope(ctx, v, MC_ROLE_AUTO);
      break;
    }
    case 9:
      missing_value(ctx, t);
      break;
    case 10:
      if (ctx->nosemi) {
        ctx->nosemi = 0;
      } else {
        if (ctx->close_pending) {
          mc_puts(ctx, ")");
          ctx->close_pending = 0;
        }
        mc_puts(ctx, ";");
      }
      ctx->in_assign = 0;
      ctx->opcode = 0;
      ctx->copy_open = 0;
      if (ctx->array_decl) {
        brace_rows(ctx);
        mc_pbuf(ctx, 1);
        ctx->len = 0;
        ctx->array_decl = 0;
      } else if (ctx->len > ctx->indent) {
        mc_pbuf(ctx, 1);
      } else {
        ctx->len = 0;
      }
      break;
    case 11: {
      std::memcpy(ctx->name2, ctx->namebuf, MC_NAME);
      bool bang = ctx->len > 0 && ctx->buf[ctx->len - 1] == '!';
      if (bang) --ctx->len;
      MocodeVariable *v = mc_tree_find(&ctx->vars, ctx->name2);
      int n = mc_name_len(ctx->namebuf) + (ctx->use_prefix ? ctx->prefix_length : 0);
      if (v != nullptr && ctx->parmlist && outparm(v)) ++n;
      shorten(ctx, n);
      if (bang) mc_puts(ctx, "!");
      break;
    }
    case 13:
      if (arg == MX_GOTO) ctx->goto_pending = 1;
      write_subst(ctx, arg, t);
      break;
    case 14: {
      ctx->depth = 0;
      mc_pad_indent(ctx);
      break;
    }
    case 15:
      if (ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH && ctx->call_fn[ctx->ncalls - 1] >= 0) {
        // The C functions take a fixed number of arguments, or at least one.
        int fn = ctx->call_fn[ctx->ncalls - 1];
        const MocodeToken *b = t - 1;
        while (b->kind == MT_COMMENT) --b;
        int given = mocode_is(b, "(") ? 0 : ctx->call_arg[ctx->ncalls - 1] + 1;
        if (given < ARITY[fn].least || given > ARITY[fn].most) {
          if (ARITY[fn].least == ARITY[fn].most)
            mc_refuse(ctx, t->line, t->column, "%s takes %d argument%s, not %d", KNOWN_FUNCTIONS[fn], ARITY[fn].least,
                      ARITY[fn].least == 1 ? "" : "s", given);
          else if (ARITY[fn].most < 127)
            mc_refuse(ctx, t->line, t->column, "%s takes %d to %d arguments, not %d", KNOWN_FUNCTIONS[fn],
                      ARITY[fn].least, ARITY[fn].most, given);
          else
            mc_refuse(ctx, t->line, t->column, "%s takes at least %d argument, not %d", KNOWN_FUNCTIONS[fn],
                      ARITY[fn].least, given);
        }
      }
      if (ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH) {
        // The count placeholder belongs to the call that ends, with that call's own arguments
        // (calls nested in its arguments have their own).
        int fn = ctx->call_fn[ctx->ncalls - 1];
        const char *nm = fn >= 0 ? KNOWN_FUNCTIONS[fn] : "";
        ctx->f_count = std::strcmp(nm, "MAX") == 0 || std::strcmp(nm, "NMISS") == 0 || std::strcmp(nm, "N") == 0;
        ctx->argc = ctx->call_arg[ctx->ncalls - 1];
      }
      {
        int fn = ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH ? ctx->call_fn[ctx->ncalls - 1] : -1;
        if (ctx->ncalls > 0) --ctx->ncalls;
        return call_end(ctx, fn);
      }
    case 16:
      format_argument(ctx, t);
      break;
    case 17:
      return quoted_literal(ctx, t);
    case 19: {
      int64_t k = ctx->len;
      while (k > 0 && ctx->buf[k - 1] == ' ') --k;
      if (k > 0 && ctx->buf[k - 1] == ')') {
        int depth = 0;
        int64_t j = k - 1;
        for (; j >= 0; --j) {
          if (ctx->buf[j] == ')') ++depth;
          else if (ctx->buf[j] == '(' && --depth == 0) break;
        }
        if (j < 0) j = 0;
        // A call: its name belongs to the operand too.
        while (j > 0 && (std::isalnum(static_cast<unsigned char>(ctx->buf[j - 1])) || ctx->buf[j - 1] == '_')) --j;
        k = j;
      } else {
        while (k > 0 && (std::isalnum(static_cast<unsigned char>(ctx->buf[k - 1])) || ctx->buf[k - 1] == '_' ||
                         ctx->buf[k - 1] == '.'))
          --k;
        if (k > 0 && ctx->buf[k - 1] == '*' && ctx->parmlist) --k;
      }
      ifinsertstr(ctx, "");  // keeps the buffer large enough
      char *tmp = static_cast<char *>(vmalcp_handler(ctx->text_pool, ctx->len + 8, 0x2000));
      if (tmp == nullptr) return ctx->status = 1016;
      int64_t total = ctx->len + 4;
      std::memcpy(tmp, ctx->buf, static_cast<size_t>(k));
      std::memcpy(tmp + k, "pow(", 4);
      std::memcpy(tmp + k + 4, ctx->buf + k, static_cast<size_t>(ctx->len - k));
      ctx->len = 0;
      mc_put(ctx, tmp, total);
      vmfree_handler(ctx->text_pool, tmp, -1, 4);
      break;
    }
    case 20:
      if (arg == 1) ctx->minus_pending = 1;
      else {
        if (ctx->minus_pending) mc_puts(ctx, " -");
        ctx->minus_pending = 0;
      }
      break;
    case 21:
      if (arg == 1) {
        if (vzatl(' ', ctx->buf, static_cast<int>(ctx->len))) mc_puts(ctx, "   ");
        ctx->indent = ctx->indent + 3 > 32 ? 32 : ctx->indent + 3;
      } else {
        if (vzatl(' ', ctx->buf, static_cast<int>(ctx->len))) shorten(ctx, 3);
        ctx->indent = ctx->indent >= 3 ? ctx->indent - 3 : 0;
      }
      break;
    case 22:
      ctx->charcmp = arg;
      break;
    case 23: {
      read_name(t, ctx->target);
      bool fresh;
      MocodeVariable *v = enter_var(ctx, ctx->target, t, &fresh);
      if (v == nullptr) return ctx->status;
      if (fresh) {
        v->type = MC_TYPE_NONE;
        v->kind = MC_KIND_VARIABLE;
        ctx->last_declared = v;
      }
      if (v->role != MC_ROLE_AUTO && !v->array)
        setscope(ctx, v, mc_inputvar(ctx, v) != nullptr ? MC_ROLE_UPDATED : MC_ROLE_OUTPUT);
      cnt_ref(ctx, v);
      ++v->body_refs;
      v->assigned = 1;
      ctx->in_assign = 1;
      ctx->value_line = t->line;
      ctx->value_column = t->column;
      ctx->target_ref = 1;
      if (t->kind == MT_NAME) array_needs_subscripts(ctx, v, t + 1, t);
      break;
    }
    case 24: {
      ctx->elseif = 0;
      ctx->target_ref = 0;
      read_name(t, ctx->name2);
      bool call = ctx->name_kind == -1;
      ctx->name_kind = 0;
      if (name_is(ctx->name2, "QJNORM")) {
        int64_t at = find_last(ctx, "CALL", 0);
        if (at >= 0) {
          std::memset(ctx->buf + at, ' ', 4);
          shorten(ctx, 4);
        }
        mc_puts(ctx, "qjnormip");
      } else if (call) {
        mc_refuse(ctx, t->line, t->column, "CALL %.*s has no translation to C (only CALL QJNORM has)", t->length, t->text);
      }
      break;
    }
    case 25:
      ctx->elseif = 0;
      break;
    case 26:
      ctx->array_decl = 1;
      ctx->next_is_array = 1;
      ++ctx->narrays;
      break;
    case 27:
      if (arg == 0) ctx->argc = 0;
      else ++ctx->argc;
      if (arg != 0 && ctx->ncalls >= 1 && ctx->ncalls <= MC_CALL_DEPTH) ++ctx->call_arg[ctx->ncalls - 1];
      break;
    case 28: {
      ctx->elseif = 1;
      MocodeVariable *v = mc_tree_find(&ctx->vars, ctx->name2);
      if (v == nullptr) break;
      // An output under PARMLIST is a pointer: "(*name)", so that the loop's "++" counts the value.
      bool pointer = ctx->parmlist && outparm(v);
      if (pointer) mc_puts(ctx, "(*");
      put_cname(ctx, v);
      if (pointer) mc_puts(ctx, ")");
      break;
    }
    case 29: {
      bool fresh;
      MocodeVariable *v = declared_name(ctx, t, MC_TYPE_NUM, &fresh);
      if (v == nullptr) return ctx->status;
      ctx->last_declared = v;
      break;
    }
    case 30: {
      MocodeVariable *v = ctx->last_declared;
      if (v == nullptr) break;
      if (v->length == 0) {
        double d = t->value;
        if (d < 1 || d > 32767) {
          mc_refuse(ctx, t->line, t->column, "the length %.*s is not from 1 to 32767", t->length, t->text);
        } else {
          v->length = static_cast<int16_t>(d);
        }
      }
      v->type = MC_TYPE_CHAR;
      make_output(ctx, v);
      break;
    }
    case 31: {
      int64_t at = find_last(ctx, "double", 0);
      if (at >= 0) std::memcpy(ctx->buf + at, "char  ", 6);
      if (ctx->last_declared != nullptr) ctx->last_declared->type = MC_TYPE_CHAR;
      break;
    }
    case 32:
      if (t->length == 1) ctx->opcode = t->text[0] == '<' ? 1 : 2;
      else ctx->opcode = t->text[0] == '<' ? 3 : 4;
      break;
    case 33:
      ctx->lower_next = 1;
      break;
    case 34:
      ctx->lit_cont = 1;
      break;
    case 35: {
      // The element length of a character array: the digits just written.
      MocodeVariable *a = ctx->current;
      if (ctx->collecting && a != nullptr && a->array && a->length == 0) {
        int64_t k = ctx->len;
        int len = 0, scale = 1;
        while (k > 0 && std::isdigit(static_cast<unsigned char>(ctx->buf[k - 1])) && scale <= 10000) {
          len += (ctx->buf[k - 1] - '0') * scale;
          scale *= 10;
          --k;
        }
        if (len > 0 && len <= 32767) a->length = static_cast<int16_t>(len);
      }
      mc_puts(ctx, "+1");
      break;
    }
    case 36:
      switch (arg) {
        case 1: ctx->parmlist = 1; break;
        case 2: ctx->cbtable = 1; break;
        case 3: ctx->xmlopt1 = 1; break;
        case 4: ctx->xml = 1; break;
        case 5: ctx->xmlfile = 1; break;
        default: break;
      }
      ctx->nosemi = 1;
      break;
    case 37:
      ctx->package = mc_text_copy(ctx, t->text, t->length);
      ctx->package_length = t->length;
      if (ctx->package == nullptr) return 1016;
      break;
    case 38:
      if (ctx->collecting && ctx->last_declared != nullptr && t->length >= 2) {
        // The text between the quotes, a doubled quote as one.
        char *l = mc_text_copy(ctx, t->text + 1, t->length - 2);
        if (l == nullptr) return 1016;
        int w = 0;
        for (int r = 0; l[r] != '\0'; ++r) {
          l[w++] = l[r];
          if (l[r] == t->text[0] && l[r + 1] == t->text[0]) ++r;
        }
        l[w] = '\0';
        ctx->last_declared->label = l;
      }
      break;
    case 39:
      ctx->code_type = arg;
      break;
    case 40: {
      if (mc_opensel(ctx, t->text, t->length) != 0) return 1016;
      ++ctx->selects->block->count;
      read_name(t, ctx->namebuf);
      bool fresh;
      MocodeVariable *v = enter_var(ctx, ctx->namebuf, t, &fresh);
      if (v == nullptr) return ctx->status;
      if (fresh) {
        v->type = MC_TYPE_NUM;
        v->used = MC_KIND_VARIABLE;
        ctx->last_declared = v;
      }
      cnt_ref(ctx, v);
      if (v->array) mc_refuse(ctx, t->line, t->column, "the array %.*s is used without subscripts", mc_name_len(v->name), v->name);
      break;
    }
    case 41: {
      ctx->elseif = 1;
      if (ctx->selects == nullptr) break;
      char n32[MC_NAME];
      MocodeSelectBlock *b = ctx->selects->block;
      mc_name32(b->name, b->name_length - 1, n32);
      MocodeVariable *v = mc_tree_find(&ctx->vars, n32);
      if (v == nullptr) break;
      // WHEN compares the SELECT variable with a text or a number: it must be of that type.
      if (ctx->collecting) (t->kind == MT_QS ? v->text_cmp : v->num_cmp) = 1;
      if (ctx->parmlist && outparm(v)) mc_puts(ctx, "*");
      put_cname(ctx, v);
      break;
    }
    case 42: {
      char n32[MC_NAME];
      read_name(t, n32);
      bool fresh;
      MocodeVariable *v = mc_enter(ctx, arg == 1 ? &ctx->invar_list : &ctx->outvar_list, n32, &fresh);
      if (v == nullptr) return 1016;
      if (fresh) ++(arg == 1 ? ctx->ninvar : ctx->noutvar);
      break;
    }
    case 43: {
      ctx->substr_pending = 1;
      ctx->column = t->blanks;
      read_name(t, ctx->namebuf);
      int st = reference(ctx, t);
      // The run time writes the piece within the variable's length, blank-padded up to it.
      if (st == 0 && ctx->current != nullptr) mc_fmt(ctx, ", %d", ctx->current->length > 0 ? ctx->current->length : 32);
      return st;
    }
    case 44:
      if (arg == 1) {
        int n = t->length < MC_NAME ? t->length : MC_NAME;
        std::memcpy(ctx->prefix, t->text, static_cast<size_t>(n));
        ctx->prefix[n] = '\0';
        ctx->prefix_length = n;
        ctx->use_prefix = 1;
      } else {
        ctx->use_prefix = 0;
      }
      break;
    case 45: {
      bool fresh;
      MocodeVariable *v = declared_name(ctx, t, MC_TYPE_NONE, &fresh);
      if (v == nullptr) return ctx->status;
      if (fresh) ctx->last_declared = v;
      if (mc_inputvar(ctx, v) == nullptr) setscope(ctx, v, MC_ROLE_AUTO);
      break;
    }
    case 46:
      ctx->db2 = 1;
      break;
    case 47:
      if (ctx->selects != nullptr) ++ctx->do_nesting;
      break;
    case 49: {
      // An IN list compares the variable before it with quoted texts (1) or numbers (2): it must be
      // of that type.
      MocodeVariable *v = mc_tree_find(&ctx->vars, ctx->name2);
      if (v != nullptr && ctx->collecting) (arg == 1 ? v->text_cmp : v->num_cmp) = 1;
      break;
    }
    case MA_NUMBER: case MA_SAME_TYPE: case MA_ARGUMENT: case MA_TEXT: case MA_COMPARED_TEXT:
      if (operand_use(ctx, number, arg, t) != 0) return 1016;
      break;
    case 48:
      if (ctx->selects != nullptr) {
        if (ctx->do_nesting > 0) --ctx->do_nesting;
        else if (ctx->selects->block->count <= 1) mc_closesel(ctx);
        else --ctx->selects->block->count;
      }
      break;
    default:
      break;
  }
  return ctx->status == 1016 ? 1016 : 0;
}

// Comments met inside a statement keep their case.
int mc_comment_in_statement(void *self, const MocodeToken *piece, const MocodeToken *previous) {
  auto *ctx = static_cast<MocodeContext *>(self);
  if (previous != nullptr && piece->line > previous->line && ctx->len > ctx->indent) mc_pbuf(ctx, 1);
  int b = piece->blanks > 32 ? 32 : piece->blanks;
  for (int k = 0; k < b; ++k) mc_puts(ctx, " ");
  bool block = !piece->statement_comment;
  if (piece->statement_comment && piece->opens_comment) {
    mc_puts(ctx, "/*");
  } else {
    // A block comment keeps its own opening and closing marks; what is between them cannot end it.
    const char *text = piece->text;
    int64_t len = piece->length;
    if (piece->statement_comment && piece->last_piece && len > 0 && text[len - 1] == ';') --len;
    bool opens = block && piece->opens_comment && len >= 2 && text[0] == '/' && text[1] == '*';
    if (opens) {
      mc_puts(ctx, "/*");
      text += 2;
      len -= 2;
    }
    bool closes = block && piece->last_piece && len >= 2 && text[len - 2] == '*' && text[len - 1] == '/';
    if (closes) len -= 2;
    mc_put_comment_text(ctx, text, len);
    if (closes) mc_puts(ctx, "*/");
  }
  if (piece->statement_comment && piece->last_piece) mc_puts(ctx, "*/");
  if (piece->last_piece) mc_pbuf(ctx, 1);
  return ctx->status == 1016 ? 1016 : 0;
}
