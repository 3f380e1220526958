// vek: runs a program of statements on the host.
//   vek [--log FILE] [--print FILE] [--option NAME=VALUE]... [--modules DIR] [program]
// The log goes to standard error and the listing to standard output unless sent to files.  The
// exit code is 0 when every step ended with status 0, 1 when a step failed, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/host.h"
#include "host/program.h"

namespace {
void usage() {
  std::fprintf(stderr,
               "usage: vek [--log FILE] [--print FILE] [--option NAME=VALUE]... [--modules DIR] [PROGRAM]\n"
               "Runs the program file (or standard input when none is given).\n");
}
}  // namespace

int main(int argc, char **argv) {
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

  std::string text;
  if (program_file.empty() || program_file == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
    program_file = "(standard input)";
  } else {
    std::ifstream in(program_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vek: cannot read the program %s: %s\n", program_file.c_str(), std::strerror(errno));
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }

  FILE *logf = nullptr, *printf_ = nullptr;
  if (!log_file.empty()) {
    logf = std::fopen(log_file.c_str(), "w");
    if (!logf) {
      std::fprintf(stderr, "vek: cannot write the log %s: %s\n", log_file.c_str(), std::strerror(errno));
      return 2;
    }
    vekhost::set_channel_file(vekhost::Channel::Log, logf);
  }
  if (!print_file.empty()) {
    printf_ = std::fopen(print_file.c_str(), "w");
    if (!printf_) {
      std::fprintf(stderr, "vek: cannot write the listing %s: %s\n", print_file.c_str(), std::strerror(errno));
      return 2;
    }
    vekhost::set_channel_file(vekhost::Channel::Listing, printf_);
  }

  if (!modules.empty()) vekhost::set_module_dir(modules);
  else if (!std::getenv("VEK_MODULE_DIR")) vekhost::set_module_dir(VEK_DEFAULT_MODULE_DIR);
  vekhost::init();
  for (auto &o : opts) vekhost::set_option(o.first, o.second);

  vekhost::ProgramResult r = vekhost::run_program(text, program_file);
  vekhost::step_end();
  vekhost::shutdown();
  if (logf) std::fclose(logf);
  if (printf_) std::fclose(printf_);
  return (r.failed_steps > 0 || r.errors > 0) ? 1 : 0;
}
