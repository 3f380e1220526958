// Function-library objects of a program and the host's string lists (host code only).
//   DECLARE TREE t;            loads the tree libraries, registers their methods, runs INIT
//   CALL t.METHOD(args);       runs one method: arguments are positions 3 on (numbers, ".",
//                              quoted texts, list names; ":mv" takes a result into &mv); the
//                              return code (position 2) goes to &SYSUQRC
//   DELETE t;                  runs TERM and releases the object (also at the end of the program)
//   LIST r = [A=1, B='x', C=[...], 2];   a string list literal;  %PUTLIST r;  writes it back
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsup/vekuq.h"

struct StringList {
  struct Item {
    std::string name;  // "" unnamed
    char type = UQ_ITEM_NUM;
    double number = 0;
    std::string text;
    StringList *list = nullptr;  // owned
  };
  char eyecatcher[8];
  int64_t id = 0;
  std::vector<Item> items;
};

namespace vekhost {

StringList *list_new();
void list_delete(StringList *list);
bool list_valid(const StringList *list);
// A number as lists and &SYSUQRC write it: "." for a missing value, else its shortest exact text.
std::string uq_number_text(double value);
// The list's literal text, as LIST takes it.
std::string list_text(const StringList *list);
// A quoted text at *p (the quote char doubled inside stands for itself); false when it is not
// closed.
bool read_quoted(const std::string &t, size_t *p, std::string *out);
// How read_one took an argument of a CALL's list (call_arguments): read, a text that ends inside
// it (the list is not closed), or an error it gave in *error.
enum class CallArgRead { Taken, Unclosed, Failed };
// The arguments of a CALL's list after its "(" through its ")": read_one takes each at its first
// character (blanks skipped) and leaves *p after it; they are separated by ",".  False, with
// *error, when read_one fails or the list is not closed (*error then `unclosed`).
bool call_arguments(const std::string &t, size_t *p, std::string *error, const char *unclosed,
                    const std::function<CallArgRead(char first)> &read_one);
// The name of a macro variable after the ":" at *p (letters, digits and _); false, with *error,
// when it is not a plain name of at most 32.
bool call_output_name(const std::string &t, size_t *p, std::string *name, std::string *error);
// The number that stands at *p up to the next ",", ")" or blank; false when that word (in *word)
// is not one.
bool call_number(const std::string &t, size_t *p, double *value, std::string *word);
// Parses a list literal "[...]"; null with a message.
StringList *list_parse(const std::string &text, size_t *pos, std::string *error);
// Named lists of the program.
StringList *program_list(const std::string &name, bool create);
void init_uq_lists();

// Tests: what the last DELETE (or failed DECLARE) left in the object's pools before they were
// released, and whether it left tables open; the procedure pool of the next DECLARE refuses its
// request-th request (1-based; a negative count ends it).
struct UqReleaseStats {
  int64_t blocks = -1;
  int64_t bytes = 0;
  int open_tables = 0;
  int kept_pools = 0;
};
UqReleaseStats uq_last_release();
void uq_refuse_in_next_declare(int64_t request);
// Tests: the next registration of a method vector fails with this status (0: none).
void uq_fail_next_registration(int status);

}  // namespace vekhost
