// Tests of the files of file references against hostile input: links planted where an output is
// written, targets that are no regular files, records too long for the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "host/hs_data.h"
#include "host/host.h"
#include "host/test_util.h"

using namespace vekhost;

namespace {

VekFileOpenBlock block(int mode) {
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = mode;
  ob.replace = 1;
  return ob;
}

TEST(HostFileRefs, OutputsAreMadeNewBesideTheTarget) {
  TempDir d;
  std::string victim = d.write("victim.txt", "keep me\n");
  std::string target = (d.path / "out.txt").string();
  std::string err;
  ASSERT_TRUE(assign_fileref("OUT", target, &err)) << err;
  // A link planted at the name of the file being written leads to another file: that file keeps
  // its text, and the output still arrives whole.
  ASSERT_EQ(symlink(victim.c_str(), fileref_temp_path(target).c_str()), 0);
  VekFileOpenBlock ob = block(0x12);
  VekFile *f = nullptr;
  ASSERT_EQ(xxropen(&f, "OUT     ", gcb()->task_handle, &ob), 0);
  ASSERT_EQ(xxrwrit(f, "new text", 8), 0);
  ASSERT_EQ(xxrclos(f), 0);
  EXPECT_EQ(d.read("victim.txt"), "keep me\n");
  EXPECT_EQ(d.read("out.txt"), "new text\n");
  std::filesystem::remove(fileref_temp_path(target));
  EXPECT_EQ(d.count(), 2u);
  xxrdasg("OUT     ");
}

TEST(HostFileRefs, TargetsThatAreNoRegularFilesAreRefused) {
  TempDir d;
  std::string fifo = (d.path / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(d.path / "folder");
  for (const std::string &target : {fifo, (d.path / "folder").string()}) {
    std::string err;
    ASSERT_TRUE(assign_fileref("OUT", target, &err)) << err;
    clear_captured();
    VekFileOpenBlock ob = block(0x12);
    VekFile *f = nullptr;
    EXPECT_EQ(xxropen(&f, "OUT     ", gcb()->task_handle, &ob), VEK_DS_OPEN_FAILED) << target;
    EXPECT_EQ(f, nullptr);
    std::string log = captured_log();
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
    EXPECT_NE(log.find(target), std::string::npos) << log;
    xxrdasg("OUT     ");
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(d.path / "folder"));
  EXPECT_EQ(d.count(), 2u);  // no file left beside them
}

TEST(HostFileRefs, RecordLongerThanTheReaderCanTellIsAnError) {
  TempDir d;
  // Line 2 holds 2^31 bytes (a sparse file: no disk is used), one more than a length can tell.
  std::string path = d.write("long.txt", "short\n");
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 6 + (int64_t{1} << 31)), 0);
  ASSERT_EQ(pwrite(fd, "\nlast\n", 6, 6 + (int64_t{1} << 31)), 6);
  ::close(fd);
  std::string err;
  ASSERT_TRUE(assign_fileref("IN", path, &err)) << err;
  VekFileOpenBlock ob = block(0x11);
  VekFile *f = nullptr;
  ASSERT_EQ(xxropen(&f, "IN      ", gcb()->task_handle, &ob), 0);
  char buf[16];
  int len = -1;
  ASSERT_EQ(xxrread(f, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "short");
  clear_captured();
  EXPECT_EQ(xxrread(f, buf, sizeof buf, &len), VEK_DS_OPEN_FAILED);
  std::string log = captured_log();
  EXPECT_NE(log.find("ERROR: Line 2 of the file " + path + " is longer than 2147483647 bytes."), std::string::npos)
      << log;
  ASSERT_EQ(xxrread(f, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "last");
  EXPECT_EQ(xxrclos(f), 0);
  xxrdasg("IN      ");
}

TEST(HostFileRefs, LinesAcrossTheReadBlocks) {
  TempDir d;
  // A first line that ends (CR LF) just past the first block of 1 MiB, an empty line, a line longer
  // than the buffer (cut to it, its length told whole), and a last line without a line end.
  const std::string first(size_t{1} << 20, 'a');
  std::string path = d.write("lines.txt", first + "\r\n\n0123456789\nlast");
  std::string err;
  ASSERT_TRUE(assign_fileref("IN", path, &err)) << err;
  VekFileOpenBlock ob = block(0x11);
  VekFile *f = nullptr;
  ASSERT_EQ(xxropen(&f, "IN      ", gcb()->task_handle, &ob), 0);
  std::vector<char> buf((size_t{1} << 20) + 8);
  int len = -1;
  ASSERT_EQ(xxrread(f, buf.data(), static_cast<int>(buf.size()), &len), 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), first);
  ASSERT_EQ(xxrread(f, buf.data(), static_cast<int>(buf.size()), &len), 0);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(xxrread(f, buf.data(), 4, &len), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(std::string(buf.data(), 4), "0123");
  ASSERT_EQ(xxrread(f, buf.data(), static_cast<int>(buf.size()), &len), 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "last");
  EXPECT_EQ(xxrread(f, buf.data(), static_cast<int>(buf.size()), &len), 1);
  EXPECT_EQ(xxrclos(f), 0);
  xxrdasg("IN      ");
}

TEST(HostFileRefs, InputThatNeverEndsALineStopsAtTheLimit) {
  std::string err;
  ASSERT_TRUE(assign_fileref("IN", "/dev/zero", &err)) << err;
  VekFileOpenBlock ob = block(0x11);
  VekFile *f = nullptr;
  ASSERT_EQ(xxropen(&f, "IN      ", gcb()->task_handle, &ob), 0);
  char buf[16];
  int len = -1;
  clear_captured();
  EXPECT_EQ(xxrread(f, buf, sizeof buf, &len), VEK_DS_OPEN_FAILED);
  EXPECT_NE(captured_log().find("ERROR: Line 1 of the file /dev/zero is longer than 2147483647 bytes."),
            std::string::npos)
      << captured_log();
  EXPECT_EQ(xxrclos(f), 0);
  xxrdasg("IN      ");
}

}  // namespace
