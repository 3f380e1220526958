// Variable set: name hash, registration, growth and moves, roles and counts, statistics, prices
// and format texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "dsup/dsup.h"
#include "host/host.h"
#include "host/hs_data.h"
#include "kel/tree/kelvstore.h"
#include "kel/vars/kelvars.h"

namespace {

// The prefix followed by the number; built by appending, which the optimiser's overlap check accepts.
std::string numbered(const char *prefix, long i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

// A set in its own block from the procedure pool, room for n variables.
KelVariableSet *new_set(int64_t n) {
  // Checks here are EXPECT, not ASSERT, because an ASSERT can only be used in a function returning
  // void. kel640 gives the byte size for n variables and kel670 lays out an empty set in exactly
  // that many bytes. The caller releases the block with dsup_free.
  int64_t bytes = 0;
  EXPECT_EQ(kel640(n, &bytes), 0);
  void *block = dsup_alloc(bytes);
  EXPECT_EQ(kel670(block, bytes), 0);
  return static_cast<KelVariableSet *>(block);
}

// Registers a name and returns its variable number. A role or level left at -1 is not set at all,
// which differs from passing 0, a real value for both. The checks on kel687 and kel688 accept any
// result from 0 up, since kel687 answers 1 when the role is unchanged.
int32_t add(KelVariableSet *s, const std::string &name, int32_t role = -1, int32_t level = -1) {
  int32_t v = -1;
  EXPECT_EQ(kel674(s, static_cast<int32_t>(name.size()), name.c_str(), &v), 0) << name;
  if (role >= 0) {
    EXPECT_GE(kel687(s, v, role), 0);
  }
  if (level >= 0) {
    EXPECT_GE(kel688(s, v, level), 0);
  }
  return v;
}

// Folds result and number into one value: the variable number when found, -1 when kel651 answers 1
// for an unknown name, otherwise the negative error code. The start value -7 would show up if the
// call reported success without storing a number.
int32_t find(KelVariableSet *s, const std::string &name) {
  int32_t v = -7;
  int rc = kel651(s, static_cast<int32_t>(name.size()), name.c_str(), &v);
  return rc == 0 ? v : (rc == 1 ? -1 : rc);
}

// Hangs a level table with the given number of levels on a variable (memory kept for the test run).
KelLevelTable *attach_levels(KelVariableSet *s, int32_t v, int levels) {
  // The set is handed only a pointer to the table, so the bytes must outlive this call. When the
  // outer vector grows it moves the inner vectors, whose heap buffers stay where they are, so
  // pointers given out earlier remain valid.
  static std::vector<std::vector<char>> keep;
  int64_t bytes = 0;
  kel600(levels + 2, KEL_VCHR_COUNTS, 8, &bytes);
  keep.emplace_back(static_cast<size_t>(bytes));
  auto *t = reinterpret_cast<KelLevelTable *>(keep.back().data());
  EXPECT_EQ(kel621(t, bytes, KEL_VCHR_COUNTS, 8), 0);
  for (int i = 0; i < levels; ++i) {
    double code;
    std::string k = numbered("L", i);
    EXPECT_EQ(kel601(t, k.c_str(), static_cast<int32_t>(k.size()), &code), 0);
  }
  kel675(s, v, t);
  return t;
}

// Looks through the whole pending list, because one failing call can leave several conditions.
// Tests call clear_conditions first so that an earlier failure cannot satisfy the check.
bool has_condition(uint32_t code) {
  for (const auto &c : vekhost::pending_conditions())
    if (c.code == code) return true;
  return false;
}

// The third argument of kel_vset_hash_name picks one of three hash values for the same name. Value
// 0 selects the top-level bucket; the bucket test below relies on that.
TEST(KelVset, HashValues) {
  struct Case {
    const char *name;
    int h0, h1, h2;
  };
  const Case cases[] = {{"ABC", 120, 6, 6}, {"ABCDEFGHIJKLMNOPQ", 259, 26, 17}};
  for (const Case &c : cases) {
    int len = static_cast<int>(std::strlen(c.name));
    EXPECT_EQ(kel_vset_hash_name(len, c.name, 0), c.h0) << c.name;
    EXPECT_EQ(kel_vset_hash_name(len, c.name, 1), c.h1) << c.name;
    EXPECT_EQ(kel_vset_hash_name(len, c.name, 2), c.h2) << c.name;
  }
  // Upper and lower case hash differently. The name test further down builds on these two bucket
  // numbers, 45 and 122.
  EXPECT_EQ(kel_vset_hash_name(3, "AGE", 0), 45);
  EXPECT_EQ(kel_vset_hash_name(3, "age", 0), 122);
  EXPECT_EQ(kel_vset_hash_name(0, "", 1), 0);
}

TEST(KelVset, ByteSizesAndCapacity) {
  for (int64_t n : {0LL, 1LL, 105LL, 9999LL, 10000LL, 20000LL, 25001LL}) {
    int64_t bytes = 0;
    ASSERT_EQ(kel640(n, &bytes), 0);
    // The header takes 2800 bytes and an entry 616, with one spare entry for each full 10000
    // variables. For 25001 variables that is 25003 entries, or 2800 + 15401848 = 15404648 bytes;
    // 9999 variables get no spare and 10000 get one.
    EXPECT_EQ(bytes, 2800 + 616 * (n + n / 10000)) << n;
  }
  int64_t bytes = 0;
  // 616 bytes times 2^50 would still fit in 64 bits, so the refusal comes from a lower size limit
  // and not from overflow of the product.
  EXPECT_EQ(kel640(int64_t{1} << 50, &bytes), -287);
  KelVariableSet *s = new_set(20);
  int64_t cap = 0, used = 0, free_entries = 0;
  ASSERT_EQ(kel690(s, &cap, &used, &free_entries), 0);
  EXPECT_EQ(cap, 2800 + 616 * 20);
  // An empty set already counts its header as used, so used starts at 2800 and grows by 616 with
  // each added variable.
  EXPECT_EQ(used, 2800);
  EXPECT_EQ(free_entries, 20);
  for (int i = 0; i < 20; ++i) add(s, numbered("X", i));
  int32_t v = 0;
  EXPECT_EQ(kel674(s, 3, "X99", &v), -374);  // full: silent, so that the caller can grow
  // Output pointers the caller has no use for may be null; kel690 still fills the others.
  ASSERT_EQ(kel690(s, nullptr, &used, &free_entries), 0);
  EXPECT_EQ(used, 2800 + 616 * 20);
  EXPECT_EQ(free_entries, 0);
  dsup_free(s);
}

TEST(KelVset, BadSetAndVariableNumbers) {
  vekhost::clear_conditions();
  int32_t out = 0;
  // A null set fails with -390 and leaves two conditions pending. The low digits 0x186 of the
  // second one are 390, the number that is returned negated.
  EXPECT_EQ(kel660(nullptr, 7, &out), -390);
  EXPECT_TRUE(has_condition(0xC012C187u));
  EXPECT_TRUE(has_condition(0xC012C186u));
  vekhost::clear_conditions();
  // Zero-filled memory is not null but is no set either. It gives the same -390 with a different
  // condition, and the double array provides eight-byte alignment for the cast.
  double junk[8] = {};
  EXPECT_EQ(kel667(reinterpret_cast<KelVariableSet *>(junk), 1, &out), -390);
  EXPECT_TRUE(has_condition(0xC012C18Cu));
  KelVariableSet *s = new_set(5);
  add(s, "A");
  // Variable numbers run from 1 to the count of registered variables, not to the capacity. With
  // one variable in a set that has room for five, both 0 and 2 are outside.
  EXPECT_EQ(kel667(s, 0, &out), -317);
  EXPECT_EQ(kel667(s, 2, &out), -317);
  // kel669 answers -323 here even though variable 2 does not exist, where kel667 above gives -317.
  // A caller cannot tell from -323 alone which argument was refused.
  EXPECT_EQ(kel669(s, 2, 4, &out), -323);
  EXPECT_EQ(kel669(s, 1, 7, &out), -323);
  EXPECT_EQ(kel681(s, 1, -1, 8), -323);
  EXPECT_EQ(KelVsetIntStatAccum(s, 9, 1.0, 1.0), -317);
  EXPECT_EQ(kel648(s, 0, 0, &out), -1);  // not ranked yet
  EXPECT_EQ(out, -1);
  dsup_free(s);
}

TEST(KelVset, NamesTrimmingCaseAndDuplicates) {
  KelVariableSet *s = new_set(50);
  int32_t age = add(s, "AGE");
  int32_t v = 0;
  // Trailing blanks do not belong to the name, so blank-padded text finds the same variable, and
  // registering it again on the next line is a duplicate (-316).
  EXPECT_EQ(find(s, "AGE   "), age);
  EXPECT_EQ(kel674(s, 4, "AGE ", &v), -316);
  // The hash takes the bytes as they are and the chain compare ignores case: AGE (bucket 45) and age
  // (bucket 122) are two variables, while CRSVGYQ and crsvgyq share bucket 303 and are one name.
  EXPECT_EQ(find(s, "age"), -1);
  EXPECT_EQ(find(s, "Age"), -1);
  int32_t lower_age = add(s, "age");
  EXPECT_NE(lower_age, age);
  EXPECT_EQ(find(s, "AGE"), age);
  EXPECT_EQ(find(s, "age"), lower_age);
  int32_t same_chain = add(s, "CRSVGYQ");
  EXPECT_EQ(find(s, "crsvgyq"), same_chain);
  EXPECT_EQ(kel674(s, 7, "crsvgyq", &v), -316);
  EXPECT_EQ(find(s, "Crsvgyq"), -1);  // bucket 300
  // After trimming nothing is left, and an empty name is refused both when registering and when
  // searching.
  EXPECT_EQ(kel674(s, 3, "   ", &v), -323);
  EXPECT_EQ(kel651(s, 0, "", &v), -323);
  std::string n33(33, 'Q');
  // The limit of 32 characters is an error only for registration. A search for 33 characters
  // simply finds nothing (1, with the number set to -1), while 256 characters is an error for the
  // search too.
  EXPECT_EQ(kel674(s, 33, n33.c_str(), &v), -323);
  EXPECT_EQ(kel651(s, 33, n33.c_str(), &v), 1);
  EXPECT_EQ(v, -1);
  std::string n256(256, 'Q');
  EXPECT_EQ(kel651(s, 256, n256.c_str(), &v), -287);
  std::string n32(32, 'Z');
  int32_t z = add(s, n32);
  EXPECT_EQ(find(s, n32), z);
  char name[40];
  int32_t len = 0;
  // The name is checked by its returned length, as 32 characters are the longest name allowed. The
  // label outputs are null with a size of 0, which skips them.
  ASSERT_EQ(kel663(s, z, 40, &len, name, 0, nullptr, nullptr), 0);
  EXPECT_EQ(len, 32);
  EXPECT_EQ(std::string(name, 32), n32);
  // Generated names begin with the digit 0.
  int32_t g = add(s, "0_VPLT_1");
  EXPECT_EQ(kel672(s, g), 1);
  EXPECT_EQ(kel672(s, age), 0);
  dsup_free(s);
}

TEST(KelVset, BucketSplitWaitsForEnoughEntries) {
  KelVariableSet *s = new_set(200);
  // Names of one top-level bucket and names of others.
  std::vector<std::string> same, other;
  // The first generated name fixes the bucket, so it lands in the list of matching names itself.
  // The loop then collects 12 names for that bucket and 40 for others; the twelfth matching name
  // is never registered and serves as the miss at the end.
  const int target = kel_vset_hash_name(2, "N0", 0);
  for (int i = 0; same.size() < 12 || other.size() < 40; ++i) {
    std::string n = numbered("N", i);
    bool hit = kel_vset_hash_name(static_cast<int>(n.size()), n.c_str(), 0) == target;
    if (hit && same.size() < 12) same.push_back(n);
    if (!hit && other.size() < 40) other.push_back(n);
  }
  for (int i = 0; i < 10; ++i) add(s, same[i]);
  EXPECT_EQ(s->bucket[target].count, 10);  // 10 names but fewer than 1 + 37 variables: no split
  EXPECT_EQ(s->nextSubtableBase, 1);
  // Reaching 38 variables does not split anything by itself, since these names go to other
  // buckets. Only an insertion into the crowded bucket looks at whether it should split.
  for (int i = 0; i < 28; ++i) add(s, other[i]);  // 38 variables now
  EXPECT_EQ(s->bucket[target].count, 10);
  add(s, same[10]);  // the next insertion into the crowded bucket splits it
  // INT32_MIN in count marks a split bucket, and head then holds the base of its sub-table instead
  // of the first variable of a chain. The first sub-table starts at 1 and takes 37 places, so the
  // next base is 1 + 37 = 38.
  EXPECT_EQ(s->bucket[target].count, INT32_MIN);
  EXPECT_EQ(s->bucket[target].head, 1);
  EXPECT_EQ(s->nextSubtableBase, 38);
  int32_t total = 0;
  // The counters of the sub-table live inside the entries of variables 1 to 37, which is why a
  // split has to wait until that many entries exist. They must add up to 11: the ten names moved
  // over and the one that caused the split.
  for (int k = 0; k < 37; ++k) {
    int32_t c = reinterpret_cast<KelVariableEntry *>(reinterpret_cast<char *>(s) + 2800 + 616 * k)->subBucketCount;
    total += c;
  }
  EXPECT_EQ(total, 11);
  for (int i = 0; i < 11; ++i) EXPECT_GT(find(s, same[i]), 0) << same[i];
  for (int i = 0; i < 28; ++i) EXPECT_GT(find(s, other[i]), 0) << other[i];
  // This name hashes to the split bucket but was never added, so the search has to go through the
  // sub-table and still end as not found.
  EXPECT_EQ(find(s, same[11]), -1);
  dsup_free(s);
}

TEST(KelVset, TwentyThousandNamesSurviveSplitsAndMoves) {
  KelContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ASSERT_EQ(kel759(&ctx, 10), 0);
  int32_t pos = 0;
  ASSERT_EQ(kel653(ctx.variable_set, 1, &pos), 0);  // "0DECALT0" with role 1
  EXPECT_EQ(find(ctx.variable_set, "0DECALT0"), pos);
  std::vector<std::string> names;
  // Three families of names mix long and short texts. The Q numbers cannot repeat, because 7919
  // and 100003 are different primes and i stays below 100003; for i = 2 the name is Q15838. The
  // largest product, about 158 million, fits in an int.
  for (int i = 0; i < 20000; ++i) {
    std::string n = (i % 3 == 0) ? numbered("VARIABLE_WITH_A_LONG_NAME_", i)
                                 : (i % 3 == 1 ? numbered("v", i) : numbered("Q", i * 7919 % 100003));
    names.push_back(n);
  }
  std::vector<int32_t> numbers;
  // Kept only to compare addresses later. After growth the set may be in another block, so the
  // code below reads ctx.variable_set anew for each call and holds no pointer to the set across
  // calls.
  const void *first_block = ctx.variable_set;
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t v = 0;
    int rc;
    if (i < 300) {
      // Takes the context instead of the set, because registering may have to replace the set's
      // block. It answers 1 for a new name and 0 for one already there, as checked again after the
      // loop.
      rc = KelVsetGetIdOrRegister(&ctx, static_cast<int32_t>(names[i].size()), names[i].c_str(), 0, &v);
      ASSERT_EQ(rc, 1) << names[i];
    } else {
      rc = kel674(ctx.variable_set, static_cast<int32_t>(names[i].size()), names[i].c_str(), &v);
      // kel674 never grows the set itself: -374 hands that to the caller. kel760 enlarges the set
      // in the context, and the retry must use the context's current pointer, since the old block
      // may be gone.
      if (rc == -374) {
        ASSERT_EQ(kel760(&ctx, 1500), 0);
        rc = kel674(ctx.variable_set, static_cast<int32_t>(names[i].size()), names[i].c_str(), &v);
      }
      ASSERT_EQ(rc, 0) << names[i];
    }
    numbers.push_back(v);
  }
  EXPECT_NE(static_cast<const void *>(ctx.variable_set), first_block);
  // The base starts at 1 and moves on by 37 with each split, so a value above 1851 means more than
  // 50 buckets were split during the run.
  EXPECT_GT(ctx.variable_set->nextSubtableBase, 1 + 37 * 50);
  // Variable numbers are handed out once and must survive each split and move, as other structures
  // may refer to a variable by its number.
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(find(ctx.variable_set, names[i]), numbers[i]) << names[i];
  int32_t v = 0;
  EXPECT_EQ(KelVsetGetIdOrRegister(&ctx, static_cast<int32_t>(names[5].size()), names[5].c_str(), 0, &v), 0);
  EXPECT_EQ(v, numbers[5]);
  // A whole copy of the block works as well.
  int64_t cap = 0;
  kel690(ctx.variable_set, &cap, nullptr, nullptr);
  std::vector<char> copy(static_cast<size_t>(cap));
  // Entries are reached by an offset from the set's own start, so a byte copy at a new address has
  // to answer searches exactly like the original.
  std::memcpy(copy.data(), ctx.variable_set, copy.size());
  auto *cs = reinterpret_cast<KelVariableSet *>(copy.data());
  for (size_t i = 0; i < names.size(); i += 97) EXPECT_EQ(find(cs, names[i]), numbers[i]);
  dsup_free(ctx.variable_set);
}

TEST(KelVset, RolesAndHeaderCounts) {
  KelVariableSet *s = new_set(30);
  int32_t t1 = add(s, "T1", 2);
  int32_t t2 = add(s, "T2");
  int32_t out = 0;
  EXPECT_EQ(kel653(s, 13, &out), 0);  // no role 6: the target
  EXPECT_EQ(out, t1);
  // Giving role 2 to a second variable succeeds and moves the role position to it. The first
  // variable's entry is not touched, so two entries then carry role 2 while kel653 names only the
  // later one.
  EXPECT_EQ(kel687(s, t2, 2), 0);  // the first had a role... the second had none
  EXPECT_EQ(kel653(s, 2, &out), 0);
  EXPECT_EQ(out, t2);
  EXPECT_EQ(kel667(s, t1, &out), 0);
  EXPECT_EQ(out, 2);  // the first keeps role 2 in its entry
  // Role 5 cannot be asked for by position and is an error, whereas role 4 is allowed but held by
  // nobody, which gives 1 and the number -1.
  EXPECT_EQ(kel653(s, 5, &out), -323);
  EXPECT_EQ(kel653(s, 4, &out), 1);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(kel687(s, t2, 2), 1);  // unchanged role
  // Levels are 0 for nominal, 1 for ordinal and 2 for interval. Roles 14 and 15 count as split
  // inputs (A, B, D) and roles 15 and 16 as model inputs (B, C, D), so 4 - 3 - 3 gives the -2
  // checked below.
  int32_t a = add(s, "A", 14, 0), b = add(s, "B", 15, 1), c = add(s, "C", 16, 2), d = add(s, "D", 15, 0);
  int32_t inputs, split, less_split_model, model, highest, reserved, dec;
  ASSERT_EQ(kel662(s, &inputs, nullptr, &dec, &split, &less_split_model, &model, nullptr, &reserved), 0);
  EXPECT_EQ(inputs, 4);
  EXPECT_EQ(split, 3);
  EXPECT_EQ(less_split_model, -2);  // inputs less split less model inputs: minus the two role-15 inputs
  EXPECT_EQ(model, 3);
  // Rejecting an input keeps its flags.
  ASSERT_EQ(kel643(s, 16, 2), 0);  // counts the nominal and ordinal inputs
  int32_t nominal = 0, ordinal = 0;
  kel661(s, &nominal, &ordinal, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nominal, 2);
  EXPECT_EQ(ordinal, 1);
  // C gets no table because it is interval, and only nominal and ordinal variables need one. A has
  // a single level, so it is the one that kel645 turns to role 3.
  attach_levels(s, a, 1);
  attach_levels(s, b, 2);
  attach_levels(s, d, 3);
  EXPECT_EQ(kel645(s), 0);  // the single-level input is rejected and keeps its input flags
  kel661(s, &nominal, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nominal, 1);
  int32_t ra = 0;
  kel667(s, a, &ra);
  EXPECT_EQ(ra, 3);
  int32_t k0 = 0;
  EXPECT_EQ(kel652(s, 7, 0, &k0), 0);
  EXPECT_EQ(k0, b);  // role 7 skips the rejected input
  kel681(s, a, 4, 77);
  kel681(s, c, 4, 8);
  int32_t raw = 0, fw = 0;
  // A is rejected but still has its input flags, so its 77 takes part. The answer is 77 and not
  // 85, which shows that the values of A and C are not added up.
  EXPECT_EQ(kel657(s, 7, 4, &raw, &fw), 0);
  EXPECT_EQ(raw, 77);  // but kel657 counts it
  EXPECT_EQ(kel652(s, 16, 0, &k0), 0);
  EXPECT_EQ(k0, c);
  EXPECT_EQ(kel652(s, 16, 1, &k0), 1);
  // The highest used variable runs the recount the first time.
  ASSERT_EQ(kel662(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &highest, nullptr), 0);
  EXPECT_EQ(highest, d);
  (void)dec;
  dsup_free(s);
}

TEST(KelVset, MovingBetweenInputRolesKeepsFlagsAndCountsInStep) {
  // Each step moves one variable to a role; then the entry's input flags and the header's input,
  // split-input, model-input and rejected counts.
  struct Step {
    int32_t role;
    uint32_t flags;
    int32_t inputs, split, model, rejected;
  };
  const Step steps[] = {{15, 0x30, 1, 1, 1, 0}, {14, 0x10, 1, 1, 0, 0}, {16, 0x20, 1, 0, 1, 0},
                        {3, 0x00, 0, 0, 0, 1},  {15, 0x30, 1, 1, 1, 0}, {2, 0x00, 0, 0, 0, 0}};
  KelVariableSet *s = new_set(4);
  int32_t v = add(s, "X");
  // W stays in role 14 throughout and adds one input and one split input, hence the + 1 in two of
  // the checks below. It is no model input, so that check has no + 1.
  add(s, "W", 14);  // a bystander in role 14
  for (const Step &st : steps) {
    ASSERT_GE(kel687(s, v, st.role), 0) << st.role;
    // The entry is found from the layout numbers 2800 and 616 written out here, so a change to the
    // header or entry size makes this test fail.
    const KelVariableEntry *e =
        reinterpret_cast<KelVariableEntry *>(reinterpret_cast<char *>(s) + 2800 + 616 * (v - 1));
    // KEL_VAR_INPUT covers both input bits, so the mask shows 0x10 and 0x20 separately. Moving to
    // role 3 through kel687 clears the bits, unlike a rejection by kel645, which leaves them set.
    EXPECT_EQ(e->flags & KEL_VAR_INPUT, st.flags) << st.role;
    EXPECT_EQ(s->inputCount, st.inputs + 1) << st.role;
    EXPECT_EQ(s->splitInputCount, st.split + 1) << st.role;
    EXPECT_EQ(s->modelInputCount, st.model) << st.role;
    EXPECT_EQ(s->rejectedCount, st.rejected) << st.role;
  }
  dsup_free(s);
}

TEST(KelVset, RecountScreeningAndPolicies) {
  KelVariableSet *s = new_set(30);
  int32_t tgt = add(s, "Y", 2, 0);
  int32_t n1 = add(s, "N1", 16, 0), o1 = add(s, "O1", 16, 1), i1 = add(s, "I1", 16, 2);
  auto table = [&](int32_t v, int levels) { attach_levels(s, v, levels); };
  // Nominal and ordinal variables need a level table before screening. kel641 reports the gap with
  // 1, and kel645 refuses to screen with -316 instead of rejecting variables on incomplete data.
  EXPECT_EQ(kel641(s), 1);  // tables missing
  EXPECT_EQ(kel645(s), -316);
  table(tgt, 2);
  table(n1, 3);
  // One level carries no information for a split, so O1 is the variable that screening will
  // reject. I1 stays without a table, which is fine for an interval variable.
  table(o1, 1);
  EXPECT_EQ(kel641(s), 0);
  int32_t out[7];
  EXPECT_EQ(kel661(s, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6]), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(kel645(s), 0);
  int32_t role = 0, k = 0;
  kel667(s, o1, &role);
  EXPECT_EQ(role, 3);
  // The index counts only the inputs that remain: N1 is 0, O1 is passed over, and I1 becomes 1.
  EXPECT_EQ(kel652(s, 7, 1, &k), 0);
  EXPECT_EQ(k, i1);  // the rejected ordinal input is no longer an input
  // Policies: 9 resolved once, by the has-missing flag.
  kel684(s, n1, 9);
  // Marks N1 as having missing values, which decides how its policy 9 is resolved: N1 becomes 8,
  // while I1 without the mark becomes 4.
  kelv58(s, n1);
  EXPECT_EQ(kel67r(s, 9), 0);
  int32_t pol = 0, miss = 0;
  kel659(s, n1, &pol, &miss);
  EXPECT_EQ(pol, 8);
  EXPECT_EQ(miss, 1);
  kel659(s, i1, &pol, nullptr);
  EXPECT_EQ(pol, 4);
  kel684(s, i1, 9);
  EXPECT_EQ(kel67r(s, 1), 0);
  kel659(s, i1, &pol, nullptr);
  EXPECT_EQ(pol, 9);  // second call changes nothing
  dsup_free(s);
}

TEST(KelVset, DecisionIndicesSlotsAndAlleles) {
  KelVariableSet *s = new_set(20);
  int32_t d1 = add(s, "D1", 0), d2 = add(s, "D2", 0);
  // Decision indices may leave gaps, as 0 and 2 are accepted together. Two decisions sharing index
  // 0 are not, and kel643 reports that as -309 when it checks the whole set, not when the index is
  // stored.
  kel676(s, d1, 0);
  kel676(s, d2, 2);
  EXPECT_EQ(kel643(s, 16, 2), 0);
  kel676(s, d2, 0);
  EXPECT_EQ(kel643(s, 16, 2), -309);
  // Slots.
  int32_t n = 0;
  // -1 is the value for an empty slot, so storing it is allowed and adds nothing to the slot's
  // count. Anything lower, such as the -2 below, is refused.
  EXPECT_EQ(kel689(s, d1, 4, -1), 0);
  kel660(s, 4, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kel689(s, d1, 4, 3), 0);
  // Replacing 3 by 5 must not count D1 twice: kel660 counts variables that hold a value in the
  // slot, not the number of times one was stored.
  EXPECT_EQ(kel689(s, d1, 4, 5), 0);
  kel660(s, 4, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(kel689(s, d1, 4, -2), -323);
  EXPECT_EQ(kel689(s, d1, 9, 1), -323);
  kel681(s, d1, 4, 8);
  // Afterwards slot 1 gives back what was stored under 4, the value 5 and the raw number 8. kel671
  // then empties slot 1 again, so kel669 answers 1.
  EXPECT_EQ(kel642(s, 1), 0);
  int32_t p = 0, raw = 0;
  EXPECT_EQ(kel669(s, d1, 1, &p), 0);
  EXPECT_EQ(p, 5);
  kel655(s, d1, 1, &raw, nullptr, nullptr);
  EXPECT_EQ(raw, 8);
  EXPECT_EQ(kel671(s, 1), 0);
  EXPECT_EQ(kel669(s, d1, 1, &p), 1);
  // Pseudo alleles.
  for (int g = 1; g <= 3; ++g) {
    std::string name = numbered("0ALLELE", g);
    // No role or level is passed, yet the variable comes out as a nominal input of role 16, and it
    // can be found both by gene number and by name.
    ASSERT_EQ(KelVsetRegisterPseudoAllele(s, static_cast<int32_t>(name.size()), name.c_str(), g), 0);
  }
  for (int g = 1; g <= 3; ++g) {
    int32_t v = 0;
    KelVsetGetAlleleGivenGene(s, g, &v);
    EXPECT_EQ(v, find(s, numbered("0ALLELE", g)));
    int32_t level = 0, role = 0;
    kel668(s, v, &level);
    kel667(s, v, &role);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(role, 16);
  }
  dsup_free(s);
}

TEST(KelVset, WeightedIntervalStatisticsMatchNumpy) {
  // From tools/refdata/make_vars_ref.py (numpy).
  const double kValues[] = {34.998273, 62.292744, 4.976248, 43.868729, 55.4045, 47.266286, 64.043666, 65.89666, 34.494813, 70.820956, 46.781019, 51.034177, 22.626232, 66.115219, 82.161484, 29.548219, 81.230761, 0.920603, 69.53767, 73.047441, 79.466627, 19.874411, 25.552165, 33.7458, 51.954168, 112.524814, 70.119498, 59.120662, 60.366054, 49.33261, 42.291512, 37.958896, 54.969761, 66.285861, 42.599519, 68.084055, 41.075519, 45.362196, 68.004252, 22.477848};
  const double kWeights[] = {0.352894, 0.640257, 0.804881, 1.929615, 1.186742, 1.167833, 2.179601, 0.565975, 1.120435, 0.431546, 0.757295, 2.507329, 0.890641, 2.29552, 1.320354, 0.619966, 2.818931, 2.79057, 1.316736, 2.086699, 2.987997, 2.93467, 2.348468, 1.355159, 2.271956, 2.179541, 0.285541, 2.118285, 0.485179, 0.346799, 1.497956, 2.152892, 1.480773, 1.419136, 0.899307, 1.868545, 0.728036, 2.917966, 2.797147, 1.751668};
  // A 1 marks a value that is passed in as missing. Seven of the 40 are marked, which leaves the
  // count of 33, and their weights are not part of the total either.
  const int kMissing[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0};
  const int64_t kCount = 33;
  const double kWeightTotal = 52.381558000000005;
  const double kMean = 54.118183875944034;
  // The smallest listed value is 0.920603, but it is marked missing. The minimum is therefore
  // 4.976248, so a missing value that slipped into the range would be noticed.
  const double kMin = 4.976248;
  const double kMax = 112.524814;

  KelVariableSet *s = new_set(10);
  int32_t x = add(s, "X", 16, 2), never = add(s, "NEVER", 12, 2), nom = add(s, "NOM", 16, 0);
  ASSERT_EQ(KelVsetIntStatBegin(s), 0);
  for (int i = 0; i < 40; ++i) {
    // The statistics are collected in a fixed order: Begin once, Accum for each observation, End
    // once, and only then the getters.
    KelVsetIntStatAccum(s, x, kWeights[i], kMissing[i] ? dsup_missing() : kValues[i]);
    KelVsetIntStatAccum(s, never, 1.0, dsup_missing());
  }
  ASSERT_EQ(KelVsetIntStatEnd(s), 0);
  int64_t count = 0;
  double w = 0, mean = 0, lo = 0, hi = 0;
  ASSERT_EQ(KelVsetIntStatGet(s, x, &count, &w, &mean), 0);
  EXPECT_EQ(count, kCount);
  EXPECT_NEAR(w, kWeightTotal, 1e-12);
  EXPECT_NEAR(mean, kMean, 1e-12);
  ASSERT_EQ(kel658(s, x, &lo, &hi), 0);
  // Minimum and maximum are copies of input values and can be compared exactly, while the weight
  // total and the mean are rounded sums and need a tolerance.
  EXPECT_EQ(lo, kMin);
  EXPECT_EQ(hi, kMax);
  // All missing: sentinels, the has-missing flag, no mean.
  EXPECT_EQ(KelVsetIntStatGet(s, never, &count, &w, &mean), 1);
  kel658(s, never, &lo, &hi);
  EXPECT_EQ(lo, kel_vset_no_price());
  EXPECT_EQ(hi, kel_vset_high_sentinel());
  int32_t pol = 0, miss = 0;
  kel659(s, never, &pol, &miss);
  EXPECT_EQ(miss, 1);
  EXPECT_EQ(kel658(s, nom, &lo, &hi), -392);
  // Imputation.
  double imp = 0;
  EXPECT_EQ(KelVsetGetImputeValue(s, x, &imp), 1);
  EXPECT_TRUE(wzmis(imp));
  // Stores each mean as the imputation value. Setting a missing value afterwards takes it away
  // again, and the getter goes back to answering 1.
  KelVsetIntStatImputeAverage(s);
  EXPECT_EQ(KelVsetGetImputeValue(s, x, &imp), 0);
  EXPECT_NEAR(imp, kMean, 1e-12);
  KelVsetSetImputeValue(s, x, dsup_missing());
  EXPECT_EQ(KelVsetGetImputeValue(s, x, &imp), 1);
  // Largest range over interval inputs; only nominal and ordinal inputs: the sentinel.
  double range = 0;
  // The counts must be up to date before the range is asked for. NEVER has role 12 and NOM is
  // nominal, so X alone decides the range: 112.524814 - 4.976248 = 107.548566.
  kel643(s, 16, 2);
  EXPECT_EQ(KelVsetGetMaxRange(s, &range), 0);
  EXPECT_EQ(range, kMax - kMin);
  dsup_free(s);
  KelVariableSet *t = new_set(4);
  add(t, "N", 16, 0);
  kel643(t, 16, 2);
  EXPECT_EQ(KelVsetGetMaxRange(t, &range), 0);
  // Without any interval input the answer is the sentinel and not 0, which could be the range of a
  // constant variable.
  EXPECT_EQ(range, kel_vset_no_price());
  dsup_free(t);
}

TEST(KelVset, SmallWeightsAndSetters) {
  KelVariableSet *s = new_set(4);
  int32_t a = add(s, "A", 16, 2), b = add(s, "B", 16, 2), c = add(s, "C", 16, 2);
  KelVsetIntStatBegin(s);
  KelVsetIntStatAccum(s, a, 2, 10);
  KelVsetIntStatAccum(s, a, 1, 40);
  // A total weight of 1e-12 is treated as no weight at all, so B has no mean, while 2e-12 is just
  // enough for C to get one.
  KelVsetIntStatAccum(s, b, 1e-12, 5);
  KelVsetIntStatAccum(s, c, 2e-12, 5);
  KelVsetIntStatEnd(s);
  int64_t n = 0;
  double w = 0, m = 0;
  EXPECT_EQ(KelVsetIntStatGet(s, a, &n, &w, &m), 0);
  EXPECT_EQ(n, 2);
  // The mean is weighted: (2 * 10 + 1 * 40) / 3 = 20.
  EXPECT_EQ(m, 20);
  EXPECT_EQ(KelVsetIntStatGet(s, b, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(KelVsetIntStatGet(s, c, nullptr, nullptr, &m), 0);
  EXPECT_DOUBLE_EQ(m, 5);
  // A count of -1 and a missing mean leave the stored values alone, so only the weight changes, to
  // 7.5.
  EXPECT_EQ(KelVsetIntStatSet(s, a, -1, 7.5, dsup_missing()), 0);
  KelVsetIntStatGet(s, a, &n, &w, &m);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(w, 7.5);
  EXPECT_EQ(m, 20);
  // Per-variable parameters.
  int32_t out = 0;
  // An unset value reads as -3 with result 1. Storing -5 is cut off at -3 with result 0, so only
  // the result tells a default from a stored value.
  EXPECT_EQ(kelv41(s, a, &out), 1);
  EXPECT_EQ(out, -3);
  kelv51(s, a, -5);
  EXPECT_EQ(kelv41(s, a, &out), 0);
  EXPECT_EQ(out, -3);
  EXPECT_EQ(kelv48(s, &out), 0);
  EXPECT_EQ(out, 0);
  kelv52(s, a, 5);
  // A negative value means unset: the getter answers 1 with -1, and the variable adds nothing to
  // the largest value, which stays at 5.
  kelv52(s, b, -123);
  EXPECT_EQ(kelv42(s, b, &out), 1);
  EXPECT_EQ(out, -1);
  kelv48(s, &out);
  EXPECT_EQ(out, 5);
  kelv52(s, a, 2);  // the holder of the cached largest drops: recomputed
  kelv48(s, &out);
  EXPECT_EQ(out, 2);
  // The cache follows every variable's value, not only the inputs'.
  int32_t t = add(s, "T", 2, 0);
  kelv52(s, t, 9);
  int32_t cached = 0;
  kel662(s, nullptr, &cached, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(cached, 9);
  kelv49(s, a, &out);
  EXPECT_EQ(out, 3);  // precision, branches twice
  // INT32_MIN with result 1 means that nothing was chosen yet; kel68b stores 0 and kel68a stores
  // 1.
  EXPECT_EQ(kel67a(s, a, &out), 1);
  EXPECT_EQ(out, INT32_MIN);
  kel68b(s, a);
  EXPECT_EQ(kel67a(s, a, &out), 0);
  EXPECT_EQ(out, 0);
  kel68a(s, a);
  kel67a(s, a, &out);
  EXPECT_EQ(out, 1);
  std::string longlabel(300, 'L');
  EXPECT_EQ(kel680(s, a, 300, longlabel.c_str()), -323);
  EXPECT_EQ(kel680(s, a, 8, "My label"), 0);
  char name[8], label[20];
  int32_t nl = 0, ll = 0;
  kel663(s, a, 8, &nl, name, 20, &ll, label);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(ll, 8);
  // The label comes back filled with blanks to the full 20 characters and without a terminator, so
  // its length has to be taken from ll.
  EXPECT_EQ(std::string(label, 20), "My label            ");
  dsup_free(s);
}

TEST(KelVset, RolesSavedAroundANodeModelSearchComeBack) {
  KelVariableSet *s = new_set(10);
  int32_t y = add(s, "Y", 2), a = add(s, "A", 7, 2), b = add(s, "B", 3, 0), w = add(s, "W", 10);
  EXPECT_EQ(kel646(s), -316);  // nothing saved yet
  EXPECT_EQ(kel644(s), 0);
  EXPECT_EQ(kel644(s), -316);  // saving twice would lose the first roles
  EXPECT_GE(kel687(s, b, 7), 0);
  EXPECT_GE(kel687(s, a, 3), 0);
  EXPECT_GE(kel687(s, w, 3), 0);
  // Puts back the roles held when kel644 ran and uses up the saved copy, so a second kel646 fails
  // as it did before anything was saved.
  EXPECT_EQ(kel646(s), 0);
  int32_t roles[4] = {0, 0, 0, 0}, vars[4] = {y, a, b, w};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kel667(s, vars[i], &roles[i]), 0);
  EXPECT_EQ(roles[0], 2);
  EXPECT_EQ(roles[1], 7);
  EXPECT_EQ(roles[2], 3);
  EXPECT_EQ(roles[3], 10);
  int32_t pos = 0;
  EXPECT_EQ(kel653(s, 10, &pos), 0);  // the role position follows the restored role
  EXPECT_EQ(pos, w);
  EXPECT_EQ(kel646(s), -316);
  dsup_free(s);
}

TEST(KelVset, PriceRanking) {
  KelVariableSet *s = new_set(10);
  int32_t v[6];
  // P0 is nominal so that it can be rejected later through a one-level table. The last two
  // variables never get a price.
  for (int i = 0; i < 6; ++i) v[i] = add(s, numbered("P", i), 16, i == 0 ? 0 : 2);
  const double prices[4] = {7, 3, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kel685(s, v[i], prices[i]), 0);
  // A price of 0.5 is refused and leaves the variable unpriced, which its rank below confirms.
  EXPECT_EQ(kel685(s, v[4], 0.5), -323);
  EXPECT_EQ(kel678(s, v[4], 8), -323);
  ASSERT_EQ(kel643(s, 16, 2), 0);  // ranks
  int32_t ranks[6];
  for (int i = 0; i < 6; ++i) ranks[i] = reinterpret_cast<KelVariableEntry *>(reinterpret_cast<char *>(s) + 2800 + 616 * (v[i] - 1))->priceRank;
  // Equal prices share a rank and the next price takes the next number without a gap: 1, 3, 3 and
  // 7 get ranks 1, 2, 2 and 3.
  EXPECT_EQ(ranks[2], 1);
  EXPECT_EQ(ranks[1], 2);
  EXPECT_EQ(ranks[3], 2);
  EXPECT_EQ(ranks[0], 3);
  EXPECT_EQ(ranks[4], 4);  // unpriced inputs follow, both one rank beyond
  EXPECT_EQ(ranks[5], 4);
  int32_t group = 0;
  double def = 0, span = 0, half = 0;
  EXPECT_EQ(kel666(s, &group, &def, &span, &half), 0);
  EXPECT_EQ(half, 0);
  // The span is the highest price less the next lower one, which is first raised by the factor 1 +
  // 2^-41, so it ends just under 4. Both comparisons are exact, so a change in the order of the
  // arithmetic can break them.
  EXPECT_EQ(span, 3.9999999999986358);
  EXPECT_EQ(span, 7 - 3 * (1 + std::ldexp(1.0, -41)));
  // The default for unpriced inputs is twice the highest price, 2 * 7 = 14, which puts them after
  // all priced ones.
  EXPECT_EQ(def, 14);
  // The chain runs cheapest first; kel648 and kel664 walk it.
  int32_t out = 0;
  EXPECT_EQ(kel648(s, 0, 0, &out), 0);
  EXPECT_EQ(out, v[2]);
  // Walks the chain past the prices 1, 3 and 3 and stops at 7, the first one beyond 5.
  EXPECT_EQ(kel648(s, 0, 5, &out), 0);
  EXPECT_EQ(out, v[0]);
  attach_levels(s, v[0], 1);
  ASSERT_EQ(kel645(s), 0);  // rejected with its input flags: it keeps its place in the chain
  EXPECT_EQ(kel648(s, 0, 5, &out), 0);
  EXPECT_EQ(out, v[4]);  // passes over the rejected one to the unpriced (default 14)
  EXPECT_EQ(kel664(s, v[0], &out), 0);
  EXPECT_EQ(out, v[0]);
  // A negative number is no variable and is passed through unchanged.
  EXPECT_EQ(kel664(s, -4, &out), 0);
  EXPECT_EQ(out, -4);
  double p = 0;
  // An unpriced variable is given the default price, and the result 1 tells it apart from a price
  // of its own.
  EXPECT_EQ(kel665(s, v[5], &p, &group), 1);
  EXPECT_EQ(p, 14);
  EXPECT_EQ(kel665(s, v[1], &p, &group), 0);
  EXPECT_EQ(p, 3);
  dsup_free(s);

  // A single priced input with price 5 and no default price.
  KelVariableSet *t = new_set(3);
  int32_t only = add(t, "ONLY", 16, 2);
  kel685(t, only, 5);
  ASSERT_EQ(kel_vset_rank_by_price(t), 0);
  kel666(t, nullptr, &def, &span, &half);
  // The default is again twice the highest price, 2 * 5 = 10.
  EXPECT_EQ(def, 10);
  EXPECT_EQ(half, 1.0);
  EXPECT_EQ(span, 6);
  dsup_free(t);
}

TEST(KelVset, RankingWithGroupsAndNoMemory) {
  KelVariableSet *s = new_set(8);
  int32_t a = add(s, "A", 16, 2), b = add(s, "B", 16, 2), c = add(s, "C", 16, 2);
  kel685(s, a, 4);
  kel685(s, b, 2);
  kel685(s, c, 9);
  kel678(s, a, 1);
  kel678(s, c, 1);
  auto *pool = vekhost::proc_pool();
  // The refused request is counted on from the pool's current tally, so it falls inside the
  // ranking call whatever earlier tests have allocated.
  pool->refuse_request = pool->stats.requests + 2;
  pool->refuse_once = true;
  EXPECT_EQ(kel_vset_rank_by_price(s), -374);
  pool->refuse_request = -1;
  pool->refuse_once = false;
  // A failed ranking must not leave the set marked as ranked. The same call can then simply be
  // repeated once memory is available.
  EXPECT_EQ(s->flags & KEL_VSET_RANKED, 0);
  ASSERT_EQ(kel_vset_rank_by_price(s), 0);
  // Each group has its own chain, headed by its cheapest member: B is alone in group 0, and A at 4
  // comes before C at 9 in group 1.
  EXPECT_EQ(s->groupHead[0], b);
  EXPECT_EQ(s->groupHead[1], a);
  int32_t out = 0;
  kel664(s, a, &out);
  EXPECT_EQ(out, a);
  EXPECT_EQ(kel648(s, 1, 5, &out), 0);
  EXPECT_EQ(out, c);
  EXPECT_EQ(kel648(s, 9, 5, &out), -323);
  dsup_free(s);
}

TEST(KelVset, FormatTexts) {
  struct Case {
    int kind;
    const char *name;
    int width, decimals;
    const char *text;
  };
  // Kind 2 puts a $ in front unless the name has one, and a numeric format without a name becomes
  // BEST. A width of 0 or INT32_MIN is left out, and so are decimals of 0, but the dot is always
  // written.
  const Case cases[] = {{2, "CHAR", 12, 0, "$CHAR12."}, {2, "$CHAR", 12, 0, "$CHAR12."}, {1, "", 8, 0, "BEST8."},
                        {1, "COMMA", 10, 2, "COMMA10.2"}, {2, "", 0, 0, "$."}, {1, "DOLLAR", INT32_MIN, 0, "DOLLAR."}};
  for (const Case &c : cases) {
    KelFormatDescriptor d{};
    d.kind = c.kind;
    std::memset(d.name, ' ', 32);
    std::memcpy(d.name, c.name, std::strlen(c.name));
    d.nameLength = static_cast<int32_t>(std::strlen(c.name));
    d.width = c.width;
    d.decimals = c.decimals;
    char buf[16];
    int32_t len = 0;
    ASSERT_EQ(kel673(&d, 16, buf, &len), 0) << c.text;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.text);
    EXPECT_EQ(std::string(buf + len, 16 - static_cast<size_t>(len)), std::string(16 - static_cast<size_t>(len), ' '));
    // A buffer one character too short gives -379 instead of a shortened text.
    EXPECT_EQ(kel673(&d, len - 1, buf, &len), -379);
  }
  KelFormatDescriptor d{};
  d.kind = 1;
  std::memcpy(d.name, "$CHAR", 5);
  d.nameLength = 5;
  char buf[16];
  // The name starts with $ but the kind says numeric. That contradiction is refused with -316.
  EXPECT_EQ(kel673(&d, 16, buf, nullptr), -316);
  // Parsing: forms that are not format texts, and the empty text.
  EXPECT_EQ(kel693(6, "BEST12", &d), -166);
  EXPECT_EQ(kel693(1, ".", &d), -166);
  EXPECT_EQ(kel693(9, "BEST12.x1", &d), -166);
  EXPECT_EQ(kel693(0, "", &d), 1);
  EXPECT_EQ(d.width, -1);
  EXPECT_EQ(d.handle, -1);
  // The text ends at the first blank, so one that begins with blanks counts as empty.
  EXPECT_EQ(kel693(3, "  X", &d), 1);
  // Stored texts.
  KelVariableSet *s = new_set(3);
  int32_t v = add(s, "V");
  kel682(s, v, 4, 12);
  kel682(s, v, 5, 15);
  int32_t len = 0;
  EXPECT_EQ(kel650(s, v, 16, buf, &len), 1);
  EXPECT_EQ(kel69a(s, v, &d), 1);
  // With no text stored, the descriptor takes its width from the 15 stored under 5, not from the
  // 12 under 4, and the result 1 says that no format was given.
  EXPECT_EQ(d.width, 15);
  // Only the part before the blank is kept, nine characters. That is why the buffer of 8 fails
  // below and the 16-character one is filled up with blanks.
  EXPECT_EQ(kel677(s, v, 15, "COMMA10.2 extra"), 0);
  EXPECT_EQ(kel650(s, v, 16, buf, &len), 0);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(std::string(buf, 16), "COMMA10.2       ");
  EXPECT_EQ(kel650(s, v, 8, buf, &len), -379);
  std::string long_text(41, 'F');
  EXPECT_EQ(kel677(s, v, 41, long_text.c_str()), -323);
  EXPECT_EQ(kel650(s, v, 16, buf, &len), 0);
  EXPECT_EQ(len, 9);  // the earlier text stays
  // kel654 reads a second text, stored by kel679, which is separate from the one that kel677 has
  // just set.
  EXPECT_EQ(kel654(s, v, 16, buf, &len), 1);
  EXPECT_EQ(kel679(s, v, 6, "BEST8."), 0);
  EXPECT_EQ(kel654(s, v, 16, buf, &len), 0);
  EXPECT_EQ(std::string(buf, 6), "BEST8.");
  dsup_free(s);
}

TEST(KelVset, FormatTextsParsedThroughTheHost) {
  struct Case {
    const char *text;
    int rc;
    const char *name;
    int32_t width, decimals;
  };
  const Case cases[] = {{"BEST12.", 0, "BEST", 12, 0},      {"DOLLAR.", 1, "DOLLAR", INT32_MIN, 0},
                        {"$CHAR12.", 0, "$CHAR", 12, 0},    {"best12.", 0, "BEST", 12, 0},
                        {"COMMA10.2 xx", 0, "COMMA", 10, 2}};
  for (const Case &c : cases) {
    KelFormatDescriptor d{};
    ASSERT_EQ(kel693(static_cast<int32_t>(std::strlen(c.text)), c.text, &d), c.rc) << c.text;
    EXPECT_EQ(std::string(d.name, static_cast<size_t>(d.nameLength)), c.name);
    EXPECT_EQ(std::string(d.name + d.nameLength, 32 - static_cast<size_t>(d.nameLength)),
              std::string(32 - static_cast<size_t>(d.nameLength), ' '));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.decimals, c.decimals);
    EXPECT_GT(d.handle, 0);
    // And written back as the same text.
    d.kind = c.name[0] == '$' ? 2 : 1;
    char buf[16];
    int32_t len = 0;
    ASSERT_EQ(kel673(&d, 16, buf, &len), 0);
    // The expected text is the input up to its first blank, in upper case, because parsing drops
    // the rest and returns upper-case names. The cast to unsigned char is needed since toupper is
    // undefined for negative values.
    std::string back(c.text, std::strcspn(c.text, " "));
    for (char &ch : back) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), back);
  }
  vekhost::clear_conditions();
  KelFormatDescriptor d{};
  // The text is well formed, but the host knows no such format. That gives -298 and a pending
  // condition, not the -166 used for bad syntax.
  EXPECT_EQ(kel693(8, "NOSUCH8.", &d), -298);
  EXPECT_TRUE(has_condition(0xC012C12Au));
  // A variable's own text: the width comes from the text.
  KelVariableSet *s = new_set(2);
  int32_t v = add(s, "V");
  kel677(s, v, 6, "BEST8.");
  EXPECT_EQ(kel69a(s, v, &d), 0);
  EXPECT_EQ(d.width, 8);
  dsup_free(s);
}

TEST(KelVset, VariableFoundInAnOpenDataSet) {
  namespace fs = std::filesystem;
  // The process number in the name keeps test runs going on at the same time out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / (numbered("kelvars_", ::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary, so it is closed at the end of this statement and the file is
  // complete before the library is assigned.
  std::ofstream(dir / "pets.csv") << "name,AGE,weight\nrex,3,12.5\n";
  std::string err;
  ASSERT_TRUE(vekhost::assign_library("KVT", dir.string(), &err)) << err;
  VekDataSet *ds = vekhost::open_data_set({"KVT", "PETS"}, false, &err);
  ASSERT_NE(ds, nullptr) << err;
  KelVariableSet *s = new_set(4);
  int32_t w = add(s, "WEIGHT"), x = add(s, "HEIGHT");
  int32_t pos = 0;
  // Names are matched without regard to case, so WEIGHT finds the column weight. Positions start
  // at 1, which makes the third column 3.
  EXPECT_EQ(kel696(s, w, ds, &pos), 0);
  EXPECT_EQ(pos, 3);
  vekhost::clear_conditions();
  EXPECT_EQ(kel696(s, x, ds, &pos), -298);
  EXPECT_TRUE(has_condition(0xC012C12Au));
  EXPECT_EQ(kel696(s, 9, ds, &pos), -317);
  // The data set is closed before its directory is removed, so no open file stands in the way of
  // the deletion.
  vekhost::close_data_set(ds);
  dsup_free(s);
  fs::remove_all(dir);
}

}  // namespace
