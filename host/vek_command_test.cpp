// Tests of the vek command run as a process: what it refuses on its command line, and the WORK
// folder's removal when a signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/test_util.h"

namespace fs = std::filesystem;

namespace {

// finish closes both descriptors and reaps pid, so a Child is handed to it once and not used for
// I/O afterwards.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end of the child's standard input
  int stderr_fd = -1;  // read end of its standard error
};

// Starts vek with the arguments and these variables in its environment; TMPDIR is the folder where
// it makes its WORK folder.
Child start(const std::vector<std::string> &args, const fs::path &tmpdir,
            const std::vector<std::pair<std::string, std::string>> &env = {}) {
  int in[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(err), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    // The listing goes to /dev/null, so it can neither block the child on an unread pipe nor mix
    // with the test's own output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // With in[1] left open the child would itself be a writer of its standard input and would
    // never read end of file there.
    close(in[1]);
    close(err[0]);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The pointers refer to strings owned by args, which outlive the execv call; the list must end
    // with a null pointer.
    std::vector<char *> argv{const_cast<char *>(VEK_COMMAND)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEK_COMMAND, argv.data());
    // Reached only when execv fails. 127 differs from the codes 0 and 2 that the tests expect, and
    // _exit skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  // The parent drops the child's ends. If err[1] stayed open here, the read in finish would see no
  // end of file after the child had ended, and each run would last until the deadline.
  close(in[0]);
  close(err[1]);
  c.stdin_fd = in[1];
  c.stderr_fd = err[0];
  return c;
}

// Waits for the child (at most 30 s: a run that hangs is killed and fails) with its log; its
// standard input stays open until it has ended.
int finish(Child &c, std::string *log) {
  // The deadline is fixed once, so a child that keeps writing cannot extend it: after 12 s of
  // output, poll is given at most 18,000 ms.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  for (;;) {
    pollfd p{c.stderr_fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now()).count());
    // poll gives 0 on a timeout and -1 on an error; both count as a hang. The loop is left rather
    // than the function, so the killed child is still reaped below.
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      kill(c.pid, SIGKILL);
      ADD_FAILURE() << "vek did not end";
      break;
    }
    ssize_t n = read(c.stderr_fd, buf, sizeof buf);
    // 0 means that every write end of the pipe is closed, which normally happens when the child
    // ends.
    if (n <= 0) break;
    log->append(buf, static_cast<size_t>(n));
  }
  close(c.stderr_fd);
  int status = 0;
  waitpid(c.pid, &status, 0);
  // Closed only after waitpid: an earlier close would give a vek that reads its program from here
  // an end of file, and it could then end by itself instead of by the signal under test.
  close(c.stdin_fd);
  return status;
}

// Gives the exit code, or -1 when a signal ended the child (the kill on a hang included), so such
// a run cannot match an expected 0 or 2.
int run(const std::vector<std::string> &args, const fs::path &tmpdir, std::string *log) {
  Child c = start(args, tmpdir);
  int status = finish(c, log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path &folder) {
  std::vector<std::string> names;
  for (auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no set order; sorting lets the result be compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> work_folders(const fs::path &tmpdir) {
  std::vector<fs::path> found;
  for (auto &e : fs::directory_iterator(tmpdir))
    if (e.path().filename().string().rfind("vekwork_", 0) == 0) found.push_back(e.path());
  return found;
}

}  // namespace

TEST(VekCommand, RefusesProgramsItCannotRead) {
  TempDir d;
  fs::create_directory(d.path / "folder.vek");
  std::string fifo = (d.path / "fifo.vek").string();
  // Nothing ever writes to this FIFO, so a plain blocking open of it would wait until finish
  // killed the run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A program past the size limit (a sparse file: its bytes cost nothing).
  std::string big = d.write("big.vek", "");
  // 67,108,865 bytes, one more than the limit of 67,108,864 in the command.
  ASSERT_EQ(truncate(big.c_str(), (64 << 20) + 1), 0);
  struct Case {
    std::string program, why;
  } cases[] = {
      {(d.path / "folder.vek").string(), "it is a folder"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {big, "longer than"},
      {(d.path / "absent.vek").string(), "No such file"},
  };
  fs::create_directory(d.path / "tmp");
  for (const Case &c : cases) {
    std::string log;
    EXPECT_EQ(run({c.program}, d.path / "tmp", &log), 2) << c.program;
    EXPECT_NE(log.find("cannot read the program " + c.program + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
  // The command calls init before it reads the program, so a refusal has to pass through shutdown
  // to leave no WORK folder behind.
  EXPECT_TRUE(work_folders(d.path / "tmp").empty());
}

TEST(VekCommand, LogAndListingNeverOverwriteTheProgram) {
  TempDir d;
  const std::string text = "%put hello;\n";
  std::string prog = d.write("prog.vek", text);
  fs::create_directory(d.path / "sub");
  std::string other = (d.path / "out.txt").string();
  // Another spelling of out.txt. Neither path exists yet, so they cannot be matched by device and
  // inode, only by their canonical form; the two cases with prog.vek match an existing file.
  std::string same_other = (d.path / "sub" / ".." / "out.txt").string();
  struct Case {
    std::vector<std::string> args;
    const char *why;
  } cases[] = {
      {{"--log", prog, prog}, "--log names the program file"},
      {{"--print", (d.path / "sub" / ".." / "prog.vek").string(), prog}, "--print names the program file"},
      {{"--log", other, "--print", same_other, prog}, "--log and --print name the same file"},
  };
  for (const Case &c : cases) {
    std::string log;
    EXPECT_EQ(run(c.args, d.path, &log), 2) << c.why;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
  std::ifstream in(prog, std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, text);
  // The clash is found before either output is opened, so out.txt must not even have been created.
  EXPECT_FALSE(fs::exists(other));
  // A memory size that is not a size is refused before the run.
  std::string log;
  EXPECT_EQ(run({"--option", "MEMSIZE=lots", prog}, d.path, &log), 2);
  EXPECT_NE(log.find("MEMSIZE=lots"), std::string::npos) << log;
}

TEST(VekCommand, LogAndListingAreNeverWrittenThroughALinkOrIntoAFifo) {
  TempDir d;
  std::string prog = d.write("prog.vek", "%put hello;\n");
  std::string victim = d.write("victim.txt", "keep me\n");
  std::string link = (d.path / "link.txt").string();
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  std::string fifo = (d.path / "fifo.txt").string();
  // A FIFO without a reader makes a non-blocking open for writing fail with ENXIO. /dev/null does
  // open, and is refused by the file type check that follows.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *flag, *what;
    std::string target;
    const char *why;
  } cases[] = {
      {"--log", "log", link, "it is a symbolic link"},
      {"--print", "listing", link, "it is a symbolic link"},
      {"--log", "log", fifo, "it is not a regular file"},
      {"--print", "listing", fifo, "it is not a regular file"},
      {"--log", "log", "/dev/null", "it is not a regular file"},
  };
  for (const Case &c : cases) {
    std::string log;
    // The program itself is valid, so the exit code 2 can only come from the output file.
    EXPECT_EQ(run({c.flag, c.target, prog}, d.path, &log), 2) << c.flag << " " << c.target;
    EXPECT_NE(log.find(std::string("cannot write the ") + c.what + " " + c.target + ": " + c.why), std::string::npos)
        << log;
  }
  EXPECT_EQ(d.read("victim.txt"), "keep me\n");
  // A regular file is emptied and written.
  std::string old = d.write("old.log", std::string(1000, 'x'));
  std::string log;
  EXPECT_EQ(run({"--log", old, prog}, d.path, &log), 0) << log;
  // The log is far from certain to reach 1000 bytes; without the emptying, the old x characters
  // past its end would remain.
  EXPECT_EQ(d.read("old.log").find('x'), std::string::npos);
  EXPECT_NE(d.read("old.log").find("hello"), std::string::npos);
}

TEST(VekCommand, SignalRemovesTheWorkFolder) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir d;
    // vek reads its program from standard input, held open: it waits with its WORK folder made.
    Child c = start({}, d.path);
    std::vector<fs::path> work;
    // Looks every 10 ms, for about 10 s at most, until the folder appears.
    for (int i = 0; i < 1000 && work.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      work = work_folders(d.path);
    }
    // An ASSERT, because work[0] is used below and an empty vector must end the test here.
    ASSERT_EQ(work.size(), 1u) << strsignal(sig);
    // A file inside means that the folder cannot be removed by a plain rmdir, which fails on a
    // folder that is not empty.
    std::ofstream(work[0] / "table.csv") << "a\n1\n";
    ASSERT_EQ(kill(c.pid, sig), 0);
    std::string log;
    int status = finish(c, &log);
    // The child must die of the signal itself; catching it, cleaning up and then exiting with a
    // code would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << " status " << status;
    EXPECT_FALSE(fs::exists(work[0])) << strsignal(sig);
  }
}

TEST(VekCommand, SignalRemovesTheTemporaryFilesOfTheOutputs) {
  const std::string data = (fs::path(VEK_SOURCE_DIR) / "examples" / "data").string();
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
    TempDir d;
    // The outputs and the WORK folder get separate parents, so that the listing of out holds
    // nothing but output files.
    fs::create_directory(d.path / "out");
    fs::create_directory(d.path / "tmp");
    const std::string out = (d.path / "out").string();
    std::string prog = d.write("prog.vek", "libname ex '" + data + "';\nlibname res '" + out +
                                               "';\n"
                                               "proc kel data=ex.iris outnodes=res.nodes outtree=res.model;\n"
                                               "  target species / level=nominal;\n"
                                               "  input sepal_length sepal_width petal_length petal_width;\n"
                                               "  code file='" + out + "/code.txt';\n"
                                               "  score data=ex.iris out=res.scored;\nrun;\n");
    // The run is held just before the score code's file is put in place, with every output of
    // the step still being written.
    const fs::path held = d.path / "held";
    Child c = start({prog}, d.path / "tmp",
                    {{"LD_PRELOAD", VEK_HOLD_RENAME}, {"VEK_TEST_HOLD_RENAME", ".part"}, {"VEK_TEST_HOLD_MARK", held}});
    int waited = 0, status = 0;
    // Waits up to about 30 s, and stops early when the child ends: waitpid with WNOHANG gives 0
    // only while it is still running.
    while (!fs::exists(held) && waited++ < 3000 && waitpid(c.pid, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(held)) {
      std::string log;
      finish(c, &log);
      FAIL() << strsignal(sig) << ": the run was not held before the score code's file was put in place\n" << log;
    }
    std::vector<std::string> during = names_in(d.path / "out");
    const std::string pid = std::to_string(c.pid);
    // The names carry the child's pid. The list is in sorted order, dot files first, while the
    // suffixes 1 to 3 follow the order nodes, model, scored. No final name such as code.txt may
    // exist yet.
    EXPECT_EQ(during, (std::vector<std::string>{".model.csv.tmp" + pid + "-2", ".nodes.csv.tmp" + pid + "-1",
                                                ".scored.csv.tmp" + pid + "-3", "code.txt.vek-" + pid + ".part"}))
        << strsignal(sig);
    std::vector<fs::path> work = work_folders(d.path / "tmp");
    ASSERT_EQ(work.size(), 1u);
    ASSERT_EQ(kill(c.pid, sig), 0);
    std::string log;
    status = finish(c, &log);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << " status " << status;
    // Empty means both that the temporary files are gone and that none was renamed to its final
    // name.
    EXPECT_EQ(names_in(d.path / "out"), std::vector<std::string>{}) << strsignal(sig);
    EXPECT_FALSE(fs::exists(work[0])) << strsignal(sig);
  }
}
