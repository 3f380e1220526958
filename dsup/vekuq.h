// Function-library calls: the records that the host hands the entries and the methods of a function
// library (an object class whose methods are routines of a loaded library, called one at a time with
// positional arguments), and the host's string lists.  Both sides include this header.  The byte
// offsets are this host's own; the libraries reach the records only through these declarations.
#pragma once

#include <cstddef>
#include <cstdint>

// A host string list: named or unnamed items of numbers, texts or lists.  Opaque to the libraries.
struct StringList;

// The record that a library's entry receives: where to put the result pair (method count and the
// block of registered method addresses) and the status word of the registration.
struct UqResultPair {
  int32_t count;
  int32_t reserved;
  void **block;
};
struct UqRegistration {
  UqResultPair *result;
  int32_t *status;
};
static_assert(offsetof(UqResultPair, block) == 8);
static_assert(sizeof(UqRegistration) == 16);

// The record of the object that ends a method's processing (reached through the owner handle).
struct UqEndRecord {
  uint8_t reserved0[0x24];
  uint32_t flags;
  uint8_t reserved1[0x30 - 0x28];
  void *pending;
};
static_assert(offsetof(UqEndRecord, flags) == 0x24 && offsetof(UqEndRecord, pending) == 0x30);

// The owner handle of a calling frame: the owner of string-list operations and of the instance.
struct UqOwner {
  void *host;  // the host's own record
  uint8_t reserved[0x558 - 8];
  UqEndRecord *end_record;
};
static_assert(offsetof(UqOwner, end_record) == 0x558);

// The calling frame's record.
struct UqCallFrame {
  void *host;
  uint8_t reserved0[0x20 - 8];
  uint64_t class_word;
  uint8_t reserved1[0x90 - 0x28];
  UqOwner *owner;
};
static_assert(offsetof(UqCallFrame, class_word) == 0x20 && offsetof(UqCallFrame, owner) == 0x90);

// The call handle, the first argument of every method.
struct UqCall {
  void *host;  // the host's record of the call (its arguments and results)
  UqCallFrame *frame;
};
static_assert(offsetof(UqCall, frame) == 8);

// The data area of one object instance: word 2 holds the library's context.
struct UqInstanceArea {
  void *host;
  uint64_t flags;  // bit UQ_AREA_NO_LIST_ITEM
  void *context;
  uint8_t reserved[0x50 - 0x18];
  void *list_item;
};
static_assert(offsetof(UqInstanceArea, flags) == 8 && offsetof(UqInstanceArea, context) == 16 &&
              offsetof(UqInstanceArea, list_item) == 0x50);

// The object instance, the second argument of every method.
struct UqInstance {
  void *host;
  uint8_t reserved0[0x18 - 8];
  uint64_t flags;  // bit UQ_INSTANCE_NO_LIST_ITEM
  uint8_t reserved1[0x40 - 0x20];
  UqInstanceArea *area;
};
static_assert(offsetof(UqInstance, flags) == 0x18 && offsetof(UqInstance, area) == 0x40);

constexpr uint64_t UQ_INSTANCE_NO_LIST_ITEM = 0x10000;
constexpr uint64_t UQ_AREA_NO_LIST_ITEM = 0x8000;

// One positional argument as a method asks the host for it (positions 2 to the maximum + 1).
enum : int64_t {
  UQ_ARG_CHAR = 1,     // a: const char ** (the text), b: int32_t * (its length)
  UQ_ARG_NUM = 2,      // a: double *, b: char * (0 when a value was passed, else missing)
  UQ_ARG_LIST_ID = 3,  // a: int64_t * (the list's identifier, for slistp), b: char * as for numbers
  UQ_ARG_LIST = 9,     // a: StringList ** (the list the caller passed), b unused
};
struct UqArgDescriptor {
  int64_t type;
  void *a;
  void *b;
};
static_assert(sizeof(UqArgDescriptor) == 24);

// A library method, and library 01's INIT and TERM with the two host arguments they forward.
typedef int (*UqMethod)(UqCall *call, UqInstance *inst);
typedef int (*UqMethod4)(UqCall *call, UqInstance *inst, void *a3, void *a4);

// Number of methods of each library, and the allocation flags of the registered block.
constexpr int UQ_METHOD_COUNT = 61;
constexpr uint32_t UQ_BLOCK_FLAGS = 8196;

// Positive statuses of the argument fetch (posargs); message 293/n of the host catalogue.
enum : int {
  UQ_ST_TOO_FEW = 1,     // fewer arguments than the method's minimum
  UQ_ST_TOO_MANY = 2,    // more arguments than its maximum
  UQ_ST_WRONG_TYPE = 3,  // an argument of another kind than the position needs
  UQ_ST_NO_RESULT = 4,   // a result for a position the caller did not supply, or an input one
  UQ_ST_NOT_LIST = 5,    // a list operation on something that is no list
  UQ_ST_NO_ITEM = 6,     // no item at that place of a list
  UQ_ST_NOT_NUMBER = 7,  // a text that the numeric informat does not read
};

// String-list item types that the host gives: 'N' numbers, 'C' texts, 'L' lists.
constexpr char UQ_ITEM_NUM = 'N';
constexpr char UQ_ITEM_CHAR = 'C';
constexpr char UQ_ITEM_LIST = 'L';
