// Helpers of the host's tests: a temporary folder, requests for catalogs and their entries.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/vekds.h"

// A temporary folder, removed with what it holds when the test ends.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vektest_XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    path = mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // Writes a file of the folder; its path.
  std::string write(const std::string &name, const std::string &text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
  std::string read(const std::string &name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The lines of a file of the folder, without their line ends.
  std::vector<std::string> lines(const std::string &name) const {
    std::vector<std::string> out;
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool has(const std::string &name) const { return std::filesystem::exists(path / name); }
  size_t count() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(path)) {
      (void)e;
      ++n;
    }
    return n;
  }
};

// The number of descriptors the process holds open.
inline size_t open_descriptors() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// A request to open the table libref.member, to write (output) or to read.
inline VekOpenRequest open_request(const char *lib, const char *member, bool output) {
  VekOpenRequest r;
  std::memset(&r, 0, sizeof r);
  std::memset(r.libref, ' ', 8);
  std::memcpy(r.libref, lib, std::strlen(lib));
  std::memset(r.member, ' ', 32);
  r.member_length = static_cast<uint16_t>(std::strlen(member));
  std::memcpy(r.member, member, std::strlen(member));
  r.mode = output ? VEK_OPEN_OUTPUT : VEK_OPEN_INPUT;
  r.minus_one = -1;
  r.one = 1;
  r.buffer_size = 8192;
  r.flags504 = 0x80001;
  return r;
}

// A request to open the catalog libref.catalog: mode 1 to read, 2 to write.
inline VekLibRequest catalog_request(const char *libref, const char *catalog, int mode) {
  VekLibRequest r;
  std::memset(&r, 0, sizeof r);
  std::memset(r.libref, ' ', 8);
  std::memcpy(r.libref, libref, std::strlen(libref));
  r.catalog_length = static_cast<uint16_t>(std::strlen(catalog));
  std::memcpy(r.catalog, catalog, r.catalog_length);
  r.mode = mode;
  return r;
}

// A request to open the entry name.type of an open catalog: mode 1 to read, 2 to write.
inline VekMemberRequest entry_request(VekLibrary *lib, const char *name, const char *type, int mode) {
  VekMemberRequest r;
  std::memset(&r, 0, sizeof r);
  r.library = lib;
  r.name_length = static_cast<uint16_t>(std::strlen(name));
  std::memcpy(r.name, name, r.name_length);
  std::memset(r.type, ' ', 8);
  std::memcpy(r.type, type, std::strlen(type));
  r.mode = mode;
  return r;
}
