// Feeds random tables to the CSV and schema reader.  An input is a schema (up to its first NUL
// byte; none when the input holds none) and the CSV text after it.  Every table is read twice, row
// by row and in parts on several threads: both must give the same outcome, the same message when
// refused, and the same columns and formatted cells when read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/hs_data.h"
#include "host/hs_data_table.h"
#include "host/host.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

struct Outcome {
  bool read = false;
  std::string text;  // the message, or the table: its columns and its formatted cells
};

Outcome read_table(size_t parts_from) {
  vekhost::parallel_read_min_bytes = parts_from;
  Outcome o;
  std::string error;
  int status = 0;
  VekDataSet *ds = vekhost::open_data_set({"FZ", "T"}, false, &error, &status);
  if (ds == nullptr) {
    o.text = std::to_string(status) + " " + error;
    return o;
  }
  o.read = true;
  vekhost::Table *t = vekhost::table_of(ds);
  if (t == nullptr || t->nrows != ds->rows) __builtin_trap();
  for (const vekhost::TableColumn &c : t->cols)
    o.text += c.name + (c.numeric ? " num " : " char ") + std::to_string(c.length) + " " + c.format + "\n";
  // The cells of the first rows (a table can hold many more rows than is worth formatting).
  for (int64_t row = 0; row < t->nrows && row < 2000; ++row)
    for (size_t j = 0; j < t->cols.size(); ++j) o.text += vekhost::cell_formatted(t, row, static_cast<int>(j), 0) + "|";
  vekhost::close_data_set(ds);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vekhost::set_capture(true);
  vekhost::init();
  vekhost::set_option("MEMSIZE", "256M");
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vek_table_fuzz_XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) __builtin_trap();
  g_folder = templ;
  std::string error;
  if (!vekhost::assign_library("FZ", g_folder.string(), &error)) __builtin_trap();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_folder, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in(reinterpret_cast<const char *>(data), size);
  const size_t nul = in.find('\0');
  std::error_code ec;
  fs::remove(g_folder / "t.schema", ec);
  if (nul != std::string::npos) std::ofstream(g_folder / "t.schema", std::ios::binary) << in.substr(0, nul);
  std::ofstream(g_folder / "t.csv", std::ios::binary) << (nul == std::string::npos ? in : in.substr(nul + 1));
  const size_t min_bytes = vekhost::parallel_read_min_bytes;
  const Outcome whole = read_table(SIZE_MAX), parts = read_table(1);
  vekhost::parallel_read_min_bytes = min_bytes;
  if (whole.read != parts.read || whole.text != parts.text) __builtin_trap();
  vekhost::clear_captured();
  vekhost::step_end();
  return 0;
}
