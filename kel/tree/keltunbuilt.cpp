// Services of neighbouring subsystems that are not in this build yet.  Each answers "not
// available" with its traceback entry; the work that builds one removes it from here.  They are
// weak definitions, so that a test may stand in for one with a definition of its own.
#define DSUP_MODULE "kelmain"
#include "kel/tree/kelneigh.h"
#include "kel/vars/kelvneigh.h"

// The condition names the entry itself, so that the log says which one is missing.
#define UNBUILT(name) dsup_raise(387, #name, __LINE__)
#define STANDIN __attribute__((weak))

STANDIN int kel060(KelEditOperationStack *, KelTree *) { return UNBUILT(kel060); }  // unbuilt: kel060
STANDIN int kel779(KelCatalogHandle *) { return UNBUILT(kel779); }  // unbuilt: kel779
STANDIN int kel587(KelSubtreeSequence *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, double *, int32_t *) { return UNBUILT(kel587); }  // unbuilt: kel587
STANDIN int kel588(KelSubtreeSequence *, int32_t *, int32_t **, double **, double **, double **, double **, KelSubtreeSequenceBuilder **) { return UNBUILT(kel588); }  // unbuilt: kel588
STANDIN int kel590(KelSubtreeSequence *, int32_t, int32_t *) { return UNBUILT(kel590); }  // unbuilt: kel590
STANDIN int kel58c(KelSubtreeSequence *, int32_t, double, KelSubtreeSequence *, double *, int32_t *) { return UNBUILT(kel58c); }  // unbuilt: kel58c
STANDIN int kel882(KelSubtreeSequenceBuilder *, int32_t, int32_t, int32_t *) { return UNBUILT(kel882); }  // unbuilt: kel882
STANDIN int kel883(KelSubtreeSequenceBuilder *, int32_t *) { return UNBUILT(kel883); }  // unbuilt: kel883
STANDIN int kel884(KelSubtreeSequenceBuilder *) { return UNBUILT(kel884); }  // unbuilt: kel884
STANDIN int kel885(KelSubtreeSequenceBuilder *, int32_t, int32_t *, int32_t *) { return UNBUILT(kel885); }  // unbuilt: kel885
STANDIN int KelGbmAlloc(KelContext *, KelBoostModel **) { return UNBUILT(KelGbmAlloc); }  // unbuilt: KelGbmAlloc
STANDIN int KelGbmGetInfo(KelBoostModel *, int32_t *, double *, int32_t *) { return UNBUILT(KelGbmGetInfo); }  // unbuilt: KelGbmGetInfo
STANDIN int KelGbmSeqGetBest(KelContext *, int32_t, int32_t, int32_t *) { return UNBUILT(KelGbmSeqGetBest); }  // unbuilt: KelGbmSeqGetBest
STANDIN int KelImp0Rule2Branches(KelInputValueTally *, KelRule *, KelContext *, int32_t, int32_t, int32_t, double *, int32_t *) { return UNBUILT(KelImp0Rule2Branches); }  // unbuilt: KelImp0Rule2Branches
STANDIN int KelGbufGetObsPtrForGene(KelContext *, int32_t, int32_t *, double **, double **) { return UNBUILT(KelGbufGetObsPtrForGene); }  // unbuilt: KelGbufGetObsPtrForGene
STANDIN int KelGbufAccumBegin(KelGeneBuffer *) { return UNBUILT(KelGbufAccumBegin); }  // unbuilt: KelGbufAccumBegin
STANDIN int KelGbufAccum(KelGeneBuffer *, double *) { return UNBUILT(KelGbufAccum); }  // unbuilt: KelGbufAccum
STANDIN int KelGbufSetComplete(KelGeneBuffer *) { return UNBUILT(KelGbufSetComplete); }  // unbuilt: KelGbufSetComplete
STANDIN int KelGbufClear(KelGeneBuffer *) { return UNBUILT(KelGbufClear); }  // unbuilt: KelGbufClear
STANDIN int kel283(KelContext *, double *) { return UNBUILT(kel283); }  // unbuilt: kel283
