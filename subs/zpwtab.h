// The vocabulary of the PMML writer and the description of every element it can build: name,
// flags, attributes in the order they are written, character data and the parents it may stand
// under.  The element functions (zpwelem.cpp) are thin wrappers that hand their arguments to the
// generic builder with the element's number.
#pragma once
#include <cstdint>

constexpr int PW_VOCABULARY_SIZE = 398;
extern const char *const PW_dispStrs[PW_VOCABULARY_SIZE];

// Attribute value kinds (as given by the caller).
enum PwAttrKind : int32_t { PW_TEXT = 1, PW_INT = 2, PW_NUM = 3, PW_ENUM = 4, PW_FLOAT = 5 };
// Attribute description flags.
enum : int32_t {
  PW_REQUIRED = 1,      // always written
  PW_ABSENT_MISSING = 2,  // an optional number is absent when it is the missing value (not 0.0)
};
// Character data of an element.
enum PwContentKind : int32_t {
  PW_CONTENT_NONE = 0,
  PW_CONTENT_VALUE = 1,  // one integer, text or number
  PW_CONTENT_ARRAY = 2,  // an array of integers, texts or numbers
  PW_CONTENT_TEXT = 3,   // one text
};

constexpr int PW_MAX_ATTRIBUTES = 12;
constexpr int PW_MAX_PARENTS = 6;

struct PwAttrDesc {
  int32_t name;
  PwAttrKind kind;
  const int32_t *set;  // enumerated values allowed (kind PW_ENUM)
  int32_t set_count;
  int32_t flags;
};

struct PwElementDesc {
  int32_t name;
  int32_t takes_extension;
  int32_t takes_any;
  PwContentKind content;
  int32_t attribute_count;
  PwAttrDesc attributes[PW_MAX_ATTRIBUTES];
  int32_t parent_count;       // 0: Extension, which goes under any element that takes one
  int32_t parents[PW_MAX_PARENTS];
};

extern const PwElementDesc pw_elements[];
extern const int pw_element_count;
