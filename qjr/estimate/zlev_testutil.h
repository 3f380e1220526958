// Test support of the design tests: a design built with zlevrgi over a table of a library.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/hs_data.h"
#include "qjr/estimate/zlev.h"

namespace qjrtest {
// Builds a ready design for a test from a plain description of a case. The Built constructor opens
// the table, turns names into variable numbers, links the effects into a list, lets zlevmod fill
// the model and then hands the design to zlevrgi. The model, the design and the source point into
// the Built object and into the CaseSpec, so both must stay in place while the design is used. The
// destructor undoes the work in reverse order.
struct EffectSpec {
  std::vector<int32_t> intervals, crossed, nested;
  const char *name;
};
struct ClassSpec {
  const char *name;
  int coding, reference;
};
struct CaseSpec {
  const char *fixture, *table, *response;
  std::vector<ClassSpec> classes;
  std::vector<const char *> intervals;
  std::vector<EffectSpec> effects;
  int noint, parameterised;
  uint8_t flags;
};

inline int varnum(VekDataSet *ds, const char *name) {
  int v = 0;
  xvfind(ds, name, static_cast<int>(std::strlen(name)), &v);
  return v;
}

// A design over a table of the examples folder (or of a test folder), built with zlevrgi.
struct Built {
  // Stays null when the table can't be opened; the constructor then returns early and the
  // destructor has nothing to undo.
  VekDataSet *ds = nullptr;
  ZlevModel m{};
  ZlevDesign d{};
  QjrDataSource src{};
  ZlevVariable y{};
  // The design holds a pointer to this slot, which points at y in the same object, so a copied or
  // moved Built would still refer to the old one.
  ZlevVariable *yslot = &y;
  ZlevVariable weight{};
  ZlevVariable *wslot = &weight;
  std::vector<int32_t> ivars, kvars;
  std::vector<ZefEffect> parsed;
  // Remains -1 until zlevrgi has run, which tells an unfinished design from its result codes.
  int rc = -1;
  Built(const std::string &lib, const CaseSpec &c, const char *weightName = nullptr, char *referenceText = nullptr,
        bool finish = true) {
    std::string err;
    ds = vekhost::open_data_set({lib, c.table}, false, &err);
    EXPECT_NE(ds, nullptr) << err;
    if (ds == nullptr) return;
    for (auto *n : c.intervals) ivars.push_back(varnum(ds, n));
    for (auto &k : c.classes) kvars.push_back(varnum(ds, k.name));
    // Sized once before the loop, because the next pointers below take addresses inside this
    // vector and a later growth would move the elements.
    parsed.resize(c.effects.size());
    for (size_t e = 0; e < c.effects.size(); ++e) {
      const EffectSpec &s = c.effects[e];
      ZefEffect &p = parsed[e];
      p.interval_count = static_cast<int16_t>(s.intervals.size());
      p.interval = const_cast<int32_t *>(s.intervals.data());
      p.crossed_count = static_cast<int16_t>(s.crossed.size());
      p.crossed = const_cast<int32_t *>(s.crossed.data());
      p.nested_count = static_cast<int16_t>(s.nested.size());
      p.nested = const_cast<int32_t *>(s.nested.data());
      p.name_length = static_cast<int32_t>(std::strlen(s.name));
      p.name = s.name;
      p.next = e + 1 < c.effects.size() ? &parsed[e + 1] : nullptr;
    }
    ZefTable t{};
    t.row[1] = {static_cast<int32_t>(ivars.size()), ivars.data()};
    t.row[2] = {static_cast<int32_t>(kvars.size()), kvars.data()};
    t.row[5] = {static_cast<int32_t>(parsed.size()), parsed.data()};
    m.formatted_option = -1;
    EXPECT_EQ(zlevmod(&m, ds, 1, 2, &t, 5, c.noint, c.parameterised), 0);
    // Or-ed in after zlevmod, so flags set there survive, and before zlevrgi, which reads them.
    m.flags |= c.flags;
    for (size_t i = 0; i < c.classes.size(); ++i) {
      m.classes[i].coding = c.classes[i].coding;
      m.classes[i].reference = c.classes[i].reference;
      m.classes[i].reference_text = referenceText;
    }
    std::strcpy(y.name, c.response);
    y.name_length = static_cast<int32_t>(std::strlen(c.response));
    src.data_set = ds;
    src.pool = v_global_gcb_anchor->proc_pool;
    src.by_group = 1;
    d.source = &src;
    d.model = &m;
    d.response_count = 1;
    d.responses = &yslot;
    if (weightName != nullptr) {
      std::strcpy(weight.name, weightName);
      weight.name_length = static_cast<int32_t>(std::strlen(weightName));
      d.weight = &wslot;
    }
    // With finish false a test can still change the model or preset reader routines and call
    // zlevrgi itself.
    if (finish) rc = zlevrgi(&d);
  }
  ~Built() {
    if (ds != nullptr) {
      // The cached fit results are freed while the design and its source still exist, then the
      // table is closed.
      zlevfit(&d, ZLEV_FIT_FREE, 0, nullptr);
      vekhost::close_data_set(ds);
    }
  }
};

}  // namespace qjrtest
