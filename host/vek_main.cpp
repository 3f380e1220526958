// vek: runs a program of statements on the host.
//   vek [--log FILE] [--print FILE] [--option NAME=VALUE]... [--modules DIR] [program]
// The log goes to standard error and the listing to standard output unless sent to files.  The
// exit code is 0 when every step ended with status 0, 1 when a step failed, 2 on a usage error.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/hs_data.h"
#include "host/host.h"
#include "host/program.h"
#include "host/qjdb.h"

namespace {

// The longest program read.
constexpr size_t kMaxProgramBytes = 64u << 20;

// Reads the program from a regular file (or standard input: fd 0); false with a message.
bool read_program(const std::string &file, int fd, std::string *text, std::string *error) {
  struct stat st;
  if (fd != 0) {
    if (stat(file.c_str(), &st) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
      return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxProgramBytes) {
      *error = "it is longer than " + std::to_string(kMaxProgramBytes) + " bytes";
      return false;
    }
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = fd < 0 ? std::strerror(errno) : "it is not a regular file";
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (text->size() + static_cast<size_t>(n) > kMaxProgramBytes) {
      *error = "it is longer than " + std::to_string(kMaxProgramBytes) + " bytes";
      ok = false;
      break;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  if (fd != 0) ::close(fd);
  return ok;
}

// Opens the log or the listing file: made when absent, emptied when a regular file; a link at the
// name is never written through, and a FIFO or a device is refused rather than waited on.
FILE *open_channel_file(const std::string &file, std::string *error) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno == ELOOP ? "it is a symbolic link, which is not written through"
             : errno == ENXIO ? "it is not a regular file"
                              : std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0) {
    *error = stated && !S_ISREG(st.st_mode) ? "it is not a regular file" : std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  FILE *f = ::fdopen(fd, "w");
  if (f == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

// True when two paths name one file: the same file when both exist, else the same place.
bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

void usage() {
  std::fprintf(stderr,
               "usage: vek [--log FILE] [--print FILE] [--option NAME=VALUE]... [--modules DIR] [PROGRAM]\n"
               "Runs the program file (or standard input when none is given).\n");
}
// Blocks below 32 MB come from the heap and stay with the process when given back, up to 1 GiB
// free at its top: a step that takes and gives back blocks of some megabytes over and over (the
// tree's search and its rows moved to the children, on several threads) then reuses the same
// memory instead of having the system map, zero and unmap it each time.  Larger blocks (a training
// store, a table's values) are still mapped on their own and given back to the system when freed.
// Every thread shares two heaps (the first thread's and one more) instead of one heap per thread:
// what one phase's threads gave back (the reading of a table, a node's searches) is reused by the
// next phase's threads rather than kept beside it in heaps of their own (a tree grown from 700,000
// rows, every row searched, held about 40 MB above its blocks in use that way, 15 to 25 MB with two).
void set_allocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace

int main(int argc, char **argv) {
  set_allocator();
  std::string program_file;
  std::string log_file, print_file;
  std::vector<std::pair<std::string, std::string>> opts;
  std::string modules;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](const char *what) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vek: %s needs a value\n", what);
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--log") log_file = need("--log");
    else if (a == "--print") print_file = need("--print");
    else if (a == "--modules") modules = need("--modules");
    else if (a == "--option") {
      std::string kv = need("--option");
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "vek: --option needs NAME=VALUE, not \"%s\"\n", kv.c_str());
        return 2;
      }
      std::string error;
      if (!vekhost::check_option(kv.substr(0, eq), kv.substr(eq + 1), &error)) {
        std::fprintf(stderr, "vek: %s\n", error.c_str());
        return 2;
      }
      opts.push_back({kv.substr(0, eq), kv.substr(eq + 1)});
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "vek: unknown flag %s\n", a.c_str());
      usage();
      return 2;
    } else if (program_file.empty()) {
      program_file = a;
    } else {
      std::fprintf(stderr, "vek: only one program can be given\n");
      return 2;
    }
  }

  // Nothing is written before the log and the listing are known to leave the program alone.
  bool from_stdin = program_file.empty() || program_file == "-";
  const char *clash = nullptr;
  if (!from_stdin && !log_file.empty() && same_file(log_file, program_file)) clash = "--log names the program file";
  else if (!from_stdin && !print_file.empty() && same_file(print_file, program_file)) clash = "--print names the program file";
  else if (!log_file.empty() && !print_file.empty() && same_file(log_file, print_file)) clash = "--log and --print name the same file";
  if (clash != nullptr) {
    std::fprintf(stderr, "vek: %s\n", clash);
    return 2;
  }
  if (!modules.empty()) vekhost::set_module_dir(modules);
  else if (!std::getenv("VEK_MODULE_DIR")) vekhost::set_module_dir(VEK_DEFAULT_MODULE_DIR);
  vekhost::remove_work_on_signals();
  vekhost::init();
  install_qjdb();

  std::string text, error;
  if (from_stdin) program_file = "(standard input)";
  if (!read_program(program_file, from_stdin ? 0 : -1, &text, &error)) {
    std::fprintf(stderr, "vek: cannot read the program %s: %s\n", program_file.c_str(), error.c_str());
    vekhost::shutdown();
    return 2;
  }

  FILE *logf = nullptr, *printf_ = nullptr;
  if (!log_file.empty()) {
    logf = open_channel_file(log_file, &error);
    if (!logf) {
      std::fprintf(stderr, "vek: cannot write the log %s: %s\n", log_file.c_str(), error.c_str());
      vekhost::shutdown();
      return 2;
    }
    vekhost::set_channel_file(vekhost::Channel::Log, logf);
  }
  if (!print_file.empty()) {
    printf_ = open_channel_file(print_file, &error);
    if (!printf_) {
      std::fprintf(stderr, "vek: cannot write the listing %s: %s\n", print_file.c_str(), error.c_str());
      vekhost::shutdown();
      if (logf) std::fclose(logf);
      return 2;
    }
    vekhost::set_channel_file(vekhost::Channel::Listing, printf_);
  }

  for (auto &o : opts) vekhost::set_option(o.first, o.second);

  vekhost::ProgramResult r;
  try {
    r = vekhost::run_program(text, program_file);
  } catch (const std::bad_alloc &) {
    vekhost::write_line(vekhost::Channel::Log, "ERROR: The program ran out of memory; it was stopped.");
    r.errors++;
  }
  vekhost::step_end();
  vekhost::shutdown();
  if (logf) std::fclose(logf);
  if (printf_) std::fclose(printf_);
  return (r.failed_steps > 0 || r.errors > 0) ? 1 : 0;
}
