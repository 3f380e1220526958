// Function-library objects of a program: DECLARE makes an object of the tree class (loads the two
// tree libraries, registers their method vectors, runs library 01's INIT), CALL runs one method with
// positional arguments, DELETE runs TERM and releases the object.  Each object keeps pools of its
// own for the program's life; the tables and pools its methods leave open between calls stay with
// it, past the steps that run in between, until it is deleted (at the latest at the program's end).
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_geb.h"
#include "host/hs_uq.h"
#include "host/program.h"

namespace vekhost {

extern const char *const uq_method_names[2][UQ_METHOD_COUNT];

namespace {

uint64_t bits_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return bits;
}

constexpr int kInitMethod = 21;  // library 01, from 0
constexpr int kTermMethod = 43;
constexpr int64_t kKindFunctionLibrary = 4;
const char *const kLibraries[2] = {"vekkel01", "vekkel02"};

// One argument of a CALL (positions 3 on).
struct CallArg {
  enum Kind { Number, Text, List, Output } kind = Number;
  double number = 0;
  std::string text;      // a text; the macro variable of an output; a list's name
  StringList *list = nullptr;
  // What the method stored at this position (outputs).
  bool stored = false;
};

struct CallRecord {
  std::string method;
  std::vector<CallArg> args;  // args[0] is position 3
  bool rc_stored = false;
  double rc = 0;
};

struct TreeObject {
  std::string name;
  HostPool *proc = nullptr;
  HostPool *second = nullptr;
  void **vectors[2] = {nullptr, nullptr};
  UqResultPair results[2]{};
  UqEndRecord end{};
  UqOwner owner{};
  UqCallFrame frame{};
  UqInstanceArea area{};
  UqInstance inst{};
  std::set<HostPool *> pools;         // attached pools its methods left alive
  std::set<VekDataSet *> tables;      // tables its methods left open
  bool ended = false;                 // posend was called
};

std::map<std::string, std::unique_ptr<TreeObject>> &objects() {
  static std::map<std::string, std::unique_ptr<TreeObject>> m;
  return m;
}
UqReleaseStats g_last_release;
int g_fail_registration = 0;
int64_t g_refuse_next = -1;

std::string where(const ProgramStatement &st) {
  return " (line " + std::to_string(st.line) + ", column " + std::to_string(st.column) + ")";
}

int fail(const ProgramStatement &st, const std::string &why) {
  write_line(Channel::Log, "ERROR: " + why + where(st) + ".");
  return 1;
}



// Runs fn with the object's pools as the step's pools; what the call leaves open stays with it.
template <class Fn>
bool in_object(TreeObject *o, Fn fn) {
  GlobalControlBlock *g = gcb();
  VekPool *proc = g->proc_pool, *second = g->second_pool;
  g->proc_pool = o->proc;
  g->second_pool = o->second;
  std::vector<HostPool *> pools_before = attached_pools();
  std::vector<VekDataSet *> tables_before = open_data_sets();
  StepResult r = run_in_frame(fn);
  g->proc_pool = proc;
  g->second_pool = second;
  std::set<HostPool *> before(pools_before.begin(), pools_before.end());
  for (HostPool *p : attached_pools())
    if (before.count(p) == 0) {
      keep_attached_pool(p);
      o->pools.insert(p);
    }
  std::set<VekDataSet *> tb(tables_before.begin(), tables_before.end());
  std::set<VekDataSet *> now;
  for (VekDataSet *d : open_data_sets()) {
    now.insert(d);
    if (tb.count(d) == 0) {
      keep_data_set(d);
      o->tables.insert(d);
    }
  }
  for (auto it = o->tables.begin(); it != o->tables.end();) it = now.count(*it) ? std::next(it) : o->tables.erase(it);
  if (r.ended) write_line(Channel::Log, "ERROR: A method of " + o->name + " ended the program's step; it failed.");
  return !r.ended;
}

// Prints and clears what the methods raised.
void print_traceback() {
  if (!pending_conditions().empty()) host_xprrlog(0, VEK_COND_TRACE);
}

// Releases an object: its registered blocks, what it left open, and its pools (noted for tests).
void release(TreeObject *o) {
  for (auto &r : o->results)
    if (r.block != nullptr) {
      o->second->free(o->second, r.block, 0, 0, 0);
      r.block = nullptr;
    }
  g_last_release = UqReleaseStats{};
  g_last_release.open_tables = static_cast<int>(o->tables.size());
  for (VekDataSet *d : o->tables) {
    write_line(Channel::Log, "WARNING: A table that " + o->name + " left open was closed without being saved.");
    abandon_data_set(d);
  }
  g_last_release.kept_pools = static_cast<int>(o->pools.size());
  for (HostPool *p : o->pools) release_kept_pool(p);
  g_last_release.blocks = o->proc->stats.blocks + o->second->stats.blocks;
  g_last_release.bytes = o->proc->stats.bytes + o->second->stats.bytes;
  pool_destroy(o->proc, debug_mode());
  pool_destroy(o->second, debug_mode());
  o->proc = o->second = nullptr;
}

TreeObject *find_object(const std::string &name) {
  auto it = objects().find(upper(name));
  return it == objects().end() ? nullptr : it->second.get();
}

// Loads a library and registers its methods for the object; false with a message.
bool register_library(TreeObject *o, int lib, std::string *error) {
  ImageInfo info;
  LoadResult lr = load_deliverable(kLibraries[lib], &info);
  if (lr.rc != 0) {
    *error = lr.message;
    return false;
  }
  if (read_be64(info.connection_record.data() + 48) != kKindFunctionLibrary) {
    *error = std::string("The module ") + kLibraries[lib] + " is not a function library";
    return false;
  }
  using entry_t = int (*)(int, UqRegistration *);
  auto entry = reinterpret_cast<entry_t>(static_cast<uintptr_t>(info.entry));
  int32_t status = 0;
  UqRegistration reg{&o->results[lib], &status};
  int rc = 1;
  in_object(o, [&] { rc = entry(1, &reg); });
  if (rc != 0 || o->results[lib].count != UQ_METHOD_COUNT || o->results[lib].block == nullptr) {
    *error = std::string("The methods of ") + kLibraries[lib] + " could not be registered (status " +
             std::to_string(status) + ")";
    return false;
  }
  o->vectors[lib] = o->results[lib].block;
  return true;
}

// TERM and the release of the object.
void end_object(TreeObject *o) {
  if (o->vectors[0] != nullptr) {
    CallRecord rec;
    rec.method = "TERM";
    UqCall call{&rec, &o->frame};
    auto term = reinterpret_cast<UqMethod4>(o->vectors[0][kTermMethod]);
    in_object(o, [&] { term(&call, &o->inst, nullptr, nullptr); });
    print_traceback();
  }
  release(o);
}

int declare_statement(const ProgramStatement &st) {
  std::string t = trim(st.text);
  size_t p = 7;  // after DECLARE
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  size_t s = p;
  while (p < t.size() && !std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  std::string cls = upper(t.substr(s, p - s));
  std::string name = trim(t.substr(p));
  if (cls == "SYLVARIUM") {
    if (find_object(name) != nullptr) return fail(st, "The object " + upper(name) + " is declared already");
    return geb_declare(st, name);
  }
  if (cls != "TREE") return fail(st, "DECLARE knows the classes TREE and SYLVARIUM: DECLARE TREE name;");
  if (!plain_name(name, 32)) return fail(st, "DECLARE TREE needs an object name of 1 to 32 letters, digits or _");
  if (find_object(name) != nullptr || geb_has(name)) return fail(st, "The object " + upper(name) + " is declared already");
  auto o = std::make_unique<TreeObject>();
  o->name = upper(name);
  o->proc = pool_create("object " + o->name + " procedure");
  o->second = pool_create("object " + o->name + " second");
  if (g_refuse_next > 0) {
    o->proc->refuse_request = g_refuse_next;
    o->proc->refuse_once = true;
    g_refuse_next = -1;
  }
  o->owner.host = o.get();
  o->owner.end_record = &o->end;
  o->frame.host = o.get();
  o->frame.owner = &o->owner;
  o->area.host = o.get();
  o->inst.host = o.get();
  o->inst.area = &o->area;
  std::string error;
  for (int lib = 0; lib < 2; ++lib)
    if (!register_library(o.get(), lib, &error)) {
      o->vectors[0] = nullptr;
      release(o.get());
      return fail(st, "DECLARE TREE " + o->name + " failed: " + error);
    }
  CallRecord rec;
  rec.method = "INIT";
  UqCall call{&rec, &o->frame};
  auto init = reinterpret_cast<UqMethod4>(o->vectors[0][kInitMethod]);
  in_object(o.get(), [&] { init(&call, &o->inst, nullptr, nullptr); });
  print_traceback();
  if (o->area.context == nullptr) {
    end_object(o.get());
    return fail(st, "DECLARE TREE " + o->name + " failed: the object could not be initialised");
  }
  objects()[o->name] = std::move(o);
  return 0;
}

int delete_statement(const ProgramStatement &st) {
  std::string name = trim(trim(st.text).substr(6));
  TreeObject *o = find_object(name);
  if (o == nullptr && geb_has(name)) return geb_delete(st, name);
  if (o == nullptr) return fail(st, "DELETE names no declared object: " + (name.empty() ? std::string("(none)") : name));
  end_object(o);
  objects().erase(o->name);
  return 0;
}

// The arguments of a CALL: numbers, ".", quoted texts, list names, :name outputs.
bool parse_args(const std::string &t, size_t *p, std::vector<CallArg> *args, std::string *error) {
  return call_arguments(t, p, error, "The arguments of CALL are not closed with \")\"", [&](char c) {
    CallArg a;
    if (c == '\'' || c == '"') {
      a.kind = CallArg::Text;
      if (!read_quoted(t, p, &a.text)) return CallArgRead::Unclosed;
    } else if (c == ':') {
      a.kind = CallArg::Output;
      if (!call_output_name(t, p, &a.text, error)) return CallArgRead::Failed;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t s = *p;
      while (*p < t.size() && (std::isalnum(static_cast<unsigned char>(t[*p])) || t[*p] == '_')) ++*p;
      a.kind = CallArg::List;
      a.text = t.substr(s, *p - s);
    } else {
      std::string w;
      if (!call_number(t, p, &a.number, &w)) {
        *error = "The argument \"" + w + "\" is not a number, \".\", a quoted text, a list name or :name";
        return CallArgRead::Failed;
      }
    }
    args->push_back(std::move(a));
    return CallArgRead::Taken;
  });
}

int call_statement(const ProgramStatement &st) {
  std::string t = trim(st.text);
  size_t p = 4;  // after CALL
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  size_t s = p;
  while (p < t.size() && (std::isalnum(static_cast<unsigned char>(t[p])) || t[p] == '_')) ++p;
  std::string object = t.substr(s, p - s);
  if (p >= t.size() || t[p] != '.') return fail(st, "CALL needs object.method(arguments)");
  s = ++p;
  while (p < t.size() && (std::isalnum(static_cast<unsigned char>(t[p])) || t[p] == '_')) ++p;
  std::string method = upper(t.substr(s, p - s));
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  TreeObject *o = find_object(object);
  if (o == nullptr && geb_has(object)) return geb_call(st, object, t.substr(s, p - s), t.substr(p));
  if (o == nullptr) return fail(st, "CALL names an object that is not declared: " + upper(object));
  int lib = -1, index = -1;
  for (int l = 0; l < 2 && lib < 0; ++l)
    for (int i = 0; i < UQ_METHOD_COUNT; ++i)
      if (method == uq_method_names[l][i]) {
        lib = l;
        index = i;
        break;
      }
  if (lib < 0 || (lib == 0 && (index == kInitMethod || index == kTermMethod)))
    return fail(st, "The class TREE has no method " + method + " that CALL can run");
  CallRecord rec;
  rec.method = method;
  if (p < t.size()) {
    if (t[p] != '(') return fail(st, "CALL needs object.method(arguments)");
    ++p;
    std::string error;
    if (!parse_args(t, &p, &rec.args, &error)) return fail(st, error);
    while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
    if (p < t.size()) return fail(st, "Unexpected text after the arguments of CALL");
  }
  for (auto &a : rec.args)
    if (a.kind == CallArg::List) a.list = program_list(a.text, true);
  UqCall call{&rec, &o->frame};
  auto fn = reinterpret_cast<UqMethod>(o->vectors[lib][index]);
  int rc = -1;
  bool ok = in_object(o, [&] { rc = fn(&call, &o->inst); });
  print_traceback();
  set_macro("SYSUQRC", rec.rc_stored ? uq_number_text(rec.rc) : ".");
  if (!ok || rc != 0 || !rec.rc_stored || rec.rc != 0)
    return fail(st, "CALL " + o->name + "." + method + " failed (return code " +
                        (rec.rc_stored ? uq_number_text(rec.rc) : std::string(".")) + ")");
  return 0;
}

CallRecord *record_of(UqCall *call) { return call == nullptr ? nullptr : static_cast<CallRecord *>(call->host); }

void end_all_objects() {
  while (!objects().empty()) {
    auto it = objects().begin();
    end_object(it->second.get());
    objects().erase(it);
  }
}

}  // namespace

UqReleaseStats uq_last_release() { return g_last_release; }
void uq_refuse_in_next_declare(int64_t request) { g_refuse_next = request; }
void uq_fail_next_registration(int status) { g_fail_registration = status; }

void init_uq_services() {
  register_global_statement("DECLARE", declare_statement);
  register_global_statement("CALL", call_statement);
  register_global_statement("DELETE", delete_statement);
  add_program_end_hook(end_all_objects);
  init_uq_lists();
}

}  // namespace vekhost

using namespace vekhost;

int host_virv2g(void **table, void *block, int count, void *, void *) {
  if (g_fail_registration != 0) {
    int st = g_fail_registration;
    g_fail_registration = 0;
    return st;
  }
  if (table == nullptr || block == nullptr || count != UQ_METHOD_COUNT) return UQ_ST_WRONG_TYPE;
  std::memcpy(block, table, sizeof(void *) * static_cast<size_t>(count));
  return 0;
}

int host_posargs(UqCall *call, UqInstance *, int minimum, int maximum, int *count, UqArgDescriptor *desc) {
  CallRecord *rec = record_of(call);
  if (rec == nullptr) return UQ_ST_NOT_LIST;
  const int supplied = 1 + static_cast<int>(rec->args.size());
  *count = supplied;
  if (supplied < minimum) {
    write_line(Channel::Log, "ERROR: " + rec->method + " needs at least " + std::to_string(minimum - 1) +
                                 " argument(s); " + std::to_string(supplied - 1) + " given.");
    return UQ_ST_TOO_FEW;
  }
  if (supplied > maximum) {
    write_line(Channel::Log, "ERROR: " + rec->method + " takes at most " + std::to_string(maximum - 1) +
                                 " argument(s); " + std::to_string(supplied - 1) + " given.");
    return UQ_ST_TOO_MANY;
  }
  for (int pos = 3; pos <= supplied + 1; ++pos) {
    CallArg &a = rec->args[static_cast<size_t>(pos - 3)];
    UqArgDescriptor &d = desc[pos - 2];
    auto wrong = [&](const char *what) {
      write_line(Channel::Log, "ERROR: Argument " + std::to_string(pos - 2) + " of " + rec->method + " must be " +
                                   what + ".");
      return UQ_ST_WRONG_TYPE;
    };
    const bool output = d.a == nullptr && d.type != UQ_ARG_LIST;
    if (output) {
      if (a.kind != CallArg::Output) return wrong("a result, given as :name");
      continue;
    }
    switch (d.type) {
      case UQ_ARG_CHAR:
        if (a.kind != CallArg::Text) return wrong("a quoted text");
        *static_cast<const char **>(d.a) = a.text.data();
        *static_cast<int32_t *>(d.b) = static_cast<int32_t>(a.text.size());
        break;
      case UQ_ARG_NUM:
        if (a.kind != CallArg::Number) return wrong("a number or \".\"");
        *static_cast<double *>(d.a) = a.number;
        {
          uint64_t bits;
          std::memcpy(&bits, &a.number, 8);
          *static_cast<char *>(d.b) = vek_is_missing_bits(bits) ? 1 : 0;
        }
        break;
      case UQ_ARG_LIST_ID:
        // "." leaves an optional list position out: its mark stays as the method preset it.
        if (a.kind == CallArg::Number && vek_is_missing_bits(bits_of(a.number))) break;
        if (a.kind != CallArg::List) return wrong("the name of a list or \".\"");
        *static_cast<int64_t *>(d.a) = a.list->id;
        *static_cast<char *>(d.b) = 0;
        break;
      case UQ_ARG_LIST:
        if (a.kind != CallArg::List) return wrong("the name of a list");
        *static_cast<StringList **>(d.a) = a.list;
        break;
      default:
        return wrong("of a kind this host knows");
    }
  }
  return 0;
}

namespace {
int store(UqCall *call, int position, const std::string &value, double number, bool numeric) {
  CallRecord *rec = record_of(call);
  if (rec == nullptr) return UQ_ST_NOT_LIST;
  if (position == 2) {
    if (!numeric) return UQ_ST_WRONG_TYPE;
    rec->rc_stored = true;
    rec->rc = number;
    return 0;
  }
  if (position < 3 || position > 2 + static_cast<int>(rec->args.size()) ||
      rec->args[static_cast<size_t>(position - 3)].kind != CallArg::Output) {
    write_line(Channel::Log, "ERROR: " + rec->method + " gave a result for position " + std::to_string(position) +
                                 ", which holds no :name.");
    return UQ_ST_NO_RESULT;
  }
  CallArg &a = rec->args[static_cast<size_t>(position - 3)];
  a.stored = true;
  set_macro(a.text, value);
  return 0;
}
}  // namespace

int host_posretd(UqCall *call, int position, double value, int) {
  return store(call, position, uq_number_text(value), value, true);
}

int host_posretc(UqCall *call, int position, const char *text, int length) {
  if (length < 0 || (length > 0 && text == nullptr)) return UQ_ST_WRONG_TYPE;
  return store(call, position, std::string(text == nullptr ? "" : text, static_cast<size_t>(length)), 0, false);
}

// The tree class has no parent class: INIT's forward is answered at once.
int host_uqsend(UqOwner *, uint64_t, UqInstance *, int, void *, void *, UqCall *) { return 0; }

int host_posend(UqInstance *inst, int, void *, int, void *, void *, UqCall *, void *, uint32_t) {
  if (inst != nullptr && inst->host != nullptr) static_cast<TreeObject *>(inst->host)->ended = true;
  return 0;
}
