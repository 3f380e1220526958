// Genotype buffer: records of a subject, the hand-over to the next subject, gene pointers, packing
// and unpacking, and the refusal of records that do not fit.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "kel/grow/kelgbuf.h"
#include "kel/grow/kelgrow_testing.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "kel/vars/kelvars.h"

namespace {

// Variables: key, y, gene, a1, a2, f, then one gene input per gene (G = 3).
struct GeneRun {
  // Numbered from 1 in the order the constructor registers the variables, so the enumerators serve
  // directly as input numbers.
  enum { KEY = 1, Y, GENE, A1, A2, F, GENE1, GENE2, GENE3 };
  KelContext *ctx = nullptr;
  KelGeneBuffer *b = nullptr;
  // R is the largest number of records per subject, so the default of 3 gives 6 value slots.
  explicit GeneRun(int32_t R = 3) {
    growtest::clear();
    EXPECT_EQ(kel740(&ctx), 0);
    int64_t bytes = 0;
    EXPECT_EQ(kel640(16, &bytes), 0);
    void *block = dsup_alloc(bytes);
    EXPECT_EQ(kel670(block, bytes), 0);
    ctx->variable_set = static_cast<KelVariableSet *>(block);
    const std::pair<const char *, int32_t> vars[] = {{"key", 20}, {"y", 2}, {"gene", 21},
                                                      {"a1", 22},  {"a2", 22}, {"f", 23}};
    for (auto [name, role] : vars) {
      int32_t v = 0;
      EXPECT_EQ(kel674(ctx->variable_set, static_cast<int32_t>(std::string(name).size()), name, &v), 0);
      EXPECT_GE(kel687(ctx->variable_set, v, role), 0);
    }
    for (int g = 1; g <= 3; ++g) {
      const std::string name = "G" + std::to_string(g);
      EXPECT_EQ(KelVsetRegisterPseudoAllele(ctx->variable_set, 2, name.c_str(), g), 0);
    }
    ctx->tgen->genotype_buffer_word = R;
    EXPECT_EQ(KelGbufBytesNeeded(&bytes), 0);
    b = static_cast<KelGeneBuffer *>(dsup_alloc(bytes));
    // Kept rather than checked here, so that a test can expect the building to fail.
    init_rc = KelGbufInit(b, ctx, bytes);
    // KelGbufGetObsPtrForGene takes its buffer from the context, not as an argument.
    ctx->gene_buffer = b;
  }
  ~GeneRun() {
    // The tables go before the block that points to them. This also holds for a buffer whose
    // building was refused, as its table pointers are still null.
    EXPECT_EQ(KelGbufDestruct(b), 0);
    dsup_free(b);
    // Cleared before the context is destroyed, so that it holds no pointer to the freed block.
    ctx->gene_buffer = nullptr;
    EXPECT_EQ(kel741(ctx), 0);
    growtest::clear();
  }
  int accum(double key, double y, double gene, double a1, double a2, double f) {
    // The three gene inputs are filled with zeros; accumulating reads only the first six cells.
    double row[9] = {key, y, gene, a1, a2, f, 0, 0, 0};
    return KelGbufAccum(b, row);
  }
  // The slots of one gene as value, weight, value, weight. The count starts at -1, so a failed
  // call gives an empty list.
  std::vector<double> gene(int32_t input) {
    int32_t n = -1;
    double *v = nullptr, *w = nullptr;
    EXPECT_EQ(KelGbufGetObsPtrForGene(ctx, input, &n, &v, &w), 0);
    std::vector<double> out;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(v[i]);
      out.push_back(w[i]);
    }
    return out;
  }
  int init_rc = 0;
};

// Follows two subjects through the hand-over, then a fresh pass ended by hand.
TEST(KelGbuf, SubjectsAlternateBetweenTheTwoBuffers) {
  GeneRun r;
  ASSERT_EQ(r.init_rc, 0);
  int32_t max_packed = 0, subjects = 0;
  ASSERT_EQ(KelGbufGetInfo(r.b, &max_packed, &subjects), 0);
  EXPECT_EQ(max_packed, 2 * 3 + 2 * 6 + 3);
  // No row has been accepted yet.
  EXPECT_EQ(subjects, -1);
  const double A = 1, B = 2, C = 3;
  ASSERT_EQ(r.accum(7, 1, 1, A, B, 1), 0);
  ASSERT_EQ(r.accum(7, 1, 2, C, C, 1), 0);
  KelGeneSubject *s = r.b->current;
  EXPECT_EQ(s->starts[0], 0);
  // Gene 2 begins behind the two slots of gene 1's single record.
  EXPECT_EQ(s->starts[1], 2);
  EXPECT_EQ(s->starts[2], INT32_MIN);
  EXPECT_EQ(s->lengths[0], 2);
  EXPECT_EQ(s->lengths[1], 2);
  // Counts slots, so two records give 4.
  EXPECT_EQ(s->records, 4);
  EXPECT_EQ(std::vector<double>(s->values, s->values + 4), (std::vector<double>{A, B, C, C}));
  EXPECT_EQ(std::vector<double>(s->frequencies, s->frequencies + 4), std::vector<double>(4, 0.5));
  EXPECT_EQ(r.gene(GeneRun::GENE2), (std::vector<double>{C, 0.5, C, 0.5}));
  EXPECT_TRUE(r.gene(GeneRun::GENE3).empty());  // no records of gene 3

  int32_t complete = -1, records = 0, packed = 0;
  double key = 0, y = 0;
  ASSERT_EQ(KelGbufGetObsInfo(r.b, &complete, &key, &y, &records, &packed), 0);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(y, 1);
  // Three leading numbers, starts and lengths of three genes, and four slots each of values and
  // frequencies: 17.
  EXPECT_EQ(packed, 3 + 2 * 3 + 8);

  ASSERT_EQ(r.accum(8, 0, 1, A, A, 1), 0);  // the next subject
  ASSERT_EQ(KelGbufGetObsInfo(r.b, &complete, &key, nullptr, &records, nullptr), 0);
  // Key 8 went to the other buffer; the current one still delivers key 7, now complete.
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(records, 4);
  ASSERT_EQ(KelGbufGetInfo(r.b, nullptr, &subjects), 0);
  // Two subjects have been seen, but only one handed over.
  EXPECT_EQ(subjects, 1);
  ASSERT_EQ(KelGbufNext(r.b), 0);
  ASSERT_EQ(KelGbufGetObsInfo(r.b, &complete, &key, &y, &records, nullptr), 0);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(key, 8);
  EXPECT_EQ(y, 0);
  // The row that revealed the change of subject was kept, giving one record of two slots.
  EXPECT_EQ(records, 2);

  // A new pass starts empty; its first row sets the key and the target.
  ASSERT_EQ(KelGbufAccumBegin(r.b), 0);
  ASSERT_EQ(KelGbufGetInfo(r.b, nullptr, &subjects), 0);
  EXPECT_EQ(subjects, -1);
  ASSERT_EQ(r.accum(9, 1, 3, B, C, 4), 0);
  // The frequency of 4 is shared by the two alleles.
  EXPECT_EQ(r.gene(GeneRun::GENE3), (std::vector<double>{B, 2, C, 2}));
  ASSERT_EQ(KelGbufGetObsInfo(r.b, nullptr, &key, &y, nullptr, nullptr), 0);
  EXPECT_EQ(key, 9);
  EXPECT_EQ(y, 1);
  // No further row comes to show that key 9 is finished.
  ASSERT_EQ(KelGbufSetComplete(r.b), 0);
  ASSERT_EQ(KelGbufGetObsInfo(r.b, &complete, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(complete, 1);
  ASSERT_EQ(KelGbufClear(r.b), 0);
  ASSERT_EQ(KelGbufGetObsInfo(r.b, &complete, &key, nullptr, &records, nullptr), 0);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(records, 0);
  // Clearing puts back the mark for no key.
  EXPECT_EQ(key, -2147483648.0);
}

// Gene 1 has two records, gene 2 none and gene 3 one, so the packed form holds a run longer than
// one record as well as an absent gene.
TEST(KelGbuf, PackAndUnpackGiveBackTheSubject) {
  GeneRun r;
  ASSERT_EQ(r.init_rc, 0);
  ASSERT_EQ(r.accum(7, 1, 1, 1, 2, 1), 0);
  ASSERT_EQ(r.accum(7, 1, 1, 2, 2, 3), 0);
  ASSERT_EQ(r.accum(7, 1, 3, 4, 5, 1), 0);
  int32_t length = 0;
  ASSERT_EQ(KelGbufPack(r.b, 0, nullptr, &length), 0);
  // Three records take 6 slots, once for values and once for frequencies.
  ASSERT_EQ(length, 3 + 6 + 12);
  std::vector<double> packed(static_cast<size_t>(length));
  ASSERT_EQ(KelGbufPack(r.b, 0, packed.data(), &length), 0);
  // In order: 6 slots, key 7, target 1, starts 0, none and 4, lengths 4, 0 and 2, then the
  // alleles; the halved frequencies follow on the next line.
  const std::vector<double> expected = {6, 7, 1, 0, INT32_MIN, 4, 4, 0, 2, 1, 2, 2, 2, 4, 5,
                                        0.5, 0.5, 1.5, 1.5, 0.5, 0.5};
  EXPECT_EQ(packed, expected);
  ASSERT_EQ(KelGbufClear(r.b), 0);
  ASSERT_EQ(KelGbufUnPack(r.b, 0, packed.data()), 0);
  std::vector<double> again(static_cast<size_t>(length));
  ASSERT_EQ(KelGbufPack(r.b, 0, again.data(), &length), 0);
  EXPECT_EQ(again, packed);
  EXPECT_EQ(r.gene(GeneRun::GENE1), (std::vector<double>{1, 0.5, 2, 0.5, 2, 1.5, 2, 1.5}));

  // Packed vectors whose counts do not fit this buffer are refused, and the subject is kept.
  struct Bad {
    size_t at;
    double value;
  };
  // In turn: more slots than the capacity of 6, a negative count, a fractional count, gene 1
  // running from slot 5 over 4 slots and so past 6, a length of 9, and a length for gene 2, which
  // has no start.
  for (const Bad &bad : {Bad{0, 7}, Bad{0, -2}, Bad{0, 2.5}, Bad{3, 5}, Bad{6, 9}, Bad{7, 2}}) {
    std::vector<double> wrong = packed;
    wrong[bad.at] = bad.value;
    EXPECT_EQ(KelGbufUnPack(r.b, 0, wrong.data()), -388) << bad.at << "=" << bad.value;
  }
  ASSERT_EQ(KelGbufPack(r.b, 0, again.data(), &length), 0);
  // The refused vectors changed nothing in the current subject.
  EXPECT_EQ(again, packed);
}

// The cases run in order on one buffer, each building on the rows accepted before it. Gene 1
// returning after gene 2 gives -388 although the buffer is also full, because the contiguity check
// comes before the capacity check.
TEST(KelGbuf, RecordsThatDoNotFitAreRefused) {
  GeneRun r(2);  // at most 2 records, 4 value slots
  ASSERT_EQ(r.init_rc, 0);
  struct Case {
    double key, gene;
    int rc;
  };
  const Case cases[] = {
      {1, 0, -388},            // gene numbers run from 1
      {1, 4, -388},            // ... to G
      {1, 1.5, -388},          //
      {1, dsup_missing(), -388},
      {1, 1, 0},
      {1, 2, 0},
      {1, 1, -388},            // gene 1 again after gene 2: its records are not together
      {1, 2, -379},            // a third record
      {2, 1, 0},               // the next subject
      {3, 1, -388},            // a third subject before the complete one was taken
  };
  for (const Case &c : cases) EXPECT_EQ(r.accum(c.key, 0, c.gene, 1, 1, 1), c.rc) << c.key << "/" << c.gene;
  // Only the two accepted records of key 1 are there; the refused rows left no trace.
  EXPECT_EQ(r.b->current->records, 4);
  EXPECT_EQ(r.b->next->records, 2);
  // The buffer is checked before the row, hence -390 and not -388.
  EXPECT_EQ(KelGbufAccum(nullptr, nullptr), -390);
}

TEST(KelGbuf, BuildingNeedsTwoRecordsAndGenes) {
  GeneRun one(1);
  // A limit of one record per subject is refused before any table is allocated; the fixture's
  // destructor then also checks that such a buffer can be destructed.
  EXPECT_EQ(one.init_rc, -387);
}

}  // namespace
