// The scoring entries of the SCORE statement's work, used by IMPORTANCE and PARTIALDEP, until that
// work is in this build.  Weak: the built entries take their place at link time.
#define DSUP_MODULE "sylgrm"
#include "syl/front/sylscore.h"

// unbuilt: syl_grm_score_files
__attribute__((weak)) int syl_grm_score_files(KelContext *, VekStmtRecord *, SylScoreFiles *) {
  return dsup_raise(387, "syl_grm_score_files", __LINE__);
}
// unbuilt: sylsc1
__attribute__((weak)) int sylsc1(KelContext *, VekDataSet *, VekGetList *, VekDataSet *, int32_t, KelValueBuffer *,
                                 int32_t, const int32_t *, int32_t, const int32_t *, int32_t, int, int, int, int,
                                 int32_t) {
  return dsup_raise(387, "sylsc1", __LINE__);
}
