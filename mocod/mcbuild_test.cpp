/*
 * Runs the build routines against real files in the host's WORK folder, with small shell scripts
 * in place of the grammar tools and of some compilers. Each script records its argument vector,
 * and the tests compare that record, the captured log and the folder's contents with what is
 * expected. The connector test uses the real gcc and nm, so both must be on PATH. Snapshots of
 * WORK taken before and after a call show whether work files were left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "mocod/mcctx.h"

namespace fs = std::filesystem;

// One test passes a tool option that contains a touch of this path; the file would appear only if
// a shell read the option.
#define INJECTED_FILE "/tmp/mcbuild_injected_marker"

namespace {

struct Scratch {
  fs::path path;
  Scratch() {
    char buf[] = "/tmp/mcbuild_XXXXXX";
    // mkdtemp fills in the X's in buf and returns that same buffer, which the path then copies.
    path = mkdtemp(buf);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path &p) {
  std::vector<std::string> v;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// File names only, as a set, so two snapshots compare equal whatever order the directory is read
// in.
std::set<std::string> work_entries() {
  std::set<std::string> s;
  for (auto &e : fs::directory_iterator(vekhost::library_folder("WORK"))) s.insert(e.path().filename().string());
  return s;
}

// A stand-in program that writes its arguments, one a line, to <dir>/<name>.args and then runs
// the extra shell text (which sees the arguments as "$@").
void stand_in(const fs::path &dir, const std::string &name, const std::string &extra = "") {
  // The record is opened with '>', so a second run replaces the first; a test that must prove a
  // program did not run removes the record beforehand.
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / (name + ".args")).string()
                   << "'\n" << extra << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

std::string ref_for(const std::string &name8, const fs::path &p) {
  char ref[9];
  // Pads the name to the eight characters a fileref has. The file itself need not exist: most of
  // the tool chain's output paths never do in these tests.
  std::snprintf(ref, sizeof ref, "%-8s", name8.c_str());
  EXPECT_EQ(mc_xxasgn(ref, p.c_str(), -1), 0);
  return std::string(ref, 8);
}

TEST(MocodeBuild, WorkFilesAreUniqueAndRemoved) {
  char refs[MC_WORK_FILES][9];
  ASSERT_EQ(mc_doasgn(refs), 0);
  std::set<std::string> paths;
  for (auto &r : refs) {
    // Eight characters and a zero end: the generated name has replaced the blanks and the ninth
    // byte is intact.
    EXPECT_EQ(std::strlen(r), 8u);
    char p[4096];
    ASSERT_EQ(mc_xxpname(r, p, sizeof p), 0);
    EXPECT_EQ(fs::path(p).parent_path(), fs::path(vekhost::library_folder("WORK")));
    EXPECT_TRUE(fs::exists(p));
    paths.insert(p);
  }
  // A set drops duplicates, so seven entries mean seven different paths.
  EXPECT_EQ(paths.size(), 7u);
  ASSERT_EQ(mc_dodasgn(refs), 0);
  for (const std::string &p : paths) EXPECT_FALSE(fs::exists(p)) << p;
  char p[64];
  for (auto &r : refs) {
    // After mc_dodasgn the names are unknown to the host, and a lookup leaves the fixed text in
    // the buffer and not an old path.
    EXPECT_EQ(xxrexsl(r), VEK_FILEREF_MISSING);
    EXPECT_NE(mc_xxpname(r, p, sizeof p), 0);
    EXPECT_STREQ(p, "xxinfo did not work!");
  }
  // Starts non-empty so that the empty result shows mc_getpath wrote to the buffer.
  char out[8] = "x";
  mc_getpath("/a/b", 4, out);
  EXPECT_STREQ(out, "");
}

TEST(MocodeBuild, ToolChainRunsWithItsArguments) {
  Scratch d;
  // Paths holding blanks, quotes and ';' reach each program as one argument.
  fs::path odd = d.path / "o dir;'\"";
  fs::create_directory(odd);
  // ${1#-i} strips the -i from the first argument and leaves the grammar's path. The script has to
  // copy that file, because mc_callcmd removes it as soon as the preprocessor ends.
  stand_in(d.path, "preproc", "cp \"${1#-i}\" '" + (d.path / "grammar.seen").string() + "'");
  stand_in(d.path, "vekp");
  stand_in(d.path, "postproc");
  // Sequence numbers in columns 75 to 80 of the first line; column 74 is a letter.
  std::string first = std::string("start: a b ;") + std::string(61, ' ') + "x000010";
  ASSERT_EQ(first.size(), 80u);
  std::ofstream(d.path / "g.grm") << first << "\n"
                                  << "rule: c | d ;" << std::string(61, ' ') << "000020\n"
                                  << "end\n";
  std::string gin = ref_for("GIN", d.path / "g.grm");
  std::string pre = ref_for("PRE", odd / "pre.out");
  std::string out = ref_for("OUT", odd / "vekp.out");
  std::string pt = ref_for("PT", odd / "p.tab");
  std::string et = ref_for("ET", odd / "e.tab");
  std::string dd = ref_for("DD", odd / "d.c");
  std::string tt = ref_for("TT", odd / "t.h");
  // The trailing '/' is needed because mc_callcmd joins the prefix and the program name directly.
  std::string dir = d.path.string() + "/";
  const char *opts[] = {"-x", "a b; touch " INJECTED_FILE, nullptr};
  MocodeToolFiles files{dir.c_str(), pre.c_str(), out.c_str(), pt.c_str(), et.c_str(), dd.c_str(), tt.c_str(), opts};
  // Taken just before the call, as the baseline for the later checks of WORK.
  auto before = work_entries();
  vekhost::clear_captured();
  ASSERT_EQ(mc_callcmd(gin.c_str(), &files, 1), 0) << vekhost::captured_log();
  EXPECT_EQ(work_entries(), before);  // the grammar work file is gone
  EXPECT_FALSE(fs::exists(INJECTED_FILE));
  std::string log = vekhost::captured_log();
  // The cut is found from the last column backwards and stops at the 'x' in column 74, so the
  // message starts at 75.
  EXPECT_NE(log.find("WARNING: Line numbers found on columns 75-80 of the first grammar line. These columns will "
                     "be ignored on every grammar line."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DEBUG: About to call xzoscmd with " + dir + "vekp"), std::string::npos) << log;

  std::vector<std::string> pre_args = lines_of(d.path / "preproc.args");
  // Program, -i, -o, the two options and -lSYSPRINT. An option split at its blanks would not match
  // the lines checked below.
  ASSERT_EQ(pre_args.size(), 6u);
  EXPECT_EQ(pre_args[0], dir + "preproc");
  EXPECT_EQ(pre_args[1].substr(0, 2), "-i");
  // The grammar file has a generated name, so only its folder can be checked.
  EXPECT_EQ(fs::path(pre_args[1].substr(2)).parent_path(), fs::path(vekhost::library_folder("WORK")));
  EXPECT_EQ(pre_args[2], "-o" + (odd / "pre.out").string());
  EXPECT_EQ(pre_args[3], "-x");
  EXPECT_EQ(pre_args[4], "a b; touch " INJECTED_FILE);
  EXPECT_EQ(pre_args[5], "-lSYSPRINT");
  EXPECT_EQ(lines_of(d.path / "vekp.args"),
            (std::vector<std::string>{dir + "vekp", "-i" + (odd / "pre.out").string(), "-o" + (odd / "vekp.out").string(),
                                      "-p" + (odd / "p.tab").string(), "-e" + (odd / "e.tab").string(), "-lSYSPRINT"}));
  EXPECT_EQ(lines_of(d.path / "postproc.args"),
            (std::vector<std::string>{dir + "postproc", "-p" + (odd / "p.tab").string(), "-e" + (odd / "e.tab").string(),
                                      "-d" + (odd / "d.c").string(), "-t" + (odd / "t.h").string(), "-lSYSPRINT"}));
  // The copy the preprocessor read: upper case, cut before the sequence numbers.
  EXPECT_EQ(slurp(d.path / "grammar.seen"), "START: A B ;" + std::string(61, ' ') + "X\nRULE: C | D ;" +
                                                std::string(61, ' ') + "\nEND\n");

  // Without the optional table file the postprocessor gets no -t.
  files.tfile_ref = nullptr;
  ASSERT_EQ(mc_callcmd(gin.c_str(), &files, 0), 0);
  // Program, -p, -e, -d and -lSYSPRINT.
  EXPECT_EQ(lines_of(d.path / "postproc.args").size(), 5u);

  // A failing program stops the chain; a fileref that is not assigned stops it before it starts.
  fs::remove(d.path / "postproc.args");
  // The script still records its arguments before it exits with 3, which mc_run_program turns into
  // 1012.
  stand_in(d.path, "vekp", "exit 3");
  EXPECT_EQ(mc_callcmd(gin.c_str(), &files, 0), 1012);
  EXPECT_FALSE(fs::exists(d.path / "postproc.args"));
  EXPECT_EQ(work_entries(), before);
  fs::remove(d.path / "preproc.args");
  // Filerefs are resolved before the grammar copy is made, so neither a program run nor a work
  // file may result.
  files.etab_ref = "NOSUCH  ";
  EXPECT_EQ(mc_callcmd(gin.c_str(), &files, 0), VEK_FILEREF_MISSING);
  EXPECT_FALSE(fs::exists(d.path / "preproc.args"));
  EXPECT_EQ(work_entries(), before);
  for (const std::string &r : {gin, pre, out, pt, et, dd, tt}) xxrdasg(r.c_str());
}

// Goes through a shell, so the caller quotes the path; an empty result also covers a command that
// could not be started.
std::string run(const std::string &command) {
  std::string s;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return s;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) s += buf;
  pclose(p);
  return s;
}

TEST(MocodeBuild, ConnectorCompilesAndExportsItsEntry) {
  struct Case {
    const char *module;
    int imgtype;
    std::vector<const char *> options;
    const char *imgtype_line, *entry_line;
  } cases[] = {
      {"score1", 1, {}, "#define IMGTYPE 3", "#define MODENTRY SCORE1  "},
      {"eng_a", 5, {"-fPIC", "-DHAS_BRIDGE_STACK", "-Wall", "-Werror"}, "#define IMGTYPE 2", "#define MODENTRY engint  "},
      {"Longname", 2, {}, "#define IMGTYPE 1", "#define MODENTRY iffint  "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    std::vector<const char *> opts = c.options;
    // An empty option list becomes a vector holding only the null end, which selects the default
    // -fPIC for gcc.
    opts.push_back(nullptr);
    char object[4096];
    vekhost::clear_captured();
    ASSERT_EQ(mc_makeobj(c.module, c.imgtype, "gcc", opts.data(), 1, 0, object, sizeof object), 0)
        << vekhost::captured_log();
    std::string src = std::string(object, std::strlen(object) - 1) + "c";
    EXPECT_NE(vekhost::captured_log().find("NOTE: Command to execute is 'gcc -c "), std::string::npos);
    std::string text = slurp(src);
    std::string upper = c.module;
    for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The connector holds the name blank-padded to eight, so "score1" is expected as SCORE1 and
    // two blanks.
    upper.resize(8, ' ');
    std::string modname = "#define MODNAME {";
    for (int i = 0; i < 8; ++i) modname += std::string(i ? "," : "") + "'" + upper[i] + "'";
    EXPECT_NE(text.find(modname + "}\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.imgtype_line) + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(c.entry_line) + "\n"), std::string::npos);
    // The source is written as 80-character records, so a longer template line would not fit in
    // one.
    for (const std::string &l : lines_of(src)) EXPECT_LE(l.size(), 80u) << l;
    std::string syms = run("nm -g '" + std::string(object) + "'");
    // In nm output T marks a global symbol in the code section and D one in initialised data; the
    // entry and both tables must be visible outside the object.
    EXPECT_NE(syms.find(" T mcn_main\n"), std::string::npos) << syms;
    EXPECT_NE(syms.find(" D vi_mcn\n"), std::string::npos) << syms;
    EXPECT_NE(syms.find(" D mcn_pcns\n"), std::string::npos) << syms;
    fs::remove(src);
    fs::remove(object);
  }
}

TEST(MocodeBuild, CompilerRunsByArgumentsAndBadNamesAreRefused) {
  Scratch d;
  // The default options depend on the compiler's name.
  stand_in(d.path, "mygcc");
  stand_in(d.path, "xlc");
  for (const char *cc : {"mygcc", "xlc"}) {
    std::string path = (d.path / cc).string();
    char object[4096];
    ASSERT_EQ(mc_makeobj("abcdefg", 7, path.c_str(), nullptr, 0, 'q', object, sizeof object), 0);
    std::string obj = object;
    std::string src = obj.substr(0, obj.size() - 1) + "c";
    // Five characters of the seven-letter name are used, then the underscore before the unique
    // part.
    EXPECT_EQ(fs::path(src).filename().string().substr(0, 9), "mcbabcde_");
    std::vector<std::string> expect{path, "-c"};
    if (std::string(cc) == "mygcc")
      expect.push_back("-fPIC");
    else
      expect.insert(expect.end(), {"-K", "pic"});
    expect.insert(expect.end(), {"-o", obj, src});
    EXPECT_EQ(lines_of(d.path / (std::string(cc) + ".args")), expect);
    std::string text = slurp(src);
    EXPECT_NE(text.find("#define MODCHAR 'q'\n"), std::string::npos);
    EXPECT_NE(text.find("#define ENCODE_VALUE 0x171\n"), std::string::npos);  // (1 << 8) | 'q'
    fs::remove(src);
    fs::remove(obj);
  }

  // A compiler that fails gives 1 and leaves nothing behind.
  stand_in(d.path, "badcc", "exit 1");
  // The files of the loop above are already removed, so this baseline serves both the failed
  // compile and the refused names.
  auto before = work_entries();
  std::string bad = (d.path / "badcc").string();
  char object[256];
  EXPECT_EQ(mc_makeobj("mod", 1, bad.c_str(), nullptr, 0, 0, object, sizeof object), 1);
  EXPECT_EQ(work_entries(), before);

  // Names that could change a file name, the C text or a command are refused before anything is made.
  fs::remove(d.path / "mygcc.args");
  std::string cc = (d.path / "mygcc").string();
  // A blank, quotes, shell signs, an empty name, nine characters, a leading digit and a path each
  // break the name rule.
  for (const char *name : {"a b", "x;rm", "ab\"c", "it's", "", "toolongnm", "1abc", "../x", "a$b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mc_makeobj(name, 1, cc.c_str(), nullptr, 0, 0, object, sizeof object), 1);
    EXPECT_STREQ(object, "");
  }
  // The name is good here, so the refusal comes from the variant, which must be a letter or digit.
  EXPECT_EQ(mc_makeobj("mod", 1, cc.c_str(), nullptr, 0, ';', object, sizeof object), 1);
  EXPECT_FALSE(fs::exists(d.path / "mygcc.args"));
  EXPECT_EQ(work_entries(), before);
}

}  // namespace
