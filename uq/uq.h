// The tree function libraries: the common frame of their methods.  Library 01 sets and reads a
// tree's options and owns the start and end of an object instance; library 02 trains, edits and
// writes the tree.  Every method takes the call and the instance, fetches its arguments by position,
// works on the tree context kept in the instance's area, stores its results by position and ends
// with its return code at position 2 (0.0 done, 3.0 failed); the host sees 0, or -1 on failure.
#pragma once

#include <cstdint>

#include "dsup/cond.h"
#include "dsup/dsup.h"
#include "dsup/vekuq.h"

struct KelContext;

// Return codes at position 2.
constexpr double UQ_RC_DONE = 0.0;
constexpr double UQ_RC_FAILED = 3.0;
// The code of a failed host list or result service, after its messages.
constexpr int UQ_HOST_FAILED = -358;

// Source names of the two libraries in messages 600/11 and in traceback entries.
#define UQ_SRC01 "keluq01"
#define UQ_SRC02 "keluq02"

// A library's entry: registers its 61 methods (table in registration order) with the host.
// 0 when registered or with nothing to do (zero flag, no record); 1 on failure.
int uq_register(int flag, UqRegistration *reg, UqMethod const *table);

// The argument fetch: 0, or UQ_HOST_FAILED after message 293/status (a positive status) and
// message 600/11 with the line and source name.
int uq_fetch(UqCall *call, UqInstance *inst, int minimum, int maximum, int *count, UqArgDescriptor *desc,
             const char *src, int line);
// The fetch of a method whose only argument is a list (position 3), and the instance's context;
// a list the caller did not give fails as uq_no_list does.
int uq_fetch_list(UqCall *call, UqInstance *inst, StringList **list, KelContext **ctx, const char *src, int line);
#define UQ_FETCH_LIST(call, inst, list, ctx) uq_fetch_list((call), (inst), (list), (ctx), DSUP_MODULE, __LINE__)
// A failed host list or result service: the same messages, UQ_HOST_FAILED.  0 for status 0.
int uq_host(int status, const char *src, int line);
// A required list that the caller did not give: message 600/348, then 600/11; UQ_HOST_FAILED.
int uq_no_list(const char *src, int line);
// The instance's tree context; a null one (INIT failed, or TERM ran) raises 391.
int uq_context(UqInstance *inst, KelContext **ctx, const char *src, int line);

#define UQ_FETCH(call, inst, lo, hi, count, desc) uq_fetch((call), (inst), (lo), (hi), (count), (desc), DSUP_MODULE, __LINE__)
#define UQ_HOST(status) uq_host((status), DSUP_MODULE, __LINE__)
#define UQ_NO_LIST() uq_no_list(DSUP_MODULE, __LINE__)
#define UQ_CONTEXT(inst, ctx) uq_context((inst), (ctx), DSUP_MODULE, __LINE__)

// The end of a method: code 0 stores 0.0 at position 2 and gives 0; any other code stores 3.0 and
// gives -1 (uq_end) or 0 (uq_end_quiet, the methods that tell failure only at position 2).  A
// status above 3, which carries no traceback entry, is printed with its message first.
int uq_end(UqCall *call, int code);
int uq_end_quiet(UqCall *call, int code);

// Descriptors of the usual kinds.
inline UqArgDescriptor uq_out() { return UqArgDescriptor{UQ_ARG_NUM, nullptr, nullptr}; }
inline UqArgDescriptor uq_out_char() { return UqArgDescriptor{UQ_ARG_CHAR, nullptr, nullptr}; }
inline UqArgDescriptor uq_num(double *value, char *missing) { return UqArgDescriptor{UQ_ARG_NUM, value, missing}; }
inline UqArgDescriptor uq_char(const char **text, int32_t *length) { return UqArgDescriptor{UQ_ARG_CHAR, text, length}; }
inline UqArgDescriptor uq_list(StringList **list) { return UqArgDescriptor{UQ_ARG_LIST, list, nullptr}; }

// Texts matched case-blind over their exact length.
bool uq_is(const char *text, int32_t length, const char *word);
// The frame owner handle of a call (the owner of string-list operations).
inline UqOwner *uq_owner(UqCall *call) { return call->frame != nullptr ? call->frame->owner : nullptr; }

// Reading list items.  The kind of an item at an index: 'N', 'C', 'L' as the host gives them (the
// other numeric and character types are folded here), 0 when there is none.
bool uq_type_numeric(char type);
bool uq_type_char(char type);
// A named text item: absent reads as ";" (length 1).
int uq_get_text(StringList *list, const char *name, const char **text, int32_t *length, const char *src, int line);
#define UQ_GET_TEXT(list, name, text, len) uq_get_text((list), (name), (text), (len), DSUP_MODULE, __LINE__)
// Absent or starting with ';' (the host's mark of an absent text).
inline bool uq_absent(const char *text, int32_t length) { return length <= 0 || text == nullptr || text[0] == ';'; }

// Results into lists: a cleared result list, and appended items; UQ_HOST_FAILED after messages.
int uq_clear(UqCall *call, StringList *list, const char *src, int line);
#define UQ_CLEAR(call, list) uq_clear((call), (list), DSUP_MODULE, __LINE__)

// The methods of the two libraries, in registration order.
extern UqMethod const uq_lib01_methods[UQ_METHOD_COUNT];
extern UqMethod const uq_lib02_methods[UQ_METHOD_COUNT];
int vekkel01(int flag, UqRegistration *reg);
int vekkel02(int flag, UqRegistration *reg);
