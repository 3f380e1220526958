// Feeds random programs to the tokenizer and to the host parser with a procedure's grammar: the
// batch procedure's (parse_fuzz), the multi-pass procedure's, read a statement at a time as its run
// groups are (sylva_parse_fuzz), or the regression procedure's (qjr_parse_fuzz).  Tables named in
// the text open as small in-memory tables; every step is released afterwards, so a leak, a stale
// pointer or a crash shows under the sanitizers.
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/fuzz/fuzz_start.h"
#include "host/hs_parse.h"
#include "kel/frame/kelgrm.h"
#if defined(VEK_FUZZ_SYLVA)
#include "syl/front/sylgrm.h"
#define VEK_FUZZ_PROC "SYLVA"
#define VEK_FUZZ_GRAMMAR sylvag
#elif defined(VEK_FUZZ_QJR)
#include "qjr/control/qjrgrm.h"
#define VEK_FUZZ_PROC "QJREG"
#define VEK_FUZZ_GRAMMAR qjregg
#else
#define VEK_FUZZ_PROC "KEL"
#define VEK_FUZZ_GRAMMAR kelg
#endif

namespace {
struct FuzzTable {
  std::vector<vekhost::ParseVariable> vars;
};
std::vector<std::unique_ptr<FuzzTable>> g_tables;

// Walks every slot and every list of a record, as a handler would.
void walk(const VekStmtRecord *r) {
  for (int k = 1; k < r->slot_count; ++k) {
    const VekSlot *sl = vek_slot(r, k);
    if (sl->kind == VEK_SLOT_INTLIST && sl->value.count > 0) {
      volatile int32_t x = static_cast<const int32_t *>(sl->ptr)[sl->value.count - 1];
      (void)x;
    }
    if ((sl->kind == VEK_SLOT_NAMELIST || sl->kind == VEK_SLOT_EFFECTS) && sl->value.count > 0) {
      const char *t;
      int len;
      if (zgetnmr(sl->ptr, sl->value.count - 1, &t, &len) != 0) __builtin_trap();
    }
  }
}

#if defined(VEK_FUZZ_SYLVA)
// The run-group loop's routine: each statement is handed over as soon as it is parsed.
int statement_read(void *, int event, void *record) {
  if (event == VEK_SEM_STATEMENT) {
    if (record == nullptr) __builtin_trap();
    walk(static_cast<const VekStmtRecord *>(record));
  }
  return 0;
}
#endif
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_start_host();
  vekhost::ParseTableOps ops;
  ops.open = [](const std::string &name, const std::string &options, int, std::string *error) -> VekDataSet * {
    if (!options.empty() || name.empty() || std::toupper(static_cast<unsigned char>(name[0])) == 'N') {
      *error = "refused.";
      return nullptr;
    }
    g_tables.push_back(std::make_unique<FuzzTable>());
    g_tables.back()->vars = {{"a", true}, {"b", false}, {"x1", true}, {"x2", true}, {"x3", false}, {"y", true}};
    return reinterpret_cast<VekDataSet *>(g_tables.back().get());
  };
  ops.close = [](VekDataSet *) {};
  ops.variables = [](VekDataSet *t, std::vector<vekhost::ParseVariable> *out, std::string *) {
    *out = reinterpret_cast<FuzzTable *>(t)->vars;
    return true;
  };
  ops.default_name = [] { return std::string("WORK.DATA1"); };
  vekhost::set_parse_table_ops(ops);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<vekhost::Token> toks = vekhost::tokenize(text, 1, 1);
  if (toks.empty() || toks.back().cls != VEK_TK_EOF) __builtin_trap();
  vekhost::step_begin();
  vekhost::StepSource &s = vekhost::step_source();
  s.proc = VEK_FUZZ_PROC;
  s.text = text;
  s.file = "fuzz";
  s.line = 1;
  s.column = 9;
  vekhost::run_in_frame([] {
    xinit();
    KelStatementGrammar *g = VEK_FUZZ_GRAMMAR();
#if defined(VEK_FUZZ_SYLVA)
    xscsem(g, statement_read);
    xsparse(g, 0);
#else
    int status = xsparse(g, 0);
    unsigned char *pc = dsup_parse_control();
    VekStmtRecord *first;
    __builtin_memcpy(&first, pc + VEK_PC_FIRST_RECORD, sizeof first);
    if ((status == 0) != (first != nullptr)) __builtin_trap();
    for (VekStmtRecord *r = first; r != nullptr; r = r->next) walk(r);
#endif
  });
  vekhost::clear_captured();
  vekhost::step_end();
  g_tables.clear();
  return 0;
}
