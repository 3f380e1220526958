// Test helpers of the model store: rows typed by hand or written by a memory writer, a reader
// state and a row source over them, and the boosting tests' data tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel/boost/kelgbm_drive_testutil.h"
#include "kel/store/kelmin.h"
#include "kel/store/kelstore.h"

namespace kelmintest {

constexpr double M = KEL_ARRAY_MISSING;

struct Row {
  int32_t id;
  double x, y;
  std::string label;
};

// A memory writer with room for a whole model; rows() gives its labels without trailing blanks.
struct Sink {
  alignas(8) unsigned char block[sizeof(KelModelWriter)];
  KelModelWriter *w = reinterpret_cast<KelModelWriter *>(block);
  int32_t room;
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::vector<char>> b;
  std::vector<char *> labels;
  explicit Sink(int32_t capacity = 200)
      : room(capacity), ids(capacity), xs(capacity), ys(capacity), b(capacity, std::vector<char>(16)) {
    EXPECT_EQ(kel942(block, sizeof block), 0);
    for (auto &x : b) labels.push_back(x.data());
    EXPECT_EQ(kel953(w, room, ids.data(), xs.data(), ys.data(), labels.data()), 0);
  }
  int32_t count() const { return w->next_index; }
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < count(); ++i) {
      std::string l(labels[static_cast<size_t>(i)], 16);
      l.erase(l.find_last_not_of(' ') + 1);
      out.push_back({ids[static_cast<size_t>(i)], xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)], l});
    }
    return out;
  }
  // The first row with the label, null when there is none.
  const Row *find(const std::string &label) const {
    static Row found;
    for (const Row &x : rows())
      if (x.label == label) return &(found = x);
    return nullptr;
  }
};

// Rows in memory arrays behind a row source, with a fresh reader state.
struct Source {
  std::vector<int32_t> ids;
  std::vector<double> xs, ys;
  std::vector<std::string> texts;
  std::vector<const char *> labels;
  std::vector<unsigned char> block;
  alignas(8) unsigned char state_block[sizeof(KelModelReadState)];
  KelModelReadState *s = reinterpret_cast<KelModelReadState *>(state_block);
  KelDataSetReader *reader = nullptr;
  explicit Source(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
      ids.push_back(r.id);
      xs.push_back(r.x);
      ys.push_back(r.y);
      texts.push_back((r.label + std::string(16, ' ')).substr(0, 16));
    }
    for (const std::string &t : texts) labels.push_back(t.data());
    int64_t bytes = 0;
    EXPECT_EQ(kel450(&bytes), 0);
    block.resize(static_cast<size_t>(bytes));
    EXPECT_EQ(kel455(block.data(), bytes), 0);
    reader = reinterpret_cast<KelDataSetReader *>(block.data());
    EXPECT_EQ(kel458(reader, static_cast<int32_t>(ids.size()), ids.data(), xs.data(), ys.data(), labels.data()), 0);
    EXPECT_EQ(kel307(nullptr, state_block, sizeof state_block), 0);
  }
};

// A boosting test table: inputs then the target on each line, a header line first.
inline gbmdrive::Table table(const std::string &path) {
  gbmdrive::Table t;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) r.push_back(std::stod(cell));
    t.x.insert(t.x.end(), r.begin(), r.end() - 1);
    t.y.push_back(r.back());
    t.inputs = static_cast<int32_t>(r.size()) - 1;
    ++t.rows;
  }
  return t;
}

// A boosted model of three iterations trained on a boosting test table (its training and its
// validation part) by the test trainer, validated.
struct Trained {
  gbmdrive::Table train, valid;
  gbmdrive::Driver d;
  Trained(const std::string &data, int32_t classes)
      : train(table("kel/boost/testdata/boost_" + data + "_train.csv")),
        valid(table("kel/boost/testdata/boost_" + data + "_valid.csv")),
        d(train, gbmdrive::Options{
                     .classes = classes, .iterations = 3, .shrinkage = 0.2, .depth = 2, .leaf = 5, .split = 12}) {
    EXPECT_EQ(d.fit(), 0);
    EXPECT_EQ(d.validate(valid), 0);
  }
};

}  // namespace kelmintest
