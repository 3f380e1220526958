// Writes the growing benchmark's generated table (bench/growtable.h) as two CSV files, for the
// benchmarks that run vek as a command beside other programs:
//   growtable_write FOLDER ROWS VALID_ROWS [FORMAT]
// writes FOLDER/train_ROWS.csv (the first ROWS rows of the generator's stream) and
// FOLDER/valid_ROWS.csv (the VALID_ROWS rows that follow the first 1,000,000, so that every training
// size is checked on the same holdout), each only when it is not there yet.  FORMAT is the printf
// form of the interval values (default "%.6g", that of bench/vek_run_bench.cpp's reference table,
// whose 700,000 rows are train_700000.csv here).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/growtable.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER ROWS VALID_ROWS [FORMAT]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long long rows = std::atoll(argv[2]), valid = std::atoll(argv[3]);
  const char *format = argc > 4 ? argv[4] : "%.6g";
  constexpr long long kStream = 1000000;
  if (rows <= 0 || rows > kStream || valid <= 0) {
    std::fprintf(stderr, "ROWS must be in 1..%lld and VALID_ROWS positive\n", kStream);
    return 2;
  }
  std::filesystem::create_directories(dir);
  const std::string train = dir + "/train_" + std::to_string(rows) + ".csv";
  const std::string holdout = dir + "/valid_" + std::to_string(valid) + ".csv";
  growtable::Generator g(format);
  if (!std::filesystem::exists(train)) {
    growtable::write_rows(g, train, rows, kStream - rows);
  } else if (!std::filesystem::exists(holdout)) {
    std::string line;
    for (long long i = 0; i < kStream; ++i) g.row(line);
  }
  if (!std::filesystem::exists(holdout)) growtable::write_rows(g, holdout, valid);
  std::printf("%s\n%s\n", train.c_str(), holdout.c_str());
  return 0;
}
