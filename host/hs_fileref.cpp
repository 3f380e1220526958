// Open files of file references: line records read and written, and outputs that appear whole or
// not at all (an output file is written beside its target and renamed over it when it is closed).
// Also the raw text of the running step, for procedures that read their statements themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "host/hs_data.h"
#include "host/hs_data_table.h"
#include "host/host.h"

struct VekFile {
  FILE *f = nullptr;
  std::string path;   // the file of the reference
  std::string temp;   // output only: the file being written ...
  vekhost::TempFileMark mark;  // ... and its mark
  bool failed = false;
  bool regular = false;  // input: a regular file (it ends), not a device or a pipe
  int64_t line = 0;   // input: records read
  std::vector<char> in;        // input: the bytes read ahead ...
  size_t in_pos = 0, in_end = 0;  // ... and those of them not yet taken
};

namespace vekhost {
namespace {

std::set<VekFile *> &open_files() {
  static std::set<VekFile *> s;
  return s;
}

bool valid(VekFile *f) { return f != nullptr && open_files().count(f) != 0; }

bool hook_added = false;

}  // namespace

std::string fileref_temp_path(const std::string &path) {
  return path + ".vek-" + std::to_string(static_cast<long>(getpid())) + ".part";
}

FILE *fileref_open_output(const std::string &path, std::string *opened, std::string *error, TempFileMark *mark) {
  // The target is replaced only when it is a regular file (or absent): a FIFO or a device would
  // be lost, and is no place for a file.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "it is not a regular file and is not replaced";
    return nullptr;
  }
  // The file written is made new, never through a link planted at its name.
  int fd = create_new_file(fileref_temp_path(path), opened, error, mark);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    ::close(fd);
    ::unlink(opened->c_str());
    mark->clear();
  }
  return f;
}

VekFile *fileref_file_opened(FILE *f, const std::string &path, const std::string &temp, TempFileMark mark) {
  if (!hook_added) {
    hook_added = true;
    add_step_end_hook([] {
      std::set<VekFile *> left = open_files();
      for (VekFile *vf : left) {
        if (!vf->temp.empty())
          write_line(Channel::Log, "WARNING: The file " + vf->path + " was left open by the step and was not written.");
        fileref_file_close(vf, false);
      }
    });
  }
  // Inputs are read in large blocks of their own, which the lines are cut from.
  auto *vf = new VekFile();
  vf->f = f;
  vf->path = path;
  vf->temp = temp;
  vf->mark = std::move(mark);
  if (temp.empty()) vf->in.resize(size_t{1} << 20);
  struct stat st;
  vf->regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  open_files().insert(vf);
  return vf;
}

int fileref_file_close(VekFile *file, bool keep) {
  if (!valid(file)) return VEK_DS_BAD_REQUEST;
  open_files().erase(file);
  int rc = std::fclose(file->f) == 0 ? 0 : VEK_DS_WRITE_FAILED;
  if (!file->temp.empty()) {
    if (keep && rc == 0 && !file->failed) {
      if (std::rename(file->temp.c_str(), file->path.c_str()) != 0) rc = VEK_DS_WRITE_FAILED;
    } else if (keep) {
      rc = VEK_DS_WRITE_FAILED;
    }
    if (!keep || rc != 0) std::remove(file->temp.c_str());
  }
  if (rc != 0 && keep) write_line(Channel::Log, "ERROR: Writing the file " + file->path + " failed.");
  delete file;
  return rc;
}

}  // namespace vekhost

using namespace vekhost;

namespace {

// The next bytes of an input (as many as there are now, up to the block): false at its end.
bool read_ahead(VekFile *file) {
  file->in_pos = 0;
  file->in_end = 0;
  ssize_t n;
  do {
    n = ::read(fileno(file->f), file->in.data(), file->in.size());
  } while (n < 0 && errno == EINTR);
  if (n > 0) file->in_end = static_cast<size_t>(n);
  return n > 0;
}

// Takes the bytes of the current line up to its line end (taken too) or the input's end, at most
// `limit` of them counted in *n (and the first `capacity` copied to buffer); true at the line end.
bool take_line(VekFile *file, char *buffer, int64_t capacity, int64_t limit, int64_t *n) {
  while (*n <= limit) {
    if (file->in_pos == file->in_end && !read_ahead(file)) return false;
    const char *b = file->in.data() + file->in_pos;
    const size_t avail = file->in_end - file->in_pos;
    const void *nl = std::memchr(b, '\n', avail);
    const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - b) : avail;
    if (buffer != nullptr && *n < capacity)
      std::memcpy(buffer + *n, b, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(take), capacity - *n)));
    *n += static_cast<int64_t>(take);
    file->in_pos += take + (nl != nullptr ? 1 : 0);
    if (nl != nullptr) return true;
  }
  return false;
}

}  // namespace

int host_xxrread(VekFile *file, char *buffer, int capacity, int *length) {
  if (!valid(file) || !file->temp.empty() || length == nullptr || capacity < 0 || (capacity > 0 && buffer == nullptr))
    return VEK_DS_BAD_REQUEST;
  *length = 0;
  if (file->in_pos == file->in_end && !read_ahead(file)) return 1;
  ++file->line;
  // The length is told in an int: a longer record cannot be read.  The reading stops there, so
  // that an input without line ends (a device, a pipe) is not read forever; the rest of such a
  // line of a regular file is passed over, and the next read gives the line after it.
  int64_t n = 0;
  const bool ended = take_line(file, buffer, capacity, INT32_MAX, &n);
  if (n > 0 && n <= capacity && buffer[n - 1] == '\r') --n;  // lines ended by CR LF
  if (n > INT32_MAX) {
    int64_t rest = 0;
    if (file->regular && !ended) take_line(file, nullptr, 0, INT64_MAX / 2, &rest);
    write_line(Channel::Log, "ERROR: Line " + std::to_string(file->line) + " of the file " + file->path +
                                 " is longer than " + std::to_string(INT32_MAX) + " bytes.");
    return VEK_DS_OPEN_FAILED;
  }
  *length = static_cast<int>(n);
  return 0;
}

int host_xxrwrit(VekFile *file, const char *text, int length) {
  if (!valid(file) || file->temp.empty() || length < 0 || (length > 0 && text == nullptr)) return VEK_DS_BAD_REQUEST;
  if ((length > 0 && std::fwrite(text, 1, static_cast<size_t>(length), file->f) != static_cast<size_t>(length)) ||
      std::fputc('\n', file->f) == EOF) {
    file->failed = true;
    return VEK_DS_WRITE_FAILED;
  }
  return 0;
}

int host_xxrdisc(VekFile *file) { return fileref_file_close(file, false); }

int host_xtsrc(const char **text, int64_t *length, int *line, int *column) {
  if (text == nullptr || length == nullptr) return VEK_DS_BAD_REQUEST;
  const StepSource &s = step_source();
  *text = s.text.c_str();
  *length = static_cast<int64_t>(s.text.size());
  if (line) *line = s.line;
  if (column) *column = s.column;
  return 0;
}
