// The C source frame of the score function (preface and postface) and the XML descriptor of the
// function and its data, inside the C file or as a file of its own.
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

namespace {

void line(MocodeContext *ctx, const char *text) { mc_line(ctx, text); }
void blank(MocodeContext *ctx) { mc_line(ctx, " "); }

// Hands the assembled line to mc_pbuf with the given type, then empties the buffer so that the
// next piece starts a new line.
void end_line(MocodeContext *ctx, int type) {
  mc_pbuf(ctx, type);
  ctx->len = 0;
}

bool is_char(const MocodeVariable *v) { return v->type == MC_TYPE_CHAR; }
// Storage for a character value with its terminator: length 8 needs 9 bytes, an unset length 33.
int room(const MocodeVariable *v) { return (v->length > 0 ? v->length : 32) + 1; }
// An assigned automatic variable with a single reference gets no declaration.
bool auto_local(const MocodeVariable *v) { return v->role == MC_ROLE_AUTO && v->assigned && v->refs >= 2; }

// Lists of the score function's vectors and parameters, in name order.
struct Walk {
  int which;  // 0 inputs, 1 outputs, 2 parameters, 3 auto locals, 4 callback table
  // Position within the list, advanced by the callbacks. Vector slots and XML positions take it
  // before the increment and start at 0; the callback table increments first and starts at 1.
  int n;
};
// Callbacks that read this need a Walk installed, normally by walk(). Those that name their list
// themselves, such as output_start and input_block, also run under a plain tree walk.
thread_local Walk *g_walk = nullptr;
// Set while XML is written inside a C comment, where the characters that close a comment would end
// it early if they came from a name or label. The XML writers get it as their last argument.
thread_local bool g_in_c_comment = false;

// The one membership test behind defines, signature and descriptor. Slot numbers are counted
// separately in each walk, so they agree only as long as all of them accept the same records.
bool member(MocodeContext *ctx, const MocodeVariable *v, int which) {
  if (!mc_is_variable(v)) return false;
  switch (which) {
    case 0: return mc_in_input_vector(ctx, v);
    case 1: return v->role == MC_ROLE_OUTPUT;
    // An automatic variable that the code never assigns still counts as a parameter, because its
    // value has to come from the caller.
    case 2: return !(v->role == MC_ROLE_AUTO && v->assigned);
    case 3: return auto_local(v);
    case 4: return !(v->role == MC_ROLE_AUTO && v->assigned);
    default: return false;
  }
}

// Maps a C name to its slot, so that the function body can use plain names. If the second input is
// the number AGE, n is 1 and the line reads #define AGE indata[1].data.fnum.
int define_line(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, g_walk->which)) return 0;
  ctx->len = 0;
  int n;
  const char *c = mc_cname(v, &n);
  mc_fmt(ctx, "#define %.*s       %s[%d].data.%s", n, c, g_walk->which == 0 ? "indata" : "outdata", g_walk->n++,
         is_char(v) ? "str" : "fnum");
  end_line(ctx, 1);
  return 0;
}

// The comma is added to the previous parameter, whose line is still open, and only then is that
// line written. The last parameter stays in the buffer for the closing parenthesis that
// mc_c_preface adds.
int param_line(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, 2)) return 0;
  if (g_walk->n++ > 0) {
    mc_puts(ctx, ",");
    mc_pbuf(ctx, 1);
  }
  int n;
  const char *c = mc_cname(v, &n);
  // A character parameter is declared as an array, which C passes as a pointer, so it can be
  // written to in any role. A number needs an explicit pointer when its role is output or updated.
  if (is_char(v)) mc_fmt(ctx, " char   %.*s[%d]", n, c, room(v));
  else if (v->role == MC_ROLE_OUTPUT || v->role == MC_ROLE_UPDATED) mc_fmt(ctx, " double *%.*s", n, c);
  else mc_fmt(ctx, " double %.*s", n, c);
  return 0;
}

int auto_line(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, 3)) return 0;
  int n;
  const char *c = mc_cname(v, &n);
  ctx->len = 0;
  // Locals start as the data step starts them: missing, or blank.  The code may only set one
  // (a DROP of work variables): the cast to void keeps the compiler's warning away.
  if (is_char(v)) mc_fmt(ctx, "   char   %.*s[%d] = \"\"; (void)%.*s;", n, c, room(v), n, c);
  else mc_fmt(ctx, "   double %.*s = MISSING; (void)%.*s;", n, c, n, c);
  end_line(ctx, 1);
  return 0;
}

// An array without initial values starts as the data step starts it: missing, or blank.
int array_start(MocodeContext *ctx, MocodeVariable *v) {
  // Arrays with initial values are skipped, since filling them here would overwrite those values.
  if (!v->array || v->has_values) return 0;
  int n;
  const char *c = mc_cname(v, &n);
  ctx->len = 0;
  // sizeof gives the full size because the array is declared in the same generated function. For
  // numbers it is divided by the size of a double, so a 2 by 3 array is filled as 6 consecutive
  // elements.
  if (is_char(v)) mc_fmt(ctx, "   memset(%.*s, 0, sizeof %.*s);", n, c, n, c);
  else mc_fmt(ctx, "   qjfillmiss((double *)%.*s, (int)(sizeof %.*s / sizeof(double)));", n, c, n, c);
  end_line(ctx, 2);
  return 0;
}

// Every output starts a row as the data step starts it: missing, or blank.
int output_start(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, 1)) return 0;
  int n;
  const char *c = mc_cname(v, &n);
  ctx->len = 0;
  // The same subscript works in both forms, since the name is either an array parameter or a macro
  // for the slot's string pointer. A number needs the star only in the parameter-list form, where
  // it is a double pointer.
  if (is_char(v)) mc_fmt(ctx, "   %.*s[0] = '\\0';", n, c);
  else mc_fmt(ctx, "   %s%.*s = MISSING;", ctx->parmlist ? "*" : "", n, c);
  end_line(ctx, 2);
  return 0;
}

// Follows param_line in membership and order, and byaddr or byvalue has to match how that declares
// the parameter: pointers for outputs, updated numbers and text, plain doubles otherwise.
int cbtable_line(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, 4)) return 0;
  int k = ++g_walk->n;
  ctx->len = 0;
  bool out = v->role == MC_ROLE_OUTPUT;
  if (!is_char(v)) {
    if (out) mc_fmt(ctx, "arg %d num output byaddr format=rb8.;", k);
    else if (v->role == MC_ROLE_UPDATED) mc_fmt(ctx, "arg %d num input byaddr format=rb8.;", k);
    else mc_fmt(ctx, "arg %d num input byvalue format=rb8.;", k);
  } else {
    mc_fmt(ctx, "arg %d char %s byaddr format=$cstr%d.;", k, out ? "output" : "input", v->length > 0 ? v->length + 1 : 32);
  }
  end_line(ctx, 2);
  return 0;
}

void xml_name(MocodeContext *ctx, const char *name32) {
  mc_put_xml_name(ctx, name32, mc_name_len(name32), g_in_c_comment);
}

// pos counts from 0 within each vector and equals the slot number in the defines. It must advance
// once per accepted record.
int signature_mapping(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, g_walk->which)) return 0;
  ctx->len = 0;
  mc_puts(ctx, "      <mapping name=\"");
  xml_name(ctx, v->name);
  mc_puts(ctx, "\">");
  end_line(ctx, 2);
  mc_puts(ctx, "         <parameter name=\"value\"      value=\"");
  xml_name(ctx, v->name);
  mc_puts(ctx, "\"/>");
  end_line(ctx, 2);
  mc_fmt(ctx, "         <parameter name=\"pos\"        value=\"%d\"/>", g_walk->n++);
  end_line(ctx, 2);
  if (is_char(v)) {
    line(ctx, "         <parameter name=\"valueType\"  value=\"character\"/>");
    ctx->len = 0;
    mc_fmt(ctx, "         <parameter name=\"maxLength\"  value=\"%d\"/>", v->length > 0 ? v->length + 1 : 32);
    end_line(ctx, 2);
  } else {
    line(ctx, "         <parameter name=\"valueType\"  value=\"double\"/>");
  }
  // Targets are kept in a tree of their own, so a variable is recognised as one by looking up its
  // name there.
  if (mc_tree_find(&ctx->targets, v->name) != nullptr) line(ctx, "         <parameter name=\"target\" value=\"true\"/>");
  line(ctx, "      </mapping>");
  return 0;
}

// The variable's own label wins; the label of the second record is used only when the first has
// none. Without either, no Description element is written.
void description(MocodeContext *ctx, const MocodeVariable *v, const MocodeVariable *in) {
  const char *text = v != nullptr && v->label != nullptr ? v->label : in != nullptr ? in->label : nullptr;
  if (text == nullptr) return;
  line(ctx, "         <Description>");
  ctx->len = 0;
  mc_puts(ctx, "            <![CDATA[");
  mc_put_xml_text(ctx, text, static_cast<int64_t>(std::strlen(text)), g_in_c_comment);
  mc_puts(ctx, "]]>");
  end_line(ctx, 2);
  line(ctx, "         </Description>");
}

// The name is passed separately because v may be null; the block then has a name but no type or
// description. For inputs, a missing label may come from the record of the same name in
// ctx->invars.
void variable_block(MocodeContext *ctx, const char *name32, const MocodeVariable *v, bool input) {
  line(ctx, "      <Variable>");
  ctx->len = 0;
  mc_puts(ctx, "         <Name> ");
  xml_name(ctx, name32);
  mc_puts(ctx, " </Name>");
  end_line(ctx, 2);
  if (v != nullptr) {
    line(ctx, is_char(v) ? "         <Type> character </Type>" : "         <Type> numeric </Type>");
    description(ctx, v, input ? mc_tree_find(&ctx->invars, v->name) : nullptr);
  }
  line(ctx, "      </Variable>");
}

int target_block(MocodeContext *ctx, MocodeVariable *t) {
  variable_block(ctx, t->name, mc_tree_find(&ctx->vars, t->name), true);
  return 0;
}
int input_block(MocodeContext *ctx, MocodeVariable *v) {
  if (member(ctx, v, 0)) variable_block(ctx, v->name, v, true);
  return 0;
}
int output_block(MocodeContext *ctx, MocodeVariable *v) {
  if (member(ctx, v, 1)) variable_block(ctx, v->name, v, false);
  return 0;
}

// The index is the slot number in the vector being described. The character array length includes
// the terminator: length 8 gives 9, an unset length 33.
int element(MocodeContext *ctx, MocodeVariable *v) {
  if (!member(ctx, v, g_walk->which)) return 0;
  ctx->len = 0;
  mc_fmt(ctx, "                     <Element index=\"%d\">", g_walk->n++);
  end_line(ctx, 2);
  line(ctx, "                        <Value>");
  ctx->len = 0;
  mc_puts(ctx, "                           <Origin> ");
  xml_name(ctx, v->name);
  mc_puts(ctx, " </Origin>");
  end_line(ctx, 2);
  if (is_char(v)) {
    ctx->len = 0;
    mc_fmt(ctx, "                           <Array length=\"%d\">", v->length > 0 ? v->length + 1 : 33);
    end_line(ctx, 2);
    line(ctx, "                             <Type> char </Type>");
    line(ctx, "                          </Array>");
  } else {
    line(ctx, "                           <Type> double </Type>");
  }
  line(ctx, "                        </Value>");
  line(ctx, "                     </Element>");
  return 0;
}

// The counter starts at 0 for each walk and lives on this stack frame. The previous pointer is put
// back afterwards, so a walk started inside another does not disturb the outer count.
void walk(MocodeContext *ctx, int which, int (*fn)(MocodeContext *, MocodeVariable *)) {
  Walk w{which, 0};
  Walk *outer = g_walk;
  g_walk = &w;
  mc_tree_walk(&ctx->vars, fn, ctx);
  g_walk = outer;
}

void parameter_xml(MocodeContext *ctx, int which, bool file) {
  line(ctx, "            <Parameter>");
  ctx->len = 0;
  // The length comes from counts kept in the context, while the elements are numbered by the walk
  // below, so those counts must be final and agree with member().
  mc_fmt(ctx, "               <Array length=\"%d\">", which == 0 ? ctx->inputs : ctx->outputs);
  end_line(ctx, 2);
  line(ctx, "                  <Type>");
  line(ctx, "                     Parm");
  line(ctx, "                  </Type>");
  line(ctx, "                  <DataMap>");
  walk(ctx, which, element);
  line(ctx, "                  </DataMap>");
  line(ctx, "               </Array>");
  line(ctx, "            </Parameter>");
  if (file) blank(ctx);
}

// The model part of a descriptor: producer, targets, inputs and outputs.
void model_part(MocodeContext *ctx) {
  line(ctx, "   <Producer>");
  line(ctx, "      <Name> VEK Quarrix </Name>");
  line(ctx, "      <Version> 1.0 </Version>");
  line(ctx, "   </Producer>");
  line(ctx, "   <TargetList>");
  // A target without a record in ctx->vars is still listed, with its name alone.
  mc_tree_walk(&ctx->targets, target_block, ctx);
  line(ctx, "   </TargetList>");
  line(ctx, "   <Input>");
  mc_tree_walk(&ctx->vars, input_block, ctx);
  line(ctx, "   </Input>");
  line(ctx, "   <Output>");
  mc_tree_walk(&ctx->vars, output_block, ctx);
  line(ctx, "   </Output>");
}

void descriptor_body(MocodeContext *ctx, bool file) {
  line(ctx, "<?xml version=\"1.0\"?>");
  line(ctx, "<Score>");
  model_part(ctx);
  line(ctx, "   <C>");
  line(ctx, "      <Function>");
  line(ctx, "         <Name>");
  line(ctx, "            score");
  line(ctx, "         </Name>");
  line(ctx, "         <ParameterList>");
  parameter_xml(ctx, 0, file);
  parameter_xml(ctx, 1, file);
  line(ctx, "         </ParameterList>");
  line(ctx, "      </Function>");
  line(ctx, "   </C>");
  line(ctx, "</Score>");
}

}  // namespace

// Shared with the DB2 source, so that its argument list and the indata slots are built from the
// same variables.
bool mc_in_input_vector(MocodeContext *ctx, const MocodeVariable *v) {
  return mc_is_variable(v) && mc_inputvar(ctx, v) != nullptr;
}

// Leaves the function open: the translated statements follow, and mc_c_postface writes the return
// and the closing brace. The input and output counts in the context must be set before this runs.
void mc_c_preface(MocodeContext *ctx) {
  ctx->indent = 0;
  ctx->len = 0;
  line(ctx, "/*------------------------------------------------------------");
  line(ctx, " Score function generated by the VEK score-code translator.");
  line(ctx, " It needs the C scoring support headers cscore.h and csparm.h.");
  line(ctx, "------------------------------------------------------------*/");
  blank(ctx);
  line(ctx, "/*--- start generated code ---*/ ");
  if (ctx->cbtable) {
    blank(ctx), blank(ctx), blank(ctx);
    line(ctx, "/*** VEK CALL MODULE callback table ***");
    blank(ctx);
    ctx->len = 0;
    // Minimum and maximum are the same, as every argument is required: 3 inputs and 2 outputs give
    // minarg=5 maxarg=5.
    mc_fmt(ctx, "routine score minarg=%d maxarg=%d module=xxx;", ctx->inputs + ctx->outputs, ctx->inputs + ctx->outputs);
    end_line(ctx, 2);
    walk(ctx, 4, cbtable_line);
    blank(ctx);
    line(ctx, "***/");
    blank(ctx);
  }
  if (ctx->xmlopt1) {
    g_in_c_comment = true;
    blank(ctx);
    line(ctx, " /******** Start XML Function Signature ********");
    line(ctx, "<parameter name=\"CFunction\"   value=\"score\"/>");
    line(ctx, "   <mapping name=\"RETVAL\">");
    line(ctx, "      <parameter name=\"value\"      value=\"*******\"/>");
    line(ctx, "      <parameter name=\"valueType\"  value=\"void\"/>");
    line(ctx, "   </mapping>");
    blank(ctx);
    line(ctx, "   <mapping name=\"indata\">");
    walk(ctx, 0, signature_mapping);
    line(ctx, "   </mapping>");
    blank(ctx);
    line(ctx, "   <mapping name=\"outdata\">");
    walk(ctx, 1, signature_mapping);
    line(ctx, "   </mapping>");
    blank(ctx);
    line(ctx, "********  End XML Function Signature  ********/");
    blank(ctx);
    g_in_c_comment = false;
  }
  if (ctx->xml) {
    line(ctx, "/*------- XML function and data description  --------");
    g_in_c_comment = true;
    descriptor_body(ctx, false);
    g_in_c_comment = false;
    line(ctx, "*------ End XML function and data description  ------*/");
  }
  blank(ctx);
  line(ctx, "#include <math.h>");
  line(ctx, "#include <string.h>");
  line(ctx, "#include <memory.h>");
  line(ctx, "#include <ctype.h>");
  blank(ctx);
  line(ctx, "#include \"cscore.h\"");
  blank(ctx);
  if (!ctx->parmlist) {
    line(ctx, "#include \"csparm.h\"");
    blank(ctx);
    // In the vector form the body still uses plain variable names, so the defines must come before
    // it; in the parameter-list form those names are the parameters themselves.
    mc_define_lines(ctx);
    blank(ctx);
    line(ctx, "QVDKeyWords void score ( PARM *indata, PARM *outdata )");
  } else {
    line(ctx, "QVDKeyWords void score (");
    ctx->indent = 3;
    ctx->len = 0;
    mc_pad_indent(ctx);
    Walk w{2, 0};
    Walk *outer = g_walk;
    g_walk = &w;
    mc_tree_walk(&ctx->vars, param_line, ctx);
    g_walk = outer;
    // Completes the parameter that param_line left unfinished in the buffer.
    mc_puts(ctx, " )");
    mc_pbuf(ctx, 1);
    ctx->indent = 0;
    ctx->len = 0;
  }
  line(ctx, "{");
  blank(ctx);
  ctx->indent = 3;
  line(ctx, "/*--- Auto Variables ---*/");
  walk(ctx, 3, auto_line);
  if (ctx->decls != nullptr) {
    line(ctx, "/*--- Array declarations ---*/");
    for (MocodeDecl *d = ctx->decls; d != nullptr; d = d->next) {
      ctx->len = 0;
      mc_puts(ctx, "   ");
      mc_put(ctx, d->text, d->length);
      end_line(ctx, 2);
    }
    // Must follow the declarations above, since the fill statements name those arrays.
    mc_tree_walk(&ctx->vars, array_start, ctx);
  }
  // Runs at the start of every call of the generated function, so a result of the previous row
  // cannot remain when the code leaves an output unset.
  mc_tree_walk(&ctx->vars, output_start, ctx);
  blank(ctx);
  char warn[MC_NAME];
  // The lookup key must have the fixed form in which the tree stores names; 6 is the number of
  // characters in _WARN_.
  mc_name32("_WARN_", 6, warn);
  MocodeVariable *w = mc_tree_find(&ctx->vars, warn);
  // Applies only to a character output and has to come after output_start, which would otherwise
  // empty the text again.
  if (w != nullptr && w->role == MC_ROLE_OUTPUT && w->type == MC_TYPE_CHAR) {
    int n;
    const char *c = mc_cname(w, &n);
    ctx->len = 0;
    // The warning text starts as four blanks, cut to the variable's room.
    mc_fmt(ctx, "   strncpyn(%.*s, %d, \"    \");", n, c, w->length > 0 ? w->length : 32);
    end_line(ctx, 2);
  }
  blank(ctx);
  line(ctx, "/*--- initialize stand alone formats library ---*/");
  // The choice is left to the compilation of the generated source; an undefined FMTLIB counts as 0
  // in the preprocessor, so the call then drops out.
  line(ctx, "#if FMTLIB == 1");
  line(ctx, "   xfinit();");
  line(ctx, "#endif");
  blank(ctx);
  ctx->len = 0;
  ctx->indent = 3;
  // The padding stays in the buffer, so the first translated statement is appended behind it.
  mc_pad_indent(ctx);
}

void mc_c_postface(MocodeContext *ctx) {
  // A buffer no longer than the indentation holds just padding and is dropped: with indent 3,
  // length 3 writes nothing, while length 10 writes the pending statement.
  if (ctx->len > ctx->indent) mc_pbuf(ctx, 1);
  ctx->indent = 0;
  ctx->len = 0;
  blank(ctx);
  line(ctx, "  return;");
  blank(ctx);
  line(ctx, "}");
}

// Two separate walks, so numbering restarts and the first output is outdata[0]. The score source
// and the DB2 source both take their defines from here, which keeps their slots the same.
void mc_define_lines(MocodeContext *ctx) {
  walk(ctx, 0, define_line);
  walk(ctx, 1, define_line);
}

void mc_model_xml(MocodeContext *ctx) { model_part(ctx); }

int mc_write_xml_file(MocodeContext *ctx, const char *ref8) {
  // The descriptor is written without indentation, and the caller's value is restored afterwards.
  int keep = ctx->indent;
  ctx->indent = 0;
  descriptor_body(ctx, true);
  ctx->indent = keep;
  (void)ref8;
  return 0;
}
