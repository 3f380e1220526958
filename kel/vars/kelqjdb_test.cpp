// The metadata catalog against the fixture of tools/qjcat_fixture.py (written with Python's struct,
// committed in kel/vars/testdata): loading, lookups, writing back, the set-up of the run's
// variables and the import of the stored tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/hs_data.h"
#include "host/test_conditions.h"
#include "kel/data/keldrow.h"
#include "kel/grow/kelclan.h"
#include "kel/grow/kelclat.h"
#include "kel/rules/kelrule.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelngen.h"
#include "kel/tree/kelnode.h"
#include "kel/tree/keltgen.h"
#include "kel/tree/keltree.h"
#include "kel/tree/keltrov.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelqjdb.h"
#include "kel/vars/kelvars.h"

namespace {

const char kLib[8] = {'T', 'E', 'S', 'T', 'L', 'I', 'B', ' '};
const char kCat[34] = {5, 0, 'Q', 'J', 'C', 'A', 'T'};

void assign() {
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("TESTLIB", "kel/vars/testdata", &err)) << err;
}

CatalogContents *load_all() {
  assign();
  CatalogContents *c = nullptr;
  EXPECT_EQ(metain(kLib, kCat, &c, 1), 0);
  EXPECT_EQ(metain2(c, 0), 0);
  EXPECT_EQ(metain4(c), 0);
  EXPECT_EQ(metain6(c), 0);
  EXPECT_EQ(metain3(c), 0);
  return c;
}

// The records of an entry file: (type, bytes).
std::vector<std::pair<int, std::string>> records(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::pair<int, std::string>> out;
  uint16_t dl = 0;
  std::memcpy(&dl, d.data() + 8, 2);
  for (size_t p = 10 + dl; p + 10 <= d.size();) {
    uint16_t t;
    int64_t n;
    std::memcpy(&t, d.data() + p, 2);
    std::memcpy(&n, d.data() + p + 2, 8);
    out.emplace_back(t, d.substr(p + 10, static_cast<size_t>(n)));
    p += 10 + static_cast<size_t>(n);
  }
  return out;
}

bool sub_text(const std::string &text) {
  for (const auto &c : vekhost::pending_conditions())
    for (const auto &s : c.subs)
      if (s == text + std::string(1, '\0')) return true;
  return false;
}

TEST(KelQjdbReader, LoadsTheScriptsCatalogWithReplacedHeaderValues) {
  CatalogContents *c = load_all();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->header.rsquareCount, 9);      // RSQUARES, not INFO's 99
  EXPECT_EQ(c->header.observations, 500.0);  // CLASSES, not INFO's 111
  EXPECT_EQ(c->header.classCount, 3);
  EXPECT_EQ(std::string(c->classes[1].rec.name, 4), "SIZE");
  EXPECT_EQ(c->classes[1].rec.missingIndex, 0);
  EXPECT_EQ(std::string(c->classes[0].raw, 12), "a   b   c   ");
  // AGE: minimum 2, maximum 10, 5 values summing to 30.
  EXPECT_EQ(c->means[0], 6.0);
  EXPECT_EQ(c->minimums[0], 2.0);
  EXPECT_EQ(c->scales[0], 0.5);
  // The tree: 1 splits into 2 and 3, 2 into 4 and 5; GRADE's level bytes after node 2.
  ASSERT_NE(c->root, nullptr);
  EXPECT_EQ(c->root->first->rec.id, 2);
  EXPECT_EQ(c->root->second->rec.id, 3);
  EXPECT_EQ(c->root->first->second->rec.id, 5);
  EXPECT_EQ(c->root->first->levels[1], 1);
  EXPECT_EQ(c->targets[0].rec.kind, 'C');
  EXPECT_EQ(c->targets[0].remap[1][1], 4);
  EXPECT_EQ(c->targets[0].remap[0], nullptr);
  kel_qjdb_delete(c);
}

TEST(KelQjdbReader, RefusesTreesThatContradictThemselves) {
  assign();
  std::string dir = testing::TempDir() + "qjbad";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/qjcat.catalog");
  for (auto &e : std::filesystem::directory_iterator("kel/vars/testdata/qjcat.catalog"))
    std::filesystem::copy_file(e.path(), dir + "/qjcat.catalog/" + e.path().filename().string());
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("BADLIB", dir, &err)) << err;
  const char lib[8] = {'B', 'A', 'D', 'L', 'I', 'B', ' ', ' '};
  std::string path = dir + "/qjcat.catalog/qjsplit.qj_qjspl";
  std::ifstream in(path, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t first = good.find(std::string("\x3c\x01", 2));  // the first node record (type 316)
  ASSERT_NE(first, std::string::npos);
  size_t node2 = first + 10 + 48;  // node 2 follows the root
  struct Spoil {
    size_t at;
    int32_t value;
  } spoils[] = {
      {first + 10, 7},            // root id beyond N = 5
      {node2 + 10 + 4, 3},        // node 2 names node 3, stored after it, as parent
      {node2 + 10 + 8, 9},        // node 2 splits on class 9 of 3
      {node2 - 10 - 48 + 10, 2},  // the root takes id 2: node 2 then repeats it
  };
  auto load = [&](const std::string &d) {
    std::ofstream(path, std::ios::binary) << d;
    CatalogContents *c = nullptr;
    EXPECT_EQ(metain(lib, kCat, &c, 1), 0);
    EXPECT_EQ(metain2(c, 0), 0);
    int rc = metain6(c);
    if (c->member != nullptr) xlmclos(c->member, 0);
    if (c->library != nullptr) xlclose(c->library, 0);
    kel_qjdb_delete(c);
    return rc;
  };
  for (const Spoil &s : spoils) {
    std::string d = good;
    std::memcpy(&d[s.at], &s.value, 4);
    EXPECT_EQ(load(d), QJ_BAD_CATALOG) << s.at;
  }
  // A root record 8 bytes longer than its item does not fit the read: the host refuses it.
  std::string longer = good;
  const int64_t length = 56;
  std::memcpy(&longer[first + 2], &length, 8);
  longer.insert(first + 10 + 48, 8, '\0');
  EXPECT_EQ(load(longer), QJ_HOST_FAILED);
  std::ofstream(path, std::ios::binary) << good;
}

// A count in the catalog that is negative or too large is damage: one error that says so, not
// "Out of memory", and the catalog handle ends the step with a silent stop (1012), not with 374
// (1016).  A real shortage of memory stays 374.
TEST(KelQjdbReader, DamagedCountsAreNotAShortageOfMemory) {
  std::string dir = testing::TempDir() + "qjcount";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/qjcat.catalog");
  for (auto &e : std::filesystem::directory_iterator("kel/vars/testdata/qjcat.catalog"))
    std::filesystem::copy_file(e.path(), dir + "/qjcat.catalog/" + e.path().filename().string());
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("CNTLIB", dir, &err)) << err;
  const std::string path = dir + "/qjcat.catalog/info.qj_info";
  std::ifstream in(path, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint16_t dl = 0;
  std::memcpy(&dl, good.data() + 8, 2);
  const size_t header = 10u + dl + 10u;  // the header record's bytes: class count, interval count, ...
  const struct {
    size_t at;
    int32_t value;
  } spoils[] = {{header + 0, -3}, {header + 4, -1}, {header + 0, INT32_MAX}, {header + 4, 0x40000000}};
  const char lib[34] = {6, 0, 'C', 'N', 'T', 'L', 'I', 'B'};
  const char cat[34] = {5, 0, 'Q', 'J', 'C', 'A', 'T'};
  vekhost::set_capture(true);
  for (const auto &sp : spoils) {
    std::string d = good;
    std::memcpy(&d[sp.at], &sp.value, 4);
    std::ofstream(path, std::ios::binary) << d;
    vekhost::clear_captured();
    vekhost::clear_conditions();
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    EXPECT_EQ(kel735(ctx, 0x2000, lib, cat), KEL_QJDB_REFUSED) << sp.at << " " << sp.value;
    const std::string log = vekhost::captured_log();
    EXPECT_NE(log.find("ERROR: The metadata catalog cannot be used: a count or size stored in it is negative or too large."),
              std::string::npos) << log;
    EXPECT_EQ(log.find("Out of memory"), std::string::npos) << log;
    EXPECT_EQ(kel741(ctx), 0);
  }
  vekhost::set_capture(false);
  std::ofstream(path, std::ios::binary) << good;
}

TEST(KelQjdbReader, BindsADataSetToTheCatalogsVariables) {
  assign();
  const std::string dir = testing::TempDir() + "qjbind";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // By name: the columns in an order of their own.  By position: the other variables, then the
  // t + u values of AGE, GRADE, SIZE and BAD as numbers.
  std::ofstream(dir + "/byname.csv") << "BAD,SIZE,GRADE,ID,AGE,NOTE\n1,2,B,7,4.5,abc\n";
  std::ofstream(dir + "/byname.schema") << "vek-schema 1\ncolumn \"BAD\" num 8\ncolumn \"SIZE\" num 8\n"
                                           "column \"GRADE\" char 1\ncolumn \"ID\" num 8\ncolumn \"AGE\" num 8\n"
                                           "column \"NOTE\" char 3\n";
  std::ofstream(dir + "/bypos.csv") << "NOTE,ID,X1,X2,X3,X4\nxyz,8,1.5,2.5,3.5,4.5\n";
  std::ofstream(dir + "/bypos.schema") << "vek-schema 1\ncolumn \"NOTE\" char 3\ncolumn \"ID\" num 8\n"
                                          "column \"X1\" num 8\ncolumn \"X2\" num 8\ncolumn \"X3\" num 8\n"
                                          "column \"X4\" num 8\n";
  // A copy of the catalog in which SIZE has a format name beginning "____".
  std::filesystem::create_directories(dir + "/qjcat.catalog");
  for (auto &e : std::filesystem::directory_iterator("kel/vars/testdata/qjcat.catalog"))
    std::filesystem::copy_file(e.path(), dir + "/qjcat.catalog/" + e.path().filename().string());
  {
    const std::string path = dir + "/qjcat.catalog/classes.qj_class";
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = d.find("SIZE                            ");
    ASSERT_NE(at, std::string::npos);
    d.replace(at + 60, 4, "____");
    std::ofstream(path, std::ios::binary) << d;
  }
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("BINDLIB", dir, &err)) << err;
  const char bindlib[8] = {'B', 'I', 'N', 'D', 'L', 'I', 'B', ' '};
  vekhost::set_capture(true);
  vekhost::clear_captured();
  struct Case {
    int mode;
    const char *member;
    int frequency;  // 1: a FREQ variable that the data set lacks is recorded
    int code;
  } cases[] = {{-1, "BYNAME", 0, 0}, {-2, "BYNAME", 0, 0}, {1, "BYPOS", 0, 0}, {-1, "BYNAME", 1, -1}};
  for (const Case &k : cases) {
    CatalogContents *c = nullptr;
    ASSERT_EQ(metain(k.mode == -2 ? bindlib : kLib, kCat, &c, 1), 0);
    VekDataSet *ds = vekhost::open_data_set({"BINDLIB", k.member}, false, &err);
    ASSERT_NE(ds, nullptr) << err;
    c->dataSets[k.mode < 0 ? 0 : 1] = ds;
    if (k.frequency) {
      c->header.hasFrequency = 1;
      std::memcpy(c->header.frequencyName, "COUNT                           ", 32);
    }
    EXPECT_EQ(metain2(c, k.mode), k.code) << k.mode;
    if (k.code == 0) {
      // The other variables: NOTE in bytes 0 to 2, ID on the next 8-byte boundary.
      ASSERT_EQ(c->rowLength, 16);
      VekReadRequest req;
      ASSERT_EQ(kel_drow_point(&req, ds), 0);
      ASSERT_EQ(kel_drow_next(&req), 0);
      ASSERT_EQ(kel_drow_move(c->getList), 0);
      double id = 0;
      std::memcpy(&id, c->rows[0] + 8, 8);
      if (k.mode > 0) {
        EXPECT_EQ(std::string(c->rows[0], 3), "xyz");
        EXPECT_EQ(id, 8.0);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(c->values[j], 1.5 + j) << j;
      } else {
        EXPECT_EQ(std::string(c->rows[0], 3), "abc");
        EXPECT_EQ(id, 7.0);
        EXPECT_EQ(c->values[0], 4.5);  // AGE
        EXPECT_EQ(c->classes[0].position, 3);
        EXPECT_EQ(std::string(c->classBuffer, 8), "B       ");  // GRADE, formatted
        double size = 0;
        std::memcpy(&size, c->classBuffer + 8, 8);
        if (k.mode == -2) {  // SIZE as its number
          EXPECT_EQ(size, 2.0);
          EXPECT_EQ(c->classes[1].rec.boundRaw, 1.0);
        } else {
          EXPECT_EQ(std::string(c->classBuffer + 8, 8), "       2");
          EXPECT_EQ(c->classes[1].rec.boundRaw, 0.0);
        }
        EXPECT_EQ(std::string(c->classBuffer + 16, 8), "       1");  // BAD
      }
    } else {
      EXPECT_NE(vekhost::captured_log().find("Variable    COUNT in FREQ statement not found on data set."),
                std::string::npos)
          << vekhost::captured_log();
    }
    xlclose(c->library, 0);
    kel_qjdb_delete(c);
    vekhost::close_data_set(ds);
  }
  vekhost::set_capture(false);
}

TEST(KelQjdbLookups, BucketsHashesAndBinarySearches) {
  struct Buckets {
    int32_t levels, buckets;
  } table[] = {{0, 1}, {1, 1}, {3, 4}, {5, 4}, {6, 8}, {12, 16}, {1000, 1024}};
  for (const auto &b : table) EXPECT_EQ(kel_qjdb_bucket_count(b.levels), b.buckets) << b.levels;
  const unsigned char zero[] = {'A', 0, 'Z', 'Q'};
  EXPECT_EQ(hashval(zero, 4, 1024), 0);
  // frac(0.6180339887 * 65) = 0.1722092655; x 8 = 1.377
  const unsigned char a[] = {'A'};
  EXPECT_EQ(hashval(a, 1, 8), 1);

  CatalogContents *c = load_all();
  const QjClass &grade = c->classes[0], &size = c->classes[1], &bad = c->classes[2];
  QjHashTable *h = nullptr;
  ASSERT_EQ(cr_hashtbl(c, &size, &h), 0);
  const char *keys[] = {".       ", "1       ", "2       ", "3       "};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(hashlookup(h, keys[j], 8), 10 * (j + 1));
  EXPECT_EQ(hashlookup(h, "4       ", 8), -1);
  // bisect.bisect_left(["A","B","C"], k) is 0, 1, 2 for A, B, C and 3 (absent) for D.
  struct Key {
    const char *key;
    int code;
  } ks[] = {{"A       ", 10}, {"B       ", 20}, {"C       ", 30}, {"D       ", -1}, {"0       ", -1}};
  for (const auto &k : ks) EXPECT_EQ(clslookup(&grade, k.key, 8), k.code) << k.key;
  double missing = dsup_missing();
  struct Raw {
    const QjClass *klass;
    double x;
    int code;
  } rs[] = {{&size, missing, 10}, {&size, 1, 20}, {&size, 3, 40}, {&size, 2.5, -1}, {&bad, missing, -1}, {&bad, 0, 10}};
  for (const auto &r : rs) EXPECT_EQ(rclslookup(r.klass, &r.x), r.code) << r.x;
  kel_qjdb_delete(c);
}

TEST(KelQjdbWriter, RecordsEqualTheScriptsButForTheReplacedHeaderWords) {
  CatalogContents *c = load_all();
  std::string dir = testing::TempDir() + "qjout";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("OUTLIB", dir, &err)) << err;
  std::memcpy(c->header.catalogLibref, "OUTLIB  ", 8);
  for (int32_t id = 1; id < c->nodeCount; ++id) c->nodeTable[id]->next = c->nodeTable[id + 1];
  ASSERT_EQ(metaout(c), 0);
  ASSERT_EQ(metaot3(c, 0, 0), 0);  // the last target row closes the library
  ASSERT_EQ(metaout(c), 0);
  ASSERT_EQ(metaot6(c, c->splitTarget, c->root, c->nodeCount), 0);
  ASSERT_EQ(metaot2(c), 0);
  for (const char *f : {"info.qj_info", "target.qj_info", "classes.qj_class", "levels.qj_level", "rsquares.qj_r2",
                        "qjsplit.qj_qjspl"}) {
    auto want = records(std::string("kel/vars/testdata/qjcat.catalog/") + f);
    auto got = records(dir + "/qjcat.catalog/" + f);
    ASSERT_EQ(got.size(), want.size()) << f;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << f << " " << i;
      std::string g = got[i].second, w = want[i].second;
      if (got[i].first == QJ_REC_HEADER) {
        ASSERT_EQ(g.size(), 568u);
        for (size_t off : {16, 368, 376})
          for (size_t b = 0; b < (off == 16 ? 4u : 8u); ++b) g[off + b] = w[off + b] = 0;
        g.replace(20, 8, w.substr(20, 8));  // the library this test wrote to
      }
      EXPECT_EQ(g, w) << f << " record " << i;
    }
  }
  // Read back: an interval variable without values gets mean 0, minimum 0 and scale 1.
  c->intervals[0].count = 0;
  ASSERT_EQ(metaout(c), 0);
  ASSERT_EQ(metaot2(c), 0);
  kel_qjdb_delete(c);
  const char lib[8] = {'O', 'U', 'T', 'L', 'I', 'B', ' ', ' '};
  CatalogContents *back = nullptr;
  ASSERT_EQ(metain(lib, kCat, &back, 1), 0);
  ASSERT_EQ(metain2(back, 0), 0);
  EXPECT_EQ(back->header.observations, 500.0);
  EXPECT_EQ(back->means[0], 0.0);
  EXPECT_EQ(back->minimums[0], 0.0);
  EXPECT_EQ(back->scales[0], 1.0);
  xlclose(back->library, 0);
  kel_qjdb_delete(back);
}

// A run context with the variables the statements declared: name, role and level.
struct CatalogRun {
  KelContext *ctx = nullptr;
  std::map<std::string, int32_t> v;
  explicit CatalogRun(std::vector<std::tuple<std::string, int32_t, int32_t>> vars, uint32_t flags = 0x2000,
                      const std::string &catalog = "QJCAT") {
    vekhost::clear_conditions();
    vekhost::set_capture(true);
    vekhost::clear_captured();
    assign();
    EXPECT_EQ(kel740(&ctx), 0);
    ctx->tgen->model_kind = KEL_KIND_TREE;
    if (!vars.empty()) {
      EXPECT_EQ(kel759(ctx, 8), 0);
    }
    for (auto &[name, role, level] : vars) {
      int32_t id = -1;
      EXPECT_GE(KelVsetGetIdOrRegister(ctx, static_cast<int32_t>(name.size()), name.c_str(), 0, &id), 0);
      EXPECT_GE(kel688(ctx->variable_set, id, level), 0);
      EXPECT_GE(kel687(ctx->variable_set, id, role), 0);
      v[name] = id;
    }
    char cat[34] = {};
    cat[0] = static_cast<char>(catalog.size());
    std::memcpy(cat + 2, catalog.data(), catalog.size());
    EXPECT_EQ(kel735(ctx, static_cast<int32_t>(flags), kCatLib, cat), 0);
  }
  ~CatalogRun() {
    EXPECT_EQ(kel741(ctx), 0);
    vekhost::set_capture(false);
  }
  KelLevelTable *table(const std::string &name) {
    void *t = nullptr;
    kel647(ctx->variable_set, v[name], &t);
    return static_cast<KelLevelTable *>(t);
  }
  CatalogContents *contents() { return ctx->catalog_handle->contents; }
  static constexpr char kCatLib[34] = {7, 0, 'T', 'E', 'S', 'T', 'L', 'I', 'B'};
};

std::vector<std::tuple<std::string, int32_t, int32_t>> standard() {
  return {{"BAD", 2, 0}, {"GRADE", 16, 0}, {"SIZE", 16, 1}, {"AGE", 16, 2}};
}

TEST(KelQjdbSetUp, DescribesTheRunsVariablesOnceFromTheCatalog) {
  CatalogRun r(standard());
  ASSERT_EQ(kel892(r.ctx, 1), 0);
  EXPECT_EQ(r.ctx->observation_count, 500);
  EXPECT_EQ(std::string(r.ctx->training_member.text, 5), "TRAIN");
  int32_t n = 0;
  ASSERT_EQ(kel619(r.table("GRADE"), &n, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 4);  // the reserved missing level and A, B, C
  int32_t flags = 0;
  kel615(r.table("SIZE"), &flags);
  EXPECT_TRUE(flags & KEL_VCHR_ORDER);  // NOMINAL in the catalog, ORDINAL here: an ordinal table
  ASSERT_EQ(kel619(r.table("BAD"), &n, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 2);
  double lo = 0, hi = 0;
  kel658(r.ctx->variable_set, r.v["AGE"], &lo, &hi);
  EXPECT_EQ(lo, 2.0);
  EXPECT_EQ(hi, 10.0);
  EXPECT_FALSE(r.ctx->run_flags & 0x10000);
  // A second call changes nothing.
  r.ctx->observation_count = 1;
  EXPECT_EQ(kel892(r.ctx, 1), 0);
  EXPECT_EQ(r.ctx->observation_count, 1);
}

TEST(KelQjdbSetUp, WithoutACatalogNothingHappens) {
  CatalogRun r(standard(), 0);
  r.ctx->run_flags &= ~0x10000u;
  EXPECT_EQ(kel892(r.ctx, 1), 0);
  EXPECT_EQ(r.ctx->observation_count, 0);
}

TEST(KelQjdbSetUp, MismatchesStopWithTheirTexts) {
  const std::string long_name = "AN_INPUT_NAME_OF_32_CHARACTERS_X";
  struct Case {
    std::vector<std::tuple<std::string, int32_t, int32_t>> vars;
    int code;
    std::vector<std::string> texts;
    std::string message;  // what the log shows
  } cases[] = {
      {{{"BAD", 2, 0}, {"GRADE", 16, 2}}, -369, {"INTERVAL", "GRADE", "NOMINAL"},
       "in the metadata catalog: GRADE is INTERVAL in the run and NOMINAL in the catalog."},
      {{{"BAD", 2, 0}, {"AGE", 16, 0}}, -392, {}, ""},
      {{{"BAD", 2, 0}, {long_name, 16, 0}}, -371, {long_name},
       "A class variable is not described by the metadata catalog: " + long_name + "."},
  };
  for (const auto &k : cases) {
    CatalogRun r(k.vars);
    EXPECT_EQ(kel892(r.ctx, 1), k.code);
    for (const auto &t : k.texts) EXPECT_TRUE(sub_text(t)) << t;
    vekhost::clear_captured();
    xprrlog(0, VEK_COND_TRACE);
    EXPECT_NE(vekhost::captured_log().find(k.message), std::string::npos) << vekhost::captured_log();
  }
}

TEST(KelQjdbSetUp, ObservationsAndTargetLevelsGiveTheirNotes) {
  {
    CatalogRun r(standard());
    r.contents()->header.observations = 0;
    EXPECT_EQ(kel892(r.ctx, 1), 7);
    EXPECT_NE(vekhost::captured_log().find("No observation"), std::string::npos);
  }
  {
    CatalogRun r(standard());
    r.contents()->classes[2].rec.levels = 0;
    EXPECT_EQ(kel892(r.ctx, 1), 7);
    EXPECT_NE(vekhost::captured_log().find("no level"), std::string::npos);
    EXPECT_NE(vekhost::captured_log().find("root node only"), std::string::npos);
    EXPECT_EQ(r.ctx->warning_count, 1);
  }
  {
    CatalogRun r(standard());
    r.contents()->classes[2].rec.levels = 1;
    EXPECT_EQ(kel892(r.ctx, 1), 0);
    EXPECT_EQ(r.ctx->warning_count, 1);
    EXPECT_TRUE(r.ctx->run_flags & 0x100000);
  }
  {
    CatalogRun r(standard());
    r.contents()->classes[0].rec.levels = 32767;
    EXPECT_EQ(kel892(r.ctx, 1), 373);
    vekhost::clear_captured();
    xprrlog(0, VEK_COND_BASE + 373);
    EXPECT_NE(vekhost::captured_log().find("Module error 373: A nominal variable has more levels in the metadata "
                                           "catalog than the run can take: GRADE has 32767, at most 32766."),
              std::string::npos)
        << vekhost::captured_log();
  }
}

TEST(KelQjdbSetUp, AnOrderInForceMustBeTheCatalogs) {
  // SIZE, declared ORDINAL, already has a level table whose order is in force; the catalog
  // records it ascending (code 0).
  struct Case {
    int32_t order;
    int code;
  } cases[] = {{2, -411}, {0, 0}};
  for (const Case &k : cases) {
    CatalogRun r(standard());
    const int32_t flags = KEL_VCHR_ORDER | KEL_VCHR_MISSING_LEVEL | KEL_VCHR_NORMALISE;
    int64_t bytes = 0;
    ASSERT_EQ(kel600(4, flags, 8, &bytes), 0);
    void *t = dsup_alloc(bytes);
    ASSERT_EQ(kel621(t, bytes, flags, 8), 0);
    ASSERT_EQ(kel625(static_cast<KelLevelTable *>(t)), 0);
    ASSERT_EQ(kel675(r.ctx->variable_set, r.v["SIZE"], t), 0);
    ASSERT_EQ(kel676(r.ctx->variable_set, r.v["SIZE"], k.order), 0);
    EXPECT_EQ(kel892(r.ctx, 1), k.code) << k.order;
    if (k.code == -411) {
      for (const char *text : {"ASCENDING", "SIZE", "DESCENDING"}) EXPECT_TRUE(sub_text(text)) << text;
      vekhost::clear_captured();
      xprrlog(0, VEK_COND_TRACE);
      EXPECT_NE(vekhost::captured_log().find(": SIZE is ordered ASCENDING in the catalog and DESCENDING in the run."),
                std::string::npos)
          << vekhost::captured_log();
      continue;
    }
    int32_t n = 0;
    ASSERT_EQ(kel619(r.table("SIZE"), &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 4);  // the missing level and 1, 2, 3
  }
}

TEST(KelQjdbSetUp, ANominalVariableOf32766LevelsTranslates) {
  CatalogRun r(standard());
  // GRADE given 32,766 levels in memory, in reverse order: level j is "Lj", ranked 32765 - j.
  constexpr int32_t L = 32766;
  QjClass &k = r.contents()->classes[0];
  k.rec.levels = L;
  k.order = static_cast<int32_t *>(kel_qjdb_carve(r.contents(), 4 * L));
  k.formatted = static_cast<char *>(kel_qjdb_carve(r.contents(), 8 * L));
  k.keys = static_cast<char *>(kel_qjdb_carve(r.contents(), 8 * L));
  k.raw = static_cast<char *>(kel_qjdb_carve(r.contents(), 4 * L));
  ASSERT_TRUE(k.order && k.formatted && k.keys && k.raw);
  for (int32_t j = 0; j < L; ++j) {
    k.order[j] = L - 1 - j;
    char text[16];
    std::snprintf(text, sizeof text, "L%-7d", j);
    std::memcpy(k.formatted + 8 * j, text, 8);
    std::memcpy(k.keys + 8 * j, text, 8);
    std::memcpy(k.raw + 4 * j, text, 4);
  }
  ASSERT_EQ(kel892(r.ctx, 1), 0) << vekhost::captured_log();
  int32_t n = 0;
  ASSERT_EQ(kel619(r.table("GRADE"), &n, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, L + 1);  // and the reserved missing level
  int32_t capacity = 0;
  double *translation = nullptr;
  ASSERT_EQ(kel616(r.table("GRADE"), &capacity, &translation), 0);
  ASSERT_GE(capacity, L);
  // The k-th element holds the level-table code of the level ranked k: L32765 first, L0 last.
  double first = 0, last = 0;
  ASSERT_EQ(kel613(r.table("GRADE"), "L32765", 6, &first), 0);
  ASSERT_EQ(kel613(r.table("GRADE"), "L0", 2, &last), 0);
  EXPECT_EQ(translation[0], first);
  EXPECT_EQ(translation[L - 1], last);
}

// The import with the catalog's variables set up and a two-class target descriptor.
struct Import : CatalogRun {
  Import() : CatalogRun(standard()) {
    int64_t bytes = 0;
    EXPECT_EQ(kel500(2, 2, 0, &bytes), 0);
    auto *ct = static_cast<KelClassTarget *>(dsup_alloc(bytes));
    EXPECT_EQ(kel508(ct, 2, 2, 0, 0, 0, bytes), 0);
    EXPECT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
    EXPECT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, ct), 0);
    EXPECT_EQ(kel892(ctx, 1), 0);
  }
  KelRule *rule(int32_t id) {
    void *cap = nullptr, *block = nullptr;
    kel183(ctx->tree, id, &cap);
    kel155(static_cast<KelNode *>(cap), KEL_SUB_RULES, 0, &block);
    return static_cast<KelRule *>(block);
  }
  KelTgen *g() { return ctx->tgen; }
  // Stands in for the leaves' re-evaluation: each node's training count from the stored tree.
  void counts() {
    for (int32_t id = 1; id <= contents()->nodeCount; ++id) {
      void *cap = nullptr;
      KelNgen *s = nullptr;
      ASSERT_EQ(kel183(ctx->tree, contents()->nodeTable[id]->rec.id, &cap), 0);
      ASSERT_EQ(kel160(static_cast<KelNode *>(cap), &s), 0);
      s->train_count = contents()->nodeTable[id]->rec.count;
    }
  }
};

TEST(KelQjdbImport, RebuildsTheStoredTreeWithItsRulesAndShares) {
  Import r;
  ASSERT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, r.contents(), 2), 0);
  EXPECT_EQ(r.g()->largest_id, 5);
  EXPECT_EQ(r.g()->maximum_depth, 2);
  EXPECT_EQ(r.g()->leaf_size, 120);
  EXPECT_EQ(r.g()->split_size, 300);
  // Rows go to the leaf their stored branch bytes give: AGE < 5 to node 2, else to node 3 with
  // missing values; below node 2 GRADE A to node 4, B and C to node 5.
  int32_t b = 0;
  EXPECT_EQ(kel099(r.rule(1), 4.0, &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(kel099(r.rule(1), 7.0, &b), 0);
  EXPECT_EQ(b, 2);
  kel099(r.rule(1), dsup_missing(), &b);
  EXPECT_EQ(b, 2);
  KelLevelTable *grade = r.table("GRADE");
  struct Level {
    const char *text;
    int32_t branch;
  } levels[] = {{"A", 1}, {"B", 2}, {"C", 2}};
  for (const auto &l : levels) {
    double code = 0;
    ASSERT_EQ(kel613(grade, l.text, 1, &code), 0);
    EXPECT_EQ(kel099(r.rule(2), code, &b), 0);
    EXPECT_EQ(b, l.branch) << l.text;
  }
  r.counts();
  ASSERT_EQ(kel_qjdb_in_qjsplit_proportion(r.ctx), 0);
  int32_t largest = 0;
  double share = 0;
  kel104(r.rule(1), &largest, &share);
  EXPECT_EQ(largest, 1);
  EXPECT_DOUBLE_EQ(share, 0.6);  // 300 of 500
  kel104(r.rule(2), &largest, &share);
  EXPECT_EQ(largest, 2);
  EXPECT_DOUBLE_EQ(share, 0.6);  // 180 of 300
}

TEST(KelQjdbImport, ShapesAndStoredFaults) {
  {
    Import r;  // a root alone: depth 0, leaf size capped, no split size
    QjNode *root = r.contents()->root;
    root->rec.variable = -1;
    root->rec.count = 9000;
    ASSERT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, r.contents(), 2), 0);
    EXPECT_EQ(r.g()->maximum_depth, 0);
    EXPECT_EQ(r.g()->leaf_size, 8191);
    EXPECT_EQ(r.g()->split_size, 16383);
  }
  {
    Import r;  // a split on the target
    r.contents()->nodeTable[2]->rec.variable = 2;
    EXPECT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, r.contents(), 2), 257);
  }
  {
    Import r;
    r.contents()->nodeTable[5]->rec.id = 32768;
    EXPECT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, r.contents(), 2), -287);
  }
  for (double n : {250.0, 0.0}) {
    Import r;  // equal counts, 0 and 0 included: branch 1 is the largest, nothing divides by 0
    r.contents()->nodeTable[2]->rec.count = n;
    r.contents()->nodeTable[3]->rec.count = n;
    ASSERT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, r.contents(), 2), 0);
    r.counts();
    ASSERT_EQ(kel_qjdb_in_qjsplit_proportion(r.ctx), 0);
    int32_t largest = 0;
    double share = 0;
    kel104(r.rule(1), &largest, &share);
    EXPECT_EQ(largest, 1);
    EXPECT_DOUBLE_EQ(share, 0.5);
  }
}

// The import as the batch procedure runs it: nothing declared, the catalog loaded for import,
// the import registering the catalog's variables itself.
struct TreeImport : CatalogRun {
  explicit TreeImport(const std::string &catalog) : CatalogRun({}, 0x2000, catalog) {}
  int32_t var(const char *name) {
    int32_t id = -1;
    EXPECT_EQ(kel651(ctx->variable_set, static_cast<int32_t>(std::strlen(name)), name, &id), 0) << name;
    return id;
  }
  KelNode *node(int32_t id) {
    void *cap = nullptr;
    return kel183(ctx->tree, id, &cap) == 0 ? static_cast<KelNode *>(cap) : nullptr;
  }
  KelNgen *ngen(int32_t id) {
    KelNgen *g = nullptr;
    KelNode *n = node(id);
    return n != nullptr && kel160(n, &g) == 0 ? g : nullptr;
  }
  KelRule *rule(int32_t id) {
    void *block = nullptr;
    return kel155(node(id), KEL_SUB_RULES, 0, &block) == 0 ? static_cast<KelRule *>(block) : nullptr;
  }
  // The level code of a class value ("" the missing level, code 0).
  double code(const char *variable, const char *text) {
    if (*text == '\0') return 0;
    void *t = nullptr;
    EXPECT_EQ(kel647(ctx->variable_set, var(variable), &t), 0);
    double c = -1;
    EXPECT_EQ(kel613(static_cast<KelLevelTable *>(t), text, static_cast<int32_t>(std::strlen(text)), &c), 0) << text;
    return c;
  }
  // The leaf that a row of AGE, GRADE and SIZE reaches from the root, every node routing it by its
  // own rule; 0 when a node does not place it in one branch.
  int32_t leaf(double age, const char *grade, const char *size) {
    std::vector<double> x(8, 0.0);
    x.at(static_cast<size_t>(var("AGE") - 1)) = age;
    x.at(static_cast<size_t>(var("GRADE") - 1)) = code("GRADE", grade);
    x.at(static_cast<size_t>(var("SIZE") - 1)) = code("SIZE", size);
    int32_t id = 1;
    for (int depth = 0; depth < 8; ++depth) {
      int32_t children = -1, branch = -1;
      int rc = kel157(node(id), ctx, x.data(), 0, 0, nullptr, &children, &branch);
      if (rc == 1 && children == 0) return id;
      if (rc != 0 || children != 2 || branch < 1 || branch > 2) return 0;
      id = ngen(id)->first_child_id + branch - 1;
    }
    return 0;
  }
};

TEST(KelQjdbTreeImport, TheRebuiltTreeRoutesRowsAsTheStoredBranchesDo) {
  TreeImport r("QJDEEP");
  ASSERT_EQ(kel786(r.ctx), 0) << vekhost::captured_log();
  EXPECT_EQ(r.ctx->catalog_handle->contents, nullptr);  // closed by the import
  EXPECT_EQ(r.ctx->catalog_handle->library, nullptr);
  KelTrov *v = nullptr;
  ASSERT_EQ(kel198(r.ctx->tree, &v), 0);
  EXPECT_EQ(v->train_count, 500.0);
  EXPECT_EQ(v->train_weight, 500.0);
  KelTgen *g = r.ctx->tgen;
  EXPECT_EQ(g->largest_id, 9);
  EXPECT_EQ(g->maximum_depth, 3);
  EXPECT_EQ(g->leaf_size, 30);    // node 9
  EXPECT_EQ(g->split_size, 80);   // node 7
  // Each node holds its stored counts: node 6 has 120 rows, 20 of them of the second level.
  void *block = nullptr;
  ASSERT_EQ(kel155(r.node(6), KEL_SUB_TARGET_STATS, 0, &block), 0);
  double *weights = nullptr, *counts = nullptr, *costs = nullptr;
  ASSERT_EQ(kel493(static_cast<KelClassNodeStats *>(block), &weights, &counts, &costs), 0);
  EXPECT_EQ(weights[0], 100.0);
  EXPECT_EQ(weights[1], 20.0);
  // Rows go where the stored branch bytes send them, missing values too: a missing AGE to node 3
  // and a missing SIZE to node 7, then to node 8, although node 2 and node 6 hold more rows.
  struct Row {
    double age;
    const char *grade, *size;
    int32_t leaf;
  } rows[] = {
      {4, "A", "3", 4},  {4.999, "B", "1", 5},      {4, "C", "", 5},  {5, "A", "1", 6},
      {9, "B", "2", 8},  {9, "C", "3", 9},          {9, "A", "", 8},  {dsup_missing(), "A", "2", 8},
      {dsup_missing(), "C", "3", 9}, {dsup_missing(), "B", "1", 6},
  };
  for (const Row &w : rows) EXPECT_EQ(r.leaf(w.age, w.grade, w.size), w.leaf) << w.age << w.grade << w.size;
  // Shares from the children's counts: 300 of 500 at the root, 50 of 80 at node 7.
  int32_t largest = 0;
  double share = 0;
  ASSERT_EQ(kel104(r.rule(1), &largest, &share), 0);
  EXPECT_EQ(largest, 1);
  EXPECT_DOUBLE_EQ(share, 0.6);
  ASSERT_EQ(kel104(r.rule(7), &largest, &share), 0);
  EXPECT_EQ(largest, 1);
  EXPECT_DOUBLE_EQ(share, 0.625);
}

TEST(KelQjdbTreeImport, ShapesAndRefusals) {
  {
    TreeImport r("QJROOT");  // a root alone: depth 0, the leaf size capped, no split node
    ASSERT_EQ(kel786(r.ctx), 0) << vekhost::captured_log();
    EXPECT_EQ(r.ctx->tgen->maximum_depth, 0);
    EXPECT_EQ(r.ctx->tgen->leaf_size, 8191);
    EXPECT_EQ(r.ctx->tgen->split_size, 16383);
    EXPECT_EQ(r.rule(1), nullptr);
  }
  for (double n : {250.0, 0.0}) {
    // Equal children, 0 and 0 too: branch 1 is the largest; missing values keep the stored branch.
    TreeImport r("QJEVEN");
    r.contents()->nodeTable[2]->rec.count = r.contents()->nodeTable[3]->rec.count = n;
    r.contents()->nodeTable[2]->rec.events = r.contents()->nodeTable[3]->rec.events = 0;
    ASSERT_EQ(kel786(r.ctx), 0) << vekhost::captured_log();
    int32_t largest = 0;
    double share = 0;
    ASSERT_EQ(kel104(r.rule(1), &largest, &share), 0);
    EXPECT_EQ(largest, 1) << n;
    EXPECT_DOUBLE_EQ(share, 0.5) << n;
    EXPECT_EQ(r.leaf(dsup_missing(), "A", "1"), 3) << n;
  }
  {
    TreeImport r("QJTARG");
    vekhost::clear_captured();
    EXPECT_EQ(kel786(r.ctx), 257);
    xprrlog(0, VEK_COND_BASE + 257);
    EXPECT_NE(vekhost::captured_log().find("Module error 257: The tree of the metadata catalog splits on the target: BAD."),
              std::string::npos)
        << vekhost::captured_log();
  }
  // The reader takes node ids up to the node count only, so the large ids are given in memory
  // (node 2's children, whose ids stay consecutive).
  for (int32_t first : {32766, 32767}) {
    TreeImport r("QJCAT");
    r.contents()->nodeTable[4]->rec.id = first;
    r.contents()->nodeTable[5]->rec.id = first + 1;
    if (first == 32766) {
      EXPECT_EQ(kel786(r.ctx), 0) << vekhost::captured_log();
      EXPECT_EQ(r.ctx->tgen->largest_id, 32767);
      EXPECT_EQ(r.leaf(4, "B", "1"), 32767);
      continue;
    }
    EXPECT_EQ(kel786(r.ctx), -287);
    EXPECT_NE(r.node(32768), nullptr);  // every node was built first
  }
}

TEST(KelQjdbImport, AClassLevelOutsideTheLevelTableFailsNamingLevelAndVariable) {
  // GRADE's level table holds the reserved missing level and A, B, C. A catalog that gives node
  // 2's GRADE split a fourth level, D, maps it to index 4, past the table.
  Import r;
  CatalogContents *c = r.contents();
  QjClass *grade = nullptr;
  for (int32_t i = 0; i < c->header.classCount; ++i)
    if (std::string(c->classes[i].rec.name, 5) == "GRADE") grade = &c->classes[i];
  ASSERT_NE(grade, nullptr);
  ASSERT_EQ(grade->rec.levels, 3);
  ASSERT_EQ(grade->rec.missingIndex, QJ_NO_MISSING_LEVEL);
  const int32_t width = grade->rec.formattedWidth;
  std::string formatted(grade->formatted, static_cast<size_t>(3 * width));
  formatted += "D" + std::string(static_cast<size_t>(width - 1), ' ');
  QjNode *split = c->root->first;
  ASSERT_EQ(split->rec.kind, 'C');
  uint8_t bytes[4] = {split->levels[0], split->levels[1], split->levels[2], 1};
  grade->rec.levels = 4;
  grade->formatted = formatted.data();
  split->levels = bytes;
  vekhost::clear_captured();
  EXPECT_EQ(kel_qjdb_in_qjsplit_tree(r.ctx, c, 2), 256);
  xprrlog(0, VEK_COND_BASE + 256);
  EXPECT_NE(vekhost::captured_log().find("Module error 256: The tree of the metadata catalog splits on a level "
                                         "that the variable's level table does not hold: level \"D\" of GRADE."),
            std::string::npos)
      << vekhost::captured_log();
}

}  // namespace
