// Files of a library's folder opened so that nothing planted in the folder can send a read or a
// write elsewhere: a file read must be a regular file that lies inside the folder (a symbolic link
// may point within it, never out of it), checked before it is opened, so that a FIFO or a device
// never blocks or floods a read; a file written is always created new, never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/hs_data_table.h"
#include "host/host.h"

namespace fs = std::filesystem;

namespace vekhost {
namespace {

// True when path lies inside folder (both already canonical).
bool inside(const fs::path &path, const fs::path &folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return p != path.end();
}

}  // namespace

int open_library_file(const std::string &folder, const std::string &path, bool *missing, std::string *error) {
  *missing = false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *missing = true;
    } else {
      *error = "The file " + path + " cannot be read: " + std::strerror(errno) + ".";
    }
    return -1;
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) {
    *error = "The file " + path + " cannot be read: " + ec.message() + ".";
    return -1;
  }
  fs::path base = fs::canonical(folder, ec);
  if (ec || !inside(real, base)) {
    *error = "The file " + path + " is a link that leads outside the library's folder " + folder + "; it is not read.";
    return -1;
  }
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "The file " + path + " is not a regular file; it is not read.";
    return -1;
  }
  int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "The file " + path + " cannot be read: " + std::strerror(errno) + ".";
    return -1;
  }
  // The file checked is the file opened: nothing was swapped in between.
  struct stat fst;
  if (fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_ino != st.st_ino || fst.st_dev != st.st_dev) {
    ::close(fd);
    *error = "The file " + path + " changed while it was opened; it is not read.";
    return -1;
  }
  return fd;
}

bool read_library_file(const std::string &folder, const std::string &path, std::string *data, bool *missing,
                       std::string *error) {
  data->clear();
  int fd = open_library_file(folder, path, missing, error);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(memory_size())) {
    ::close(fd);
    *error = "The file " + path + " is larger than the memory size MEMSIZE=" + std::to_string(memory_size()) + ".";
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "The file " + path + " cannot be read: " + std::strerror(errno) + ".";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

int create_new_file(const std::string &stem, std::string *path, std::string *error, TempFileMark *mark) {
  for (int k = 0; k < 100; ++k) {
    std::string p = k == 0 ? stem : stem + "-" + std::to_string(k);
    if (mark != nullptr) mark->mark(p);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *path = p;
      return fd;
    }
    const int failure = errno;
    if (mark != nullptr) mark->clear();
    if (failure != EEXIST) {
      *error = p + ": " + std::strerror(failure);
      return -1;
    }
  }
  *error = "no free name for a new file beside " + stem;
  return -1;
}

bool write_new_file(const std::string &stem, const std::string &data, std::string *path, std::string *error,
                    TempFileMark *mark) {
  int fd = create_new_file(stem, path, error, mark);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = *path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(path->c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool synced = fsync(fd) == 0;
  int sync_errno = errno;
  bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    *error = *path + ": " + std::strerror(synced ? errno : sync_errno);
    ::unlink(path->c_str());
    return false;
  }
  return true;
}

}  // namespace vekhost
