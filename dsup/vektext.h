// A host text descriptor: a text of at most `capacity` characters of which `length` are in use.
// Texts are not terminated; a text moved in is blank padded to the capacity.
#pragma once
#include <cstdint>

struct VekText {
  uint16_t capacity;
  uint16_t length;
  char *text;
};
