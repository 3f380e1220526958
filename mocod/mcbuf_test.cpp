/*
 * Breaks one long buffer line through mc_pbuf and checks the captured listing: no piece exceeds
 * the line size, and the pieces join back into the input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dsup/dsup.h"
#include "host/host.h"
#include "mocod/mcctx.h"

namespace {

// Lines of the listing written by breaking one buffer line.
std::vector<std::string> broken(const std::string &text, int64_t linesize, int indent) {
  MocodeContext ctx;
  // With out null and generating set below, emit_piece sends each piece to the listing.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.text_pool = xmpoolc(v_global_gcb_anchor->task_handle, 0x4002);
  // Must not be zero, since grow doubles it; the 164-character text takes it from 64 to 256.
  ctx.cap = 64;
  ctx.buf = static_cast<char *>(vmalcp_handler(ctx.text_pool, ctx.cap, 0x2000));
  ctx.linesize = linesize;
  ctx.generating = 1;
  ctx.indent = indent;
  vekhost::clear_captured();
  mc_puts(&ctx, text.c_str());
  mc_pbuf(&ctx, 1);
  xmpoold(ctx.text_pool);
  std::vector<std::string> lines;
  std::istringstream in(vekhost::captured_listing());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(MocodeLineBuffer, LongLinesBreakWithinTheLineSize) {
  std::string text = "   csP_BAD1 = qjdiv(csAGE, csX) * 2.0 + nmax( 3     ,csAGE, csX, 1.0) - ";
  text += "strncpyn( csNAME, 32, \"a quoted text, with blanks and commas, kept whole across the break\");";
  for (int64_t linesize : {64, 132}) {
    auto lines = broken(text, linesize, 3);
    ASSERT_FALSE(lines.empty());
    std::string joined;
    for (size_t k = 0; k < lines.size(); ++k) {
      // mc_pbuf fills at most linesize - 2 columns, then adds the split character and a backslash:
      // 62 + 2 = 64.
      EXPECT_LE(static_cast<int64_t>(lines[k].size()), linesize) << lines[k];
      std::string l = lines[k];
      if (k + 1 < lines.size()) {
        // Every line but the last is continued: the C text is the same once the breaks go.
        ASSERT_EQ(l.back(), '\\') << l;
        l.pop_back();
      }
      joined += l;
    }
    EXPECT_EQ(joined, text) << linesize;
    if (linesize == 64) {
      EXPECT_GE(lines.size(), 3u);
    } else {
      // Column 130 falls inside the literal, so the split moves back to its opening quote at
      // offset 94; the remaining 69 characters fit on the second line.
      EXPECT_EQ(lines.size(), 2u);
    }
  }
}

}  // namespace
