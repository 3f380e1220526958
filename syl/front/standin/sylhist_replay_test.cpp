// History records written through the context's history writer and read back by the model reader:
// the rows of each record function, and the engine's state check called with the history ids in
// the order of the rows.  The executable defines the two reader hooks itself, recording what they
// are handed, so the engine's own state check is not linked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kel/data/kelin.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelstore.h"
#include "kel/tree/kelctx.h"
#include "syl/front/sylhist.h"

namespace {
// The ids handed to kel308, in call order. The vector lives as long as the process, so a test must
// clear it before reading back.
std::vector<int64_t> &states() {
  static std::vector<int64_t> s;
  return s;
}
}  // namespace

// Takes the place of the engine's state check: it records the id and answers 0, so the reader
// carries on to the next row.
int kel308(KelContext *, void *, int64_t state) {
  states().push_back(state);
  return 0;
}
int kel309(KelContext *, void *, int64_t) { return 0; }

namespace {

constexpr double M = KEL_ARRAY_MISSING;

struct Row {
  int32_t id;
  double x, y;
  std::string label;
  // Compares the doubles exactly, which suits values that are stored and not computed. Rows
  // holding M match only because the missing marker equals itself, which a NaN would not.
  bool operator==(const Row &o) const { return id == o.id && x == o.x && y == o.y && label == o.label; }
};
void PrintTo(const Row &r, std::ostream *os) { *os << r.id << " " << r.x << " " << r.y << " [" << r.label << "]"; }

// A history writer whose sink is arrays in memory.
struct Memory {
  // The arrays hold 64 rows, the limit passed to the writer, so a case must not write more.
  static constexpr int32_t kRows = 64;
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  // This pointer and the labels point into the object itself, so a copied Memory would still refer
  // to the original's storage.
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  int32_t ids[kRows];
  double xs[kRows], ys[kRows];
  char buffers[kRows][16];
  char *labels[kRows];
  Memory() {
    for (int32_t i = 0; i < kRows; ++i) labels[i] = buffers[i];
    // The block must be initialised as a writer before the arrays are attached. EXPECT is used
    // because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_EQ(kel942(block, sizeof block), 0);
    EXPECT_EQ(kel953(w, kRows, ids, xs, ys, labels), 0);
  }
  // Gives the rows written so far, with next_index as their count.
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < w->next_index; ++i) {
      // A label fills 16 characters with trailing blanks and no terminator, so the length is
      // given. "PRUNE" has its last nonblank at 4 and is cut from 5; for an all-blank label npos +
      // 1 wraps to 0 and the result is empty.
      std::string label(labels[i], 16);
      label.erase(label.find_last_not_of(' ') + 1);
      out.push_back({ids[i], xs[i], ys[i], label});
    }
    return out;
  }
};

// Runs the body inside a host frame, with xinit first. A failing ASSERT in the body returns from
// that lambda only, so the conditions are still cleared and the next test starts from a fresh
// step.
template <typename F>
void in_frame(F body) {
  vekhost::step_begin();
  vekhost::run_in_frame([&] {
    xinit();
    body();
  });
  vekhost::clear_conditions();
  vekhost::step_begin();
}

TEST(SylHistory, RecordRows) {
  in_frame([] {
    // An odd number of nodes, to show the packing: a first row with the count, then two nodes to a
    // row, the last row's y staying missing. Five nodes take 1 + 3 rows, and the PRUNE row follows
    // them.
    const int32_t five[] = {4, 9, 11, 12, 30};
    struct Case {
      const char *what;
      std::function<int(void *)> write;
      std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"prune of five nodes",
         [&](void *w) { return syl547(w, 5, five) != 0 ? -1 : syl549(w); },
         {{-298, 5, M, "NODE LIST"}, {-298, 4, 9, "NODE LIST"}, {-298, 11, 12, "NODE LIST"},
          {-298, 30, M, "NODE LIST"}, {-197, M, M, "PRUNE"}}},
        {"undo and redo", [](void *w) { return syl560(w) != 0 ? -1 : syl550(w); },
         {{-190, M, M, "UNDO"}, {-196, M, M, "REDO"}}},
        // Out-of-bag prune data gets a label of its own, not the one of the row before it.
        {"assess, out of bag, after a train row",
         [](void *w) { return syl558(w) != 0 ? -1 : syl555(w, 3, SYL_PRUNE_DATA_OOB, dsup_missing(), -1); },
         {{-191, M, M, "TRAIN"}, {-148, 3, 524288, "SEQWITHOOB"}, {-148, M, -1, "SEQLIFT"}}},
        {"assess, validation data",
         [](void *w) { return syl555(w, 6, SYL_PRUNE_DATA_VALID, 0.25, 1); },
         {{-148, 6, 262144, "SEQWITHVALID"}, {-148, 0.25, 1, "SEQLIFT"}}},
        {"validation data set name",
         [](void *w) { return syl561(w, "WORK    ", 4, "IRIS"); },
         {{-146, M, 8, "WORK"}, {-146, M, 4, "IRIS"}}},
        {"model data set of SAVE", [](void *w) { return syl551(w, 6, "MYLIB   ", 5, "TREES"); },
         {{-149, 6, 8, "MYLIB"}, {-149, 6, 5, "TREES"}}},
        {"one-row records",
         [](void *w) {
           // The codes are joined with | and not ||, so no call is skipped and one nonzero code
           // makes the whole result nonzero.
           return syl541(w, 1) | syl541(w, 0) | syl542(w, 2, 3) | syl546(w) | syl548(w, 7, 8) | syl552(w) |
                  syl554(w, 1, 2) | syl556(w, 3, 4) | syl557(w, 5, 6) | syl543(w);
         },
         {{-199, M, M, "BRANCH ONE"}, {-199, M, M, "BRANCH"}, {-200, 2, 3, "INTERACTIVE"},
          {-299, M, M, "INPUT TRAIN"}, {-198, 7, 8, "PARAMETER"}, {-195, M, M, "SEARCH"},
          {-193, 1, 2, "SETRULE"}, {-192, 3, 4, "SPLIT"}, {-147, 5, 6, "SUBTREE"}, {-249, M, M, "INDS N"}}},
    };
    for (const Case &c : cases) {
      // A new writer for each case, so the rows compared are that case's alone.
      Memory m;
      ASSERT_EQ(c.write(m.w), 0) << c.what;
      EXPECT_EQ(m.rows(), c.rows) << c.what;
    }
    // A null or foreign writer is refused.
    alignas(8) unsigned char foreign[sizeof(KelModelWriter)] = {};
    // A null pointer and a zeroed block that kel942 never initialised both give -323.
    EXPECT_EQ(syl549(nullptr), -323);
    EXPECT_EQ(syl549(foreign), -323);
  });
}

TEST(SylHistory, ReadBackPassesTheStatesInOrder) {
  in_frame([] {
    KelContext *ctx = nullptr;
    ASSERT_EQ(kel740(&ctx), 0);
    Memory m;
    const int32_t five[] = {2, 3, 4, 5, 6};
    ASSERT_EQ(syl547(m.w, 5, five), 0);
    ASSERT_EQ(syl549(m.w), 0);
    ASSERT_EQ(syl560(m.w), 0);
    // Reader and read state are opaque here: their sizes are asked for first, then the blocks are
    // allocated and initialised.
    int64_t bytes = 0;
    ASSERT_EQ(kel450(&bytes), 0);
    std::vector<unsigned char> reader_block(static_cast<size_t>(bytes));
    ASSERT_EQ(kel455(reader_block.data(), bytes), 0);
    auto *reader = reinterpret_cast<KelDataSetReader *>(reader_block.data());
    // The reader is given the writer's own arrays and its row count, so m has to outlive the
    // reading.
    ASSERT_EQ(kel458(reader, m.w->next_index, m.ids, m.xs, m.ys, m.labels), 0);
    ASSERT_EQ(kel299(&bytes), 0);
    std::vector<unsigned char> state(static_cast<size_t>(bytes));
    ASSERT_EQ(kel307(nullptr, state.data(), bytes), 0);
    states().clear();
    ASSERT_EQ(kel298(ctx, reinterpret_cast<KelModelReadState *>(state.data()), reader), 0);
    // Five nodes make four NODE LIST rows, then come PRUNE and UNDO. The state check sees one call
    // per row, repeated ids included.
    EXPECT_EQ(states(), (std::vector<int64_t>{-298, -298, -298, -298, -197, -190}));
    EXPECT_EQ(kel741(ctx), 0);
  });
}

}  // namespace
