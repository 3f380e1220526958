// What passes between the translator and its Java code image: the image's entry answers request
// 2 with a generator, whose second routine writes the data-step class DS from the token source.
#pragma once

#include <cstdint>

#include "dsup/vekhost.h"

// The token source the translator hands over (its tokenizer anchor).
struct MocodeJavaSource {
  GlobalControlBlock *gcb;          // the host anchors the image works under
  ProcedureInterfaceBlock *pidb;
  const char *pushed;               // statements queued in front of the score code
  int64_t pushed_length;
  const char *code;                 // the score code
  int64_t code_length;
  const char *directory;            // the folder of the wrapper class: DS.java is written there
  char written[4096];               // the path of the file written, empty when none
  char message[512];                // why the generation failed
};

struct MocodeJavaGenerator {
  int (*release)(void);
  // (package name, its length, source): 0 when DS.java was written whole.
  int (*generate)(const char *package, int length, void *source);
};

// The image's entry: request 2, block = {address of a two-word answer, address of a status};
// status 0: the answer's second word is the generator.
using MocodeJavaEntry = int (*)(long request, void **block);
constexpr long MOCODE_JAVA_REQUEST = 2;
