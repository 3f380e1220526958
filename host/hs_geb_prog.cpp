// DECLARE SYLVARIUM c;  CALL c.Method(arguments);  DELETE c;  the program's component objects.
//   CALL c.Version(:cap, :cur);            CALL c.SetCurrentVer(9);      CALL c.SetParent();
//   CALL c.Load('lib.member');             CALL c.Save('lib.member', 0);
//   CALL c.InternalRequest(what, (ids), (xs), (ys), ('texts'), :oid, :ox, :oy, :olabel);
//   CALL c.InternalRequest(what) IN=lib.member CHUNK=n;   the rows of a table's ID, X, Y and LABEL
//     columns, n rows a call (1024 when not given), a missing number sent as -29999
//   CALL c.InternalRequest(what, ...) OUT=lib.member UNTILEMPTY;   the rows returned appended to the
//     table (-29999 back to missing); UNTILEMPTY repeats request 9 until four empty arrays come back
// The method's status goes into &SYSOBJRC; a status other than 0 fails the statement.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "host/hs_geb.h"
#include "host/hs_uq.h"

namespace vekhost {
namespace {

// Value that load_class requires at offset 48 of a module's connection record before it treats the
// module's entry as a class entry.
constexpr int64_t kKindComponent = 1;

// Everything that lives from the first successful DECLARE to the end of the program. The object
// methods run in frames that end after each statement, so the pools and tables they leave open are
// recorded here and cleaned up by end_program.
struct Program {
  GebRuntime rt;
  // Made in load_class before the class is loaded and destroyed last in end_program, because the
  // components allocate from it until then.
  HostPool *proc = nullptr;
  // Pools that were still attached after a method returned; in_objects adds them and end_program
  // releases them.
  std::set<HostPool *> pools;
  // Tables a method left open. in_objects removes those that have been closed since, so an entry
  // still stands for an open table when end_program abandons it.
  std::set<VekDataSet *> tables;
  // Keyed by the name in upper case, so c and C are the same object; lookups must go through
  // upper().
  std::map<std::string, GebComponentRef *> objects;
};
// Null until the first DECLARE loads the class, and null again after end_program or a failed load.
// in_objects dereferences it without a check.
std::unique_ptr<Program> g_program;
// Kept outside Program so that the count can still be read after end_program has reset g_program.
int64_t g_last_release = -1;

// Logs the reason with the statement's position and returns 1, so a caller can report and fail the
// statement with a single return.
int fail(const ProgramStatement &st, const std::string &why) {
  write_line(Channel::Log, "ERROR: " + why + " (line " + std::to_string(st.line) + ", column " +
                               std::to_string(st.column) + ").");
  return 1;
}

void print_traceback() {
  if (!pending_conditions().empty()) host_xprrlog(0, VEK_COND_TRACE);
}

// Runs fn with the objects' procedure pool as the step's; what it leaves open stays with them.
template <class Fn>
bool in_objects(Fn fn) {
  // g_program must be set already. The return value is false when fn ended the step instead of
  // returning; results that fn would have stored may then be unset, so a caller should start its
  // status with a value that suits that case.
  Program &p = *g_program;
  GlobalControlBlock *g = gcb();
  VekPool *proc = g->proc_pool;
  g->proc_pool = p.proc;
  // Both lists are taken before the call because ownership is decided by comparison: what is
  // attached or open afterwards but was not before belongs to the objects, not to the running
  // step.
  std::vector<HostPool *> pools_before = attached_pools();
  std::vector<VekDataSet *> tables_before = open_data_sets();
  StepResult r = run_in_frame(fn);
  // Restored before anything else is done, so that later work of the step allocates from the
  // step's own pool again.
  g->proc_pool = proc;
  std::set<HostPool *> before(pools_before.begin(), pools_before.end());
  for (HostPool *pool : attached_pools())
    if (before.count(pool) == 0) {
      keep_attached_pool(pool);
      p.pools.insert(pool);
    }
  std::set<VekDataSet *> tb(tables_before.begin(), tables_before.end());
  std::set<VekDataSet *> now;
  for (VekDataSet *d : open_data_sets()) {
    // Records each table still open, old or new, since the clean-up of p.tables below needs the
    // full list.
    now.insert(d);
    if (tb.count(d) == 0) {
      keep_data_set(d);
      p.tables.insert(d);
    }
  }
  // Drops tables that a method closed in this call. Without this, end_program would later abandon
  // a table through a pointer that is no longer open.
  for (auto it = p.tables.begin(); it != p.tables.end();) it = now.count(*it) ? std::next(it) : p.tables.erase(it);
  if (r.ended) write_line(Channel::Log, "ERROR: A method of a SYLVARIUM object ended the program's step; it failed.");
  return !r.ended;
}

// Returns "" on success or the reason for the message of DECLARE. On success g_program is set; on
// a failure it stays null or is reset, so the next DECLARE tries the load afresh.
std::string load_class() {
  ImageInfo info;
  LoadResult lr = load_deliverable("veksylr", &info);
  if (lr.rc != 0) return lr.message;
  if (read_be64(info.connection_record.data() + 48) != kKindComponent) return "The module veksylr is not a component class";
  auto entry = reinterpret_cast<GebClassEntry>(static_cast<uintptr_t>(info.entry));
  // Must come before the in_objects call below, which takes the procedure pool and the tracking
  // sets from g_program.
  g_program = std::make_unique<Program>();
  g_program->proc = pool_create("object runtime procedure");
  // Measuring is on for YES in any letter case or for 1; other values turn it off.
  geb_set_measure(upper(trim(get_option("RTMEASURE"))) == "YES" || trim(get_option("RTMEASURE")) == "1");
  std::string error;
  in_objects([&] { error = g_program->rt.load(entry); });
  if (!error.empty()) {
    // The pool is held by a plain pointer, so it has to be destroyed here; resetting g_program
    // alone would not release it.
    pool_destroy(g_program->proc, false);
    g_program.reset();
  }
  return error;
}

void note_measures() {
  for (auto &m : geb_take_measures()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", m.second);
    write_line(Channel::Log, "NOTE: Response time of " + m.first + ": " + buf + " seconds.");
  }
}

// Hook for the end of a program. The order matters: components are destroyed while their class is
// still loaded, then the class is unloaded, then leftover tables and pools go, and the procedure
// pool they all used goes last.
void end_program() {
  // The hook stays registered for later programs, which may never declare an object.
  if (!g_program) return;
  Program &p = *g_program;
  GebCallContext ctx = p.rt.context();
  while (!p.objects.empty()) {
    auto it = p.objects.begin();
    // The entry is erased after the call whatever the status was, so a component that refuses its
    // deletion cannot keep the loop running.
    in_objects([&] { p.rt.destroy(&ctx, it->second); });
    p.objects.erase(it);
  }
  in_objects([&] { p.rt.unload(); });
  print_traceback();
  note_measures();
  for (VekDataSet *d : p.tables) abandon_data_set(d);
  for (HostPool *pool : p.pools) release_kept_pool(pool);
  if (p.proc->stats.blocks != 0 && debug_mode())
    write_line(Channel::Log, "NOTE: The component objects left " + std::to_string(p.proc->stats.blocks) + " blocks.");
  pool_destroy(p.proc, debug_mode());
  g_program.reset();
}


// One argument of a component method.
struct Arg {
  // The kind tells which field holds the value: number for Number, text for the contents of Text
  // and for the name of an Output, and items for Array.
  enum Kind { Number, Text, Array, Output } kind = Number;
  double number = 0;
  std::string text;
  std::vector<Arg> items;
};

// Expects *p just behind the opening parenthesis and moves it on as it reads. For "(6, (1, 2),
// :o)" with *p at 1 it yields a Number 6, an Array of two Numbers and an Output named o.
bool parse_list(const std::string &t, size_t *p, std::vector<Arg> *out, std::string *error, bool nested) {
  return call_arguments(t, p, error, "The arguments are not closed with \")\"", [&](char c) {
    Arg a;
    if (c == '\'' || c == '"') {
      a.kind = Arg::Text;
      if (!read_quoted(t, p, &a.text)) return CallArgRead::Unclosed;
    } else if (c == '(' && !nested) {
      a.kind = Arg::Array;
      ++*p;
      // The inner list is read with nested set, so an array holds numbers and texts only: a
      // further "(" or a ":name" inside it reaches the number branch and is refused there.
      if (!parse_list(t, p, &a.items, error, true)) return CallArgRead::Failed;
    } else if (c == ':' && !nested) {
      a.kind = Arg::Output;
      if (!call_output_name(t, p, &a.text, error)) return CallArgRead::Failed;
    } else {
      std::string w;
      if (!call_number(t, p, &a.number, &w)) {
        *error = "The argument \"" + w + "\" is not a number, a quoted text, an array (...) or :name";
        return CallArgRead::Failed;
      }
    }
    out->push_back(std::move(a));
    return CallArgRead::Taken;
  });
}

// Widens one char to one char32_t without decoding, so 'lib.m' becomes five elements.
std::u32string wide(const std::string &s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

int64_t geb_last_release_blocks() { return g_last_release; }

// Also answers false before the first DECLARE, when there is no g_program to look in.
bool geb_has(const std::string &name) { return g_program && g_program->objects.count(upper(name)) != 0; }

// The first DECLARE of a program loads the class; later ones reuse it. The object is entered in
// the table only after its creation succeeded, so a failed DECLARE leaves the name free.
int geb_declare(const ProgramStatement &st, const std::string &name) {
  if (!plain_name(name, 32)) return fail(st, "DECLARE SYLVARIUM needs an object name of 1 to 32 letters, digits or _");
  if (geb_has(name)) return fail(st, "The object " + upper(name) + " is declared already");
  if (!g_program) {
    std::string error = load_class();
    print_traceback();
    if (!error.empty()) return fail(st, "DECLARE SYLVARIUM " + upper(name) + " failed: " + error);
    static bool hooked = false;  // the hooks stay for every later program of the process
    if (!hooked) add_program_end_hook(end_program);
    hooked = true;
  }
  Program &p = *g_program;
  GebCallContext ctx = p.rt.context();
  GebComponentRef *ref = nullptr;
  // Starts as a failure, so a creation that ends the step before it returns a status is not taken
  // for a success.
  uint32_t status = 1;
  in_objects([&] { status = p.rt.create(&ctx, &ref); });
  print_traceback();
  set_macro("SYSOBJRC", std::to_string(status));
  if (status != 0 || ref == nullptr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return fail(st, "DECLARE SYLVARIUM " + upper(name) + " failed (status " + buf + ")");
  }
  p.objects[upper(name)] = ref;
  return 0;
}

// The caller must have checked the name with geb_has: both g_program and the map entry are used
// directly.
int geb_delete(const ProgramStatement &st, const std::string &name) {
  Program &p = *g_program;
  auto it = p.objects.find(upper(name));
  GebCallContext ctx = p.rt.context();
  // Starts at 1 for the same reason as in geb_declare: a deletion cut short must count as failed.
  uint32_t status = 1;
  in_objects([&] { status = p.rt.destroy(&ctx, it->second); });
  // Done before the status is looked at, so the name can be declared again even when the deletion
  // reported an error.
  p.objects.erase(it);
  print_traceback();
  // Adds the blocks of the procedure pool and of the environment pool. While other components are
  // still declared, their blocks are part of the sum.
  g_last_release = p.proc->stats.blocks + p.rt.environment_pool->stats.blocks;
  set_macro("SYSOBJRC", std::to_string(status));
  if (status != 0) return fail(st, "DELETE " + upper(name) + " failed (status " + std::to_string(status) + ")");
  return 0;
}

// InternalRequest fed from a table: its rows go to the component `chunk` rows a call, in order,
// until the table is sent whole or a call fails.  An empty table is sent as one call of four
// empty arrays.
int internal_request_in(const ProgramStatement &st, const std::string &object, const std::string &method_text,
                        int16_t what, const std::string &table, int64_t chunk) {
  Program &p = *g_program;
  GebComponentRef *ref = p.objects[upper(object)];
  DataSetName dsn;
  std::string error;
  if (!parse_data_set_name(table, &dsn, &error)) return fail(st, error);
  VekDataSet *ds = open_data_set(dsn, false, &error);
  if (ds == nullptr) return fail(st, error);
  struct Rows {
    std::vector<int32_t> ids;
    std::vector<double> xs, ys;
    std::vector<std::string> labels;
  } rows;
  // find_variable gives 0 for a column that does not exist, which the check below relies on before
  // it asks for the type.
  const int vid = find_variable(ds, "ID"), vx = find_variable(ds, "X"), vy = find_variable(ds, "Y"),
            vl = find_variable(ds, "LABEL");
  // Errors are collected here instead of returned at once, so that each path from here on passes
  // the close_data_set below.
  std::string why;
  if (vid == 0 || vx == 0 || vy == 0 || vl == 0 || !variable(ds, vid)->numeric || !variable(ds, vx)->numeric ||
      !variable(ds, vy)->numeric || variable(ds, vl)->numeric)
    why = "The table " + table + " of IN= needs the numeric columns ID, X and Y and the character column LABEL";
  const int64_t n = row_count(ds);
  // A missing number travels as -29999.
  auto sent = [](double v) { return wzmis(v) ? -29999.0 : v; };
  for (int64_t i = 0; i < n && why.empty(); ++i) {
    // The replacement comes before the whole-number test, so a missing ID passes as -29999 instead
    // of being refused.
    const double id = sent(numeric_value(ds, i, vid));
    // The bound keeps the cast to int32_t in range; 2.5 and 3000000000 are both refused.
    if (id != std::floor(id) || std::fabs(id) > 2147483647) {
      why = "The ID of row " + std::to_string(i + 1) + " of " + table + " is not a whole number";
      break;
    }
    rows.ids.push_back(static_cast<int32_t>(id));
    rows.xs.push_back(sent(numeric_value(ds, i, vx)));
    rows.ys.push_back(sent(numeric_value(ds, i, vy)));
    std::string label = char_value(ds, i, vl);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    rows.labels.push_back(label);
  }
  // The rows are all in memory by now, so the table is closed before the first call into the
  // component.
  close_data_set(ds);
  if (!why.empty()) return fail(st, why);
  const GebClassObjectHead *co = p.rt.class_head();
  uint32_t status = 0;
  int64_t start = 0, sent_from = 0;
  // The test stands at the end so that an empty table still makes its one call. With 2500 rows and
  // a chunk of 1024, the calls carry 1024, 1024 and 452 rows.
  do {
    // Kept because start has already moved on when the loop ends. If the second call of 1024 rows
    // fails, the message names row 1025.
    sent_from = start;
    const int64_t end = std::min<int64_t>(n, start + chunk);
    // Copies the elements from start up to but not including end into a new vector of the same
    // element type, so one lambda serves all four columns.
    auto part = [&](const auto &v) {
      return std::vector<typename std::decay_t<decltype(v)>::value_type>(v.begin() + start, v.begin() + end);
    };
    GebCallContext ctx = p.rt.context();
    GebCallRecord rec{};
    rec.ref = ref;
    rec.iface = 0;
    // An argument cell takes the raw bytes of its value, so the type passed here fixes how many
    // bytes are written; the rest stay zero from the initialisation of rec.
    auto put = [&](int cell, auto value) { std::memcpy(rec.args[cell], &value, sizeof value); };
    GebArray *outs[4] = {nullptr, nullptr, nullptr, nullptr};
    put(0, what);
    put(1, geb_array_ints(&p.rt, part(rows.ids)));
    put(2, geb_array_doubles(&p.rt, part(rows.xs)));
    put(3, geb_array_doubles(&p.rt, part(rows.ys)));
    put(4, geb_array_texts(&p.rt, part(rows.labels)));
    // The method gets places for its four result arrays even though their contents are not used
    // for IN=.
    for (int k = 0; k < 4; ++k) put(5 + k, &outs[k]);
    rec.method = 6;
    in_objects([&] {
      reinterpret_cast<void (*)(GebCallRecord *, GebCallContext *)>(co->pe_stubs[6])(&rec, &ctx);
      status = static_cast<uint32_t>(rec.result);
    });
    print_traceback();
    note_measures();
    // Releasing after each call keeps the arrays of only one chunk alive, however long the table
    // is.
    p.rt.release_arrays();
    start = end;
  } while (status == 0 && start < n);
  set_macro("SYSOBJRC", std::to_string(status));
  if (status != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return fail(st, "CALL " + upper(object) + "." + method_text + " failed (status " + buf + ") with the rows from " +
                        std::to_string(sent_from + 1) + " of " + upper(table));
  }
  return 0;
}


// The rows of a saved-model table: ID, X, Y and LABEL.
struct ModelRows {
  std::vector<double> ids, xs, ys;
  std::vector<std::string> labels;
};

// Reads the rows of an existing table into *rows; false with *why when it is not such a table.
bool read_model_rows(const DataSetName &dsn, const std::string &table, ModelRows *rows, std::string *why) {
  std::string error;
  VekDataSet *ds = open_data_set(dsn, false, &error);
  if (ds == nullptr) return true;  // none yet: the rows start it
  const int vid = find_variable(ds, "ID"), vx = find_variable(ds, "X"), vy = find_variable(ds, "Y"),
            vl = find_variable(ds, "LABEL");
  if (vid == 0 || vx == 0 || vy == 0 || vl == 0 || !variable(ds, vid)->numeric || !variable(ds, vx)->numeric ||
      !variable(ds, vy)->numeric || variable(ds, vl)->numeric) {
    close_data_set(ds);
    *why = "The table " + table + " of OUT= exists without the numeric columns ID, X and Y and the character "
           "column LABEL";
    return false;
  }
  // Missing numbers are kept as they are, since these rows never pass through the component and
  // need no -29999.
  for (int64_t i = 0, n = row_count(ds); i < n; ++i) {
    rows->ids.push_back(numeric_value(ds, i, vid));
    rows->xs.push_back(numeric_value(ds, i, vx));
    rows->ys.push_back(numeric_value(ds, i, vy));
    rows->labels.push_back(char_value(ds, i, vl));
  }
  close_data_set(ds);
  return true;
}

// Writes the rows as the table (ID, X, Y and a LABEL of 16 characters); false with *why.
bool write_model_rows(const DataSetName &dsn, const ModelRows &rows, std::string *why) {
  VekDataSet *out = open_data_set(dsn, true, why);
  if (out == nullptr) return false;
  VekPutList *pl = nullptr;
  // These variables and label are the put list's source buffers: column() registers their
  // addresses, and each row is sent by filling them and calling xyvput. They must stay in place
  // until the loop is done.
  double id = 0, x = 0, y = 0;
  char label[16];
  bool ok = xvputi(out, 4, 0, &pl) == 0;
  auto column = [&](const char *name, int type, int length, void *at) {
    VekVarDesc d;
    xvnamei(&d);
    d.name = name;
    d.name_length = static_cast<int>(std::strlen(name));
    d.type = type;
    d.length = length;
    return xvputd(pl, &d, 0, at, length) == 0;
  };
  // The chain stops at the first failure, so the list is completed only when all four columns, the
  // number given to xvputi, were added.
  ok = ok && column("ID", VEK_TYPE_NUMERIC, 8, &id) && column("X", VEK_TYPE_NUMERIC, 8, &x) &&
       column("Y", VEK_TYPE_NUMERIC, 8, &y) && column("LABEL", VEK_TYPE_CHAR, 16, label) && xvpute(pl) == 0;
  VekReadRequest req;
  std::memset(&req, 0, sizeof req);
  req.data_set = out;
  for (size_t i = 0; ok && i < rows.ids.size(); ++i) {
    id = rows.ids[i];
    x = rows.xs[i];
    y = rows.ys[i];
    // Blanks first, then at most 16 characters: "ab" is stored with 14 trailing blanks, and a text
    // of 20 loses its last four.
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, rows.labels[i].data(), std::min<size_t>(sizeof label, rows.labels[i].size()));
    ok = xyvput(pl, 0) == 0 && out->engine[VEK_ENGINE_WRITE](&req) == 0;
  }
  if (!ok) {
    abandon_data_set(out);
    *why = "The rows could not be written to " + dsn.libref + "." + dsn.member;
    return false;
  }
  // A failed close also fails the statement, although the rows had been accepted one by one.
  if (close_data_set(out) != 0) {
    *why = "The table " + dsn.libref + "." + dsn.member + " of OUT= could not be closed";
    return false;
  }
  return true;
}

// InternalRequest whose returned rows go to a table: the call of `rec`, then with UNTILEMPTY
// request 9 again until a call returns four empty arrays.  The table gets its rows (after those it
// had) only when every call succeeded; a failure leaves it as it was.
int internal_request_out(const ProgramStatement &st, const std::string &object, const std::string &method_text,
                         GebCallRecord *first, const std::string &table, bool until_empty) {
  Program &p = *g_program;
  DataSetName dsn;
  std::string why;
  if (!parse_data_set_name(table, &dsn, &why)) return fail(st, why);
  ModelRows rows;
  // Done before the first call, so an existing table of the wrong shape is refused without any
  // request to the component.
  if (!read_model_rows(dsn, table, &rows, &why)) return fail(st, why);
  const GebClassObjectHead *co = p.rt.class_head();
  uint32_t status = 0;
  int calls = 0;
  // Arrays of every call, made before the first: request 9 takes empty ones.
  GebArray *no_ids = geb_array_ints(&p.rt, {}), *no_xs = geb_array_doubles(&p.rt, {}),
           *no_ys = geb_array_doubles(&p.rt, {}), *no_labels = geb_array_texts(&p.rt, {});
  for (;;) {
    GebCallContext ctx = p.rt.context();
    // Each pass starts from a copy, so *first keeps the caller's request; the output cells of the
    // copy are pointed at this pass's own outs.
    GebCallRecord rec = *first;
    GebArray *outs[4] = {nullptr, nullptr, nullptr, nullptr};
    auto put = [&](int cell, auto value) { std::memcpy(rec.args[cell], &value, sizeof value); };
    // Only the first pass sends the caller's request and arrays; the later ones ask for more with
    // request 9.
    if (calls > 0) {
      put(0, static_cast<int16_t>(9));
      put(1, no_ids);
      put(2, no_xs);
      put(3, no_ys);
      put(4, no_labels);
    }
    for (int k = 0; k < 4; ++k) put(5 + k, &outs[k]);
    ++calls;
    in_objects([&] {
      reinterpret_cast<void (*)(GebCallRecord *, GebCallContext *)>(co->pe_stubs[6])(&rec, &ctx);
      status = static_cast<uint32_t>(rec.result);
    });
    print_traceback();
    note_measures();
    if (status != 0) break;
    // The four arrays are parallel; rows are taken for the elements all four hold.
    const int32_t n = outs[0] != nullptr ? outs[0]->count : 0;
    bool parallel = n >= 0;
    // After this check the three other arrays are known to be non-null and n long, which the loop
    // over the rows depends on. A missing first array counts as n = 0 and passes only if the
    // others exist and are empty.
    for (int k = 1; k < 4; ++k) parallel = parallel && outs[k] != nullptr && outs[k]->count == n;
    if (!parallel) {
      p.rt.release_arrays();
      // The call itself returned status 0, so the macro says 0 even though the statement fails.
      set_macro("SYSOBJRC", "0");
      return fail(st, "CALL " + upper(object) + "." + method_text + " returned arrays of different lengths");
    }
    // Reverses the replacement made for IN=. A genuine -29999 cannot be told from a missing value
    // and becomes missing too.
    auto back = [](double v) { return v == -29999.0 ? dsup_missing() : v; };
    const auto *ids = static_cast<const int32_t *>(outs[0]->elements);
    const auto *xs = static_cast<const double *>(outs[1]->elements);
    const auto *ys = static_cast<const double *>(outs[2]->elements);
    const auto *const *labels = static_cast<const char32_t *const *>(outs[3]->elements);
    for (int32_t i = 0; i < n; ++i) {
      rows.ids.push_back(back(ids[i]));
      rows.xs.push_back(back(xs[i]));
      rows.ys.push_back(back(ys[i]));
      std::string label;
      // Stops at a null text, at the terminating zero or after 16 characters, the width of the
      // LABEL column.
      for (int k = 0; labels[i] != nullptr && labels[i][k] != 0 && k < 16; ++k)
        label.push_back(static_cast<char>(labels[i][k]));
      rows.labels.push_back(label);
    }
    // Without UNTILEMPTY there is exactly one call. With it, batches of 3, 2 and 0 rows make three
    // calls and add five rows; an empty first answer ends the loop at once.
    if (!until_empty || n == 0) break;
  }
  // Released only after the loop, because the empty arrays made before it are passed again in each
  // repeated request.
  p.rt.release_arrays();
  set_macro("SYSOBJRC", std::to_string(status));
  if (status != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return fail(st, "CALL " + upper(object) + "." + method_text + " failed (status " + buf + ") in call " +
                        std::to_string(calls) + "; " + upper(table) + " is left as it was");
  }
  if (!write_model_rows(dsn, rows, &why)) return fail(st, why);
  return 0;
}

int geb_call(const ProgramStatement &st, const std::string &object, const std::string &method_text,
             const std::string &rest) {
  // The object must be declared already; geb_has is the test for that.
  Program &p = *g_program;
  GebComponentRef *ref = p.objects[upper(object)];
  const std::string method = upper(method_text);
  std::vector<Arg> args;
  size_t pos = 0;
  std::string t = trim(rest);
  if (!t.empty()) {
    if (t[0] != '(') return fail(st, "CALL needs object.method(arguments)");
    pos = 1;
    std::string error;
    if (!parse_list(t, &pos, &args, &error, false)) return fail(st, error);
    // Only InternalRequest may have text after the closing parenthesis; it is read as options
    // below.
    if (!trim(t.substr(pos)).empty() && method != "INTERNALREQUEST")
      return fail(st, "Unexpected text after the arguments of CALL");
  }
  // InternalRequest's options after its arguments.
  std::string in_table, out_table;
  int64_t chunk = 1024;
  bool chunk_given = false, until_empty = false;
  if (method == "INTERNALREQUEST") {
    std::string rest_text = pos < t.size() ? t.substr(pos) : std::string();
    size_t q = 0;
    for (;;) {
      while (q < rest_text.size() && std::isspace(static_cast<unsigned char>(rest_text[q]))) ++q;
      if (q >= rest_text.size()) break;
      size_t e = q;
      while (e < rest_text.size() && !std::isspace(static_cast<unsigned char>(rest_text[e]))) ++e;
      const std::string word = rest_text.substr(q, e - q);
      q = e;
      // Words are split at white space alone, so an option must be written without blanks around
      // "=": "IN = a.b" is refused at the word IN. When an option is repeated, the last one
      // counts.
      const size_t eq = word.find('=');
      const std::string key = upper(word.substr(0, eq));
      const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
      if (key == "IN" && eq != std::string::npos && !value.empty()) {
        in_table = value;
      } else if (key == "OUT" && eq != std::string::npos && !value.empty()) {
        out_table = value;
      } else if (key == "UNTILEMPTY" && eq == std::string::npos) {
        until_empty = true;
      } else if (key == "CHUNK" && eq != std::string::npos) {
        double n = 0;
        if (!read_number(value.data(), value.size(), &n) || n != std::floor(n) || n < 1 || n > 2147483647)
          return fail(st, "CHUNK= needs a whole number of rows from 1 to 2147483647");
        chunk = static_cast<int64_t>(n);
        chunk_given = true;
      } else {
        return fail(st, "InternalRequest takes the options IN=table, CHUNK=n, OUT=table and UNTILEMPTY, not \"" +
                            word + "\"");
      }
    }
    if (chunk_given && in_table.empty()) return fail(st, "CHUNK= needs IN=table");
    if (until_empty && out_table.empty()) return fail(st, "UNTILEMPTY needs OUT=table");
    if (!out_table.empty() && !in_table.empty()) return fail(st, "OUT= and IN= are options of different requests");
  }
  // Checks the arguments against the wanted kinds in order; optional_from is the least number that
  // must be given. Version passes two Outputs and 0, so (), (:a) and (:a, :b) are accepted and (1)
  // is not.
  auto kinds = [&](std::initializer_list<Arg::Kind> want, size_t optional_from) {
    if (args.size() > want.size() || args.size() < optional_from) return false;
    size_t i = 0;
    for (Arg::Kind k : want) {
      if (i >= args.size()) break;
      if (args[i++].kind != k) return false;
    }
    return true;
  };
  GebCallContext ctx = p.rt.context();
  GebCallRecord rec{};
  rec.ref = ref;
  rec.iface = 0;
  auto put = [&](int cell, auto value) { std::memcpy(rec.args[cell], &value, sizeof value); };
  // cap, cur, name and outs are reached by the method through pointers in rec, so they are
  // declared out here to outlive the call.
  int16_t cap = 0, cur = 0;
  std::u32string name;
  GebArray *outs[4] = {nullptr, nullptr, nullptr, nullptr};
  // Index of the method's stub in pe_stubs; it stays -1 for SetParent, which goes through
  // local_stubs and takes its arguments directly.
  int slot = -1;
  const GebClassObjectHead *co = p.rt.class_head();
  if (method == "VERSION") {
    if (!kinds({Arg::Output, Arg::Output}, 0)) return fail(st, "Version takes (:capability, :current)");
    put(0, &cap);
    put(1, &cur);
    rec.method = 3;
    slot = 3;
  } else if (method == "LOAD") {
    if (!kinds({Arg::Text}, 1)) return fail(st, "Load takes ('library.member')");
    name = wide(args[0].text);
    put(0, name.c_str());
    rec.method = 4;
    slot = 4;
  } else if (method == "SAVE") {
    if (!kinds({Arg::Text, Arg::Number}, 2)) return fail(st, "Save takes ('library.member', overwrite)");
    name = wide(args[0].text);
    put(0, name.c_str());
    // The flag is a single byte: any number other than 0 turns into 1.
    rec.args[1][0] = args[1].number != 0 ? 1 : 0;
    rec.method = 5;
    slot = 5;
  } else if (method == "SETCURRENTVER") {
    // The limit of 32767 either way keeps the cast to int16_t below in range.
    if (!kinds({Arg::Number}, 1) || args[0].number != std::floor(args[0].number) || std::fabs(args[0].number) > 32767)
      return fail(st, "SetCurrentVer takes (version), a whole number");
    put(0, static_cast<int16_t>(args[0].number));
    rec.method = 7;
    slot = 7;
  } else if (method == "INTERNALREQUEST" && !in_table.empty()) {
    if (args.size() != 1 || args[0].kind != Arg::Number || args[0].number != std::floor(args[0].number) ||
        std::fabs(args[0].number) > 32767)
      return fail(st, "InternalRequest with IN= takes (what) alone: the table gives the four arrays");
    return internal_request_in(st, object, method_text, static_cast<int16_t>(args[0].number), in_table, chunk);
  } else if (method == "INTERNALREQUEST") {
    // The four input arrays come together or, with OUT=, not at all: counts of 2 to 4 are refused.
    // Without OUT= at least five arguments are needed, and up to four outputs may follow.
    if (!kinds({Arg::Number, Arg::Array, Arg::Array, Arg::Array, Arg::Array, Arg::Output, Arg::Output, Arg::Output,
                Arg::Output},
               out_table.empty() ? 5 : 1) ||
        args[0].number != std::floor(args[0].number) || std::fabs(args[0].number) > 32767 ||
        (args.size() > 1 && args.size() < 5))
      return fail(st, "InternalRequest takes (what, (ids), (xs), (ys), ('labels')) and up to four :outputs");
    // With OUT=, (what) alone sends four empty arrays.
    while (args.size() < 5) {
      Arg empty{};
      empty.kind = Arg::Array;
      args.push_back(empty);
    }
    std::vector<int32_t> ids;
    std::vector<double> xs, ys;
    std::vector<std::string> labels;
    for (auto &a : args[1].items) {
      if (a.kind != Arg::Number || a.number != std::floor(a.number) || std::fabs(a.number) > 2147483647)
        return fail(st, "The identifiers of InternalRequest must be whole numbers");
      ids.push_back(static_cast<int32_t>(a.number));
    }
    for (int k = 2; k <= 3; ++k)
      for (auto &a : args[static_cast<size_t>(k)].items) {
        if (a.kind != Arg::Number) return fail(st, "The X and Y values of InternalRequest must be numbers");
        (k == 2 ? xs : ys).push_back(a.number);
      }
    for (auto &a : args[4].items) {
      if (a.kind != Arg::Text) return fail(st, "The labels of InternalRequest must be quoted texts");
      labels.push_back(a.text);
    }
    put(0, static_cast<int16_t>(args[0].number));
    put(1, geb_array_ints(&p.rt, ids));
    put(2, geb_array_doubles(&p.rt, xs));
    put(3, geb_array_doubles(&p.rt, ys));
    put(4, geb_array_texts(&p.rt, labels));
    for (int k = 0; k < 4; ++k) put(5 + k, &outs[k]);
    rec.method = 6;
    slot = 6;
    if (!out_table.empty()) {
      if (args.size() > 5) return fail(st, "InternalRequest with OUT= takes no :outputs: the table gets the rows");
      // rec goes along with its input cells filled; its output cells still point at the outs of
      // this method, and the other function replaces them.
      return internal_request_out(st, object, method_text, &rec, out_table, until_empty);
    }
  } else if (method == "SETPARENT") {
    if (!args.empty()) return fail(st, "SetParent takes no arguments");
  } else {
    return fail(st, "The class SYLVARIUM has no method " + method_text);
  }
  uint32_t status = 0;
  in_objects([&] {
    if (slot < 0) {
      using sp_t = uint32_t (*)(GebComponentRef *, GebCallContext *, void *);
      // SetParent returns its status as the function's value, while the stubs of the other branch
      // leave it in rec.result.
      status = reinterpret_cast<sp_t>(co->local_stubs[0])(ref, &ctx, nullptr);
    } else {
      reinterpret_cast<void (*)(GebCallRecord *, GebCallContext *)>(co->pe_stubs[slot + 0])(&rec, &ctx);
      status = static_cast<uint32_t>(rec.result);
    }
  });
  print_traceback();
  note_measures();
  // The output names are set only after a success, so a failed call leaves the macros with their
  // earlier values.
  if (status == 0 && method == "VERSION") {
    if (args.size() > 0) set_macro(args[0].text, std::to_string(cap));
    if (args.size() > 1) set_macro(args[1].text, std::to_string(cur));
  }
  // Output k belongs to outs[k - 5], so the sixth argument gets the first array. This has to
  // happen before release_arrays, because geb_array_text reads the arrays.
  if (status == 0 && method == "INTERNALREQUEST")
    for (size_t k = 5; k < args.size(); ++k) set_macro(args[k].text, geb_array_text(outs[k - 5]));
  p.rt.release_arrays();
  set_macro("SYSOBJRC", std::to_string(status));
  if (status != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return fail(st, "CALL " + upper(object) + "." + method_text + " failed (status " + buf + ")");
  }
  return 0;
}

}  // namespace vekhost
