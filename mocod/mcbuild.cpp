// Routines that build host modules: work files of the grammar tool chain, the tool chain itself
// (preprocessor, parse-table generator, postprocessor) over a grammar source, and the connector
// source of a new module with its compilation.  Nothing in a translation calls them.
//
// Work files get unique names in the WORK folder and are removed with unlink; programs run from
// an argument vector (posix_spawn), never through a command interpreter, so no name, path or
// option can change what runs; module names are checked before they reach a file name or C text.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

// Filerefs and physical paths do the work here: mc_callcmd and mc_makeobj reserve unique files in
// WORK, write them as 80-character records through a fileref, then pass the paths to
// mc_run_program, where child processes are started and awaited. Filerefs are made under the task
// handle of v_global_gcb_anchor, so that anchor must be set before anything is assigned or opened.
// Error paths deassign and unlink what was made so far. mc_doasgn and mc_dodasgn bracket a
// caller's use of a set of work files, and mc_xxpname turns a fileref back into a path.
extern char **environ;

namespace {

// mc_xxpname leaves this text in the caller's buffer when a lookup fails, so the buffer alone does
// not tell a path from a failure; test the return code.
const char kNoInfo[] = "xxinfo did not work!";

// The WORK folder with a trailing '/', or "" when the host gives none.
std::string work_folder() {
  int n = 0;
  // The value is taken by the length returned in n, not by a zero end.
  const char *w = xoptcgt("WORK", &n);
  if (w == nullptr || n <= 0) return std::string();
  std::string dir(w, static_cast<size_t>(n));
  // n is positive here, so dir has a last character and back() is valid.
  if (dir.back() != '/') dir += '/';
  return dir;
}

// A new empty file named from the pattern (which ends in XXXXXX followed by `suffix_len`
// characters); the pattern holds the path on return.
bool make_unique_file(std::string *pattern, int suffix_len) {
  // mkstemps overwrites the XXXXXX in place and needs a writable, zero-ended copy. suffix_len must
  // match the text after the X's: 4 for ".dat" and ".grm", 2 for ".c".
  std::vector<char> buf(pattern->begin(), pattern->end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), suffix_len);
  // On failure the pattern keeps its XXXXXX; mc_doasgn uses that to tell whether a file was made.
  if (fd < 0) return false;
  close(fd);
  *pattern = buf.data();
  return true;
}

// For log text only: a blank inside an argument looks the same as the blank between two arguments,
// so the result cannot be split back into a vector.
std::string joined(const char *const *argv) {
  std::string s;
  for (int i = 0; argv[i] != nullptr; ++i) {
    if (i > 0) s += ' ';
    s += argv[i];
  }
  return s;
}

// Opens a fileref for 80-character records, for output (replacing the file) or input.
int ref_open(VekFile **file, const char *ref8, bool output) {
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = output ? 0x12 : 0x11;
  ob.record_length = 80;
  ob.replace = output ? 1 : 0;
  return xxropen(file, ref8, v_global_gcb_anchor->task_handle, &ob);
}

// Callers pass eight blanks in ref8 to get a generated fileref, which comes back in the same eight
// characters.
int ref_assign(char *ref8, const std::string &path) {
  return xxrasgn(ref8, v_global_gcb_anchor->task_handle, "DISK    ", path.c_str(), static_cast<int>(path.size()), 0);
}

// Module names: 1 to 8 letters, digits or underscores, the first not a digit.
bool module_name_ok(const char *name) {
  // A null name counts as length 0 and is refused like an empty one.
  size_t n = name ? std::strlen(name) : 0;
  if (n < 1 || n > 8) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // isalnum depends on the locale, so bytes from 0x80 up are refused separately. The name
    // becomes part of a C identifier and of a file name, and both need plain ASCII.
    if (!(std::isalnum(c) || c == '_') || c >= 0x80) return false;
  }
  return true;
}

// The connector template: the program connector, its list, the module connector and the entry.
// RZWORD is the word of the control block that holds the run-time kernel handle.
const char *const kTemplate[] = {
    "/* Module connector of a VEK host module. */",
    "typedef struct WIPGMCON {",
    "  long stacksize;",
    "  long isa;",
    "  long osa;",
    "  char name[8];",
    "  long flags;",
    "  int (*ep)();",
    "  long imgtype;",
    "  long support;",
    "  long prodid;",
    "#ifdef HAS_BRIDGE_STACK",
    "  long brgstacksize;",
    "#endif",
    "} WIPGMCON;",
    "",
    "typedef struct VIMODCON {",
    "  char tag[24];",
    "  unsigned long modconmagic;",
    "  unsigned long compat_flags;",
    "  char portver[6];",
    "  char portverl[20];",
    "  char builddate[24];",
    "  WIPGMCON **pgmcons;",
    "  const char *copyright;",
    "  char releasenum[4];",
    "} VIMODCON;",
    "",
    "extern int MODENTRY();",
    "extern void *himodcn(void *);",
    "extern void *v_global_gcb_anchor;",
    "extern unsigned long long Exported_RZHandle;",
    "",
    "WIPGMCON PCNNAME = {",
    "  -(64*1024), 0, 4096, MODNAME, 0, MODENTRY, IMGTYPE, 0, ENCODE_VALUE",
    "#ifdef HAS_BRIDGE_STACK",
    "  , 0",
    "#endif",
    "};",
    "",
    "#define _I(n) &pcn_##n,",
    "WIPGMCON *mcn_pcns[] = { GENIMGS 0 };",
    "",
    "static const char mcn_notice[] =",
    "  \"VEK predictive modelling host module.\";",
    "",
    "VIMODCON vi_mcn = {",
    "  \"VEK_Image_Information=\",",
    "  0xb0bdebed,",
    "  8,",
    "  \"V1M0\",",
    "  \"VEK 1.0 MODULES\",",
    "  __DATE__,",
    "  mcn_pcns,",
    "  mcn_notice,",
    "  \"001\"",
    "};",
    "",
    "char mcn_modchar = MODCHAR;",
    "",
    "VIMODCON *mcn_main(void *gcb)",
    "{",
    "  v_global_gcb_anchor = gcb;",
    "  Exported_RZHandle = ((unsigned long long *)gcb)[RZWORD];",
    "  himodcn(gcb);",
    "  return &vi_mcn;",
    "}",
};

}  // namespace

// Starts the program, waits for it and reduces each outcome to 0 or 1012; the cause (not started,
// lost, non-zero status, killed by a signal) appears only in the log.
int mc_run_program(const char *const *argv, int debug) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return 1012;
  if (debug) xpslog("DEBUG: About to call xzoscmd with %s", joined(argv).c_str());
  pid_t pid = 0;
  char *const *args = const_cast<char *const *>(argv);
  // A program named without a folder is looked up on PATH, as execvp does; nothing is interpreted.
  int rc = std::strchr(argv[0], '/') ? posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ)
                                     : posix_spawnp(&pid, argv[0], nullptr, nullptr, args, environ);
  // posix_spawn returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    xpslog("ERROR: Mocode cannot run %s: %s.", argv[0], std::strerror(rc));
    return 1012;
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends. Without the retry on EINTR the child
  // would still be running, with no exit status collected for it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      xpslog("ERROR: Mocode lost the program %s.", argv[0]);
      return 1012;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFEXITED(status))
    xpslog("ERROR: Mocode: %s ended with status %d.", argv[0], WEXITSTATUS(status));
  else
    xpslog("ERROR: Mocode: %s ended abnormally.", argv[0]);
  return 1012;
}

// Unlike ref_assign, this takes a caller's own fileref name and a path that need not be zero-ended
// when its length is given; a negative length means strlen.
int mc_xxasgn(char *ref8, const char *path, int length) {
  if (path == nullptr) return VEK_DS_BAD_REQUEST;
  int n = length < 0 ? static_cast<int>(std::strlen(path)) : length;
  return xxrasgn(ref8, v_global_gcb_anchor->task_handle, "DISK    ", path, n, 0);
}

int mc_xxpname(const char *ref8, char *out, int capacity) {
  int len = 0;
  int rc = xxrinfo(ref8, 1, out, capacity, &len);
  if (rc != 0 && capacity > 0) std::snprintf(out, static_cast<size_t>(capacity), "%s", kNoInfo);
  return rc;
}

// Ignores the path and its length: the result is the empty string for every input.
void mc_getpath(const char *, int, char *out) {
  if (out != nullptr) out[0] = '\0';
}

int mc_doasgn(char refs[MC_WORK_FILES][9]) {
  std::string dir = work_folder();
  if (dir.empty()) {
    xpslog("%s", "ERROR: Mocode: the WORK folder is not known.");
    return 1012;
  }
  // Eight blanks ask for a generated name. All entries are set before the first assignment, so
  // none holds stray bytes.
  for (int i = 0; i < MC_WORK_FILES; ++i) std::memset(refs[i], ' ', 8), refs[i][8] = '\0';
  for (int i = 0; i < MC_WORK_FILES; ++i) {
    std::string path = dir + "gsysut" + std::to_string(i + 1) + "_XXXXXX.dat";
    int rc = make_unique_file(&path, 4) ? ref_assign(refs[i], path) : 1012;
    if (rc != 0) {
      // No XXXXXX left means the file was created but its assignment failed. No fileref leads to
      // it then, so it must be unlinked by path here.
      if (path.find("XXXXXX") == std::string::npos) unlink(path.c_str());
      xpslog("ERROR: Mocode cannot make the work file %d.", i + 1);
      for (int j = 0; j < i; ++j) {
        char p[4096];
        // Undo the earlier entries: the path has to be asked for while the fileref still exists,
        // and is used only if the lookup succeeded.
        if (mc_xxpname(refs[j], p, sizeof p) == 0) unlink(p);
        xxrdasg(refs[j]);
      }
      // After a failure the caller sees seven empty strings, not names that are already
      // deassigned.
      for (int j = 0; j < MC_WORK_FILES; ++j) std::memset(refs[j], 0, 9);
      return rc;
    }
    refs[i][8] = '\0';
  }
  return 0;
}

int mc_dodasgn(char refs[MC_WORK_FILES][9]) {
  int worst = 0;
  for (int i = 0; i < MC_WORK_FILES; ++i) {
    char path[4096];
    // The path must be fetched before xxrdasg, since a deassigned fileref no longer gives one.
    bool known = mc_xxpname(refs[i], path, sizeof path) == 0;
    int rc = xxrdasg(refs[i]);
    if (rc != 0 && worst == 0) worst = rc;
    // A file that is already gone is not an error. The loop goes on after a failure so that each
    // file gets its turn, and the first error met is the one returned.
    if (known && unlink(path) != 0 && errno != ENOENT && worst == 0) worst = 1012;
  }
  return worst;
}

int mc_callcmd(const char *grammar_ref8, const MocodeToolFiles *files, int debug) {
  std::string dir = work_folder();
  if (dir.empty()) {
    xpslog("%s", "ERROR: Mocode: the WORK folder is not known.");
    return 1012;
  }
  // The physical names of the files given; the table file is optional.  A name that cannot be
  // found stops the run before any program starts.
  const char *refs[6] = {files->pre_ref, files->out_ref, files->ptab_ref, files->etab_ref, files->dfile_ref,
                         files->tfile_ref};
  std::string names[6];
  for (int i = 0; i < 6; ++i) {
    // Index 5 is tfile_ref, the one entry that may be null; its name stays empty and the -t
    // argument is left out below.
    if (refs[i] == nullptr && i == 5) continue;
    char p[4096];
    if (refs[i] == nullptr || mc_xxpname(refs[i], p, sizeof p) != 0) {
      xpslog("ERROR: Mocode: %s", kNoInfo);
      return VEK_FILEREF_MISSING;
    }
    names[i] = p;
  }

  std::string grm = dir + "temp_XXXXXX.grm";
  if (!make_unique_file(&grm, 4)) {
    xpslog("%s", "ERROR: Mocode cannot make the grammar work file.");
    return 1012;
  }
  // Eight blanks plus a zero end: the assignment fills in the generated name, and the ninth byte
  // keeps it a C string.
  char work_ref[9] = "        ";
  int rc = ref_assign(work_ref, grm);
  if (rc != 0) {
    unlink(grm.c_str());
    return rc;
  }
  // Used on every exit after the assignment. It does not close the file, so out must be closed or
  // discarded first.
  auto drop_work = [&] {
    xxrdasg(work_ref);
    unlink(grm.c_str());
  };

  VekFile *out = nullptr;
  rc = ref_open(&out, work_ref, true);
  if (rc != 0) {
    drop_work();
    return rc;
  }
  VekFile *in = nullptr;
  rc = ref_open(&in, grammar_ref8, false);
  if (rc != 0) {
    xxrdisc(out);
    drop_work();
    return rc;
  }

  // Copy the grammar upper-cased; sequence numbers in columns 73 to 80 of the first line are cut
  // from every line.
  int cut = 80;
  // Only the first line decides the cut, so digits at the end of a later line are kept if the
  // first line had none there.
  bool first = true;
  for (;;) {
    char line[81];
    char up[81];
    int len = 0;
    int r = xxrread(in, line, 80, &len);
    if (r != 0) break;
    if (len > 80) len = 80;
    if (first) {
      first = false;
      int k = 80;
      while (len == 80 && k > 72 && std::isdigit(static_cast<unsigned char>(line[k - 1]))) --k;
      // k stops at the last column that is not a digit, but not below 72. With digits in columns
      // 75 to 80, k ends at 74: cut becomes 74 and the message names columns 75-80. A first line
      // shorter than 80 leaves cut at 80.
      if (k < 80) {
        cut = k;
        xpslog("%2zLine numbers found on columns %d-80 of the first grammar line. These columns will be ignored "
               "on every grammar line.",
               k + 1);
      }
    }
    if (len > cut) len = cut;
    // The translated text has no zero end; the write below goes by len.
    wztxxlt(2, line, up, len);
    if (xxrwrit(out, up, len) != 0) {
      rc = 1012;
      break;
    }
  }
  xxrclos(in);
  if (rc != 0) {
    xxrdisc(out);
    drop_work();
    return rc;
  }
  // A failed close counts as a failed copy, so no program runs over an incomplete grammar.
  rc = xxrclos(out);
  if (rc != 0) {
    drop_work();
    return rc;
  }

  // The prefix is joined as it stands, so a folder needs its trailing '/'. With an empty prefix
  // the names hold no '/', and mc_run_program looks them up on PATH.
  const std::string prefix = files->tool_dir ? files->tool_dir : "";
  const std::string preproc = prefix + "preproc", vekp = prefix + "vekp", postproc = prefix + "postproc";
  // The vectors hold pointers into these strings, so the strings must stay alive and unchanged
  // until the program has ended.
  const std::string i_grm = "-i" + grm, o_pre = "-o" + names[0];
  std::vector<const char *> argv = {preproc.c_str(), i_grm.c_str(), o_pre.c_str()};
  for (const char *const *o = files->options; o != nullptr && *o != nullptr; ++o) argv.push_back(*o);
  argv.push_back("-lSYSPRINT");
  argv.push_back(nullptr);
  rc = mc_run_program(argv.data(), debug);
  // Only the preprocessor reads the grammar copy, so it is dropped here, before rc is tested,
  // whether or not the program succeeded.
  drop_work();
  if (rc != 0) return rc;

  // Each step reads what the one before wrote: names[0] from the preprocessor, then the tables
  // names[2] and names[3] in the postprocessor.
  const std::string i_pre = "-i" + names[0], o_out = "-o" + names[1], p = "-p" + names[2], e = "-e" + names[3],
                    d = "-d" + names[4], t = "-t" + names[5];
  const char *vekp_argv[] = {vekp.c_str(), i_pre.c_str(), o_out.c_str(), p.c_str(), e.c_str(), "-lSYSPRINT", nullptr};
  rc = mc_run_program(vekp_argv, debug);
  if (rc != 0) return rc;
  std::vector<const char *> post = {postproc.c_str(), p.c_str(), e.c_str(), d.c_str()};
  if (files->tfile_ref != nullptr) post.push_back(t.c_str());
  post.push_back("-lSYSPRINT");
  post.push_back(nullptr);
  return mc_run_program(post.data(), debug);
}

int mc_makeobj(const char *module, int imgtype, const char *compiler, const char *const *options, int debug,
               int variant, char *object, int object_capacity) {
  // Cleared first, so that each failure below leaves an empty path.
  if (object != nullptr && object_capacity > 0) object[0] = '\0';
  if (!module_name_ok(module)) {
    xpslog("ERROR: Mocode: \"%s\" is not a module name (1 to 8 letters, digits or _, not beginning with a digit).",
           module ? module : "");
    return 1;
  }
  int modchar = variant == 0 ? 'X' : variant;
  // The range test comes first because isalnum is defined only for unsigned char values and EOF. A
  // letter or digit also needs no escape in the MODCHAR literal.
  if (modchar < 0 || modchar > 127 || !std::isalnum(modchar)) {
    xpslog("%s", "ERROR: Mocode: the module variant is not a letter or digit.");
    return 1;
  }
  std::string dir = work_folder();
  if (dir.empty()) return 1;

  char name8[9], upper8[9];
  // Padded to eight for the MODNAME characters; upper_name below takes the same text without the
  // padding.
  std::snprintf(name8, sizeof name8, "%-8s", module);
  wztxxlt(2, name8, upper8, 8);
  upper8[8] = '\0';
  std::string upper_name(upper8, std::strlen(module));

  // At most five characters of the module name go into the file name: "abcdefg" gives mcbabcde_,
  // then the unique part and ".c".
  std::string src = dir + "mcb" + std::string(module, std::min<size_t>(std::strlen(module), 5)) + "_XXXXXX.c";
  if (!make_unique_file(&src, 2)) return 1;
  std::string obj = src.substr(0, src.size() - 1) + "o";
  // The object path is the source path with its last letter changed, so mkstemps has not checked
  // it. O_EXCL makes the open fail if that file exists, and creating it reserves the name.
  int ofd = open(obj.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (ofd < 0) {
    // Only the source is removed: an object file that was already there is not ours.
    unlink(src.c_str());
    return 1;
  }
  close(ofd);
  // Removes both files and gives the return value 1. It leaves the fileref alone, so later exits
  // deassign ref before calling it.
  auto fail = [&] {
    unlink(src.c_str());
    unlink(obj.c_str());
    return 1;
  };

  char ref[9] = "        ";
  if (ref_assign(ref, src) != 0) return fail();
  VekFile *out = nullptr;
  if (ref_open(&out, ref, true) != 0) {
    xxrdasg(ref);
    return fail();
  }

  // The host's imgtype maps to the code kept in the connector: 1 gives 3, 5 gives 2, anything else
  // 1.
  int code = imgtype == 1 ? 3 : imgtype == 5 ? 2 : 1;
  const std::string entry = imgtype == 5 ? "engint" : imgtype == 1 ? upper_name : "iffint";
  std::vector<std::string> lines;
  char b[128];
  // Written as eight character constants because name[8] in the template has no room for the zero
  // end of a string.
  std::snprintf(b, sizeof b, "#define MODNAME {'%c','%c','%c','%c','%c','%c','%c','%c'}", upper8[0], upper8[1],
                upper8[2], upper8[3], upper8[4], upper8[5], upper8[6], upper8[7]);
  lines.push_back(b);
  // The code sits above the low byte, which holds the variant: code 1 with 'q' (0x71) gives 0x171.
  std::snprintf(b, sizeof b, "#define ENCODE_VALUE 0x%x", static_cast<unsigned>(code << 8 | modchar));
  lines.push_back(b);
  std::snprintf(b, sizeof b, "#define IMGTYPE %d", code);
  lines.push_back(b);
  // GENIMGS and PCNNAME must use the same spelling of the module name: _I pastes it to pcn_, and
  // the result has to be the variable that PCNNAME defines.
  std::snprintf(b, sizeof b, "#define GENIMGS _I(%-8s)", module);
  lines.push_back(b);
  std::snprintf(b, sizeof b, "#define PCNNAME pcn_%-8s", module);
  lines.push_back(b);
  std::snprintf(b, sizeof b, "#define MODCHAR '%c'", modchar);
  lines.push_back(b);
  std::snprintf(b, sizeof b, "#define MODENTRY %-8s", entry.c_str());
  lines.push_back(b);
  // The template indexes the control block as an array of 8-byte words, so the byte offset is
  // divided by 8. Taking it from offsetof keeps it in step with the structure.
  std::snprintf(b, sizeof b, "#define RZWORD %d", static_cast<int>(offsetof(GlobalControlBlock, rz_handle) / 8));
  lines.push_back(b);
  for (const char *t : kTemplate) lines.push_back(t);
  bool failed = false;
  for (const std::string &l : lines)
    if (xxrwrit(out, l.data(), static_cast<int>(l.size())) != 0) failed = true;
  if (failed) {
    xxrdisc(out);
    xxrdasg(ref);
    return fail();
  }
  // The source must be closed before the compiler reads it by path; the fileref is not needed
  // after that.
  int rc = xxrclos(out);
  xxrdasg(ref);
  if (rc != 0) return fail();

  std::string cc = compiler && *compiler ? compiler : "cc";
  std::vector<const char *> argv = {cc.c_str(), "-c"};
  // Options from the caller replace the position-independent defaults entirely, so such a caller
  // passes its own -fPIC or equivalent. An empty list counts as none given.
  if (options != nullptr && options[0] != nullptr) {
    for (const char *const *o = options; *o != nullptr; ++o) argv.push_back(*o);
  } else if (cc.size() >= 3 && cc.compare(cc.size() - 3, 3, "gcc") == 0) {
    argv.push_back("-fPIC");
  } else {
    argv.push_back("-K");
    argv.push_back("pic");
  }
  argv.push_back("-o");
  argv.push_back(obj.c_str());
  argv.push_back(src.c_str());
  argv.push_back(nullptr);
  if (debug) xpslog("%3zCommand to execute is '%s'.", joined(argv.data()).c_str());
  // Debug is passed as 0 because the command has just been logged.
  if (mc_run_program(argv.data(), 0) != 0) return fail();
  // The source stays in WORK beside the object; a caller finds it by changing the final 'o' to
  // 'c', and removes both.
  if (object != nullptr && object_capacity > 0) std::snprintf(object, static_cast<size_t>(object_capacity), "%s", obj.c_str());
  return 0;
}
