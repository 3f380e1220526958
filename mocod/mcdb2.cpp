// The DB2 user-defined-function source: one function per interesting output of the score
// function, each loading the score inputs from DB2 arguments with null indicators and returning
// that output.
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

namespace {

void line(MocodeContext *ctx, const char *text) { mc_line(ctx, text); }
void blank(MocodeContext *ctx) { mc_line(ctx, " "); }
void end_line(MocodeContext *ctx) { mc_end_line(ctx); }

bool is_char(const MocodeVariable *v) { return v->type == MC_TYPE_CHAR; }
// An unset length counts as 32, so every size built from it agrees: length 8 gives VARCHAR(9) and
// a 9-byte buffer, length 0 gives VARCHAR(33) and 33 bytes.
int length(const MocodeVariable *v) { return v->length > 0 ? v->length : 32; }
int name_len(const MocodeVariable *v) { return mc_name_len(v->name); }

// The records of a list, in name order.
struct List {
  // The pointers are borrowed from the ctx->vars tree, so the records have to stay in place while
  // the list is in use. Both collectors check n against 4096 before they store.
  MocodeVariable *v[4096];
  int n;
};
// The tree-walk callback receives only the context and a record, so the list to fill is passed
// through this pointer. mc_write_db2 sets it before each walk; the collectors use it without a
// null check.
thread_local List *g_list = nullptr;

// The membership test is the one define_line uses for inputs, over the same tree. Entry k here is
// therefore the variable whose C name is defined as indata[k].
int collect_input(MocodeContext *ctx, MocodeVariable *v) {
  if (mc_in_input_vector(ctx, v) && g_list->n < 4096) g_list->v[g_list->n++] = v;
  return 0;
}
// Matches the output test behind the outdata defines, so entry k is also slot k of outdata.
int collect_output(MocodeContext *, MocodeVariable *v) {
  if (mc_is_variable(v) && v->role == MC_ROLE_OUTPUT && g_list->n < 4096) g_list->v[g_list->n++] = v;
  return 0;
}

// Selects the outputs that get a function of their own. P_BAD passes by its prefix and _WARN_ as a
// whole name, while _WARN_2 matches neither and is only carried in the output vector. The
// comparison is case-sensitive.
bool udf_output(const MocodeVariable *v) {
  static const char *const prefixes[] = {"P_", "I_", "D_", "U_", "EP_", "EL_", "QX_"};
  static const char *const names[] = {"_WARN_", "_NODE_", "DISTANCE", "_SEGMNT_", "_SEGMENT_", "SCORECARD_POINTS",
                                      "SCORECARD_BIN", "SOM_DIMENSION1", "SOM_DIMENSION2", "SOM_SEGMENT"};
  int n = name_len(v);
  for (const char *p : prefixes)
    if (std::strncmp(v->name, p, std::strlen(p)) == 0) return true;
  // Lengths are compared first, so a longer name that merely begins with a listed word is not
  // accepted.
  for (const char *w : names)
    if (static_cast<int>(std::strlen(w)) == n && std::memcmp(v->name, w, static_cast<size_t>(n)) == 0) return true;
  return false;
}

// In the generated source this name is a macro from mc_define_lines that expands to a slot such as
// indata[0].data.fnum. Generated functions that use it must therefore call their vectors exactly
// indata and outdata.
void c_name(MocodeContext *ctx, const MocodeVariable *v) {
  int n;
  const char *c = mc_cname(v, &n);
  mc_put(ctx, c, n);
}

// Everything written here sits inside one C comment, opened by the first line and closed by the
// last full one. The argument order shown must stay that of the generated functions, since DB2
// matches arguments by position.
void guide(MocodeContext *ctx, const List &in) {
  line(ctx, "/*------------------------------------------------------------------");
  line(ctx, " *------------------------------------------------------------------");
  line(ctx, " * This section contains the functions to support scoring using ");
  line(ctx, " * DB2 User Defined Functions.");
  line(ctx, " *  ");
  line(ctx, " * The AIX Compile command might look like:");
  line(ctx, " *    xlc -G -q32 -qlanglvl=ansi -lm -L/usr/lib -I/usr/lpp/db2_07_01/include -o cscoreudf.lib Score.c ");
  line(ctx, " *  ");
  line(ctx, " *------------------------------------------------------------------");
  line(ctx, " * The DB2 SQL commands to register each of these functions might look like:");
  line(ctx, " * ");
  // The line is put together from pieces, so leftover text has to be dropped first or it would
  // appear in front of them.
  ctx->len = 0;
  mc_puts(ctx, " *    CREATE FUNCTION <db_functionname>(");
  for (int k = 0; k < in.n; ++k) {
    // The first type shares the line of the opening parenthesis; later ones start a new line and
    // need their own star and padding.
    if (k > 0) mc_puts(ctx, " *                                       ");
    if (is_char(in.v[k])) mc_fmt(ctx, "VARCHAR(%d)", length(in.v[k]) + 1);
    else mc_puts(ctx, "DOUBLE");
    // The last argument gets no comma and leaves its line open, so the closing parenthesis lands
    // behind it.
    if (k + 1 < in.n) {
      mc_puts(ctx, ",  \\ ");
      end_line(ctx);
    }
  }
  mc_puts(ctx, "    ) \\ ");
  end_line(ctx);
  line(ctx, " *    RETURNS <type of outvar DOUBLE/VARCHAR> \\ ");
  line(ctx, " *    FENCED  \\ ");
  line(ctx, " *    NULL CALL NO SCRATCHPAD NO FINAL CALL NO DBINFO \\");
  line(ctx, " *    DETERMINISTIC NO SQL NO EXTERNAL ACTION \\ ");
  line(ctx, " *    LANGUAGE C PARAMETER STYLE DB2SQL \\ ");
  line(ctx, " *    EXTERNAL NAME '</insert/db2server/accessible/path/libname!entrypoint>'");
  line(ctx, " *  ");
  line(ctx, " *------------------------------------------------------------------");
  line(ctx, " * The DB2 SQL to invoke these functions might look like:");
  line(ctx, " * ");
  ctx->len = 0;
  mc_puts(ctx, " *    <db_functionname>( ");
  for (int k = 0; k < in.n; ++k) {
    if (k > 0) mc_puts(ctx, " *                        ");
    mc_put(ctx, in.v[k]->name, name_len(in.v[k]));
    if (k + 1 < in.n) {
      mc_puts(ctx, ",  \\ ");
      end_line(ctx);
    }
  }
  mc_puts(ctx, " ) ");
  end_line(ctx);
  line(ctx, " * ");
  line(ctx, " *------------------------------------------------------------------");
  line(ctx, " *-----------------------------------------------------------------*/");
  blank(ctx);
}

// The generated parameters are the vector, then all values, then all null indicators. function()
// writes its call in the same order, so a change here needs the same change there.
void loader(MocodeContext *ctx, const List &in) {
  blank(ctx);
  line(ctx, "/*----------------------------------------------------------------");
  line(ctx, " *----------------------------------------------------------------");
  line(ctx, " * The load_indata_vec function is used by each of the UDFs to ");
  line(ctx, " * load the input vector of arguments for the score function.");
  line(ctx, " *----------------------------------------------------------------");
  line(ctx, " *--------------------------------------------------------------*/");
  ctx->len = 0;
  mc_puts(ctx, "PARM* load_indata_vec( PARM* indata");
  for (int k = 0; k < in.n; ++k) {
    mc_puts(ctx, ",");
    end_line(ctx);
    // The db_ prefix keeps a parameter from being spelled like the variable's macro; without it
    // the preprocessor would replace the parameter name by a vector slot.
    mc_fmt(ctx, "                       %s db_%.*s", is_char(in.v[k]) ? "SQLUDF_VARCHAR*" : "SQLUDF_DOUBLE* ",
           name_len(in.v[k]), in.v[k]->name);
  }
  for (int k = 0; k < in.n; ++k) {
    mc_puts(ctx, ",");
    end_line(ctx);
    mc_fmt(ctx, "                       SQLUDF_NULLIND* db_%.*s_nullind", name_len(in.v[k]), in.v[k]->name);
  }
  mc_puts(ctx, ") {");
  end_line(ctx);
  line(ctx, " /*----------------------------------------------------------------");
  line(ctx, "  *  If null input from DB2, set the input value to missing");
  line(ctx, "  *--------------------------------------------------------------*/");
  for (int k = 0; k < in.n; ++k) {
    const MocodeVariable *v = in.v[k];
    int n = name_len(v);
    blank(ctx);
    // DB2 signals a null argument by a negative indicator, so this test has to come before the
    // value is read.
    mc_fmt(ctx, "   if (*db_%.*s_nullind < 0)", n, v->name);
    end_line(ctx);
    if (is_char(v)) {
      // The copy goes through the string pointer held in the indata slot, so the calling UDF must
      // have pointed that slot at its buffer already. A null character argument becomes a blank.
      mc_puts(ctx, "      strncpyn(");
      c_name(ctx, v);
      mc_puts(ctx, ", 1, \" \");");
      end_line(ctx);
      line(ctx, "   else");
      mc_puts(ctx, "      strncpyn(");
      c_name(ctx, v);
      // The limit is one below the size of the buffer that function() declares: length 8 copies
      // with limit 8 into 9 bytes.
      mc_fmt(ctx, ",%d,db_%.*s);", length(v), n, v->name);
    } else {
      mc_puts(ctx, "      ");
      c_name(ctx, v);
      mc_puts(ctx, " = MISSING;");
      end_line(ctx);
      line(ctx, "   else");
      mc_puts(ctx, "      ");
      c_name(ctx, v);
      mc_fmt(ctx, " = *db_%.*s;", n, v->name);
    }
    end_line(ctx);
  }
  blank(ctx);
  line(ctx, "   return indata;");
  line(ctx, "}");
}

// The parameter order is that of PARAMETER STYLE DB2SQL, which guide() shows for registration:
// inputs, result, input indicators, result indicator, trailing arguments. The full output list is
// needed although only o is returned, because score() works on the whole outdata vector.
void function(MocodeContext *ctx, const List &in, const List &out, const MocodeVariable *o) {
  int on = name_len(o);
  blank(ctx);
  line(ctx, "/*----------------------------------------------------------------");
  line(ctx, " *----------------------------------------------------------------");
  line(ctx, " * This function calls the Quarrix generated C scoring   ");
  mc_fmt(ctx, " * function and returns the calculated value of %.*s", on, o->name);
  end_line(ctx);
  line(ctx, " *----------------------------------------------------------------");
  line(ctx, " *---------------------------------------------------------------*/");
  mc_fmt(ctx, "void SQL_API_FN udf_%.*s(", on, o->name);
  end_line(ctx);
  for (int k = 0; k < in.n; ++k) {
    mc_fmt(ctx, "      %s db_%.*s,", is_char(in.v[k]) ? "SQLUDF_VARCHAR*" : "SQLUDF_DOUBLE* ", name_len(in.v[k]), in.v[k]->name);
    end_line(ctx);
  }
  line(ctx, is_char(o) ? "      SQLUDF_VARCHAR* db_outvar," : "      SQLUDF_DOUBLE*  db_outvar,");
  for (int k = 0; k < in.n; ++k) {
    mc_fmt(ctx, "      SQLUDF_NULLIND* db_%.*s_nullind,", name_len(in.v[k]), in.v[k]->name);
    end_line(ctx);
  }
  line(ctx, "      SQLUDF_NULLIND* db_outvar_nullind,");
  line(ctx, "      /*** UDF always-present (trailing) input arguments ***/");
  line(ctx, "SQLUDF_TRAIL_ARGS_ALL)");
  line(ctx, "{");
  // C has no arrays of size zero, so an empty list still declares one element; csInSize is then 0
  // and the generated memset clears nothing.
  mc_fmt(ctx, "   PARM indata [%d];", in.n > 0 ? in.n : 1);
  end_line(ctx);
  for (int k = 0; k < in.n; ++k)
    if (is_char(in.v[k])) {
      // A vector slot holds only a pointer for character data, so each UDF call provides the
      // storage itself, with one byte more for the terminator.
      mc_fmt(ctx, "   char udf_%.*s[%d];", name_len(in.v[k]), in.v[k]->name, length(in.v[k]) + 1);
      end_line(ctx);
    }
  blank(ctx);
  mc_fmt(ctx, "   PARM outdata [%d];", out.n > 0 ? out.n : 1);
  end_line(ctx);
  for (int k = 0; k < out.n; ++k)
    if (is_char(out.v[k])) {
      mc_fmt(ctx, "   char udf_%.*s[%d];", name_len(out.v[k]), out.v[k]->name, length(out.v[k]) + 1);
      end_line(ctx);
    }
  blank(ctx);
  line(ctx, "   /*----------------------------------------------------------------------");
  line(ctx, "    *  clear and load the input vector for the score function");
  line(ctx, "    *---------------------------------------------------------------------*/");
  // Clearing has to come before the string pointers are stored below, or it would wipe them, and
  // those pointers have to be in place before load_indata_vec copies text through them.
  line(ctx, "   memset(indata,0,sizeof(PARM)*csInSize);");
  blank(ctx);
  for (int k = 0; k < in.n; ++k)
    if (is_char(in.v[k])) {
      mc_puts(ctx, "   ");
      c_name(ctx, in.v[k]);
      mc_fmt(ctx, " =  udf_%.*s;", name_len(in.v[k]), in.v[k]->name);
      end_line(ctx);
    }
  blank(ctx);
  mc_puts(ctx, "   load_indata_vec(indata");
  for (int k = 0; k < in.n; ++k) {
    mc_puts(ctx, ",");
    end_line(ctx);
    mc_fmt(ctx, "                   db_%.*s", name_len(in.v[k]), in.v[k]->name);
  }
  for (int k = 0; k < in.n; ++k) {
    mc_puts(ctx, ",");
    end_line(ctx);
    mc_fmt(ctx, "                   db_%.*s_nullind", name_len(in.v[k]), in.v[k]->name);
  }
  mc_puts(ctx, ");");
  end_line(ctx);
  blank(ctx);
  line(ctx, "   /*---------------------------------------------------------------------");
  line(ctx, "    *  clear and load the output vector for the score function");
  line(ctx, "    *---------------------------------------------------------------------*/");
  line(ctx, "   memset(outdata,0,sizeof(PARM)*csOutSize);");
  for (int k = 0; k < out.n; ++k)
    if (is_char(out.v[k])) {
      mc_puts(ctx, "   ");
      c_name(ctx, out.v[k]);
      mc_fmt(ctx, " = udf_%.*s;", name_len(out.v[k]), out.v[k]->name);
      end_line(ctx);
      mc_puts(ctx, "   memset(");
      c_name(ctx, out.v[k]);
      // The byte count is written out as a number because the name stands for a pointer here, and
      // sizeof would give the size of that pointer. A length of 8 clears 9 bytes, so the text
      // starts empty.
      mc_fmt(ctx, ",0,sizeof(char)*%d);", length(out.v[k]) + 1);
      end_line(ctx);
    }
  blank(ctx);
  line(ctx, "   /* invoke Quarrix C scoring function */");
  line(ctx, "   score(indata, outdata);");
  blank(ctx);
  line(ctx, "   /* handle output from score function */ ");
  mc_puts(ctx, is_char(o) ? "   if (missingc(" : "   if (missingn(");
  c_name(ctx, o);
  mc_puts(ctx, "))");
  end_line(ctx);
  line(ctx, "   {");
  // A missing result is handed to DB2 as null through the indicator of -1; the blank or zero only
  // gives the result field a defined content.
  line(ctx, is_char(o) ? "      strncpyn(db_outvar, 1, \" \");" : "      *db_outvar = 0;");
  line(ctx, "      *db_outvar_nullind = -1;");
  line(ctx, "   }");
  line(ctx, "   else");
  line(ctx, "   {");
  if (is_char(o)) {
    // The output is copied within the length DB2 was told for it.
    mc_fmt(ctx, "      strncpyn(db_outvar, %d, ", length(o));
    c_name(ctx, o);
    mc_puts(ctx, ");");
  } else {
    mc_puts(ctx, "      *db_outvar = ");
    c_name(ctx, o);
    mc_puts(ctx, ";");
  }
  end_line(ctx);
  line(ctx, "      *db_outvar_nullind = 0;");
  line(ctx, "   }");
  blank(ctx);
  line(ctx, "   return;");
  line(ctx, "}");
}

}  // namespace

// Writes the source into the current output file.  The UDF inputs are the inputs of the score
// function; the C names are those of the score function's source.
int mc_write_db2(MocodeContext *ctx) {
  static List in, out;
  // The lists are static and keep their contents between calls, so both counts must be reset
  // before collecting.
  in.n = out.n = 0;
  g_list = &in;
  mc_tree_walk(&ctx->vars, collect_input, ctx);
  g_list = &out;
  mc_tree_walk(&ctx->vars, collect_output, ctx);
  g_list = nullptr;
  int keep_indent = ctx->indent;
  ctx->indent = 0;
  ctx->len = 0;
  line(ctx, "/*------------------------------------------------------------");
  line(ctx, " DB2 user-defined functions around the score function generated by");
  line(ctx, " the VEK score-code translator.");
  line(ctx, "------------------------------------------------------------*/");
  blank(ctx);
  line(ctx, "/*--- start generated code ---*/ ");
  blank(ctx);
  guide(ctx, in);
  line(ctx, "#include <stddef.h>");
  line(ctx, "#include <string.h>");
  line(ctx, "#include <sqludf.h>");
  line(ctx, "#include <sqlca.h>");
  line(ctx, "#include <sqlda.h>");
  line(ctx, "#include \"csparm.h\"");
  line(ctx, "#ifdef __cplusplus");
  line(ctx, "extern \"C\" {");
  line(ctx, "#endif");
  blank(ctx);
  // The declarations of the C scoring run time that the functions use.
  line(ctx, "   extern double qj_missing(void);");
  // MISSING is a call into the scoring run time, not a constant, so it can be used in assignments
  // but not as a static initializer in C.
  line(ctx, "#define MISSING  (qj_missing())");
  line(ctx, "#define missingn(a) nmiss(1, a)");
  blank(ctx);
  line(ctx, "extern void   strncpyn(char*, int, const char*);");
  line(ctx, "extern void   score ( PARM *indata, PARM *outdata );");
  line(ctx, "extern double nmiss(int, ...);");
  line(ctx, "extern double missingc(const char*);");
  line(ctx, "#ifdef __cplusplus");
  line(ctx, "}");
  line(ctx, "#endif");
  blank(ctx);
  // These are the true counts, also when zero, and the memset calls in each UDF depend on them.
  mc_fmt(ctx, "#define csInSize %d", in.n);
  end_line(ctx);
  mc_fmt(ctx, "#define csOutSize %d", out.n);
  end_line(ctx);
  blank(ctx);
  // The defines must precede the loader and the UDFs, whose bodies refer to the variables by these
  // names.
  mc_define_lines(ctx);
  blank(ctx);
  loader(ctx, in);
  for (int k = 0; k < out.n; ++k)
    if (udf_output(out.v[k])) function(ctx, in, out, out.v[k]);
  ctx->indent = keep_indent;
  ctx->len = 0;
  // Of the context's status only 1016 is passed on; any other value is returned as 0.
  return ctx->status == 1016 ? 1016 : 0;
}
