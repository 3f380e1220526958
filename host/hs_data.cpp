// Data sets, libraries, formats, utility files, library members, macro variables, file references:
// set-up, the libraries and the WORK folder, the global statements LIBNAME, FILENAME, %LET and
// %PUT, macro variables and file references.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/hs_data.h"
#include "host/hs_geb.h"
#include "host/hs_data_table.h"
#include "host/host.h"
#include "host/program.h"

namespace fs = std::filesystem;

namespace vekhost {
namespace {

// Built on first call, so the table is usable whatever the order of static initialisation. Keys
// are held in upper case: callers fold a reference with upper() before a lookup or store. The same
// holds for the macro variables and file references below. None of the three tables has a lock of
// its own.
std::map<std::string, std::string> &libraries() {
  static std::map<std::string, std::string> m;
  return m;
}
std::map<std::string, std::string> &macros() {
  static std::map<std::string, std::string> m;
  return m;
}
std::map<std::string, std::string> &filerefs() {
  static std::map<std::string, std::string> m;
  return m;
}
// Empty means there is no WORK folder to remove, either because none was made or because it is
// already gone.
std::string g_work;
std::mutex g_work_mutex;  // the WORK folder's removal: at exit, or on a signal

// Normal exit and the signal thread can both get here. The lock makes the second wait, and the
// cleared name then gives it nothing to do. The error_code form is used so that a failed removal
// does not throw in the middle of an ending run.
void remove_work() {
  std::lock_guard<std::mutex> lock(g_work_mutex);
  if (!g_work.empty()) {
    std::error_code ec;
    fs::remove_all(g_work, ec);
    g_work.clear();
  }
}



bool name8(const std::string &n) {
  if (n.empty() || n.size() > 8) return false;
  // The cast matters: the ctype functions are undefined for negative values, which a byte above
  // 127 gives where char is signed.
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Same rule as name8 with a limit of 32. An empty name fails, which the symbol services rely on to
// refuse a null or blank name.
bool macro_name(const std::string &n) {
  if (n.empty() || n.size() > 32) return false;
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::string where(const ProgramStatement &st) {
  return " (line " + std::to_string(st.line) + ", column " + std::to_string(st.column) + ")";
}

// Words of a LIBNAME or FILENAME statement: the keyword, a name and a quoted path.
bool ref_and_path(const ProgramStatement &st, const char *kw, std::string *ref, std::string *path,
                  std::string *error) {
  // The keyword is skipped by its length and not compared, so the statement must already have been
  // recognised. For LIBNAME out '/data/it''s' the reference becomes out and the path /data/it's.
  std::string t = trim(st.text);
  size_t i = std::strlen(kw);
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  size_t s = i;
  while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i])) && t[i] != '\'' && t[i] != '"') ++i;
  *ref = t.substr(s, i - s);
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  if (i >= t.size() || (t[i] != '\'' && t[i] != '"')) {
    *error = std::string("The ") + kw + " statement needs a reference and a quoted path: " + kw + " ref 'path';";
    return false;
  }
  // Whichever quote opens the path must also close it; the other kind is ordinary text inside.
  char q = t[i++];
  std::string p;
  for (;;) {
    if (i >= t.size()) {
      *error = std::string("The path of the ") + kw + " statement is not closed.";
      return false;
    }
    if (t[i] == q) {
      // A doubled quote stands for one quote character in the path and does not end it.
      if (i + 1 < t.size() && t[i + 1] == q) {
        p += q;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    p += t[i++];
  }
  // Only blanks may follow the closing quote, so options after the path are refused and not
  // silently ignored.
  if (trim(t.substr(i)).size() > 0) {
    *error = std::string("Unexpected text after the path of the ") + kw + " statement.";
    return false;
  }
  *path = p;
  return true;
}

int libname_statement(const ProgramStatement &st) {
  std::string ref, path, error;
  // Parsing comes first and the || stops at the first failure, so nothing is assigned from a
  // half-read statement and error holds the message of the step that failed.
  if (!ref_and_path(st, "LIBNAME", &ref, &path, &error) || !assign_library(ref, path, &error)) {
    write_line(Channel::Log, "ERROR: " + error + where(st));
    return 1;
  }
  write_line(Channel::Log, "NOTE: Library " + upper(ref) + " refers to the folder " + library_folder(ref) + ".");
  return 0;
}

int filename_statement(const ProgramStatement &st) {
  std::string ref, path, error;
  if (!ref_and_path(st, "FILENAME", &ref, &path, &error) || !assign_fileref(ref, path, &error)) {
    write_line(Channel::Log, "ERROR: " + error + where(st));
    return 1;
  }
  return 0;
}

int let_statement(const ProgramStatement &st) {
  std::string t = trim(st.text).substr(4);  // after %LET
  // The first = splits name from value, so later ones belong to the value: %LET a = b=c sets A to
  // b=c.
  size_t eq = t.find('=');
  std::string name = trim(eq == std::string::npos ? t : t.substr(0, eq));
  if (eq == std::string::npos || !macro_name(name)) {
    write_line(Channel::Log, "ERROR: %LET needs a macro variable name (1 to 32 letters, digits or _) and \"=\"" + where(st) + ".");
    return 1;
  }
  // SYSERR is kept for the host. Here it is refused with a message; host_xjsympc and host_xjsympn
  // guard it too.
  if (upper(name) == "SYSERR") {
    write_line(Channel::Log, "ERROR: The macro variable SYSERR cannot be set by %LET" + where(st) + ".");
    return 1;
  }
  std::string value;
  // References are replaced now, before storing, so the variable keeps the text of this moment and
  // does not follow later changes to the variables it named.
  if (!resolve_macros(t.substr(eq + 1), &value)) {
    write_line(Channel::Log, "ERROR: The value of the macro variable " + upper(name) + " would be longer than " +
                                 std::to_string(kMaxMacroLength) + " bytes" + where(st) + ".");
    return 1;
  }
  set_macro(name, trim(value));
  return 0;
}

int put_statement(const ProgramStatement &st) {
  std::string t = st.text;
  // The text may begin with white space, so the four characters of %PUT are counted from the first
  // other character.
  size_t p = t.find_first_not_of(" \t\r\n");
  t = t.substr(p + 4);  // after %PUT
  if (!t.empty() && (t[0] == ' ' || t[0] == '\t')) t = t.substr(1);
  std::string text;
  if (!resolve_macros(trim(t), &text)) {
    write_line(Channel::Log, "ERROR: The text of %PUT would be longer than " + std::to_string(kMaxMacroLength) +
                                 " bytes" + where(st) + ".");
    return 1;
  }
  write_line(Channel::Log, text);
  return 0;
}

// If the folder cannot be made, the function returns before the library entry and the shutdown
// hook: WORK is then simply unassigned and the start goes on.
void make_work() {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the template would begin at the root folder.
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string templ = base + "/vekwork_XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer ending in NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  {
    // The folder is made and named under the lock: a signal that arrives once it exists finds
    // its name and removes it.
    std::lock_guard<std::mutex> lock(g_work_mutex);
    if (mkdtemp(buf.data()) == nullptr) {
      std::fprintf(stderr, "ERROR: The WORK folder could not be made in %s.\n", base.c_str());
      return;
    }
    g_work = buf.data();
  }
  libraries()["WORK"] = g_work;
  add_shutdown_hook([] {
    remove_work();
    libraries().erase("WORK");
  });
}

// The signals sent to a process to end it: whichever comes, the run ends as at a normal exit.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
// A broken pipe or a file past its size limit is signalled to the thread that wrote: its handler
// hands the signal on to the waiting thread as the value of this one.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
// A function and not a constant, because SIGRTMIN may be a value known only at run time.
int forward_signal() { return SIGRTMIN; }

// Runs inside a signal handler, where locks and allocation are not allowed, so it only queues a
// signal to the process. For a broken pipe the waiting thread receives forward_signal() carrying
// SIGPIPE.
void forward_write_signal(int sig) {
  sigval v;
  v.sival_int = sig;
  sigqueue(getpid(), forward_signal(), v);
}

}  // namespace

void remove_work_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  // Threads inherit the mask of the thread that starts them, which is why this must run first: a
  // thread started earlier would leave these signals unblocked and could be ended by one before
  // the clean-up.
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigaddset(&set, forward_signal());
  // Blocked here, before any other thread starts, so that only the waiting thread receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // These stay out of the waited set. They are aimed at the writing thread, so if blocked they
  // would stay pending there and sigwaitinfo in another thread would not see them.
  for (int sig : kWriteSignals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward_write_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  // The set is captured by value because the detached thread outlives this function's locals.
  std::thread([set] {
    siginfo_t info;
    // A negative return, as when a handler interrupts the wait, just waits again.
    while (sigwaitinfo(&set, &info) < 0) {
    }
    // Turns a forwarded signal back into the real one: forward_signal() with value SIGPIPE gives
    // SIGPIPE, while SIGTERM arrives as itself.
    int sig = info.si_signo == forward_signal() ? info.si_value.sival_int : info.si_signo;
    // An interrupt is an attention for the task: a component call that begins now is refused.
    if (sig == SIGINT) geb_set_attention(1);
    // The marked files go first since that step takes no lock; remove_work may have to wait for a
    // removal already running at exit.
    remove_marked_temp_files();
    remove_work();
    // Then the signal ends the process as it would have without the host.
    signal(sig, SIG_DFL);
    // A blocked signal would only stay pending after raise, so this one signal is unblocked in
    // this thread once its default action is back. The parent process then sees an end by that
    // signal and not an ordinary exit code.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }).detach();
}

void init_data_services() {
  register_global_statement("LIBNAME", libname_statement);
  register_global_statement("FILENAME", filename_statement);
  register_global_statement("%LET", let_statement);
  register_global_statement("%PUT", put_statement);
  make_work();
  macros()["SYSERR"] = "0";
  // debug_mode() is asked at each step end, not once here, so a later change of the mode takes
  // effect.
  add_step_end_hook([] { close_all_open_data(debug_mode()); });
}

// The table is changed only after every check has passed, so a failed call leaves an earlier
// assignment of the same reference in force; a successful one replaces it.
bool assign_library(const std::string &libref, const std::string &folder, std::string *error) {
  std::string ref = upper(libref);
  if (!name8(ref)) {
    *error = "\"" + libref + "\" is not a valid library reference (1 to 8 letters, digits or _, beginning with a letter or _).";
    return false;
  }
  // WORK must keep naming the temporary folder that is removed at the end of the run.
  if (ref == "WORK") {
    *error = "The library WORK cannot be reassigned.";
    return false;
  }
  if (folder.empty()) {
    *error = "The library " + ref + " needs a folder.";
    return false;
  }
  // System calls end a path at the first NUL, so such a name would reach a different, shorter path
  // than the one given.
  if (folder.find('\0') != std::string::npos) {
    *error = "The folder of library " + ref + " holds a NUL byte.";
    return false;
  }
  std::error_code ec;
  // A relative folder is fixed against the current directory now; a later change of directory does
  // not move the library.
  fs::path p = fs::absolute(folder, ec);
  if (ec) {
    *error = "The folder " + folder + " of library " + ref + " cannot be resolved: " + ec.message() + ".";
    return false;
  }
  // Only the last level is made: with /data present, /data/out is created, but /data/a/out fails
  // while /data/a is missing.
  if (!fs::exists(p, ec)) {
    // A missing last folder is made, as a user naming an output library expects.
    if (!fs::is_directory(p.parent_path(), ec) || !fs::create_directory(p, ec)) {
      *error = "The folder " + folder + " of library " + ref + " does not exist and cannot be made" +
               (ec ? ": " + ec.message() : std::string()) + ".";
      return false;
    }
    write_line(Channel::Log, "NOTE: The folder " + p.string() + " was made for library " + ref + ".");
  } else if (!fs::is_directory(p, ec)) {
    *error = "The path " + folder + " of library " + ref + " is not a folder.";
    return false;
  }
  // Normalised as text, without looking at the disk: /data/x/../out is stored as /data/out.
  libraries()[ref] = p.lexically_normal().string();
  return true;
}

bool library_assigned(const std::string &libref) { return libraries().count(upper(libref)) != 0; }

std::string library_folder(const std::string &libref) {
  auto it = libraries().find(upper(libref));
  return it == libraries().end() ? std::string() : it->second;
}

std::string work_folder() { return g_work; }

void set_macro(const std::string &name, const std::string &value) { macros()[upper(name)] = value; }

// An unknown name and an empty value both return "", so a caller that must tell them apart passes
// found; it may be null.
std::string get_macro(const std::string &name, bool *found) {
  auto it = macros().find(upper(name));
  if (found) *found = it != macros().end();
  return it == macros().end() ? std::string() : it->second;
}

// One pass from left to right. Inserted values are not scanned again, so an & inside a value stays
// as it is and a variable naming itself cannot loop. *result is written only on success.
bool resolve_macros(const std::string &text, std::string *result) {
  // Text that is itself longer than the limit may still pass through, as long as the replacements
  // do not make it grow.
  const size_t limit = std::max(kMaxMacroLength, text.size());
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (out.size() > limit) return false;
    if (text[i] == '&' && i + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      // The name is the longest run of name characters, so &ab looks up AB, never A followed by b.
      size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      bool found = false;
      std::string v = get_macro(text.substr(i + 1, j - i - 1), &found);
      if (found) {
        // Checked before appending, so that many references to a long value cannot build a huge
        // string first.
        if (out.size() + v.size() > limit) return false;
        out += v;
        // With A set to x, &A.b gives xb and &A..csv gives x.csv. After an unknown name the period
        // is kept as ordinary text.
        if (j < text.size() && text[j] == '.') ++j;  // the period ends a reference
      } else {
        out += text.substr(i, j - i);
      }
      i = j;
      continue;
    }
    out += text[i++];
  }
  // Catches what the last append added, which the test at the top of the loop no longer sees.
  if (out.size() > limit) return false;
  *result = std::move(out);
  return true;
}

// Unlike a library folder, the path need not exist, since the reference may name an output still
// to be written.
bool assign_fileref(const std::string &ref0, const std::string &path, std::string *error) {
  std::string ref = upper(ref0);
  if (!name8(ref)) {
    *error = "\"" + ref0 + "\" is not a valid file reference (1 to 8 letters, digits or _, beginning with a letter or _).";
    return false;
  }
  if (path.empty()) {
    *error = "The file reference " + ref + " needs a path.";
    return false;
  }
  if (path.find('\0') != std::string::npos) {
    *error = "The path of file reference " + ref + " holds a NUL byte.";
    return false;
  }
  std::error_code ec;
  filerefs()[ref] = fs::absolute(path, ec).lexically_normal().string();
  // When no absolute form can be found, the path is kept as given and the assignment still
  // succeeds.
  if (ec) filerefs()[ref] = path;
  return true;
}

std::string fileref_path(const std::string &ref) {
  // Trimmed as well as folded to upper case, so a blank-padded reference finds its entry.
  auto it = filerefs().find(upper(trim(ref)));
  return it == filerefs().end() ? std::string() : it->second;
}

void close_all_open_data(bool note) {
  close_all_data_sets(note);
  close_all_files(note);
}

}  // namespace vekhost

// ----- macro variable and file reference services ---------------------------------------------
using namespace vekhost;


namespace {
// Turns a fixed-length name field into a string: it ends at a NUL or at the trailing blanks, so
// the eight bytes of "OUT     " give OUT. A null pointer or negative length gives "".
std::string name_of(const char *name, int len) {
  if (name == nullptr || len < 0) return "";
  std::string n(name, static_cast<size_t>(len));
  size_t nul = n.find('\0');
  if (nul != std::string::npos) n.resize(nul);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}
// Only its address is used, as a non-null handle that is the same on each call; the value is not
// read here.
int g_anchor = 0;
int g_generated = 0;
}  // namespace

void *host_xalanch(void *) { return &g_anchor; }

int host_xjsympc(void *, const char *name, int namelen, const char *value, int valuelen, int mode) {
  std::string n = name_of(name, namelen);
  if (!macro_name(n) || valuelen < 0 || (valuelen > 0 && value == nullptr) || static_cast<size_t>(valuelen) > kMaxMacroLength)
    return VEK_SYM_REFUSED;
  // Mode 75 is the one way through this service to set SYSERR.
  if (upper(n) == "SYSERR" && mode != 75) return VEK_SYM_REFUSED;
  // The value is stored byte for byte, with its blanks, where %LET trims. A null value with length
  // 0 stores an empty string.
  set_macro(n, std::string(value ? value : "", static_cast<size_t>(valuelen)));
  return 0;
}

int host_xjsympn(void *, const char *name, int namelen, double value) {
  std::string n = name_of(name, namelen);
  if (!macro_name(n) || upper(n) == "SYSERR") return VEK_SYM_REFUSED;
  std::string text;
  // Missing values are recognised by their bit pattern, so the bits are copied out with memcpy,
  // the defined way to read a double as an integer.
  if (vek_is_missing_bits([&] {
        uint64_t b;
        std::memcpy(&b, &value, 8);
        return b;
      }())) {
    text = ".";
  } else if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    // Whole numbers below 1e15 in size are written as plain digits, 42.0 as 42, with no exponent;
    // at most 15 digits and a sign fit the buffer easily. Others, such as 2.5, go through
    // write_number.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    text = buf;
  } else {
    text = write_number(value);
  }
  set_macro(n, text);
  return 0;
}

// Returns 1 when found and 0 when not, with the outputs then null and 0. The text is a separate
// malloc copy that later changes to the variable do not touch; the caller owns it and gives it
// back through host_xjsymfr.
int host_xjsymgc(void *, const char *name, int namelen, char **value, int *valuelen) {
  if (value == nullptr || valuelen == nullptr) return VEK_SYM_REFUSED;
  *value = nullptr;
  *valuelen = 0;
  bool found = false;
  std::string v = get_macro(name_of(name, namelen), &found);
  if (!found) return 0;
  // One byte more for the closing NUL, which *valuelen does not count.
  char *copy = static_cast<char *>(std::malloc(v.size() + 1));
  if (copy == nullptr) return VEK_SYM_REFUSED;
  std::memcpy(copy, v.data(), v.size());
  copy[v.size()] = '\0';
  *value = copy;
  *valuelen = static_cast<int>(v.size());
  return 1;
}

int host_xjsymgn(void *, const char *name, int namelen, double *value) {
  if (value == nullptr) return VEK_SYM_REFUSED;
  bool found = false;
  std::string v = get_macro(name_of(name, namelen), &found);
  if (!found) return 0;
  double d;
  // Text that is not a number returns 0 like an unknown name and leaves *value unchanged. An empty
  // value reads as missing and returns 1.
  if (!read_number(v.data(), v.size(), &d)) return 0;
  *value = d;
  return 1;
}

// Must release with free to match the malloc in host_xjsymgc; a null pointer is harmless.
int host_xjsymfr(char *value) {
  std::free(value);
  return 0;
}

int host_xxrasgn(char *ref8, void *, const char *, const char *path, int pathlen, int) {
  if (ref8 == nullptr || path == nullptr || pathlen < 1) return VEK_DS_BAD_REQUEST;
  std::string ref = name_of(ref8, 8);
  // A blank reference asks the host to choose a name, which is handed back through ref8, so the
  // caller's field must be writable for eight bytes.
  if (ref.empty()) {
    char buf[16];
    do {
      // The first name is #LN00001. name8 refuses a #, so no FILENAME statement can take such a
      // name, and the entry is stored directly below instead of through assign_fileref. The loop
      // passes over names still in use.
      std::snprintf(buf, sizeof buf, "#LN%05d", ++g_generated);
    } while (!fileref_path(buf).empty());
    ref = buf;
    std::string field = ref;
    // The field is blank padded to eight bytes and has no closing NUL.
    field.resize(8, ' ');
    std::memcpy(ref8, field.data(), 8);
    std::string p(path, static_cast<size_t>(pathlen));
    if (p.find('\0') != std::string::npos) {
      write_line(Channel::Log, "ERROR: A file path holds a NUL byte.");
      return VEK_DS_BAD_REQUEST;
    }
    std::error_code ec;
    std::string abs = fs::absolute(p, ec).lexically_normal().string();
    filerefs()[ref] = ec ? p : abs;
    return 0;
  }
  std::string error;
  if (!assign_fileref(ref, std::string(path, static_cast<size_t>(pathlen)), &error)) {
    write_line(Channel::Log, "ERROR: " + error);
    return VEK_DS_BAD_REQUEST;
  }
  return 0;
}

int host_xxropen(VekFile **file, const char *ref8, void *, const VekFileOpenBlock *block) {
  if (file == nullptr || ref8 == nullptr || block == nullptr) return VEK_DS_BAD_REQUEST;
  *file = nullptr;
  std::string ref = name_of(ref8, 8);
  std::string path = fileref_path(ref);
  if (path.empty()) return VEK_FILEREF_MISSING;
  // Mode bit 0x2 asks for output; without it the target itself is opened for reading.
  bool write = (block->mode & 0x2) != 0;
  // Output goes to a file beside the target that replaces it at close: whole or absent.
  std::string opened = path, error;
  TempFileMark mark;
  FILE *f = write ? fileref_open_output(path, &opened, &error, &mark) : std::fopen(path.c_str(), "rbe");
  if (f == nullptr) {
    write_line(Channel::Log, "ERROR: The file " + path + " of file reference " + upper(ref) + " cannot be opened for " +
                                 (write ? "output" : "input") + ": " + (write ? error : std::strerror(errno)) + ".");
    return VEK_DS_OPEN_FAILED;
  }
  // Mode bit 0x100: the output adds to what a regular file at the target holds.
  std::error_code ec;
  // symlink_status does not follow a link, so only a regular file at the path itself is copied. If
  // there is none yet, the output simply starts empty.
  if (write && (block->mode & 0x100) != 0 && fs::is_regular_file(fs::symlink_status(path, ec))) {
    FILE *old = std::fopen(path.c_str(), "rbe");
    bool copied = old != nullptr;
    char buf[65536];
    // The old contents go into the new file first, so later writes land after them. A short write
    // ends the loop with copied false.
    for (size_t n; copied && (n = std::fread(buf, 1, sizeof buf, old)) > 0;) copied = std::fwrite(buf, 1, n, f) == n;
    // fread returns 0 both at the end and on an error; ferror tells them apart, so a partly read
    // file does not pass as complete.
    if (old != nullptr) copied = copied && !std::ferror(old), std::fclose(old);
    if (!copied) {
      // Only the new file is dropped; the target keeps its old contents.
      std::fclose(f);
      fs::remove(opened, ec);
      write_line(Channel::Log, "ERROR: The file " + path + " of file reference " + upper(ref) +
                                   " cannot be added to: its contents could not be copied.");
      return VEK_DS_OPEN_FAILED;
    }
  }
  *file = fileref_file_opened(f, path, write ? opened : std::string(), std::move(mark));
  return 0;
}

// Closing here keeps the output, which renames it over its target.
int host_xxrclos(VekFile *file) { return fileref_file_close(file, true); }

int host_xxrexsl(const char *ref8) {
  return fileref_path(name_of(ref8, 8)).empty() ? VEK_FILEREF_MISSING : 0;
}

int host_xxrinfo(const char *ref8, int item, char *buffer, int capacity, int *length) {
  if (ref8 == nullptr || item != 1 || buffer == nullptr || capacity <= 0) return VEK_DS_BAD_REQUEST;
  std::string path = fileref_path(name_of(ref8, 8));
  if (path.empty()) return VEK_FILEREF_MISSING;
  // Set before the capacity test, so a caller refused for a small buffer learns the size: a path
  // of 10 bytes needs a capacity of 11, for the NUL.
  if (length != nullptr) *length = static_cast<int>(path.size());
  if (path.size() + 1 > static_cast<size_t>(capacity)) return VEK_DS_BAD_REQUEST;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

int host_xxrdasg(const char *ref8) {
  std::string ref = upper(name_of(ref8, 8));
  // Only the table entry goes, and the file on disk stays. erase returns how many entries it
  // removed, so an unknown reference reports VEK_FILEREF_MISSING.
  return filerefs().erase(ref) ? 0 : VEK_FILEREF_MISSING;
}
