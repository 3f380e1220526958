// Fixtures of the engine's tests: a step frame with a fresh tree context for calling engine entries
// directly, and a small tree (root 1 with children 2, 3, 4; node 2 with children 5, 6) with a
// two-class target.
#pragma once

#include <gtest/gtest.h>

#include "kel/grow/kelclat.h"
#include "kel/tree/keltree.h"
#include "kel/tree/kelneigh.h"
#include "kel/tree/kelvstore.h"
#include "kel/rules/kelnlib.h"
#include "syl/front/sylfront_testutil.h"

namespace syltest {

// The saved iris tree of the batch procedure (KIT.MODEL) and the iris table (KIT.IRIS) in the
// folder of the next step's KIT library.
inline void put_saved_iris() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sylfront_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string src = VEK_SOURCE_DIR;
  fs::copy_file(src + "/kel/store/testdata/iris.csv", dir / "model.csv", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/kel/store/testdata/iris.schema", dir / "model.schema", fs::copy_options::overwrite_existing);
  fs::copy_file(src + "/examples/data/iris.csv", dir / "iris.csv", fs::copy_options::overwrite_existing);
}

struct Frame {
  KelContext *ctx = nullptr;
  SylLoopState state{};
  template <typename F>
  explicit Frame(F body) {
    vekhost::step_begin();
    vekhost::clear_captured();
    vekhost::run_in_frame([&] {
      xinit();
      syl_link_loop_state(&state);
      ASSERT_EQ(kel740(&ctx), 0);
      state.ctx = ctx;
      body(ctx);
    });
  }
  ~Frame() {
    vekhost::clear_conditions();
    vekhost::step_begin();
  }
};

inline void build_small_tree(KelContext *ctx) {
  ctx->tgen->model_kind = KEL_KIND_TREE;
  ctx->observation_count = 20;
  ASSERT_EQ(kel55b(ctx, 1), 0);
  ASSERT_EQ(kel759(ctx, 8), 0);
  int64_t bytes = 0;
  ASSERT_EQ(kel500(2, 0, 0, &bytes), 0);
  auto *target = static_cast<KelClassTarget *>(dsup_alloc(bytes));
  ASSERT_EQ(kel508(target, 2, 0, 0, 0, 0, bytes), 0);
  ASSERT_EQ(kel189(ctx->tree, KEL_SLOT_TARGET), 0);
  ASSERT_EQ(kel190(ctx->tree, KEL_SLOT_TARGET, target), 0);
  ASSERT_EQ(kel530(ctx, 1, 0, 0, 1, 1, nullptr), 0);
  for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(kel530(ctx, 2 + c, 1, 0, 3, c, nullptr), 0);
  for (int32_t c = 0; c < 2; ++c) ASSERT_EQ(kel530(ctx, 5 + c, 2, 0, 2, c, nullptr), 0);
}

}  // namespace syltest
