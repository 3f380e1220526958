// Tests of the host's tables through the services, called the way the modules call them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsup/dsup.h"
#include "dsup/vekds.h"
#include "dsup/vekotr.h"
#include "host/hs_data.h"
#include "host/hs_data_csv.h"
#include "host/hs_data_table.h"
#include "host/hs_thread_read.h"
#include "host/host.h"
#include "host/program.h"
#include "host/test_util.h"
#include "host/threads.h"

namespace fs = std::filesystem;
using namespace vekhost;

namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
double from_bits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// Positions a request before the first row of ds, with the request code given.
int position(VekReadRequest *r, VekDataSet *ds, int code) {
  std::memset(r, 0, sizeof *r);
  r->data_set = ds;
  r->code = code;
  return xopnt(r);
}

// The modules' engine read step.
int read_step(VekReadRequest *req) {
  int status = 0;
  return dsup_read_row(req, &status) ? 0 : status;
}

// The modules' move of a row into the bound storage: the direct routine when offered.
int move_values(VekGetList *gl) {
  if ((gl->flags & VEK_GL_DIRECT) && gl->engine->direct != 0) {
    gl->status = 0;
    gl->routine_copy = gl->engine->direct;
    return gl->routine->routine(gl->routine);
  }
  return xyvget(gl, 0);
}

int write_row(VekPutList *pl, VekReadRequest *req, bool direct) {
  int rc;
  if (direct && (pl->flags & VEK_PL_DIRECT) && pl->engine->direct != 0 && pl->buffer != nullptr) {
    pl->status = 0;
    pl->routine_copy = pl->engine->direct;
    rc = pl->routine->routine(pl->routine);
  } else {
    rc = xyvput(pl, 0);
  }
  if (rc != 0) return rc;
  int code = req->data_set->engine[VEK_ENGINE_WRITE](req);
  return code != 0 ? xofprc(req, code, 4) : 0;
}

VekVarDesc desc(const char *name, int type, int length, const char *label = "", const char *format = "") {
  VekVarDesc d;
  xvnamei(&d);
  d.name = name;
  d.name_length = static_cast<int>(std::strlen(name));
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = static_cast<int>(std::strlen(label));
  d.format = format;
  d.format_length = static_cast<int>(std::strlen(format));
  return d;
}

std::string assign(const TempDir &d, const std::string &ref) {
  std::string err;
  EXPECT_TRUE(assign_library(ref, d.path.string(), &err)) << err;
  return err;
}

FormatSpec fmt(const char *text) {
  FormatSpec f;
  std::string err;
  EXPECT_TRUE(parse_format(text, &f, &err)) << text << ": " << err;
  return f;
}

}  // namespace

// ----- formats: expectations worked out by hand from the format rules -----------------------------
TEST(HostFormats, NumericTable) {
  const double dA = from_bits(vek_special_missing_bits('A'));
  struct Case {
    const char *format;
    double value;
    const char *text;
  } cases[] = {
      {"BEST12.", 1.0 / 3.0, "0.3333333333"},
      {"BEST12.", 1e15, "        1E15"},
      {"BEST12.", 123, "         123"},
      {"BEST12.", -1.0 / 3.0, "-0.333333333"},
      {"BEST12.", 0.1, "         0.1"},
      {"BEST12.", 1e-5, "     0.00001"},
      {"BEST12.", 1.23456789e-10, "1.234568E-10"},
      {"BEST12.", 1234567890123.0, "1.2345679E12"},
      {"BEST12.", 123456789012.0, "123456789012"},
      {"BEST12.", 12345678901.5, " 12345678902"},
      {"BEST12.", 0, "           0"},
      {"BEST12.", dA, "           A"},
      {"BEST5.", 1234.5678, " 1235"},
      {"BEST3.", 1234, "1E3"},
      {"BEST1.", 12, "*"},
      {"BEST2.", 0.5, ".5"},
      {"BEST2.", 0.7, ".7"},
      {"BEST12.", -99999999999.5, "       -1E11"},
      {"BEST.", 2.5, "         2.5"},
      {"8.2", 2.675, "    2.68"},
      {"8.2", -0.001, "    0.00"},
      {"5.1", 123.45, "123.5"},
      {"4.2", 123.45, " 123"},
      {"6.", 3.5, "     4"},
      {"6.", -2.5, "    -3"},
      {"E10.", 12345, " 1.235E+04"},
      {"E12.", -0.001234, "-1.23400E-03"},
      {"COMMA12.2", 1234567.891, "1,234,567.89"},
      {"COMMA10.2", 1234567.891, "1234567.89"},
      {"COMMA8.", -1234.5, "  -1,235"},
      {"DOLLAR10.2", 1234.5, " $1,234.50"},
      {"DOLLAR10.2", -1234.5, "-$1,234.50"},
      {"PERCENT8.1", 0.1234, "   12.3%"},
      {"PERCENT6.", 0.5, "   50%"},
      {"PERCENT6.", -0.25, "  -25%"},
      {"DATE9.", 0, "01JAN1960"},
      {"DATE7.", 0, "01JAN60"},
      {"DATE9.", -1, "31DEC1959"},
      {"DATE9.", 366, "01JAN1961"},
      {"DATE9.", 21915, "01JAN2020"},
      {"DATE11.", 21915, "01-JAN-2020"},
      {"YYMMDD10.", 21915 + 59, "2020-02-29"},
      {"DDMMYY10.", 21915 + 59, "29/02/2020"},
      {"MMDDYY8.", 21915 + 59, "02/29/20"},
      {"MONYY7.", 21915 + 59, "FEB2020"},
      {"YEAR4.", 21915 + 59, "2020"},
      {"TIME8.", 3661, " 1:01:01"},
      {"TIME5.", 3661, " 1:01"},
      {"TIME8.", 100000, "27:46:40"},
      {"TIME11.2", 3661.256, " 1:01:01.26"},
      {"DATETIME16.", 0, "01JAN60:00:00:00"},
      {"DATETIME18.", 86400.0 * 21915 + 3661, "01JAN2020:01:01:01"},
      {"DATE9.", from_bits(VEK_MISSING_BITS), "        ."},
  };
  for (const Case &c : cases) EXPECT_EQ(format_number(c.value, fmt(c.format)), c.text) << c.format << " of " << c.value;
}

// Rounding the same way in every format (halves up, as the value reads), large values without
// spurious digits, no sign on a value shown as zero, and times that carry into the next day.
TEST(HostFormats, RoundingAndCarries) {
  struct Case {
    const char *format;
    double value;
    const char *text;
  } cases[] = {
      {"16.", 2e14, " 200000000000000"},
      {"20.2", 2e12, "    2000000000000.00"},
      {"20.2", 12345678901234.5, "   12345678901234.50"},
      {"COMMA20.", 3e14, " 300,000,000,000,000"},
      {"E22.", 12345, " 1.234500000000000E+04"},
      {"E32.", 12345, " 1.2345000000000000000000000E+04"},
      {"E32.", 0.999, " 9.9900000000000000000000000E-01"},
      {"BEST1.", 2.5, "3"},
      {"BEST4.", 0.125, "0.13"},
      {"BEST4.", 2.675, "2.68"},
      {"BEST6.", 1.25e20, "1.3E20"},
      {"BEST8.", 1.2345e-5, "1.235E-5"},
      {"BEST4.", 0.0005, "5E-4"},
      {"BEST10.", 5e-10, "     5E-10"},
      {"BEST2.", -0.5, "-1"},
      {"BEST3.", -0.001, "  0"},
      {"BEST4.", -1e-20, "   0"},
      {"TIME5.", -20, " 0:00"},
      {"DATETIME13.", 86370, "02JAN60:00:00"},
      {"DATETIME19.2", 86399.6, " 02JAN1960:00:00:00"},
      {"DATETIME22.2", 86399.996, " 02JAN1960:00:00:00.00"},
      // a percentage that does not fit keeps its sign, with fewer decimals or as a best number
      {"PERCENT8.1", 3600.7124, " 360071%"},
      {"PERCENT7.2", -1, "-100.0%"},
      {"PERCENT8.1", 4.7705684302972083e17, "4.77E19%"},
      {"PERCENT3.", 1, "***"},
  };
  for (const Case &c : cases) EXPECT_EQ(format_number(c.value, fmt(c.format)), c.text) << c.format << " of " << c.value;
}

// Values near the largest number: a format that cannot show one fills its width with stars, and
// the time and date formats never convert a value beyond the integers.
TEST(HostFormats, ValuesNearTheLimitFillTheWidth) {
  struct Case {
    const char *format;
    double value;
    std::string text;
  } cases[] = {
      {"PERCENT8.2", 1e307, "********"},
      {"PERCENT8.2", -1e307, "********"},
      {"PERCENT32.", 1.8e306, std::string(32, '*')},
      {"PERCENT8.", 1e305, "  1E307%"},
      {"TIME8.", 1e300, "********"},
      {"TIME20.", 1e21, "********************"},
      {"TIME20.", -1e21, "********************"},
      {"TIME20.", 3.6e17, "  100000000000000:00"},
      {"TIME20.", 3.6e13, "   10000000000:00:00"},
      {"DATE9.", 1e300, "*********"},
      {"DATETIME20.", 1e21, "********************"},
      {"YEAR4.", -1e300, "****"},
  };
  for (const Case &c : cases) EXPECT_EQ(format_number(c.value, fmt(c.format)), c.text) << c.format << " of " << c.value;
  // Every numeric format in every width gives exactly its width for the extreme values.
  for (const char *name : {"", "BEST", "E", "COMMA", "DOLLAR", "PERCENT", "DATE", "DDMMYY", "MMDDYY", "YYMMDD",
                           "TIME", "DATETIME", "MONYY", "YEAR"}) {
    const VekFormatInfo *info = find_format(name);
    ASSERT_NE(info, nullptr) << name;
    for (int w = info->min_width; w <= info->max_width; ++w)
      for (double v : {1e307, -1e307, 1.8e306, 1e300, -1e21, 1.7976931348623157e308, 5e-324}) {
        FormatSpec f{info, w, std::min(info->max_decimals, w > 1 ? w - 2 : 0)};
        EXPECT_EQ(format_number(v, f).size(), static_cast<size_t>(w)) << name << w << " of " << v;
      }
  }
}

TEST(HostFormats, CharacterAndErrors) {
  EXPECT_EQ(format_text("  ab", fmt("$CHAR5.")), "  ab ");
  EXPECT_EQ(format_text("  ab", fmt("$5.")), "ab   ");
  EXPECT_EQ(format_text("abcdef", fmt("$3.")), "abc");
  FormatSpec f;
  std::string err;
  EXPECT_FALSE(parse_format("BEST12", &f, &err));
  EXPECT_FALSE(parse_format("NOSUCH8.", &f, &err));
  EXPECT_NE(err.find("NOSUCH"), std::string::npos);
  EXPECT_FALSE(parse_format("BEST40.", &f, &err));
  EXPECT_TRUE(parse_format("best12.", &f, &err));
  EXPECT_STREQ(f.info->name, "BEST");
  // The services: a handle from xfrname; xpfmtf with identifier plus decimals.
  int64_t h = 0;
  EXPECT_EQ(xfrname(gcb()->task_handle, "BEST    ", 8, VEK_FMT_REQUEST, 0, &h), 0);
  EXPECT_EQ(reinterpret_cast<const VekFormatInfo *>(h)->id, VEK_FMT_BEST);
  EXPECT_EQ(xfrname(gcb()->task_handle, "BOGUS", 5, VEK_FMT_REQUEST, 0, &h), VEK_FMT_NOT_FOUND);
  char out[40];
  ASSERT_EQ(xpfmtf(1.0 / 3.0, 20, VEK_FMT_BEST, out), 0);
  // BEST20. text reads back as the same double (the code writers' number format).
  EXPECT_EQ(std::string(out, 20), "  0.3333333333333333");
  ASSERT_EQ(xpfmtf(1234.5, 10, VEK_FMT_COMMA + 2, out), 0);
  EXPECT_EQ(std::string(out, 10), "  1,234.50");
  ASSERT_EQ(xpfmtf(2.5, 6, 1, out), 0);
  EXPECT_EQ(std::string(out, 6), "   2.5");
  ASSERT_EQ(xpfmtf(86400.0 * 21915 + 3661.5, 40, VEK_FMT_DATETIME + 2, out), 0);  // widths up to the format's largest
  EXPECT_EQ(std::string(out, 40), std::string(19, ' ') + "01JAN2020:01:01:01.50");
  EXPECT_LT(xpfmtf(1, 33, VEK_FMT_BEST, out), 0);
  ASSERT_EQ(xpfmtc("xy", 2, 4, VEK_FMT_CHARW, out), 0);
  EXPECT_EQ(std::string(out, 4), "xy  ");
  EXPECT_LT(xpfmtc("xy", 2, 4, VEK_FMT_BEST, out), 0);
}

TEST(HostFormats, NumbersInTables) {
  struct Case {
    const char *text;
    uint64_t bits;
  } missing[] = {{"", VEK_MISSING_BITS}, {".", VEK_MISSING_BITS}, {" . ", VEK_MISSING_BITS},
                 {".A", vek_special_missing_bits('A')}, {".z", vek_special_missing_bits('Z')},
                 {"._", vek_special_missing_bits('_')}};
  for (const Case &c : missing) {
    double v = 0;
    ASSERT_TRUE(read_number(c.text, std::strlen(c.text), &v)) << c.text;
    EXPECT_EQ(bits(v), c.bits) << c.text;
    EXPECT_TRUE(vek_is_missing_bits(bits(v)));
    EXPECT_EQ(wzmis(v), 1) << c.text;  // the modules' own test
  }
  EXPECT_NE(vek_special_missing_bits('A'), vek_special_missing_bits('B'));
  EXPECT_NE(vek_special_missing_bits('_'), VEK_MISSING_BITS);
  for (const char *bad : {"abc", "1,5", "1e", "--1", "+-1", "-+1", "nan", "-inf", "0x10", ".AB", "1 2", "+"}) {
    double v;
    EXPECT_FALSE(read_number(bad, std::strlen(bad), &v)) << bad;
  }
  double plus;
  ASSERT_TRUE(read_number(" +1.5e2 ", 8, &plus));
  EXPECT_EQ(plus, 150.0);
  for (double x : {0.1, -1.0 / 3.0, 1e300, 5e-324, 123456789.0, -0.0, 2.0 / 3.0 * 1e-7}) {
    std::string t = write_number(x);
    double y;
    ASSERT_TRUE(read_number(t.data(), t.size(), &y)) << t;
    EXPECT_EQ(bits(x), bits(y)) << t;
  }
  EXPECT_EQ(write_number(from_bits(vek_special_missing_bits('I'))), ".I");
  EXPECT_EQ(write_number(from_bits(VEK_MISSING_BITS)), "");
}

// The written text of a finite number is std::to_chars's shortest round trip, digit for digit (the
// writer takes a quicker road for the short decimals tables mostly hold): hard doubles at the edges
// of that road, then random short decimals and random bit patterns.
TEST(HostFormats, NumbersAreWrittenAsTheShortestRoundTrip) {
  auto to_chars_text = [](double x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
  };
  auto check = [&](double x) {
    const std::string t = write_number(x);
    ASSERT_EQ(t, to_chars_text(x)) << std::hexfloat << x;
    double y;
    ASSERT_TRUE(read_number(t.data(), t.size(), &y)) << t;
    ASSERT_EQ(bits(x), bits(y)) << t;
  };
  std::vector<double> hard = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                              0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 1.0, -1.0, 1.5, 10.0, 100.0, 0.5, 0.25,
                              1e-4, 1.5e-4, 1.25e-5, 0.001234, 0.0001234, 1.234e-5, 12345678.0, 123456.7,
                              123456789012345.0, 999999999999999.0, 99999999999999.9, 9.99999999999999e14,
                              0.123456789012345, 0.1234567890123456, 0.12345678901234567, 1e15 - 1, 1e15 + 2,
                              4503599627370495.5, 1.3439, -0.00111923, 0.0945468, 4.21705, -2.88106,
                              0.4211974992430315, 0.5788025007569685, 1e21, 1e22, 1e23, 123e18, 1e100, 3e-9,
                              7.450580596923828e-9, 1e-8, 1.0000000000000002, 0.9999999999999999};
  for (int e = -30; e <= 30; ++e) hard.push_back(std::pow(10.0, e));
  for (int e = -30; e <= 55; ++e) hard.push_back(std::ldexp(1.0, e));
  const size_t plain = hard.size();
  for (size_t i = 0; i < plain; ++i) {
    hard.push_back(std::nextafter(hard[i], 0.0));
    hard.push_back(std::nextafter(hard[i], 1e308));
  }
  for (double x : hard) {
    check(x);
    check(-x);
  }
  std::mt19937_64 rng(20261229);
  for (int i = 0; i < 400000; ++i) {
    // a decimal of 1 to 17 digits at a scale from 1e-12 to 1e20
    const int digits = 1 + static_cast<int>(rng() % 17);
    uint64_t m = rng() % 100000000000000000u;
    for (int d = digits; d < 17; ++d) m /= 10;
    const std::string text = std::to_string(m) + "e" + std::to_string(static_cast<int>(rng() % 33) - 12 - digits);
    double x;
    ASSERT_TRUE(read_number(text.data(), text.size(), &x)) << text;
    check(i % 2 ? -x : x);
    // any finite double
    const uint64_t b = rng();
    double z;
    std::memcpy(&z, &b, 8);
    if (std::isfinite(z)) check(z);
  }
  // A number carried from a table is written from its code (digits, exponent -22 to 7, sign): the
  // same text as its value's.
  auto check_code = [&](uint32_t code) {
    char buf[kNumberTextMost];
    const std::string t(buf, write_code_number_at(buf, code));
    ASSERT_EQ(t, to_chars_text(Numbers::decode(code))) << std::hex << code;
  };
  for (uint32_t digits : {0u, 1u, 5u, 10u, 100u, 1000000u, 12345678u, 67108863u, 10000000u, 99999999u & 0x3FFFFFFu})
    for (uint32_t e = 0; e < 30; ++e)
      for (uint32_t sign : {0u, 1u}) check_code(sign << 31 | e << 26 | digits);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t r = static_cast<uint32_t>(rng());
    const uint32_t code = (r & 0x83FFFFFFu) | static_cast<uint32_t>(rng() % 30) << 26;
    check_code(i % 3 ? code : (code & 0x8C000000u) | static_cast<uint32_t>(rng() % 100000));
  }
}

// ----- a table written through a put list and read back through get lists -----------------------
TEST(HostTables, WriteAndReadBack) {
  TempDir d;
  assign(d, "T1");
  VekOpenRequest oreq = open_request("T1", "MODEL", true);
  VekDataSet *out = nullptr;
  ASSERT_EQ(xoopen(&out, &oreq), 0);
  ASSERT_NE(out, nullptr);
  char type[8];
  std::memcpy(type, "DSPLITS ", 8);
  EXPECT_EQ(xoinfo(out, VEK_INFO_SET_TYPE, type), 0);
  char lab[2 + 16];
  uint16_t ll = 16;
  std::memcpy(lab, &ll, 2);
  std::memcpy(lab + 2, "Data Splits Tree", 16);
  EXPECT_EQ(xoinfo(out, VEK_INFO_SET_LABEL, lab), 0);

  struct Row {
    double id, x, y;
    char label[16];
  } row;
  VekPutList *pl = nullptr;
  ASSERT_EQ(xvputi(out, 5, 0, &pl), 0);
  VekVarDesc dd = desc("ID", VEK_TYPE_NUMERIC, 8, "Identifier");
  ASSERT_EQ(xvputd(pl, &dd, 0, &row.id, 8), 0);
  dd = desc("X", VEK_TYPE_NUMERIC, 8, "", "COMMA10.2");
  ASSERT_EQ(xvputd(pl, &dd, 0, &row.x, 8), 0);
  dd = desc("Y", VEK_TYPE_NUMERIC, 8);
  dd.format = "DATE";
  dd.format_length = 4;
  dd.format_width = 9;
  ASSERT_EQ(xvputd(pl, &dd, 0, &row.y, 8), 0);
  dd = desc("LABEL", VEK_TYPE_CHAR, 16, "Text, with \"quotes\"");
  ASSERT_EQ(xvputd(pl, &dd, 0, row.label, 16), 0);
  dd = desc("LABEL", VEK_TYPE_CHAR, 4);
  EXPECT_EQ(xvputd(pl, &dd, 0, row.label, 4), VEK_DS_DUPLICATE_NAME);  // defined twice
  ASSERT_EQ(xvpute(pl), 0);

  const double values[][3] = {{1, 1234.5, 21915},
                              {2, from_bits(VEK_MISSING_BITS), -1},
                              {3, from_bits(vek_special_missing_bits('A')), from_bits(vek_special_missing_bits('_'))},
                              {-4.25, 1.0 / 3.0, from_bits(vek_special_missing_bits('Z'))}};
  const char *labels[] = {"first", "a,b \"c\"", "", "  lead"};
  VekReadRequest wreq;
  std::memset(&wreq, 0, sizeof wreq);
  wreq.data_set = out;
  for (int i = 0; i < 4; ++i) {
    row.id = values[i][0];
    row.x = values[i][1];
    row.y = values[i][2];
    std::memset(row.label, ' ', 16);
    std::memcpy(row.label, labels[i], std::strlen(labels[i]));
    ASSERT_EQ(write_row(pl, &wreq, i % 2 == 0), 0);
  }
  EXPECT_EQ(xomsg(out), 0);
  EXPECT_NE(captured_log().find("The data set T1.MODEL has 4 observations and 4 variables."), std::string::npos);
  EXPECT_FALSE(d.has("model.csv"));  // nothing in place before the close
  ASSERT_EQ(xoclose(out, 0), 0);
  EXPECT_TRUE(d.has("model.csv"));
  EXPECT_TRUE(d.has("model.schema"));
  EXPECT_EQ(d.count(), 2u);  // no temporary file left

  VekOpenRequest ireq = open_request("T1", "MODEL", false);
  VekDataSet *in = nullptr;
  ASSERT_EQ(xoopen(&in, &ireq), 0);
  int64_t nrows = 0;
  EXPECT_EQ(xoinfo(in, VEK_INFO_ROWS, &nrows), 0);
  EXPECT_EQ(nrows, 4);
  char t8[8];
  EXPECT_EQ(xoinfo(in, VEK_INFO_TYPE, t8), 0);
  EXPECT_EQ(std::string(t8, 8), "DSPLITS ");
  char l258[258];
  EXPECT_EQ(xoinfo(in, VEK_INFO_LABEL, l258), 0);
  uint16_t llen;
  std::memcpy(&llen, l258, 2);
  EXPECT_EQ(std::string(l258 + 2, llen), "Data Splits Tree");
  int32_t nvars = 0;
  EXPECT_EQ(xoinfo(in, VEK_INFO_VARCOUNT, &nvars), 0);
  EXPECT_EQ(nvars, 4);
  char mem[34];
  EXPECT_EQ(xoinfo(in, VEK_INFO_MEMBER, mem), 0);
  EXPECT_EQ(std::string(mem + 2, 5), "MODEL");

  int v = 0;
  EXPECT_EQ(xvfind(in, "label                           ", 32, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(xvfind(in, "NOPE", 4, &v), VEK_DS_VAR_NOT_FOUND);
  VekVarAttr a;
  ASSERT_EQ(xvname(in, 1, &a), 0);
  EXPECT_EQ(a.type, VEK_TYPE_NUMERIC);
  EXPECT_EQ(a.length, 8);
  EXPECT_EQ(std::string(a.label, a.label_length), "Identifier");
  EXPECT_EQ(a.formatted_width, 12);  // no format: BEST12.
  ASSERT_EQ(xvname(in, 2, &a), 0);
  EXPECT_EQ(std::string(a.format_name, a.format_name_length), "COMMA");
  EXPECT_EQ(a.format_width, 10);
  EXPECT_EQ(a.format_decimals, 2);
  EXPECT_EQ(a.formatted_width, 10);
  ASSERT_EQ(xvname(in, 3, &a), 0);
  EXPECT_EQ(std::string(a.format_name, a.format_name_length), "DATE");
  EXPECT_EQ(a.formatted_width, 9);
  ASSERT_EQ(xvname(in, 4, &a), 0);
  EXPECT_EQ(a.type, VEK_TYPE_CHAR);
  EXPECT_EQ(a.length, 16);
  EXPECT_EQ(std::string(a.label, a.label_length), "Text, with \"quotes\"");
  EXPECT_EQ(xffile(in, VEK_FMT_REQUEST, 2, 1), 0);
  EXPECT_LT(xvname(in, 5, &a), 0);

  int all = 0;
  EXPECT_EQ(xvallvr(in, &all), 0);
  EXPECT_EQ(all, 4);
  EXPECT_EQ(xvsele(in), 0);
  VekGetList *gl = nullptr;
  ASSERT_EQ(xvgeti(in, 7, &gl), 0);
  double id, x, y;
  char label[16], xf[10], yf[9], lf[20], idf[12];
  ASSERT_EQ(xvgetd(gl, 1, 0, &id, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, &x, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 3, 0, &y, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 4, 0, label, 16, VEK_GET_CHAR), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, xf, 10, VEK_GET_FORMATTED), 0);
  ASSERT_EQ(xvgetd(gl, 3, 0, yf, 9, VEK_GET_FORMATTED), 0);
  ASSERT_EQ(xvgetd(gl, 1, 0, idf, 12, VEK_GET_FORMATTED), 0);
  EXPECT_EQ(xvgetd(gl, 4, 0, lf, 20, VEK_GET_FORMATTED), VEK_DS_BAD_REQUEST);  // more than 7
  EXPECT_EQ(xvgete(gl), 0);
  VekGetList *bad = nullptr;
  ASSERT_EQ(xvgeti(in, 1, &bad), 0);
  EXPECT_EQ(xvgetd(bad, 4, 0, &x, 8, VEK_GET_NUMERIC), VEK_DS_TYPE_MISMATCH);

  VekReadRequest req;
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  const char *xtexts[] = {"  1,234.50", "         .", "         A", "      0.33"};
  const char *ytexts[] = {"01JAN2020", "31DEC1959", "        _", "        Z"};
  int n = 0;
  while (read_step(&req) == 0) {
    ASSERT_EQ(move_values(gl), 0);
    ASSERT_LT(n, 4);
    EXPECT_EQ(bits(id), bits(values[n][0])) << n;
    EXPECT_EQ(bits(x), bits(values[n][1])) << n;
    EXPECT_EQ(bits(y), bits(values[n][2])) << n;
    std::string want = labels[n];
    want.resize(16, ' ');
    EXPECT_EQ(std::string(label, 16), want) << n;
    EXPECT_EQ(std::string(xf, 10), xtexts[n]) << n;
    EXPECT_EQ(std::string(yf, 9), ytexts[n]) << n;
    ++n;
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(idf, 12), "       -4.25");
  EXPECT_EQ(in->read_count, 4);
  // Positioned again, the same rows come back.
  ASSERT_EQ(xopnt(&req), 0);
  ASSERT_EQ(read_step(&req), 0);
  ASSERT_EQ(xyvget(gl, 0), 0);
  EXPECT_EQ(id, 1.0);
  EXPECT_EQ(xoclose(in, 0), 0);
  EXPECT_LT(xoclose(in, 0), 0);  // closed already
}

// A one-column table whose last rows are missing or blank keeps every row (an empty line at the
// end of a file is not a row).
TEST(HostTables, OneColumnMissingRowsSurvive) {
  TempDir d;
  assign(d, "T6");
  const double miss = from_bits(VEK_MISSING_BITS), dQ = from_bits(vek_special_missing_bits('Q'));
  std::string err;
  for (bool numeric : {true, false}) {
    const char *member = numeric ? "NUM" : "CHR";
    VekDataSet *out = open_data_set({"T6", member}, true, &err);
    ASSERT_NE(out, nullptr) << err;
    VekPutList *pl = nullptr;
    double a = 0;
    char c[3];
    ASSERT_EQ(xvputi(out, 1, 0, &pl), 0);
    VekVarDesc dd = numeric ? desc("a", VEK_TYPE_NUMERIC, 8) : desc("c", VEK_TYPE_CHAR, 3);
    ASSERT_EQ(numeric ? xvputd(pl, &dd, 0, &a, 8) : xvputd(pl, &dd, 0, c, 3), 0);
    ASSERT_EQ(xvpute(pl), 0);
    VekReadRequest w;
    std::memset(&w, 0, sizeof w);
    w.data_set = out;
    const double nums[] = {1, miss, miss};
    const char *texts[] = {"x  ", "   ", "   "};
    for (int i = 0; i < 3; ++i) {
      a = nums[i];
      std::memcpy(c, texts[i], 3);
      ASSERT_EQ(write_row(pl, &w, i % 2 == 0), 0);
    }
    ASSERT_EQ(close_data_set(out), 0);
    VekDataSet *in = open_data_set({"T6", member}, false, &err);
    ASSERT_NE(in, nullptr) << err;
    ASSERT_EQ(row_count(in), 3) << member;
    for (int i = 0; i < 3; ++i) {
      if (numeric) EXPECT_EQ(bits(numeric_value(in, i, 1)), bits(nums[i])) << i;
      else EXPECT_EQ(char_value(in, i, 1), texts[i]) << i;
    }
    close_data_set(in);
  }
  // A special missing value alone on its row needs no quoting.
  d.write("sp.csv", "a\n.Q\n");
  VekDataSet *in = open_data_set({"T6", "SP"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  EXPECT_EQ(bits(numeric_value(in, 0, 1)), bits(dQ));
  close_data_set(in);
}

TEST(HostTables, InferredTypesAndCarriedVariables) {
  TempDir d;
  assign(d, "T2");
  d.write("plain.csv", "a,b,c\n1,x,\n2.5,\"y, z\",.B\n,\"\"\"q\"\"\",3\n");
  std::string err;
  VekDataSet *in = open_data_set({"T2", "PLAIN"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  ASSERT_EQ(variable_count(in), 3);
  EXPECT_TRUE(variable(in, 1)->numeric);
  EXPECT_FALSE(variable(in, 2)->numeric);
  EXPECT_EQ(variable(in, 2)->length, 4);  // "y, z"
  EXPECT_TRUE(variable(in, 3)->numeric);
  EXPECT_EQ(char_value(in, 2, 2), "\"q\" ");
  EXPECT_EQ(bits(numeric_value(in, 1, 3)), vek_special_missing_bits('B'));
  EXPECT_EQ(bits(numeric_value(in, 2, 1)), VEK_MISSING_BITS);
  EXPECT_EQ(formatted_value(in, 1, 1), "         2.5");

  // Carry the input's variables to an output, plus one of its own.
  VekDataSet *out = open_data_set({"T2", "COPY"}, true, &err);
  ASSERT_NE(out, nullptr) << err;
  VekPutList *pl = nullptr;
  ASSERT_EQ(xvputi(out, 1, 0, &pl), 0);
  double k = 0;
  VekVarDesc dd = desc("K", VEK_TYPE_NUMERIC, 8);
  ASSERT_EQ(xvputd(pl, &dd, 0, &k, 8), 0);
  int list[] = {1, 2, 3};
  ASSERT_EQ(xvputcv(pl, in, 3, list), 0);
  int again[] = {1};
  EXPECT_EQ(xvputcv(pl, in, 1, again), VEK_DS_DUPLICATE_NAME);
  ASSERT_EQ(xvpute(pl), 0);
  VekReadRequest r, w;
  std::memset(&r, 0, sizeof r);
  std::memset(&w, 0, sizeof w);
  r.data_set = in;
  w.data_set = out;
  while (read_step(&r) == 0) {
    k += 1;
    ASSERT_EQ(write_row(pl, &w, true), 0);
    if (k == 1) {
      // A carried number put in the row buffer again, before the row is written, is written as put.
      const double put_again = 0.1;
      ASSERT_EQ(xyvput(pl, 0), 0);
      ASSERT_EQ(xvput1(pl, 2, &put_again, 8), 0);
      ASSERT_EQ(out->engine[VEK_ENGINE_WRITE](&w), 0);
    }
  }
  ASSERT_EQ(close_data_set(out), 0);
  EXPECT_EQ(d.read("copy.csv"), "K,a,b,c\n1,1,x,\n1,0.1,x,\n2,2.5,\"y, z\",.B\n3,,\"\"\"q\"\"\",3\n");
  abandon_data_set(in);
}

TEST(HostTables, BadInputIsRefusedWithFileAndLine) {
  TempDir d;
  assign(d, "T3");
  d.write("ragged.csv", "a,b\n1,2\n3\n4,5\n");
  d.write("typed.csv", "a,b\n1,x\nzz,y\n");
  d.write("typed.schema", "vek-schema 1\ntable label \"\" type \"\"\ncolumn \"a\" num 8\ncolumn \"b\" char 1\n");
  d.write("long.csv", "a\nabc\n");
  d.write("long.schema", "vek-schema 1\ncolumn \"a\" char 2\n");
  d.write("quote.csv", "a,b\n1,\"open\n2,3\n");
  d.write("empty.csv", "");
  d.write("badfmt.csv", "a\n1\n");
  d.write("badfmt.schema", "vek-schema 1\ncolumn \"a\" num 8 format \"NOFMT5.\"\n");
  struct Case {
    const char *member;
    int status;
    std::vector<std::string> words;
  } cases[] = {
      {"RAGGED", VEK_DS_OPEN_FAILED, {"line 3", "ragged.csv", "1 value", "2 columns"}},
      {"TYPED", VEK_DS_OPEN_FAILED, {"\"zz\"", "numeric column a", "line 3", "typed.csv"}},
      {"LONG", VEK_DS_OPEN_FAILED, {"line 2", "long.csv", "holds 2"}},
      {"QUOTE", VEK_DS_OPEN_FAILED, {"line 2", "not closed"}},
      {"EMPTY", VEK_DS_OPEN_FAILED, {"empty.csv", "header"}},
      {"BADFMT", VEK_DS_OPEN_FAILED, {"NOFMT", "badfmt.schema"}},
      {"MISSING", VEK_DS_MEMBER_MISSING, {"T3.MISSING", "does not exist"}},
  };
  for (const Case &c : cases) {
    clear_captured();
    VekOpenRequest req = open_request("T3", c.member, false);
    VekDataSet *ds = reinterpret_cast<VekDataSet *>(1);
    EXPECT_EQ(xoopen(&ds, &req), c.status) << c.member;
    EXPECT_EQ(ds, nullptr);
    std::string log = captured_log();
    EXPECT_NE(log.find("ERROR: "), std::string::npos) << c.member;
    for (const std::string &w : c.words) EXPECT_NE(log.find(w), std::string::npos) << c.member << ": " << w << "\n" << log;
  }
  // A failed open keeps no descriptor of the file it could not read.
  const size_t held = open_descriptors();
  for (int k = 0; k < 100; ++k) {
    VekOpenRequest req = open_request("T3", cases[k % std::size(cases)].member, false);
    VekDataSet *ds = nullptr;
    EXPECT_NE(xoopen(&ds, &req), 0);
  }
  clear_captured();
  EXPECT_EQ(open_descriptors(), held);
  // Names that would leave the library's folder, and an unassigned library.
  for (const char *m : {"../x", "/etc/passwd", "a/b", "x.csv", ""}) {
    VekOpenRequest req = open_request("T3", m, true);
    VekDataSet *ds = nullptr;
    EXPECT_EQ(xoopen(&ds, &req), VEK_DS_OPEN_FAILED) << m;
    EXPECT_EQ(ds, nullptr);
  }
  VekOpenRequest req = open_request("NOLIB", "A", false);
  VekDataSet *ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &req), VEK_DS_LIBRARY_MISSING);
  clear_captured();
  xprrlog(0, static_cast<uint32_t>(VEK_DS_LIBRARY_MISSING));
  EXPECT_NE(captured_log().find("The library is not assigned."), std::string::npos) << captured_log();
  std::string err;
  DataSetName n;
  EXPECT_FALSE(parse_data_set_name("T3.../x", &n, &err));
  EXPECT_TRUE(parse_data_set_name(" t3.Good_1 ", &n, &err));
  EXPECT_EQ(n.libref, "T3");
  EXPECT_EQ(n.member, "GOOD_1");
  EXPECT_TRUE(parse_data_set_name("solo", &n, &err));
  EXPECT_EQ(n.libref, "WORK");
}

TEST(HostTables, UnwritableFolderIsRefused) {
  TempDir d;
  std::string folder = d.path.string();
  if (geteuid() == 0) {
    folder = "/proc";  // not writable even for the super-user
  } else {
    fs::permissions(d.path, fs::perms::owner_read | fs::perms::owner_exec);
  }
  std::string err;
  ASSERT_TRUE(assign_library("RO", folder, &err)) << err;
  clear_captured();
  VekOpenRequest req = open_request("RO", "OUT", true);
  VekDataSet *ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &req), VEK_DS_OPEN_FAILED);
  EXPECT_EQ(ds, nullptr);
  EXPECT_NE(captured_log().find("cannot be written in the folder " + folder), std::string::npos) << captured_log();
}

TEST(HostTables, FailedOrAbandonedWritesLeaveNothing) {
  TempDir d;
  assign(d, "T4");
  d.write("keep.csv", "a\n1\n");
  std::string err;
  // Abandoned: the step ends with the data set open.
  StepResult r = run_step([&] {
    VekDataSet *out = open_data_set({"T4", "KEEP"}, true, &err);
    ASSERT_NE(out, nullptr);
    VekPutList *pl = nullptr;
    double a = 7;
    ASSERT_EQ(xvputi(out, 1, 0, &pl), 0);
    VekVarDesc dd = desc("a", VEK_TYPE_NUMERIC, 8);
    ASSERT_EQ(xvputd(pl, &dd, 0, &a, 8), 0);
    ASSERT_EQ(xvpute(pl), 0);
    VekReadRequest w;
    std::memset(&w, 0, sizeof w);
    w.data_set = out;
    ASSERT_EQ(write_row(pl, &w, false), 0);
    xexit(8, 0);
  });
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(d.read("keep.csv"), "a\n1\n");  // the earlier table stands
  EXPECT_EQ(d.count(), 1u);
  EXPECT_NE(captured_log().find("T4.KEEP was left open by the step and was not saved"), std::string::npos);
  // Failed: closed without variables.
  VekDataSet *out = open_data_set({"T4", "NOVARS"}, true, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(close_data_set(out), VEK_DS_WRITE_FAILED);
  EXPECT_EQ(d.count(), 1u);
  // Writing a row before the variables are defined fails through xofprc.
  out = open_data_set({"T4", "EARLY"}, true, &err);
  VekReadRequest w;
  std::memset(&w, 0, sizeof w);
  w.data_set = out;
  int code = out->engine[VEK_ENGINE_WRITE](&w);
  EXPECT_EQ(code, VEK_ENGINE_ERROR);
  EXPECT_EQ(xofprc(&w, code, 4), VEK_DS_BAD_REQUEST);
  abandon_data_set(out);
  EXPECT_EQ(d.count(), 1u);
}

// A table that cannot be put in place (here its file name is taken by a folder) leaves the
// schema that was there, or none, and no temporary files.
TEST(HostTables, TableNotPutInPlaceChangesNothing) {
  TempDir d;
  assign(d, "T7");
  fs::create_directories(d.path / "gone.csv" / "inside");
  fs::create_directories(d.path / "lost.csv" / "inside");
  const std::string earlier = "vek-schema 1\ncolumn \"old\" char 4\n";
  d.write("gone.schema", earlier);
  std::string err;
  for (const char *member : {"GONE", "LOST"}) {
    VekDataSet *out = open_data_set({"T7", member}, true, &err);
    ASSERT_NE(out, nullptr) << err;
    VekPutList *pl = nullptr;
    double a = 1;
    ASSERT_EQ(xvputi(out, 1, 0, &pl), 0);
    VekVarDesc dd = desc("a", VEK_TYPE_NUMERIC, 8);
    ASSERT_EQ(xvputd(pl, &dd, 0, &a, 8), 0);
    ASSERT_EQ(xvpute(pl), 0);
    VekReadRequest w;
    std::memset(&w, 0, sizeof w);
    w.data_set = out;
    ASSERT_EQ(write_row(pl, &w, true), 0);
    clear_captured();
    EXPECT_EQ(close_data_set(out), VEK_DS_WRITE_FAILED) << member;
    EXPECT_NE(captured_log().find("could not be put in place"), std::string::npos) << captured_log();
  }
  EXPECT_EQ(d.read("gone.schema"), earlier);
  EXPECT_FALSE(d.has("lost.schema"));
  EXPECT_EQ(d.count(), 3u);  // gone.csv/, lost.csv/, gone.schema
}

TEST(HostTables, ByGroups) {
  TempDir d;
  assign(d, "T5");
  d.write("g.csv", "k,v\n1,10\n1,11\n2,20\n3,30\n3,31\n");
  d.write("u.csv", "k,v\n2,1\n1,2\n");
  std::string err;
  VekDataSet *ds = open_data_set({"T5", "G"}, false, &err);
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(set_by_variables(ds, {"K"}, {false}, false, &err)) << err;
  VekGetList *gl;
  double v;
  ASSERT_EQ(xvgeti(ds, 1, &gl), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, &v, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgete(gl), 0);
  std::vector<std::vector<double>> groups;
  while (xbynext(ds)) {
    VekReadRequest r;
    ASSERT_EQ(position(&r, ds, VEK_REQ_POINT), 0);
    groups.emplace_back();
    while (read_step(&r) == 0) {
      ASSERT_EQ(xyvget(gl, 0), 0);
      groups.back().push_back(v);
    }
  }
  EXPECT_EQ(groups, (std::vector<std::vector<double>>{{10, 11}, {20}, {30, 31}}));
  abandon_data_set(ds);
  ds = open_data_set({"T5", "U"}, false, &err);
  ASSERT_TRUE(set_by_variables(ds, {"k"}, {false}, false, &err));
  clear_captured();
  EXPECT_EQ(xbynext(ds), 0);
  EXPECT_NE(captured_log().find("not sorted"), std::string::npos);
  ASSERT_TRUE(set_by_variables(ds, {"k"}, {true}, false, &err));
  EXPECT_EQ(xbynext(ds), 1);
  EXPECT_EQ(xbynext(ds), 1);
  EXPECT_EQ(xbynext(ds), 0);
  EXPECT_FALSE(set_by_variables(ds, {"nope"}, {false}, false, &err));
  abandon_data_set(ds);
}

// ----- utility files, library members, sorting -----------------------------------------------------
TEST(HostFiles, UtilityPages) {
  int64_t gran, largest, smallest, pref, maxp;
  ASSERT_EQ(xcbinfo(&gran, &largest, &smallest, &pref, &maxp), 0);
  int64_t ps = 5000;
  ASSERT_EQ(xcbpgsz(&ps), 0);
  EXPECT_EQ(ps % gran, 0);
  EXPECT_GE(ps, 5000);
  VekUtilFile *f = nullptr;
  int64_t asked = ps;
  ASSERT_EQ(xcbopen(&ps, 1, &f), 0);
  EXPECT_EQ(ps, asked);
  void *p = nullptr;
  EXPECT_EQ(xcbgetp(f, 1, 0, &p), VEK_CB_NO_PAGE);
  for (int64_t pg = 1; pg <= 3; ++pg) {
    ASSERT_EQ(xcbgetp(f, pg, VEK_CB_CREATE, &p), 0);
    void *q;
    EXPECT_EQ(xcbgetp(f, 2, 0, &q), VEK_CB_FAILED);  // one pinned page at a time
    std::memset(p, static_cast<int>('a' + pg), static_cast<size_t>(ps));
    ASSERT_EQ(xcbwrtp(f, pg), 0);
  }
  ASSERT_EQ(xcbgetp(f, 2, 0, &p), 0);
  EXPECT_EQ(static_cast<char *>(p)[ps - 1], 'c');
  std::memset(p, 'x', 10);
  ASSERT_EQ(xcbmlok(f, 2), 0);  // released without writing
  ASSERT_EQ(xcbgetp(f, 2, 0, &p), 0);
  EXPECT_EQ(static_cast<char *>(p)[0], 'c');
  ASSERT_EQ(xcbmlok(f, 2), 0);
  ASSERT_EQ(xcbgetp(f, -1, 0, &p), 0);  // appended page carries its number
  int64_t num;
  std::memcpy(&num, p, 8);
  EXPECT_EQ(num, 4);
  ASSERT_EQ(xcbwrtp(f, 4), 0);
  EXPECT_EQ(xcbmlok(f, 4), VEK_CB_FAILED);  // nothing pinned
  ASSERT_EQ(xcbclos(f), 0);
  EXPECT_EQ(xcbclos(f), VEK_CB_FAILED);
}

// A page the file grows by reads as zeros, though the page held before it filled the same room:
// one made at the end, one past it (the page between, never written, exists and is zeros too) and
// one appended (zeros after its number).
TEST(HostFiles, UtilityPagesMadeAreZeros) {
  int64_t ps = 8192;
  VekUtilFile *f = nullptr;
  ASSERT_EQ(xcbopen(&ps, 1, &f), 0);
  auto nonzero = [&](const void *p, int64_t from) {
    int64_t n = 0;
    for (int64_t i = from; i < ps; ++i) n += static_cast<const unsigned char *>(p)[i] != 0;
    return n;
  };
  void *p = nullptr;
  ASSERT_EQ(xcbgetp(f, 1, VEK_CB_CREATE, &p), 0);
  std::memset(p, 'a', static_cast<size_t>(ps));
  ASSERT_EQ(xcbwrtp(f, 1), 0);
  for (int64_t pg : {int64_t{2}, int64_t{4}}) {
    SCOPED_TRACE(pg);
    ASSERT_EQ(xcbgetp(f, 1, 0, &p), 0);  // the held room full of 'a' again
    EXPECT_EQ(static_cast<char *>(p)[ps - 1], 'a');
    ASSERT_EQ(xcbmlok(f, 1), 0);
    ASSERT_EQ(xcbgetp(f, pg, VEK_CB_CREATE, &p), 0);
    EXPECT_EQ(nonzero(p, 0), 0);
    ASSERT_EQ(xcbmlok(f, pg), 0);
  }
  ASSERT_EQ(xcbgetp(f, 3, 0, &p), 0);
  EXPECT_EQ(nonzero(p, 0), 0) << "the page between";
  std::memset(p, 'b', static_cast<size_t>(ps));
  ASSERT_EQ(xcbmlok(f, 3), 0);
  ASSERT_EQ(xcbgetp(f, -1, 0, &p), 0);
  int64_t num = 0;
  std::memcpy(&num, p, 8);
  EXPECT_EQ(num, 5);
  EXPECT_EQ(nonzero(p, 8), 0) << "the appended page";
  ASSERT_EQ(xcbwrtp(f, 5), 0);
  ASSERT_EQ(xcbclos(f), 0);
}

// A page whose write fails (the file may not grow past its first page) is not lost in silence: the
// write or the call after it fails, with the message; the file's earlier page reads back.
TEST(HostFiles, UtilityPageWriteFailureReported) {
  int64_t ps = 8192;
  VekUtilFile *f = nullptr;
  ASSERT_EQ(xcbopen(&ps, 1, &f), 0);
  void *p = nullptr;
  ASSERT_EQ(xcbgetp(f, 1, VEK_CB_CREATE, &p), 0);
  std::memset(p, 'a', static_cast<size_t>(ps));
  ASSERT_EQ(xcbwrtp(f, 1), 0);
  ASSERT_EQ(xcbgetp(f, 2, VEK_CB_CREATE, &p), 0);
  std::memset(p, 'b', static_cast<size_t>(ps));
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  void (*was_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = static_cast<rlim_t>(ps);
  setrlimit(RLIMIT_FSIZE, &small);
  clear_captured();
  int st = xcbwrtp(f, 2);
  if (st == 0) st = xcbgetp(f, 1, 0, &p);
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, was_handler);
  EXPECT_EQ(st, VEK_CB_FAILED);
  EXPECT_NE(captured_log().find("A utility file page could not be written"), std::string::npos) << captured_log();
  ASSERT_EQ(xcbgetp(f, 1, 0, &p), 0) << "the failure is told once";
  EXPECT_EQ(static_cast<char *>(p)[ps - 1], 'a');
  ASSERT_EQ(xcbmlok(f, 1), 0);
  EXPECT_EQ(xcbclos(f), 0);
}

// Several pages read at once into the caller's memory: the kept head of each page packed after the
// previous one's, whatever the readers (large pages, so that three readers share the five).
TEST(HostFiles, UtilityPagesReadTogether) {
  int64_t ps = int64_t{4} << 20;
  ASSERT_EQ(xcbpgsz(&ps), 0);
  VekUtilFile *f = nullptr;
  ASSERT_EQ(xcbopen(&ps, 1, &f), 0);
  constexpr int64_t kPages = 5;
  for (int64_t pg = 1; pg <= kPages; ++pg) {
    void *p = nullptr;
    ASSERT_EQ(xcbgetp(f, pg, VEK_CB_CREATE, &p), 0);
    auto *bytes = static_cast<unsigned char *>(p);
    for (int64_t i = 0; i < ps; ++i) bytes[i] = static_cast<unsigned char>((pg * 131 + i) % 251);
    ASSERT_EQ(xcbwrtp(f, pg), 0);
  }
  const int64_t keep = ps - 24;  // the tail of every page is left behind
  // Read at once, or begun by xcbgeta and waited for (by xcbwait, or by the next call on the file).
  for (int readers : {1, 4})
  for (int how : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(readers) + " readers, way " + std::to_string(how));
    std::vector<unsigned char> to(static_cast<size_t>(kPages * keep + 16), 0xEE);
    if (how == 0) {
      ASSERT_EQ(xcbgetn(f, 2, kPages - 1, keep, to.data(), readers), 0);
    } else {
      ASSERT_EQ(xcbgeta(f, 2, kPages - 1, keep, to.data(), readers), 0);
      if (how == 2) {
        void *p = nullptr;
        ASSERT_EQ(xcbgetp(f, 1, 0, &p), 0);
        EXPECT_EQ(static_cast<unsigned char *>(p)[7], static_cast<unsigned char>((131 + 7) % 251));
        ASSERT_EQ(xcbmlok(f, 1), 0);
      }
      ASSERT_EQ(xcbwait(f), 0);
      EXPECT_EQ(xcbwait(f), 0) << "nothing left to wait for";
    }
    int64_t wrong = 0;
    for (int64_t k = 0; k < kPages - 1; ++k)
      for (int64_t i = 0; i < keep; ++i)
        wrong += to[static_cast<size_t>(k * keep + i)] != static_cast<unsigned char>(((k + 2) * 131 + i) % 251);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(to[static_cast<size_t>((kPages - 1) * keep)], 0xEE) << "nothing past the pages asked for";
  }
  std::vector<unsigned char> to(static_cast<size_t>(ps), 0);
  EXPECT_EQ(xcbgetn(f, 5, 2, keep, to.data(), 1), VEK_CB_FAILED) << "a page past the last";
  EXPECT_EQ(xcbgetn(f, 0, 1, keep, to.data(), 1), VEK_CB_FAILED);
  EXPECT_EQ(xcbgetn(f, 1, 1, ps + 1, to.data(), 1), VEK_CB_FAILED) << "more than a page of each";
  EXPECT_EQ(xcbgeta(f, 5, 2, keep, to.data(), 1), VEK_CB_FAILED) << "checked before it is begun";
  EXPECT_EQ(xcbwait(f), 0);
  void *p = nullptr;
  ASSERT_EQ(xcbgetp(f, 1, 0, &p), 0);
  EXPECT_EQ(xcbgetn(f, 2, 1, keep, to.data(), 1), VEK_CB_FAILED) << "while a page is pinned";
  ASSERT_EQ(xcbmlok(f, 1), 0);
  ASSERT_EQ(xcbclos(f), 0);
}

TEST(HostFiles, LibraryMembers) {
  TempDir d;
  assign(d, "T6");
  VekLibRequest lr = catalog_request("T6", "META", 1);
  VekLibrary *lib = nullptr;
  EXPECT_NE(xlopen(&lr, &lib), 0);  // reading a catalog that does not exist
  lr.mode = 2;
  ASSERT_EQ(xlopen(&lr, &lib), 0);
  VekMemberRequest mr = entry_request(lib, "INFO", "QJ_INFO", 2);
  mr.description_length = 5;
  std::memcpy(mr.description, "Class", 5);
  VekMember *m = nullptr;
  ASSERT_EQ(xlmopen(&mr, &m), 0);
  int32_t ints[3] = {3, -1, 7};
  double dbl = 2.5;
  VekRecordRequest rr;
  std::memset(&rr, 0, sizeof rr);
  rr.data = ints;
  rr.length = sizeof ints;
  rr.type = 310;
  ASSERT_EQ(xlmwrit(m, &rr), 0);
  rr.data = &dbl;
  rr.length = 8;
  rr.type = 308;
  ASSERT_EQ(xlmwrit(m, &rr), 0);
  ASSERT_EQ(xlmclos(m, 0), 0);
  ASSERT_EQ(xlclose(lib, 0), 0);

  lr.mode = 1;
  ASSERT_EQ(xlopen(&lr, &lib), 0);
  mr.library = lib;
  mr.mode = 1;
  ASSERT_EQ(xlmopen(&mr, &m), 0);
  mr.mode = 2;
  VekMember *w = nullptr;
  EXPECT_EQ(xlmopen(&mr, &w), VEK_LM_FAILED);  // library opened for reading
  char buf[16];
  std::memset(&rr, 0, sizeof rr);
  rr.data = buf;
  rr.capacity = 8;
  EXPECT_EQ(xlmread(m, &rr), VEK_LM_FAILED);  // 12 bytes do not fit 8
  rr.capacity = 16;
  ASSERT_EQ(xlmread(m, &rr), 0);
  EXPECT_EQ(rr.length, 12);
  EXPECT_EQ(rr.type, 310);
  EXPECT_EQ(std::memcmp(buf, ints, 12), 0);
  ASSERT_EQ(xlmread(m, &rr), 0);
  EXPECT_EQ(rr.type, 308);
  double back;
  std::memcpy(&back, buf, 8);
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(xlmread(m, &rr), VEK_LM_END);
  ASSERT_EQ(xlmclos(m, 0), 0);
  std::memcpy(mr.name, "../x", 4);
  mr.mode = 1;
  EXPECT_EQ(xlmopen(&mr, &m), VEK_LM_FAILED);
  ASSERT_EQ(xlclose(lib, 0), 0);
}

TEST(HostFiles, SortRecords) {
  struct Rec {
    char key[3];
    char pad;
    int32_t value;
  } recs[] = {{{'b', 'a', 'a'}, 0, 1}, {{'a', 'z', 'z'}, 0, 2}, {{'b', 'a', 'a'}, 0, 3}, {{'a', 'a', 'b'}, 0, 4}};
  ASSERT_EQ(zarsort(recs, sizeof(Rec), 4, 3, 0, 0), 0);
  int order[4];
  for (int i = 0; i < 4; ++i) order[i] = recs[i].value;
  EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{4, 2, 1, 3}));
}

// ----- macro variables, file references, global statements ----------------------------------------
TEST(HostSymbols, MacroVariablesAndStatements) {
  void *anchor = xalanch(gcb()->task_handle);
  EXPECT_EQ(xjsympc(anchor, "MYVAR   ", 8, "hello", 5, 70), 0);
  EXPECT_EQ(get_macro("myvar"), "hello");
  EXPECT_EQ(xjsympc(anchor, "SYSERR", 6, "4", 1, 70), VEK_SYM_REFUSED);
  EXPECT_EQ(xjsympc(anchor, "SYSERR", 6, "4", 1, 75), 0);
  EXPECT_EQ(get_macro("SYSERR"), "4");
  EXPECT_EQ(xjsympc(anchor, "1bad", 4, "x", 1, 70), VEK_SYM_REFUSED);
  EXPECT_EQ(xjsympn(anchor, "SYSRANDOM", 9, 4294967295.0), 0);
  EXPECT_EQ(get_macro("SYSRANDOM"), "4294967295");
  double num = 0;
  EXPECT_EQ(xjsymgn(anchor, "SYSRANDOM", 9, &num), 1);
  EXPECT_EQ(num, 4294967295.0);
  char *text = nullptr;
  int len = 0;
  EXPECT_EQ(xjsymgc(anchor, "MYVAR", 5, &text, &len), 1);
  EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "hello");
  EXPECT_EQ(xjsymfr(text), 0);
  EXPECT_EQ(xjsymgc(anchor, "NOSUCH", 6, &text, &len), 0);

  TempDir d;
  clear_captured();
  std::string prog = "%let who = world;\n%put hello &who.!;\nlibname lx '" + d.path.string() +
                     "';\nfilename code '" + (d.path / "score.txt").string() + "';\nlibname bad 'x' extra;\n";
  ProgramResult pr = run_program(prog, "test.vek");
  EXPECT_EQ(pr.errors, 1);
  std::string log = captured_log();
  EXPECT_NE(log.find("hello world!"), std::string::npos) << log;
  EXPECT_NE(log.find("line 5"), std::string::npos) << log;
  EXPECT_EQ(library_folder("LX"), d.path.string());
  EXPECT_EQ(fileref_path("code"), (d.path / "score.txt").string());
  EXPECT_EQ(xxrexsl("CODE    "), 0);
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = 0x12;
  ob.record_length = 32;
  ob.replace = 1;
  VekFile *file = nullptr;
  ASSERT_EQ(xxropen(&file, "CODE    ", gcb()->task_handle, &ob), 0);
  ASSERT_EQ(xxrclos(file), 0);
  EXPECT_TRUE(d.has("score.txt"));
  char ref[8];
  std::memset(ref, ' ', 8);
  std::string p = (d.path / "sylvalog.txt").string();
  ASSERT_EQ(xxrasgn(ref, gcb()->task_handle, "DISK    ", p.c_str(), static_cast<int>(p.size()), 0), 0);
  EXPECT_NE(std::string(ref, 8), "        ");  // a generated name comes back
  EXPECT_EQ(fileref_path(std::string(ref, 8)), p);
  EXPECT_EQ(xxrdasg("CODE    "), 0);
  EXPECT_EQ(xxrexsl("CODE    "), VEK_FILEREF_MISSING);
  EXPECT_EQ(xxropen(&file, "CODE    ", gcb()->task_handle, &ob), VEK_FILEREF_MISSING);
}

TEST(HostTables, ExampleTableAndWork) {
  std::string src = std::getenv("VEK_SOURCE_DIR") ? std::getenv("VEK_SOURCE_DIR") : ".";
  std::string err;
  ASSERT_TRUE(assign_library("EX", src + "/examples/data", &err)) << err;
  VekDataSet *ds = open_data_set({"EX", "IRIS"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(row_count(ds), 150);
  int species = find_variable(ds, "SPECIES");
  ASSERT_GT(species, 0);
  EXPECT_FALSE(variable(ds, species)->numeric);
  EXPECT_TRUE(variable(ds, 1)->numeric);
  abandon_data_set(ds);
  ds = open_data_set({"EX", "CREDIT"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  EXPECT_EQ(row_count(ds), 600);
  EXPECT_EQ(data_set_label(ds), "Credit applicants (synthetic)");
  int income = find_variable(ds, "income");
  ASSERT_GT(income, 0);
  EXPECT_EQ(variable(ds, income)->format, "DOLLAR12.2");
  EXPECT_EQ(variable(ds, income)->label, "Yearly income");
  EXPECT_EQ(formatted_value(ds, 0, income), "  $60,467.50");
  EXPECT_EQ(formatted_value(ds, 0, find_variable(ds, "debt")), "   43,189.04");
  EXPECT_EQ(char_value(ds, 0, find_variable(ds, "job")), "Self    ");
  abandon_data_set(ds);
  EXPECT_FALSE(work_folder().empty());
  EXPECT_TRUE(fs::is_directory(work_folder()));
  ds = open_data_set({"WORK", "TMP"}, true, &err);
  ASSERT_NE(ds, nullptr) << err;
  abandon_data_set(ds);
}

namespace {
// Files from 64 KB on are read in parts while one of these lives (4 MB in a run).
// The calling thread bound to the first processor it may use, while the object lives.
struct OneProcessor {
  cpu_set_t was;
  OneProcessor() {
    sched_getaffinity(0, sizeof was, &was);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &was)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof was, &was); }
};

struct PartsFromSmallFiles {
  size_t was = parallel_read_min_bytes;
  PartsFromSmallFiles() { parallel_read_min_bytes = 64u << 10; }
  ~PartsFromSmallFiles() { parallel_read_min_bytes = was; }
};
}  // namespace

// A large file is read in parts on several threads; the table must be the one read row by row (a
// file with a quote anywhere is read that way), and a bad row far into the file must be named by
// its line as before.
TEST(HostTables, LargeFileReadInPartsIsReadAsOneByOne) {
  TempDir d;
  assign(d, "T9");
  // Files from 64 KB on are read in parts here (4 MB in a run): the rows stay few enough for the
  // sanitizer build.
  PartsFromSmallFiles parts_from_small_files;
  const int rows = 25000;  // over 600 KB: read in parts
  auto body = [&](bool quote, const char *eol) {
    std::string s = std::string("n,t,u,w,m") + eol;
    char buf[64];
    for (int i = 0; i < rows; ++i) {
      // n: numbers at 6 digits, some missing; t: numeric-looking until 70% of the rows, then text;
      // u: text, its first value missing; w: text with trailing blanks; m: always missing.
      if (i % 17 == 0) s += i % 34 == 0 ? "" : ".A";
      else std::snprintf(buf, sizeof buf, "%.6g", std::sin(i) * 1000), s += buf;
      s += ',';
      s += i < rows * 7 / 10 ? std::to_string(i % 100) : "v" + std::to_string(i % 7);
      s += ',';
      if (i > 0) s += static_cast<char>('A' + i % 8);
      s += ',';
      // A quote in the first row and one deep in the file (each the row's own value).
      s += quote && (i == 0 || i == rows - 7) ? "\"ab\"" : (i % 3 == 0 ? "ab  " : "abc");
      s += ',';
      if (i + 1 < rows) s += eol;
    }
    return s;
  };
  // The same rows under a schema that gives the text columns their lengths.
  d.write("typed_ok.schema",
          "vek-schema 1\ncolumn \"n\" num 8\ncolumn \"t\" char 2\ncolumn \"u\" char 1\ncolumn \"w\" char 3\ncolumn \"m\" num 8\n");
  // Bound to one processor, the file is read as one part.
  for (bool one_processor : {false, true})
  for (const char *eol : {"\n", "\r\n"})
  for (const char *member : {"BIG", "TYPED_OK"}) {
    std::optional<OneProcessor> bound;
    if (one_processor) bound.emplace();
    d.write("big.csv", body(false, eol));
    d.write("typed_ok.csv", body(false, eol));
    d.write("one.csv", body(true, eol));
    std::string err;
    VekDataSet *a = open_data_set({"T9", member}, false, &err);
    ASSERT_NE(a, nullptr) << err;
    VekDataSet *b = open_data_set({"T9", "ONE"}, false, &err);
    ASSERT_NE(b, nullptr) << err;
    ASSERT_EQ(row_count(a), rows);
    ASSERT_EQ(row_count(b), rows);
    const bool numeric[] = {true, false, false, false, true};
    const int length[] = {8, 2, 1, 3, 8};
    for (int v = 1; v <= 5; ++v) {
      EXPECT_EQ(variable(a, v)->numeric, numeric[v - 1]) << v;
      EXPECT_EQ(variable(b, v)->numeric, numeric[v - 1]) << v;
      if (!numeric[v - 1]) {
        EXPECT_EQ(variable(a, v)->length, length[v - 1]) << v;
        EXPECT_EQ(variable(b, v)->length, length[v - 1]) << v;
      }
    }
    int differ = 0;
    for (int64_t r = 0; r < rows; ++r) {
      for (int v = 1; v <= 5; ++v) {
        if (numeric[v - 1] ? bits(numeric_value(a, r, v)) != bits(numeric_value(b, r, v))
                           : char_value(a, r, v) != char_value(b, r, v))
          ++differ;
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(char_value(a, 0, 3), " ");
    EXPECT_EQ(char_value(a, rows - 1, 2), "v" + std::to_string((rows - 1) % 7));
    EXPECT_EQ(bits(numeric_value(a, 17, 1)), vek_special_missing_bits('A'));
    close_data_set(a);
    close_data_set(b);
  }
  // Bad rows deep in a large file.
  std::string ragged = body(false, "\n");
  size_t at = 0;
  for (int line = 1; line < 20000; ++line) at = ragged.find('\n', at) + 1;
  ragged.insert(at, "1,2\n");
  d.write("ragged.csv", ragged);
  d.write("typed.csv", body(false, "\n"));
  d.write("typed.schema",
          "vek-schema 1\ncolumn \"n\" num 8\ncolumn \"t\" num 8\ncolumn \"u\" char 1\ncolumn \"w\" char 4\ncolumn \"m\" num 8\n");
  // A byte-order mark and blank lines after the last row change nothing; an empty line among the
  // rows is a row of one value.
  {
    d.write("marked.csv", "\xEF\xBB\xBF" + body(false, "\n") + "\n\n\r\n\n");
    std::string err;
    VekDataSet *a = open_data_set({"T9", "MARKED"}, false, &err);
    ASSERT_NE(a, nullptr) << err;
    EXPECT_EQ(row_count(a), rows);
    EXPECT_EQ(char_value(a, rows - 1, 4), "ab ");  // the last row is a multiple of 3
    close_data_set(a);
  }
  std::string blank = body(false, "\n");
  at = 0;
  for (int line = 1; line < 15000; ++line) at = blank.find('\n', at) + 1;
  blank.insert(at, "\n");
  d.write("blank.csv", blank);
  const int first_text = rows * 7 / 10;
  const struct {
    const char *member;
    std::vector<std::string> words;
  } cases[] = {
      {"RAGGED", {"line 20000 ", "ragged.csv", "2 values", "5 columns"}},
      {"TYPED", {"line " + std::to_string(first_text + 2) + " ", "numeric column t", "typed.csv"}},
      {"BLANK", {"line 15000 ", "blank.csv", "1 value", "5 columns"}},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(open_data_set({"T9", c.member}, false, &err), nullptr) << c.member;
    for (const std::string &w : c.words) EXPECT_NE(err.find(w), std::string::npos) << c.member << ": " << w << "\n" << err;
  }
}

// A column read as numbers for most of a large file and found to hold text only in its last rows
// is text as long as its longest value, the numbers among them, whether it is read in parts (the
// parts before the text saw only numbers) or as one.
TEST(HostTables, TextFoundLateInPartsIsAsLongAsItsNumbers) {
  TempDir d;
  assign(d, "TL");
  PartsFromSmallFiles parts_from_small_files;
  const int rows = 25000;  // over 300 KB: read in parts
  std::string s = "a,t\n";
  for (int i = 0; i < rows; ++i) {
    // t: numbers of up to 9 characters, the longest (-123456.5) at row 5000, then short texts
    s += std::to_string(i % 10) + ",";
    s += i == 5000 ? "-123456.5" : i < rows - 50 ? std::to_string(i % 1000) : "x" + std::to_string(i % 3);
    s += "\n";
  }
  d.write("late.csv", s);
  for (bool one_processor : {false, true}) {
    std::optional<OneProcessor> bound;
    if (one_processor) bound.emplace();
    std::string err;
    VekDataSet *a = open_data_set({"TL", "LATE"}, false, &err);
    ASSERT_NE(a, nullptr) << err;
    ASSERT_EQ(row_count(a), rows);
    EXPECT_TRUE(variable(a, 1)->numeric);
    EXPECT_FALSE(variable(a, 2)->numeric);
    EXPECT_EQ(variable(a, 2)->length, 9) << one_processor;
    EXPECT_EQ(char_value(a, 5000, 2), "-123456.5");
    EXPECT_EQ(char_value(a, 4999, 2), "999      ");
    EXPECT_EQ(char_value(a, rows - 1, 2), "x" + std::to_string((rows - 1) % 3) + "       ");
    close_data_set(a);
  }
}

// R's write.csv writes a missing number as an unquoted NA: in a column of numbers it is the
// missing value, read one row after another or in parts; a quoted "NA" is a text, and so is NA in a
// column of texts.
TEST(HostTables, UnquotedNaIsAMissingNumber) {
  TempDir d;
  assign(d, "TNA");
  PartsFromSmallFiles parts_from_small_files;
  for (const int rows : {6, 25000}) {  // the second is read in parts
    std::string s = "n,q,c,a\n";
    for (int i = 0; i < rows; ++i) {
      // n: numbers, NA every third row (with blanks around it every sixth); q: numbers and one
      // quoted "NA"; c: texts and NA; a: NA only.
      s += i % 3 == 0 ? (i % 6 == 0 ? " NA " : "NA") : std::to_string(i) + ".5";
      s += ',';
      s += i == 4 ? "\"NA\"" : std::to_string(i);
      s += ',';
      s += i % 2 ? "NA" : "x";
      s += ",NA\n";
    }
    d.write("na.csv", s);
    std::string err;
    VekDataSet *in = open_data_set({"TNA", "NA"}, false, &err);
    ASSERT_NE(in, nullptr) << err;
    ASSERT_EQ(row_count(in), rows);
    EXPECT_TRUE(variable(in, 1)->numeric);
    EXPECT_FALSE(variable(in, 2)->numeric);
    EXPECT_FALSE(variable(in, 3)->numeric);
    EXPECT_TRUE(variable(in, 4)->numeric);
    int wrong = 0;
    for (int64_t r = 0; r < rows; ++r) {
      const double want = static_cast<double>(r) + 0.5;
      if (r % 3 == 0 ? bits(numeric_value(in, r, 1)) != VEK_MISSING_BITS : numeric_value(in, r, 1) != want) ++wrong;
      if (char_value(in, r, 3) != (r % 2 ? "NA" : "x ")) ++wrong;
      if (bits(numeric_value(in, r, 4)) != VEK_MISSING_BITS) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << rows;
    std::string quoted = char_value(in, 4, 2);
    EXPECT_EQ(quoted.erase(quoted.find_last_not_of(' ') + 1), "NA");
    close_data_set(in);
  }
}

// Formatted values come from the few texts a binding keeps of the values it formatted last: values
// that recur and values that share an entry must each get their own text.
TEST(HostTables, FormattedValuesThatRecurKeepTheirOwnText) {
  TempDir d;
  assign(d, "TA");
  std::string csv = "x,c\n";
  const char *numbers[] = {"1", "0", "-0", "", ".A", "2.5", "1e300", "-3.25", "1234567", "0.1"};
  const int rows = 600;
  for (int i = 0; i < rows; ++i) {
    csv += numbers[(i * 7 + i / 13) % 10];
    csv += ",";
    if (i % 11 != 0) csv += "t" + std::to_string((i * 5 + i / 9) % 37);
    csv += "\n";
  }
  d.write("fmt.csv", csv);
  std::string err;
  VekDataSet *in = open_data_set({"TA", "FMT"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  EXPECT_EQ(xvsele(in), 0);
  VekGetList *gl = nullptr;
  ASSERT_EQ(xvgeti(in, 2, &gl), 0);
  char xf[12], cf[3];
  ASSERT_EQ(variable(in, 2)->length, 3);
  ASSERT_EQ(xvgetd(gl, 1, 0, xf, 12, VEK_GET_FORMATTED), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, cf, 3, VEK_GET_FORMATTED), 0);
  EXPECT_EQ(xvgete(gl), 0);
  VekReadRequest req;
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  int n = 0, wrong = 0;
  while (read_step(&req) == 0) {
    ASSERT_EQ(move_values(gl), 0);
    if (std::string(xf, 12) != formatted_value(in, n, 1) || std::string(cf, 3) != formatted_value(in, n, 2)) ++wrong;
    ++n;
  }
  EXPECT_EQ(n, rows);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(xoclose(in, 0), 0);
}

// Numbers copied out a block at a time (several values at once where the processor can) are the
// doubles the texts read as by strtod: every exponent kept packed, both signs, zero, the missing
// value and a value kept beside the codes, from starts and lengths that are not multiples of four.
TEST(HostTables, NumbersCopiedInBlocksAreTheDoublesOfTheirTexts) {
  std::mt19937_64 rng(20261218);
  Numbers n;
  std::vector<double> want;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (i % 97 == 0) text = "";
    else if (i % 89 == 0) text = "1.234567890123e-30";
    else if (i % 83 == 0) text = "0";
    else
      text = std::string(rng() % 2 ? "-" : "") + std::to_string(1 + rng() % 67108863) + "e" +
             std::to_string(static_cast<int>(rng() % 30) - 22);
    uint32_t code = 0;
    double v = 0;
    ASSERT_TRUE(Numbers::read(text.data(), text.size(), &code, &v)) << text;
    ASSERT_TRUE(n.push_back(code, v));
    want.push_back(text.empty() ? from_bits(VEK_MISSING_BITS) : std::strtod(text.c_str(), nullptr));
  }
  ASSERT_TRUE(n.finish());
  std::vector<double> got(want.size());
  for (size_t from = 0, len = 1; from < want.size(); from += len, len = len % 13 + 1)
    n.copy(from, std::min(len, want.size() - from), got.data() + from);
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (bits(got[i]) != bits(want[i]) || bits(n[i]) != bits(want[i])) ++wrong;
  EXPECT_EQ(wrong, 0);
}

// A get list delivers numbers from blocks of rows decoded a column at a time while the rows come
// in order: every value must be the table's own, across block ends, after jumps back and ahead, for a
// column of packed numbers with missing and unpackable values among them, a column kept as doubles,
// and a formatted binding of a number.
TEST(HostTables, RowsReadInOrderOrByJumpsGetTheirOwnValues) {
  TempDir d;
  assign(d, "TB");
  std::string csv = "p,w,c\n";
  const int rows = 1000;
  for (int i = 0; i < rows; ++i) {
    // p: packed codes, a missing value every 17th row, special .B and an unpackable value now and then
    if (i % 17 == 0) csv += "";
    else if (i % 53 == 0) csv += ".B";
    else if (i % 29 == 0) csv += "1.234567890123e-30";
    else csv += std::to_string(i % 400 - 200) + "." + std::to_string(i % 7);
    // w: mostly unpackable, kept as doubles
    csv += "," + std::to_string(i) + ".000000000123,";
    csv += (i % 3 == 0 ? "a" : "bb");
    csv += "\n";
  }
  d.write("blk.csv", csv);
  std::string err;
  VekDataSet *in = open_data_set({"TB", "BLK"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  VekGetList *gl = nullptr;
  ASSERT_EQ(xvgeti(in, 4, &gl), 0);
  double p = 0, w = 0;
  char c[2], pf[12];
  ASSERT_EQ(xvgetd(gl, 1, 0, &p, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 3, 0, c, 2, VEK_GET_CHAR), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, &w, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 1, 0, pf, 12, VEK_GET_FORMATTED), 0);
  EXPECT_EQ(xvgete(gl), 0);
  ASSERT_EQ(table_of(in)->cols[1].num.bytes(), rows * sizeof(double));  // w is kept as doubles
  VekReadRequest req;
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  // In order to row 600, back to row 250 (in an earlier block) and on, then ahead to 900, then
  // back to the very first row.
  struct Jump {
    int after, to;  // after reading row `after` (0-based), the next read gives row `to`
  } jumps[] = {{600, 250}, {300, 900}, {950, 0}};
  int wrong = 0, read = 0, expect = 0;
  size_t j = 0;
  while (read_step(&req) == 0) {
    ASSERT_EQ(move_values(gl), 0);
    ASSERT_EQ(static_cast<int>(req.row) - 1, expect);
    const int64_t r = expect;
    if (bits(p) != bits(numeric_value(in, r, 1)) || bits(w) != bits(numeric_value(in, r, 2)) ||
        std::string(c, 2) != char_value(in, r, 3) || std::string(pf, 12) != formatted_value(in, r, 1))
      ++wrong;
    ++read;
    expect = r + 1;
    if (j < std::size(jumps) && r == jumps[j].after) {
      req.row = static_cast<uint64_t>(jumps[j].to);  // the next read gives row `to` + 1, 1-based
      expect = jumps[j].to;
      ++j;
    }
  }
  EXPECT_EQ(j, std::size(jumps));
  EXPECT_EQ(read, 601 + 51 + 51 + rows);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(bits(numeric_value(in, 17, 1)), VEK_MISSING_BITS);
  EXPECT_EQ(numeric_value(in, 29, 1), 1.234567890123e-30);
  EXPECT_EQ(xoclose(in, 0), 0);
}

// The host's team of threads: every task of a round runs once and the round ends after all of
// them, over many short rounds; a round asked for from inside a round, or from another thread while
// one goes on, runs on its caller's thread and still runs every task once.
TEST(HostTeam, EveryTaskOfEveryRoundRunsOnce) {
  WorkTeam team(3);
  EXPECT_EQ(team.size(), 4u);
  std::vector<std::atomic<int>> ran(64);
  for (int round = 0; round < 500; ++round) {
    const size_t count = 1 + static_cast<size_t>(round % 64);
    team.run(count, [&](size_t i) { ran[i].fetch_add(1); });
    for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i].exchange(0), i < count ? 1 : 0) << round << " " << i;
  }
  std::atomic<int> inner{0}, outer{0};
  team.run(8, [&](size_t) {
    outer.fetch_add(1);
    team.run(5, [&](size_t) { inner.fetch_add(1); });
  });
  EXPECT_EQ(outer.load(), 8);
  EXPECT_EQ(inner.load(), 40);
  std::atomic<int> both{0};
  std::thread other([&] {
    for (int r = 0; r < 200; ++r) team.run(16, [&](size_t) { both.fetch_add(1); });
  });
  for (int r = 0; r < 200; ++r) team.run(16, [&](size_t) { both.fetch_add(1); });
  other.join();
  EXPECT_EQ(both.load(), 2 * 200 * 16);
}

// A large block's row images are made in stretches of rows on several threads, each with formatted
// texts of its own: every row read in order (through the images) must hold the bytes that the same
// bindings get one at a time when the rows are read out of order, for packed and unpackable
// numbers, missing values, short and long character bindings of many distinct texts, formatted
// numbers and texts, with gaps between the bindings.  Bindings that share bytes get no image and
// are moved in their order.
TEST(HostTables, RowImagesMadeOnThreadsHoldEachBindingsBytes) {
  TempDir d;
  assign(d, "TI");
  const int rows = 9000;
  std::string csv = "p,w,s,t\n";
  for (int i = 0; i < rows; ++i) {
    csv += i % 13 == 0 ? "" : std::to_string(i % 500 - 250) + "." + std::to_string(i % 9);
    csv += "," + std::to_string(i) + ".000000000123,";
    csv += "v" + std::to_string((i * 7919) % 700) + ",";
    csv += i % 5 == 0 ? "" : std::string(1, static_cast<char>('a' + i % 4));
    csv += "\n";
  }
  d.write("img.csv", csv);
  std::string err;
  VekDataSet *in = open_data_set({"TI", "IMG"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  // Every binding in one area, in an order other than the list's, with gaps.
  struct Area {
    char s7[7], gap1[3];
    double p;
    char pf[10], t1[1], gap2[5];
    double w;
    char tf[3], s2[2], wf[14], sf[9];
  };
  auto bind = [&](Area *a) {
    VekGetList *gl = nullptr;
    EXPECT_EQ(xvgeti(in, 9, &gl), 0);
    EXPECT_EQ(xvgetd(gl, 1, 0, &a->p, 8, VEK_GET_NUMERIC), 0);
    EXPECT_EQ(xvgetd(gl, 3, 0, a->s7, 7, VEK_GET_CHAR), 0);
    EXPECT_EQ(xvgetd(gl, 2, 0, &a->w, 8, VEK_GET_NUMERIC), 0);
    EXPECT_EQ(xvgetd(gl, 1, 0, a->pf, 10, VEK_GET_FORMATTED), 0);
    EXPECT_EQ(xvgetd(gl, 4, 0, a->t1, 1, VEK_GET_CHAR), 0);
    EXPECT_EQ(xvgetd(gl, 4, 0, a->tf, 3, VEK_GET_FORMATTED), 0);
    EXPECT_EQ(xvgetd(gl, 3, 0, a->s2, 2, VEK_GET_CHAR), 0);
    EXPECT_EQ(xvgetd(gl, 2, 0, a->wf, 14, VEK_GET_FORMATTED), 0);
    EXPECT_EQ(xvgetd(gl, 3, 0, a->sf, 9, VEK_GET_FORMATTED), 0);
    EXPECT_EQ(xvgete(gl), 0);
    return gl;
  };
  // The bound bytes of a row, the gaps left out.
  auto bound = [](const Area &a) {
    std::string b(reinterpret_cast<const char *>(&a), sizeof a);
    const size_t gap1 = offsetof(Area, gap1), gap2 = offsetof(Area, gap2);
    std::memset(b.data() + gap1, 0, sizeof a.gap1);
    std::memset(b.data() + gap2, 0, sizeof a.gap2);
    return b;
  };
  Area a{}, r{};
  VekGetList *in_order = bind(&a), *backwards = bind(&r);
  std::vector<std::string> got(rows);
  VekReadRequest req;
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  int n = 0;
  while (read_step(&req) == 0) {
    ASSERT_EQ(move_values(in_order), 0);
    got[static_cast<size_t>(n++)] = bound(a);
  }
  ASSERT_EQ(n, rows);
  const RowBlock &k = static_cast<GetListHost *>(in_order->host)->block;
  EXPECT_GT(k.stride, 0);
  EXPECT_EQ(k.rows, RowBlock::kImageRows);
  if (work_threads() > 1) {
    EXPECT_GT(k.caches.size(), 1u);  // stretches on threads
  }
  int wrong = 0;
  for (int i = rows - 1; i >= 0; --i) {
    ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
    req.row = static_cast<uint64_t>(i);
    ASSERT_EQ(read_step(&req), 0);
    ASSERT_EQ(move_values(backwards), 0);
    if (bound(r) != got[static_cast<size_t>(i)]) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(std::string(got[13].data() + offsetof(Area, pf), 10), std::string(9, ' ') + ".");
  EXPECT_EQ(std::string(got[7].data() + offsetof(Area, s7), 7), "v133   ");  // (7 * 7919) % 700

  // Shared bytes: the number's first byte is also the text's place; the text, bound later, wins.
  char shared[8];
  VekGetList *gl = nullptr;
  ASSERT_EQ(xvgeti(in, 2, &gl), 0);
  ASSERT_EQ(xvgetd(gl, 1, 0, shared, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 4, 0, shared, 1, VEK_GET_CHAR), 0);
  ASSERT_EQ(xvgete(gl), 0);
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(read_step(&req), 0);
    ASSERT_EQ(move_values(gl), 0);
  }
  EXPECT_EQ(static_cast<GetListHost *>(gl->host)->block.stride, 0);
  EXPECT_EQ(shared[0], 'c');  // row 3's t
  EXPECT_EQ(xoclose(in, 0), 0);
}

// A list of many numbers takes fewer rows a block (600 numbers: 218 rows): the values still land
// on their own rows and columns.
TEST(HostTables, ManyNumbersReadInSmallerBlocks) {
  TempDir d;
  assign(d, "TW");
  const int cols = 600, rows = 500;
  std::string csv;
  for (int j = 0; j < cols; ++j) csv += (j ? ",x" : "x") + std::to_string(j);
  csv += "\n";
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) csv += (j ? "," : "") + std::to_string(i) + "." + std::to_string(j % 10);
    csv += "\n";
  }
  d.write("wide.csv", csv);
  std::string err;
  VekDataSet *in = open_data_set({"TW", "WIDE"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  VekGetList *gl = nullptr;
  ASSERT_EQ(xvgeti(in, cols, &gl), 0);
  std::vector<double> v(cols);
  for (int j = 0; j < cols; ++j) ASSERT_EQ(xvgetd(gl, j + 1, 0, &v[static_cast<size_t>(j)], 8, VEK_GET_NUMERIC), 0);
  EXPECT_EQ(xvgete(gl), 0);
  VekReadRequest req;
  ASSERT_EQ(position(&req, in, VEK_REQ_POINT), 0);
  int n = 0, wrong = 0;
  while (read_step(&req) == 0) {
    ASSERT_EQ(move_values(gl), 0);
    for (int j = 0; j < cols; ++j)
      if (v[static_cast<size_t>(j)] != n + (j % 10) / 10.0 || v[static_cast<size_t>(j)] != numeric_value(in, n, j + 1)) ++wrong;
    ++n;
  }
  EXPECT_EQ(n, rows);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(static_cast<GetListHost *>(gl->host)->block.rows, (int64_t{1} << 20) / (8 * cols));
  EXPECT_EQ(xoclose(in, 0), 0);
}

// Variables carried from two tables in turn take each one's current row; a carried table closed
// before the row is written fails the write with the host's message.
// A row's numbers without a code that share a magnitude (a model's residuals beside its
// posteriors) are written as each is written alone: the same digits, the sign of each.
TEST(HostTables, NumbersOfOneMagnitudeInARowAreWrittenAsAlone) {
  TempDir d;
  assign(d, "TM");
  std::string err;
  VekDataSet *out = open_data_set({"TM", "OUT"}, true, &err);
  ASSERT_NE(out, nullptr) << err;
  VekPutList *pl = nullptr;
  constexpr int kCols = 6;
  double cell[kCols];
  ASSERT_EQ(xvputi(out, kCols, 0, &pl), 0);
  for (int j = 0; j < kCols; ++j) {
    const std::string name = "v" + std::to_string(j);
    VekVarDesc dd = desc(name.c_str(), VEK_TYPE_NUMERIC, 8);
    ASSERT_EQ(xvputd(pl, &dd, 0, &cell[j], 8), 0);
  }
  ASSERT_EQ(xvpute(pl), 0);
  VekReadRequest w;
  std::memset(&w, 0, sizeof w);
  w.data_set = out;
  const double missing = gcb()->missing, special = from_bits(vek_special_missing_bits('B'));
  const double inf = std::numeric_limits<double>::infinity(), tiny = std::numeric_limits<double>::denorm_min();
  // each row's cells drawn from a few magnitudes, both signs, and the values without digits
  const double kinds[] = {0.0, -0.0, missing, special, inf, -inf, 0.25, tiny, 1e300, 1.0 / 3.0};
  std::mt19937_64 rng(20261230);
  std::string expected;
  for (int j = 0; j < kCols; ++j) expected += (j ? ",v" : "v") + std::to_string(j);
  expected += '\n';
  const int rows = 3000;
  for (int i = 0; i < rows; ++i) {
    double pool[3];
    for (double &x : pool) x = std::uniform_real_distribution<double>(0, 1)(rng);
    pool[1] = 1 - pool[0];
    std::string line;
    for (int j = 0; j < kCols; ++j) {
      const uint64_t r = rng();
      double x = r % 4 == 0 ? kinds[(r >> 8) % 10] : pool[(r >> 8) % 3];
      if ((r >> 16) & 1) x = -x;
      cell[j] = x;
      line += (j ? "," : "") + write_number(x);
    }
    expected += line + '\n';
    ASSERT_EQ(write_row(pl, &w, i % 2 == 0), 0);
  }
  ASSERT_EQ(close_data_set(out), 0);
  const std::string got = d.read("out.csv");
  const size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(at, got.size()) << "first difference in: " << got.substr(at < 40 ? 0 : at - 40, 80);
}

TEST(HostTables, VariablesCarriedFromTwoTablesInTurn) {
  TempDir d;
  assign(d, "T3");
  d.write("left.csv", "a,b\n1,x\n2,y\n3,z\n");
  d.write("right.csv", "c\n10\n20\n30\n");
  std::string err;
  VekDataSet *left = open_data_set({"T3", "LEFT"}, false, &err);
  ASSERT_NE(left, nullptr) << err;
  VekDataSet *right = open_data_set({"T3", "RIGHT"}, false, &err);
  ASSERT_NE(right, nullptr) << err;
  VekDataSet *out = open_data_set({"T3", "BOTH"}, true, &err);
  ASSERT_NE(out, nullptr) << err;
  VekPutList *pl = nullptr;
  ASSERT_EQ(xvputi(out, 0, 0, &pl), 0);
  int a[] = {1}, b[] = {2}, c[] = {1};
  ASSERT_EQ(xvputcv(pl, left, 1, a), 0);
  ASSERT_EQ(xvputcv(pl, right, 1, c), 0);
  ASSERT_EQ(xvputcv(pl, left, 1, b), 0);
  ASSERT_EQ(xvpute(pl), 0);
  VekReadRequest l, r, w;
  std::memset(&l, 0, sizeof l);
  std::memset(&r, 0, sizeof r);
  std::memset(&w, 0, sizeof w);
  l.data_set = left;
  r.data_set = right;
  w.data_set = out;
  // Rows 1 of both, then row 2 of the left table beside row 3 of the right one.
  ASSERT_EQ(read_step(&l), 0);
  ASSERT_EQ(read_step(&r), 0);
  ASSERT_EQ(write_row(pl, &w, true), 0);
  ASSERT_EQ(read_step(&l), 0);
  ASSERT_EQ(read_step(&r), 0);
  ASSERT_EQ(read_step(&r), 0);
  ASSERT_EQ(write_row(pl, &w, false), 0);
  abandon_data_set(right);
  ASSERT_EQ(read_step(&l), 0);
  clear_captured();
  EXPECT_NE(write_row(pl, &w, true), 0);
  EXPECT_NE(captured_log().find("The data set whose variables are carried to T3.BOTH is closed."), std::string::npos)
      << captured_log();
  ASSERT_EQ(close_data_set(out), 0);
  EXPECT_EQ(d.read("both.csv"), "a,c,b\n1,10,x\n2,30,y\n");
  abandon_data_set(left);
}

// Rows are made into lines a block at a time, the lines of a large block on several threads: a
// table of many blocks (its last one short) holds every row in its order, with the carried numbers
// (packed, unpacked and missing) and texts (one quoted) and the numbers put from the module's own
// storage as a row at a time writes them; an injected failure of a row past the first block still
// fails that row's write, and a file that takes no more (a size limit) while a block is written
// behind fails the table, with its message, and leaves no table.
TEST(HostTables, RowsWrittenInBlocksKeepTheirOrderAndText) {
  TempDir d;
  assign(d, "TB");
  const int rows = 20011;
  std::string in = "n,t\n", expected = "n,t,own\n";
  for (int i = 0; i < rows; ++i) {
    // 1/3 has no short decimal text: it is kept unpacked, as written.
    const std::string n = i % 7 == 3 ? "" : i % 5 == 1 ? "0.3333333333333333" : std::to_string(i);
    // texts of up to 250 bytes: the lines pass 1 MB, the text a block's lines are gathered in,
    // a few times
    const std::string t =
        (i % 9 == 2 ? "x,y" + std::to_string(i) : "v" + std::to_string(i)) + std::string(i % 11 * 25, 'w');
    const std::string quoted = i % 9 == 2 ? "\"" + t + "\"" : t;
    in += n + "," + quoted + "\n";
    const std::string own = i % 4 == 0 ? "" : std::to_string(i / 4) + (i % 4 == 1 ? ".25" : i % 4 == 2 ? ".5" : ".75");
    expected += n + "," + quoted + "," + own + "\n";
  }
  d.write("rows.csv", in);
  std::string err;
  VekDataSet *src = open_data_set({"TB", "ROWS"}, false, &err);
  ASSERT_NE(src, nullptr) << err;
  // failing: 0 none, a row number: that row's write, -1: the file's size limit
  for (int64_t failing : {int64_t{0}, int64_t{9001}, int64_t{-1}}) {
    SCOPED_TRACE(failing);
    fs::remove(d.path / "out.csv");
    fs::remove(d.path / "out.schema");
    VekReadRequest r;
    ASSERT_EQ(position(&r, src, 0), 0);
    VekDataSet *out = open_data_set({"TB", "OUT"}, true, &err);
    ASSERT_NE(out, nullptr) << err;
    VekPutList *pl = nullptr;
    ASSERT_EQ(xvputi(out, 1, 0, &pl), 0);
    int both[] = {1, 2};
    ASSERT_EQ(xvputcv(pl, src, 2, both), 0);
    double own = 0;
    VekVarDesc dd = desc("own", VEK_TYPE_NUMERIC, 8);
    ASSERT_EQ(xvputd(pl, &dd, 0, &own, 8), 0);
    ASSERT_EQ(xvpute(pl), 0);
    VekReadRequest w;
    std::memset(&w, 0, sizeof w);
    w.data_set = out;
    fail_write_at("TB.OUT", failing);
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    void (*was_handler)(int) = failing < 0 ? std::signal(SIGXFSZ, SIG_IGN) : SIG_DFL;
    if (failing < 0) {
      rlimit small = was;
      small.rlim_cur = 100000;  // the lines of a few blocks, then part of one
      setrlimit(RLIMIT_FSIZE, &small);
    }
    clear_captured();
    int i = 0;
    for (; i < rows; ++i) {
      ASSERT_EQ(read_step(&r), 0);
      own = i % 4 == 0 ? gcb()->missing : i / 4 + 0.25 * (i % 4);
      if (write_row(pl, &w, i % 3 != 0) != 0) break;
    }
    fail_write_at("TB.OUT", 0);
    if (failing < 0) {
      // the failed write is told as the rows are written or when the table is closed
      EXPECT_EQ(close_data_set(out), VEK_DS_WRITE_FAILED);
      setrlimit(RLIMIT_FSIZE, &was);
      std::signal(SIGXFSZ, was_handler);
      EXPECT_NE(captured_log().find("Writing the data set TB.OUT to "), std::string::npos) << captured_log();
      EXPECT_FALSE(fs::exists(d.path / "out.csv"));
      EXPECT_EQ(d.count(), 1u);
    } else if (failing == 0) {
      ASSERT_EQ(i, rows);
      ASSERT_EQ(close_data_set(out), 0);
      const std::string got = d.read("out.csv");
      const size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_EQ(at, got.size()) << "first difference in: " << got.substr(at < 40 ? 0 : at - 40, 80);
    } else {
      EXPECT_EQ(i + 1, failing);
      abandon_data_set(out);
    }
  }
  abandon_data_set(src);
}

// One value read from the current input row and one replaced in the assembled output row; the
// put list ended; the fixed-point formatter; and their injected failures.
TEST(HostTables, SingleValuesEndedListsAndFixedPoint) {
  TempDir d;
  assign(d, "T3");
  d.write("src.csv", "a,b\n1,x\n2,y\n");
  std::string err;
  VekDataSet *in = open_data_set({"T3", "SRC"}, false, &err);
  ASSERT_NE(in, nullptr) << err;
  double v = 0;
  EXPECT_LT(xvget1f(in, 2, &v), 0);
  VekDataSet *out = open_data_set({"T3", "DST"}, true, &err);
  ASSERT_NE(out, nullptr) << err;
  VekPutList *pl = nullptr;
  ASSERT_EQ(xvputi(out, 0, 0, &pl), 0);
  int list[] = {1, 2};
  ASSERT_EQ(xvputcv(pl, in, 2, list), 0);
  ASSERT_EQ(xvpute(pl), 0);
  VekReadRequest r, w;
  std::memset(&r, 0, sizeof r);
  std::memset(&w, 0, sizeof w);
  r.data_set = in;
  w.data_set = out;
  while (read_step(&r) == 0) {
    ASSERT_EQ(xvget1f(in, 1, &v), 0);
    ASSERT_EQ(xyvput(pl, 0), 0);
    const double ten = v * 10;
    ASSERT_EQ(xvput1(pl, 1, &ten, 8), 0);
    ASSERT_EQ(xvput1(pl, 2, "zz", 2), 0);
    ASSERT_EQ(out->engine[VEK_ENGINE_WRITE](&w), 0);
  }
  EXPECT_LT(xvput1(pl, 3, &v, 8), 0);
  EXPECT_LT(xvput1(pl, 1, &v, 4), 0);
  ASSERT_TRUE(fail_service_call("xvput1", 1));
  EXPECT_LT(xvput1(pl, 1, &v, 8), 0);
  EXPECT_EQ(xvput1(pl, 1, &v, 8), 0);  // the failure was for one call
  ASSERT_TRUE(fail_service_call("xvputt", 1));
  EXPECT_LT(xvputt(pl), 0);
  ASSERT_EQ(xvputt(pl), 0);
  EXPECT_LT(xyvput(pl, 0), 0);
  EXPECT_LT(xvput1(pl, 1, &v, 8), 0);
  ASSERT_EQ(close_data_set(out), 0);
  EXPECT_EQ(d.read("dst.csv"), "a,b\n10,z\n20,z\n");  // b keeps its length 1
  ASSERT_TRUE(fail_service_call("xvget1f", 2));
  EXPECT_EQ(xvget1f(in, 1, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_LT(xvget1f(in, 1, &v), 0);
  abandon_data_set(in);
  EXPECT_FALSE(fail_service_call("xvputd", 1));

  struct Case {
    double value;
    int width, decimals;
    const char *text;  // null: the call fails
  } cases[] = {
      {2.45, 6, 0, "     2"}, {2.45, 6, 2, "  2.45"}, {-3.5, 5, 1, " -3.5"}, {-0.004, 5, 2, " 0.00"},
      {123456, 4, 0, nullptr}, {1, 0, 0, nullptr},  {1, 33, 0, nullptr},   {1, 3, 3, nullptr},
      {from_bits(VEK_MISSING_BITS), 4, 1, "   ."}, {from_bits(vek_special_missing_bits('C')), 3, 0, "  C"},
  };
  for (const Case &c : cases) {
    char out_text[40];
    std::memset(out_text, '#', sizeof out_text);
    const int rc = xfxpn(c.value, c.width, c.decimals, out_text);
    if (c.text == nullptr) {
      EXPECT_LT(rc, 0) << c.value << " " << c.width;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.value;
    EXPECT_EQ(std::string(out_text, static_cast<size_t>(c.width)), c.text);
    EXPECT_EQ(out_text[c.width], '#');
  }
  ASSERT_TRUE(fail_service_call("xfxpn", 1));
  char t[8];
  EXPECT_LT(xfxpn(1, 4, 0, t), 0);
  EXPECT_EQ(xfxpn(1, 4, 0, t), 0);
  clear_conditions();
}

// A number kept in 4 bytes reads back as the very double its text reads as, whatever the form of the
// text; values that do not fit are kept beside the codes, and a column of many such values as doubles.
TEST(HostTables, NumbersKeptShortReadBackAsTheirText) {
  std::vector<std::string> texts = {"", ".", " ", ".A", ".z", "._", "0", "-0", "-0.0", "0.000", "00012", "+5", "-+5",
                                    "5.", ".5", "-.5", "1.5 ", " \t-2.25\r", "1e5", "1E-5", "1e+05", "-1.23456e-05",
                                    "1e", "1e-", "1.2.3", "0x10", "inf", "nan", "abc", "12a", "1e400", "-1e-400",
                                    "67108863", "67108864", "-67108863e7", "1e8", "123456789012345",
                                    "1234567890123456", "0.1234567890123456789", "9007199254740993",
                                    "0.00000000000000000000001", "1e-22", "1e-23", "4.9e-324", "1e22", "1e23",
                                    "12345e-27", "0000000000000000000001.5", "1e00005", "1e0005"};
  std::mt19937_64 rng(37);
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 93) *
                     (rng() % 2 ? -1 : 1);
    const int digits = static_cast<int>(1 + rng() % 17);
    std::snprintf(buf, sizeof buf, rng() % 3 == 0 ? "%.*f" : (rng() % 2 ? "%.*g" : "%.*e"), digits, x);
    texts.push_back(buf);
  }
  Numbers few, many;
  std::vector<uint64_t> want;
  int packed = 0;
  for (const std::string &t : texts) {
    double expect = 0, v = 0;
    uint32_t code = 0;
    const bool ok = read_number(t.data(), t.size(), &expect);
    ASSERT_EQ(Numbers::read(t.data(), t.size(), &code, &v), ok) << "\"" << t << "\"";
    if (!ok) continue;
    EXPECT_EQ(bits(v), bits(expect)) << "\"" << t << "\"";
    if (code != Numbers::kEscapeCode) {
      EXPECT_EQ(bits(Numbers::decode(code)), bits(expect)) << "\"" << t << "\"";
      ++packed;
    }
    want.push_back(bits(expect));
    ASSERT_TRUE(many.push_back(code, v));
  }
  EXPECT_GT(packed, 5000);
  EXPECT_LT(packed, static_cast<int>(want.size()) - 5000);
  // One value in 20 that does not pack keeps the codes; many make the column doubles.
  for (size_t i = 0; i < 4000; ++i) {
    double v = 0;
    uint32_t code = 0;
    const std::string t = i % 20 == 0 ? "0.1234567890123" : std::to_string(i % 1000) + ".25";
    ASSERT_TRUE(Numbers::read(t.data(), t.size(), &code, &v));
    ASSERT_TRUE(few.push_back(code, v));
  }
  for (Numbers *n : {&few, &many}) ASSERT_TRUE(n->finish());
  EXPECT_EQ(few.bytes(), 4000 * sizeof(uint32_t));
  EXPECT_EQ(many.bytes(), want.size() * sizeof(double));
  for (size_t i = 0; i < 4000; ++i)
    ASSERT_EQ(bits(few[i]), bits(i % 20 == 0 ? 0.1234567890123 : static_cast<double>(i % 1000) + 0.25)) << i;
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(bits(many[i]), want[i]) << i;
}

// The records of a CSV text as a reader that takes one byte at a time sees them (the fields of a
// record, quoted ones unescaped, and the line each record starts on): the reference of the tests
// below.  Every quote in it is well placed.
struct RefRecord {
  std::vector<std::string> fields;
  int64_t line;
};
std::vector<RefRecord> reference_records(const std::string &s) {
  std::vector<RefRecord> out;
  size_t i = 0;
  int64_t line = 1;
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
  while (i < end) {
    RefRecord r{{}, line};
    for (bool more = true; more;) {
      std::string v;
      if (s[i] == '"') {
        for (++i;; ++i) {
          if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') v += s[i++];
          else if (s[i] == '"') break;
          else v += s[i], line += s[i] == '\n';
        }
        ++i;
        if (s.compare(i, 2, "\r\n") == 0 || (i + 1 == s.size() && s[i] == '\r')) ++i;
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '\n') v += s[i++];
        if (!v.empty() && v.back() == '\r' && (i == s.size() || s[i] == '\n')) v.pop_back();
      }
      r.fields.push_back(v);
      more = i < s.size() && s[i] == ',';
      ++i;
    }
    ++line;
    out.push_back(r);
  }
  return out;
}

// The records of a text without quotes read without keeping their fields are those of the
// reference; `blocked` (when given) counts those that start within the text's whole blocks.
void expect_plain_records(const std::string &s, const std::vector<RefRecord> &want, size_t *blocked) {
  const std::string path = "t.csv";
  data_table::CsvReader r(s, path);
  size_t k = 0;
  for (; !r.at_end(); ++k) {
    ASSERT_LT(k, want.size()) << s;
    const int64_t line = r.line;
    if (blocked != nullptr) *blocked += r.pos + 32 <= s.size();
    std::vector<std::string> fields;
    const size_t n = r.next_plain([&](const char *p, size_t len) { fields.emplace_back(p, len); });
    EXPECT_EQ(line, want[k].line) << k << "\n" << s;
    ASSERT_EQ(n, fields.size());
    ASSERT_EQ(fields, want[k].fields) << k << "\n" << s;
  }
  EXPECT_EQ(k, want.size()) << s;
}

// The reader cuts the records of a text without quotes 32 bytes at a time, and reads a record
// with a quote (and one near the text's end) a byte at a time: both give the fields of the
// reference, whatever the fields' lengths and where the separators, carriage returns, blanks,
// tabs and quotes fall against the blocks.
TEST(HostTables, CsvRecordsCutInBlocksAreTheRecordsReadByteByByte) {
  std::mt19937_64 rng(20261229);
  const std::string pieces[] = {"", "1", "-0.64454", "NA", " 12 ", "\t3.5\t", "x\ry", "a\"b", "\"q,\"\"x\"\"\ny\"",
                                "\"\"", "1e-22", std::string(31, '7'), std::string(33, 'z'), " ", "\r"};
  for (int round = 0; round < 400; ++round) {
    std::string s;
    const int records = 1 + static_cast<int>(rng() % 12);
    for (int r = 0; r < records; ++r) {
      const int fields = 1 + static_cast<int>(rng() % 9);
      for (int k = 0; k < fields; ++k) {
        if (k > 0) s += ',';
        // Every other text has no quote (its records are also read without keeping their fields).
        const std::string *piece = &pieces[rng() % std::size(pieces)];
        while (round % 2 == 1 && piece->find('"') != std::string::npos) piece = &pieces[rng() % std::size(pieces)];
        const std::string &p = *piece;
        // A quoted piece starts its field and ends it; any other may be the end of a longer one.
        if (p[0] == '"') s += p;
        else s += std::string(rng() % 20, '5') + p;
      }
      s += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2) s.pop_back();  // the last line end may be cut, or its carriage return left
    const std::vector<RefRecord> want = reference_records(s);
    const std::string path = "t.csv";
    data_table::CsvReader r(s, path);
    std::string error;
    size_t k = 0;
    for (; !r.at_end(); ++k) {
      ASSERT_LT(k, want.size()) << s;
      const int64_t line = r.line;
      ASSERT_TRUE(r.next(&error)) << error << "\n" << s;
      EXPECT_EQ(line, want[k].line) << k << "\n" << s;
      ASSERT_EQ(r.f.size(), want[k].fields.size()) << k << "\n" << s;
      for (size_t j = 0; j < r.f.size(); ++j) ASSERT_EQ(std::string(r.f[j].p, r.f[j].n), want[k].fields[j]) << k << " " << j << "\n" << s;
    }
    EXPECT_EQ(k, want.size()) << s;
    // A text without quotes: its records read without keeping the fields are the same.
    if (s.find('"') != std::string::npos) continue;
    expect_plain_records(s, want, nullptr);
  }
}

// The records of a text without quotes cut 32 bytes at a time without keeping their fields are
// those of the byte-by-byte reference: records of many fields over several blocks and many records
// in one block, empty fields, fields longer than two blocks, carriage returns inside a field,
// before a line end and at the text's end, and each of these at the edges of the blocks and of
// the text's last whole block (the fixed cases put them at bytes 60 to 66).
TEST(HostTables, CsvLongPlainRecordsCutInBlocksAreTheRecordsReadByteByByte) {
  std::vector<std::string> texts;
  for (size_t edge = 60; edge <= 66; ++edge)
    for (const char *tail : {",", "\n", "\r\n", "\r,", ",,", "\n\n", "\r"}) {
      texts.push_back(std::string(edge, '1') + tail + "2,3\n4");
      texts.push_back("a," + std::string(edge - 2, '5') + tail + std::string(70, '6') + "\r\n,\n");
    }
  std::mt19937_64 rng(20261230);
  const std::string pieces[] = {"", "1", "-0.64454", "NA", " 12 ", "\t3.5\t", "x\ry", "\r", " ", "1e-22",
                                std::string(63, '7'), std::string(64, 'z'), std::string(65, '8'), std::string(150, 'w')};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int records = 1 + static_cast<int>(rng() % 20);
    const int most = round % 3 == 0 ? 70 : round % 3 == 1 ? 12 : 3;  // fields a record
    for (int r = 0; r < records; ++r) {
      const int fields = 1 + static_cast<int>(rng() % most);
      for (int k = 0; k < fields; ++k) {
        if (k > 0) s += ',';
        s += std::string(rng() % 9, '5') + pieces[rng() % std::size(pieces)];
      }
      s += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2) s.pop_back();
    texts.push_back(s);
  }
  size_t blocked = 0;  // records read within a text's whole blocks
  for (const std::string &s : texts) expect_plain_records(s, reference_records(s), &blocked);
  EXPECT_GT(blocked, 5000u);
}

// A field's number read inline is the number Numbers::read and read_number give its text: each
// form, 15, 16 and 17 significant digits, exponents at the edges, -0, NA and '.', blanks, tabs and
// carriage returns around it, up to 16 digits on either side of the point, and many decimals of 1
// to 17 digits; read 16 bytes at a time (bytes before or after the field that are not its own) and
// byte by byte (nothing readable around it).  A quoted NA is text.
TEST(HostTables, FieldNumbersAreTheNumbersOfTheirText) {
  std::vector<std::string> texts = {
      "0", "-0", "-0.0", "0.000", "007", "1", "-1", "+1", "1.", ".5", "-.5", "1.50", "120", "-0.0782868", "0.0743923",
      "123456789012345", "1234567890123456", "12345678901234567", "99999999.9999999", "99999999.99999999",
      "0.000000000000001234567890123456", "1.23456789012345", "1.234567890123456", "12345678.12345678", "67108863",
      "67108864", "99999999e7", "1e7", "1e8", "1e22", "1e23", "1e-22", "1e-23", "4.5e+3", "4.5E-3", "1e0001",
      "1e00001", "1e", "1e+", "e5", "-", "--1", "1-", "1..2", "1.2.3", "-1.-2", "1e5.5", "0x10", "inf", "nan", "NA",
      " NA", "NA\t", "N", "NAN", "", ".", " . ", "  ", "\t", "\r", " 12 ", "\t-3.25\r", "12\r", "1 2", "1/2", "1:2",
      "1e400", "1e-400", "2.2250738585072014e-308", "4.9e-324", "1.7976931348623157e308", "123456789.1",
      "-12345678901.234", "1234567890123.45", "10000000000000.5", "9999999999999999", "999999999999999",
      "-99999999999999.9", "-123456.12345678", "-1234567.12345678", "0.00000000000001", "-0.0000000000001",
      "00000000000000.5", "67108863.5", "6710886.35", "-6.7108863", "1.5.", "5.-5", "-5-5", "5-", "-.05", "9."};
  // The text alone, with bytes readable after it, and with bytes before it too (digits, points
  // and signs that are not its own).
  const std::vector<std::pair<std::string, std::string>> paddings = {
      {"", ""}, {"", std::string(40, '9')}, {std::string(40, '9'), std::string(40, '9')},
      {"-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.", ""}, {"1.2,3.4,5.6,7.8,9.0,1.2,3.4,5.6,7.8,9.0,", "\n"}};
  std::mt19937_64 rng(20261229);
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 70) - 70) * (rng() % 2 ? -1 : 1);
    std::snprintf(buf, sizeof buf, rng() % 2 ? "%.*f" : "%.*g", static_cast<int>(rng() % 18), x);
    texts.push_back(buf);
  }
  for (const std::string &t : texts) {
    const size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t\r");
    const bool na = b != std::string::npos && e != std::string::npos && e >= b && t.substr(b, e - b + 1) == "NA";
    double want = 0;
    const bool ok = na || read_number(t.data(), t.size(), &want);
    if (na) want = from_bits(VEK_MISSING_BITS);
    uint32_t read_code = 0;
    double read_v = 0;
    const bool read = Numbers::read(t.data(), t.size(), &read_code, &read_v);
    if (na) {
      EXPECT_FALSE(read) << "\"" << t << "\"";  // Numbers::read takes NA for text, as a quoted field's reading does
    } else {
      ASSERT_EQ(read, ok) << "\"" << t << "\"";
      if (ok) {
        EXPECT_EQ(bits(read_v), bits(want)) << "\"" << t << "\"";
      }
    }
    for (long kind : {data_table::kPlain, data_table::kQuoted}) {
      for (const auto &[before, after] : paddings) {
        const std::string field = before + t + after;
        const data_table::Field x{field.data() + before.size(), t.size(), kind};
        uint32_t code = 0;
        double v = 0;
        const bool got = data_table::read_field_number(x, field.data(), field.data() + field.size(), &code, &v);
        const std::string what = "\"" + t + "\" after " + std::to_string(before.size()) + " bytes \"" +
                                 before.substr(0, 4) + "\", before " + std::to_string(after.size()) +
                                 (kind == data_table::kQuoted ? " quoted" : "");
        if (na && kind == data_table::kQuoted) {
          EXPECT_FALSE(got) << what;
          continue;
        }
        ASSERT_EQ(got, ok) << what;
        if (!ok) continue;
        if (!na) {
          EXPECT_EQ(code, read_code) << what;
        }
        EXPECT_EQ(bits(code == Numbers::kEscapeCode ? v : Numbers::decode(code)), bits(want)) << what;
        if (bits(want) == VEK_MISSING_BITS) {
          EXPECT_EQ(code, Numbers::kMissingCode) << what;
        }
      }
    }
  }
}

// Values of no byte and of one byte (any byte) are numbered as longer ones are, in the order they
// first appear, in a column and in parts put together, and past the limit spelled out.
TEST(HostTables, ShortTextValuesAreNumberedLikeLongOnes) {
  for (size_t distinct : {size_t{300}, Texts::kMostDistinct + 1}) {
    auto value = [&](size_t i) {
      const size_t k = (i * 7919) % distinct;
      if (k == 0) return std::string();
      if (k <= 256) return std::string(1, static_cast<char>(k - 1));
      return "w" + std::to_string(k);
    };
    const size_t rows = 3 * distinct;
    Texts whole, a, b;
    std::map<std::string, int> number;
    for (size_t i = 0; i < rows; ++i) {
      const std::string v = value(i);
      whole.push_back(v.data(), v.size());
      (i < rows / 2 ? a : b).push_back(v.data(), v.size());
      number.emplace(v, static_cast<int>(number.size()));
    }
    Texts joined;
    joined.append(a);
    joined.append(b);
    for (size_t i = 0; i < rows; ++i) {
      const int expected = number.size() <= Texts::kMostDistinct ? number[value(i)] : -1;
      ASSERT_EQ(whole[i], value(i)) << distinct << " " << i;
      ASSERT_EQ(joined[i], value(i)) << distinct << " " << i;
      ASSERT_EQ(whole.code(i), expected) << distinct << " " << i;
      ASSERT_EQ(joined.code(i), expected) << distinct << " " << i;
    }
  }
}

// A text column keeps few distinct values once each; past their limit, and when parts are put
// together, every row keeps its own value.
TEST(HostTables, TextColumnsOfFewAndManyValues) {
  auto value = [](size_t i, size_t distinct) { return std::string(i % 7, ' ') + "v" + std::to_string(i % distinct); };
  for (size_t distinct : {size_t{5}, Texts::kMostDistinct, Texts::kMostDistinct + 1}) {
    Texts whole, a, b, c;
    const size_t rows = 3 * Texts::kMostDistinct;
    for (size_t i = 0; i < rows; ++i) {
      const std::string v = value(i, distinct);
      whole.push_back(v.data(), v.size());
      Texts &part = i < rows / 3 ? a : (i < rows - 10 ? b : c);
      part.push_back(v.data(), v.size());
    }
    Texts joined;
    for (Texts *p : {&a, &b, &c}) joined.append(*p);
    ASSERT_EQ(whole.size(), rows);
    ASSERT_EQ(joined.size(), rows);
    for (size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(whole[i], value(i, distinct)) << distinct << " " << i;
      ASSERT_EQ(joined[i], value(i, distinct)) << distinct << " " << i;
    }
    // Values are numbered in the order they first appear, while there are at most kMostDistinct.
    std::map<std::string, int> number;
    for (size_t i = 0; i < rows; ++i) number.emplace(value(i, distinct), static_cast<int>(number.size()));
    for (size_t i = 0; i < rows; ++i) {
      const int expected = number.size() <= Texts::kMostDistinct ? number[value(i, distinct)] : -1;
      ASSERT_EQ(whole.code(i), expected) << distinct << " " << i;
      ASSERT_EQ(joined.code(i), expected) << distinct << " " << i;
    }
  }
}

// Every table gives its values back when idle while one of these lives (the setting put back after,
// whatever the test's end).
struct GiveBackEverySize {
  int64_t was = idle_release_bytes;
  GiveBackEverySize() { idle_release_bytes = 0; }
  ~GiveBackEverySize() { idle_release_bytes = was; }
};

// A table written to a library folder of its own and opened for input; null when it cannot be.
VekDataSet *written_table(const TempDir &d, const char *lib, const char *member, const std::string &csv) {
  assign(d, lib);
  std::string file = member;
  for (char &ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  d.write(file + ".csv", csv);
  std::string err;
  VekDataSet *ds = open_data_set({lib, member}, false, &err);
  EXPECT_NE(ds, nullptr) << err;
  return ds;
}

// A table told it is idle gives its values back and reads them again, the same to the bit, from
// the file it was opened on, whoever replaces the table's file meanwhile; a file changed in place
// cannot be read again, and the read that needs it fails with a message.
TEST(HostTables, IdleTableGivesItsRowsBackAndReadsThemAgain) {
  TempDir d;
  GiveBackEverySize every;
  VekDataSet *ds = written_table(d, "T10", "IDLE", "n,c\n1.5,a\n,b\n-2e-3,a\n0.1234567890123456,c\n");
  ASSERT_NE(ds, nullptr);
  std::string err;
  Table *t = table_of(ds);
  VekGetList *gl;
  double n = 0;
  char c[1];
  ASSERT_EQ(xvgeti(ds, 2, &gl), 0);
  ASSERT_EQ(xvgetd(gl, 1, 0, &n, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgetd(gl, 2, 0, c, 1, VEK_GET_CHAR), 0);
  ASSERT_EQ(xvgete(gl), 0);
  const double want[] = {1.5, from_bits(VEK_MISSING_BITS), -2e-3, 0.1234567890123456};
  auto read_all = [&](int code) {
    VekReadRequest r;
    EXPECT_EQ(position(&r, ds, code), 0);
    EXPECT_EQ(t->idle, code == VEK_REQ_POINT_IDLE);
    std::string got;
    int k = 0;
    while (read_step(&r) == 0) {
      EXPECT_EQ(xyvget(gl, 0), 0);
      EXPECT_FALSE(t->idle);
      EXPECT_EQ(bits(n), bits(want[k])) << k;
      got += c[0];
      ++k;
    }
    return got;
  };
  EXPECT_EQ(read_all(VEK_REQ_POINT), "abac");
  EXPECT_EQ(read_all(VEK_REQ_POINT_IDLE), "abac");
  // Idle, the values are gone; a single value brings them back.
  VekReadRequest r;
  auto idle = [&]() { return position(&r, ds, VEK_REQ_POINT_IDLE); };
  ASSERT_EQ(idle(), 0);
  EXPECT_TRUE(t->idle);
  EXPECT_EQ(t->cols[0].num.size(), 0u);
  EXPECT_GT(static_cast<GetListHost *>(gl->host)->block.stride, 0);  // read through row images ...
  EXPECT_TRUE(static_cast<GetListHost *>(gl->host)->block.image.empty());  // ... given back with the rows
  EXPECT_EQ(bits(numeric_value(ds, 3, 1)), bits(0.1234567890123456));
  EXPECT_EQ(char_value(ds, 2, 2), "a");
  // The table's file replaced (as a step writing the table replaces it): the rows read again are
  // the rows of the file the table was opened on.
  d.write("idle.new", "n,c\n9,z\n9,z\n9,z\n9,z\n");
  fs::rename(d.path / "idle.new", d.path / "idle.csv");
  EXPECT_EQ(read_all(VEK_REQ_POINT_IDLE), "abac");
  abandon_data_set(ds);
  // Changed in place while idle: the read fails and says why.
  ds = open_data_set({"T10", "IDLE"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  ASSERT_EQ(idle(), 0);
  {
    std::ofstream f(d.path / "idle.csv", std::ios::app);
    f << "9,z\n";
  }
  clear_captured();
  EXPECT_NE(read_step(&r), 0);
  EXPECT_NE(captured_log().find("was changed while the data set was open"), std::string::npos) << captured_log();
  EXPECT_EQ(bits(numeric_value(ds, 0, 1)), VEK_MISSING_BITS);
  abandon_data_set(ds);
  // A small table keeps its values.
  idle_release_bytes = int64_t{1} << 20;
  ds = open_data_set({"T10", "IDLE"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  ASSERT_EQ(idle(), 0);
  EXPECT_FALSE(table_of(ds)->idle);
  abandon_data_set(ds);
}

// A large table read in parts, given back while idle, reads again as it was: the same numbers to
// the bit, the same texts, numbered alike, the same lengths and the same memory held; a column of
// text whose first values look like numbers among them, and one of more values than are numbered.
TEST(HostTables, IdleTableReadInPartsReadsAgainAsItWas) {
  TempDir d;
  GiveBackEverySize every;
  PartsFromSmallFiles parts_from_small_files;
  const int rows = 30000;
  std::string s = "n,t,u,w,many\n";
  char buf[32];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(buf, sizeof buf, "%.6g", std::cos(i) * 100);
    s += i % 13 == 0 ? std::string() : buf;
    s += ',' + (i < rows * 2 / 3 ? std::to_string(i % 50) : "v" + std::to_string(i % 9)) + ',';
    s += static_cast<char>('A' + i % 5);
    s += i % 4 == 0 ? ",xy  ," : ",x,";
    s += "w" + std::to_string(i % 5000) + "\n";
  }
  VekDataSet *ds = written_table(d, "T12", "AGAIN", s);
  ASSERT_NE(ds, nullptr);
  Table *t = table_of(ds);
  ASSERT_EQ(row_count(ds), rows);
  const bool numeric[] = {true, false, false, false, false};
  const int length[] = {8, 2, 1, 2, 5};
  auto values = [&]() {
    std::vector<std::string> v;
    for (int64_t r = 0; r < rows; ++r)
      for (int c = 1; c <= 5; ++c) {
        const TableColumn &col = t->cols[static_cast<size_t>(c - 1)];
        v.push_back(numeric[c - 1] ? std::to_string(bits(numeric_value(ds, r, c)))
                                   : char_value(ds, r, c) + "#" + std::to_string(col.chr.code(static_cast<size_t>(r))));
      }
    return v;
  };
  for (int c = 1; c <= 5; ++c) {
    EXPECT_EQ(variable(ds, c)->numeric, numeric[c - 1]) << c;
    EXPECT_EQ(variable(ds, c)->length, length[c - 1]) << c;
  }
  const std::vector<std::string> first = values();
  const int64_t held = t->held;
  EXPECT_EQ(t->cols[4].chr.code(0), -1);  // past the values that are numbered: each row's value in full
  VekReadRequest r;
  ASSERT_EQ(position(&r, ds, VEK_REQ_POINT_IDLE), 0);
  ASSERT_TRUE(t->idle);
  EXPECT_EQ(std::to_string(bits(numeric_value(ds, 1, 1))), first[5]);  // brings every row back
  EXPECT_FALSE(t->idle);
  EXPECT_EQ(t->held, held);
  EXPECT_TRUE(values() == first);
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(variable(ds, c)->length, length[c - 1]) << c;
  abandon_data_set(ds);
}

// Told that the rows are read once more, a large table gives each row's values back once it is
// read and is idle after the last row; a row given back that is wanted after all brings every row
// back, and the values delivered are always the table's.
TEST(HostTables, LastPassGivesRowsBackAsItGoes) {
  TempDir d;
  GiveBackEverySize every;
  const int rows = 300000;  // 1.2 MB of numbers: a column of its own pages
  std::string text = "n\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i % 1000) + ".5\n";
  VekDataSet *ds = written_table(d, "T11", "LAST", text);
  ASSERT_NE(ds, nullptr);
  Table *t = table_of(ds);
  VekGetList *gl;
  double n = 0;
  ASSERT_EQ(xvgeti(ds, 1, &gl), 0);
  ASSERT_EQ(xvgetd(gl, 1, 0, &n, 8, VEK_GET_NUMERIC), 0);
  ASSERT_EQ(xvgete(gl), 0);
  for (bool look_back : {true, false}) {
    VekReadRequest r;
    ASSERT_EQ(position(&r, ds, VEK_REQ_POINT_LAST), 0);
    int k = 0, wrong = 0;
    while (read_step(&r) == 0) {
      ASSERT_EQ(xyvget(gl, 0), 0);
      wrong += n != k % 1000 + 0.5;
      if (++k == 200000) {
        EXPECT_GT(t->given_back, 100000);
        if (look_back) {
          EXPECT_EQ(numeric_value(ds, 7, 1), 7.5);
          EXPECT_EQ(t->given_back, 0);
          EXPECT_FALSE(t->last_pass);
        }
      }
    }
    EXPECT_EQ(k, rows);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(t->idle, !look_back);
  }
  EXPECT_EQ(numeric_value(ds, rows - 1, 1), (rows - 1) % 1000 + 0.5);
  EXPECT_FALSE(t->idle);
  abandon_data_set(ds);
}

// The output OUT of library lib, carrying the variables of `in` and a number of its own bound to
// *k, its put list ready for rows, and a write request for it; false (with a test failure) when it
// cannot be made.
bool carrying_output(const char *lib, VekDataSet *in, double *k, VekDataSet **out, VekPutList **pl, VekReadRequest *w) {
  std::string err;
  *out = open_data_set({lib, "OUT"}, true, &err);
  EXPECT_NE(*out, nullptr) << err;
  if (*out == nullptr) return false;
  std::vector<int> all(static_cast<size_t>(variable_count(in)));
  for (size_t j = 0; j < all.size(); ++j) all[j] = static_cast<int>(j) + 1;
  VekVarDesc dd = desc("k", VEK_TYPE_NUMERIC, 8);
  const bool made = xvputi(*out, 1, 0, pl) == 0 && xvputcv(*pl, in, static_cast<int>(all.size()), all.data()) == 0 &&
                    xvputd(*pl, &dd, 0, k, 8) == 0 && xvpute(*pl) == 0;
  EXPECT_TRUE(made);
  std::memset(w, 0, sizeof *w);
  w->data_set = *out;
  return made;
}

// A carried number (text) is missing (blank) while its table has no current row (before the first
// row, and once the table is positioned again), its row's value while it has one, and a value
// written over it (xvput1) holds for the row it was written for only.
TEST(HostTables, CarriedValuesFollowTheCurrentRow) {
  TempDir d;
  VekDataSet *in = written_table(d, "T13", "SRC", "a,b\n1.5,x\n2,\"y,z\"\n");
  ASSERT_NE(in, nullptr);
  VekDataSet *out = nullptr;
  VekPutList *pl = nullptr;
  VekReadRequest r, w;
  double k = 0;
  ASSERT_TRUE(carrying_output("T13", in, &k, &out, &pl, &w));
  ASSERT_EQ(position(&r, in, VEK_REQ_POINT), 0);
  const double five = 5;
  // step: 'r' a row read, 'p' the table positioned before its first row, 'o' a value written over
  for (const char step : std::string("-rorpo-")) {
    if (step == 'r') {
      ASSERT_EQ(read_step(&r), 0);
    } else if (step == 'p') {
      ASSERT_EQ(position(&r, in, VEK_REQ_POINT), 0);
    }
    if (step == 'o') {
      ASSERT_EQ(xyvput(pl, 0), 0);
      ASSERT_EQ(xvput1(pl, 1, &five, 8), 0);
      ASSERT_EQ(out->engine[VEK_ENGINE_WRITE](&w), 0);
    } else {
      ASSERT_EQ(write_row(pl, &w, true), 0);
    }
    k += 1;
  }
  ASSERT_EQ(close_data_set(out), 0);
  EXPECT_EQ(d.read("out.csv"), "a,b,k\n,,0\n1.5,x,1\n5,x,2\n2,\"y,z\",3\n,,4\n5,,5\n,,6\n");
  abandon_data_set(in);
}

// A value carried to an output is taken from its table when the row's block is written: rows put
// before the table gives the values back (as a last pass goes, told it is idle, or closed before
// the output) are written with the values they carried.
TEST(HostTables, CarriedValuesOutliveTheValuesOfTheirTable) {
  TempDir d;
  GiveBackEverySize every;
  // A column of packed numbers of 1 to 2 MB, given back in small pages by the last pass every
  // 65536 rows, while rows put just before wait in a block (every third row is not written, so
  // that no block ends at a give-back).
  const int rows = 263144;
  std::string text = "n,t\n";
  std::vector<std::string> n(rows);
  for (int i = 0; i < rows; ++i) {
    n[i] = (i % 7 == 3 ? "" : std::to_string(i % 1000) + ".5") + (i % 9 == 2 ? ",\"x,y\"" : ",v" + std::to_string(i % 100));
    text += n[i] + "\n";
  }
  VekDataSet *src = written_table(d, "T12", "SRC", text);
  ASSERT_NE(src, nullptr);
  enum Way { kLastPass, kToldIdle, kClosed };
  for (Way way : {kLastPass, kToldIdle, kClosed}) {
    SCOPED_TRACE(way);
    VekDataSet *out = nullptr;
    VekPutList *pl = nullptr;
    VekReadRequest r, w;
    double k = 0;
    ASSERT_TRUE(carrying_output("T12", src, &k, &out, &pl, &w));
    ASSERT_EQ(position(&r, src, way == kLastPass ? VEK_REQ_POINT_LAST : VEK_REQ_POINT), 0);
    std::string expected = "n,t,k\n";
    int64_t gave_back = 0;
    for (int i = 0; i < rows; ++i) {
      ASSERT_EQ(read_step(&r), 0);
      gave_back = std::max(gave_back, table_of(src)->given_back);
      if (i % 3 == 0) continue;
      k = i % 10000;
      ASSERT_EQ(write_row(pl, &w, i % 2 == 0), 0);
      expected += n[i] + "," + std::to_string(i % 10000) + "\n";
    }
    EXPECT_EQ(gave_back > 0, way == kLastPass);
    if (way == kToldIdle) {
      VekReadRequest idle;
      ASSERT_EQ(position(&idle, src, VEK_REQ_POINT_IDLE), 0);
      ASSERT_TRUE(table_of(src)->idle);
    }
    if (way == kClosed) abandon_data_set(src);
    ASSERT_EQ(close_data_set(out), 0);
    const std::string got = d.read("out.csv");
    const size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(at, got.size()) << "first difference in: " << got.substr(at < 40 ? 0 : at - 40, 80);
  }
}

// Giving back the rows read of a column in large pages: what goes back are whole large pages below
// the row (a part of one would split it); every row from there on keeps its value; a block too small
// for large pages goes back by small pages.  Residence is asked of the system (mincore).
TEST(HostTables, GivingBackKeepsLargePagesWhole) {
  const uintptr_t small = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto resident = [&](const void *from, const void *to) {  // small pages of [from, to) held
    const uintptr_t b = reinterpret_cast<uintptr_t>(from) & ~(small - 1), e = reinterpret_cast<uintptr_t>(to);
    std::vector<unsigned char> in((e - b + small - 1) / small);
    // The kernel may be short of room for the answer for a moment (EAGAIN): asked again.
    int got = -1;
    for (int tries = 0; tries < 100; ++tries) {
      got = mincore(reinterpret_cast<void *>(b), e - b, in.data());
      if (got == 0 || errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, 0) << std::strerror(errno);
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
  };
  for (size_t rows : {size_t{1500000}, size_t{400000}}) {  // 6 MB of codes; 1.6 MB
    SCOPED_TRACE(rows);
    Numbers n;
    ASSERT_TRUE(n.resize(rows));
    for (size_t i = 0; i < rows; ++i) n.set(i, static_cast<uint32_t>((22u << 26) | (i % 5000)));  // i % 5000 x 10^0
    ASSERT_TRUE(n.finish());
    const char *codes = static_cast<const char *>(n.block());
    const bool large = rows * 4 >= kLargePageBytes;
    for (size_t row : {rows / 3, rows / 2 + 1234, rows - 7}) {
      const char *at = codes + 4 * row;
      const auto cut = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(at) &
                                                       ~((large ? kLargePageBytes : small) - 1));
      n.give_back_before(row);
      const char *first = std::max(codes, cut - 64 * small);
      if (cut > codes) {
        EXPECT_EQ(resident(first, cut), 0u) << row;
      }
      if (cut < at) {
        // The block may begin inside the row's large page: what lies before it is not mapped.
        const char *from = std::max(codes, cut);
        const uintptr_t page = reinterpret_cast<uintptr_t>(from) & ~(small - 1);
        EXPECT_EQ(resident(from, at), static_cast<size_t>((reinterpret_cast<uintptr_t>(at) - page + small - 1) / small))
            << row;
      }
      int wrong = 0;
      for (size_t i = row; i < rows; ++i) wrong += n[i] != static_cast<double>(i % 5000);
      EXPECT_EQ(wrong, 0) << row;
    }
  }
}

// The threaded reader: the rows of the current BY group in blocks laid out as the fields asked for,
// block b on thread b mod threads, each with its own descriptor; the threads granted, refusals.
TEST(HostTables, ThreadedReaderDealsTheGroupsBlocks) {
  TempDir d;
  assign(d, "T8");
  d.write("g.csv", "k,v,s\n1,10,a\n1,11,bcd\n1,,e\n1,13,f\n1,14,g\n2,20,h\n");
  std::string err;
  VekDataSet *ds = open_data_set({"T8", "G"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  ASSERT_TRUE(set_by_variables(ds, {"k"}, {false}, false, &err)) << err;
  int32_t able = 0, threads = 100;
  ASSERT_EQ(xoinfo(ds, VEK_INFO_THREADED, &able), 0);
  ASSERT_EQ(xoinfo(ds, VEK_INFO_THREADS, &threads), 0);
  EXPECT_EQ(able, 1);
  EXPECT_EQ(threads, 64);
  struct Seen {
    std::vector<int64_t> places;
    std::vector<double> v;
    std::string s;
  };
  auto routine = [](void *descriptor, const VekRowBlock *b) -> int {
    auto *seen = static_cast<Seen *>(descriptor);
    for (int64_t i = 0; i < b->count; ++i) {
      const char *row = b->first + i * b->stride;
      double v;
      std::memcpy(&v, row + 3, 8);
      seen->places.push_back(b->row + i);
      seen->v.push_back(v);
      seen->s.append(row, 3);
    }
    return 0;
  };
  thread_read_hooks().block_rows = 2;
  const int32_t fields[2] = {3, 2};  // s, then v
  for (const int64_t groupRows : {5, 1}) {
    ASSERT_EQ(xbynext(ds), 1);
    int32_t offsets[2], lengths[2];
    Seen seen[2];
    void *handles[2] = {&seen[0], &seen[1]};
    VekThreadRead q{ds, 2, 2, fields, offsets, lengths, 0, 0, routine, handles, nullptr};
    ASSERT_EQ(xotinit(&q, VEK_THREAD_READ_FLAG), 0);
    EXPECT_EQ(q.threads, 2);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(lengths[0], 3);
    EXPECT_EQ(offsets[1], 3);
    EXPECT_EQ(lengths[1], 8);
    EXPECT_EQ(q.stride, 16);
    EXPECT_EQ(q.rows, groupRows);
    ASSERT_EQ(xotget(&q), 0);
    EXPECT_EQ(xotterm(&q), 0);
    EXPECT_EQ(q.host, nullptr);
    if (groupRows == 5) {
      // Blocks 0 and 2 (rows 0, 1 and 4) on thread 0, block 1 (rows 2 and 3) on thread 1.
      EXPECT_EQ(seen[0].places, (std::vector<int64_t>{0, 1, 4}));
      EXPECT_EQ(seen[1].places, (std::vector<int64_t>{2, 3}));
      EXPECT_EQ(seen[0].s + seen[1].s, "a  bcdg  e  f  ");
      ASSERT_EQ(seen[1].v.size(), 2u);
      EXPECT_EQ(bits(seen[1].v[0]), VEK_MISSING_BITS);
      EXPECT_EQ(seen[0].v, (std::vector<double>{10, 11, 14}));
      EXPECT_EQ(thread_read_stats().busy_threads, 2);
    } else {
      EXPECT_EQ(seen[0].v, (std::vector<double>{20}));
      EXPECT_TRUE(seen[1].places.empty());
    }
  }
  EXPECT_EQ(thread_read_stats().live, 0);
  // A routine that refuses a block fails the reading; a refused table grants no thread.
  ASSERT_EQ(xbyrwnd(ds, 66), 0);
  int32_t offsets[2], lengths[2];
  void *handles[1] = {nullptr};
  VekThreadRead q{ds, 1, 2, fields, offsets, lengths, 0, 0, [](void *, const VekRowBlock *) { return 1; }, handles, nullptr};
  ASSERT_EQ(xotinit(&q, VEK_THREAD_READ_FLAG), 0);
  EXPECT_NE(xotget(&q), 0);
  xotterm(&q);
  thread_read_hooks() = ThreadReadHooks{};
  thread_read_hooks().refuse = true;
  threads = 4;
  ASSERT_EQ(xoinfo(ds, VEK_INFO_THREADED, &able), 0);
  ASSERT_EQ(xoinfo(ds, VEK_INFO_THREADS, &threads), 0);
  EXPECT_EQ(able, 0);
  EXPECT_EQ(threads, 0);
  EXPECT_NE(xotinit(&q, VEK_THREAD_READ_FLAG), 0);
  thread_read_hooks() = ThreadReadHooks{};
  abandon_data_set(ds);
}
