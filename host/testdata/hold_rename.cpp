// Tests of the vek command: preloaded into it, holds the run just before it renames a file whose
// path holds the text of VEK_TEST_HOLD_RENAME into place (the outputs of the step still being
// written), having made the file VEK_TEST_HOLD_MARK to say so.  The run stays there until a signal
// ends it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char *from, const char *to) {
  const char *hold = std::getenv("VEK_TEST_HOLD_RENAME");
  const char *mark = std::getenv("VEK_TEST_HOLD_MARK");
  if (hold != nullptr && mark != nullptr && *hold != '\0' && std::strstr(from, hold) != nullptr) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
  }
  using Rename = int (*)(const char *, const char *);
  static Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}
