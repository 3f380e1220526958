// The host's string lists: the list services of the function libraries, the LIST statement that
// makes a named list from a literal, and %PUTLIST that writes one back in the same form.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "host/host.h"
#include "host/hs_data.h"
#include "host/hs_uq.h"
#include "host/program.h"

namespace vekhost {
namespace {

std::set<const StringList *> &live_lists() {
  static std::set<const StringList *> s;
  return s;
}
std::map<int64_t, StringList *> &lists_by_id() {
  static std::map<int64_t, StringList *> m;
  return m;
}
std::map<std::string, StringList *> &named_lists() {
  static std::map<std::string, StringList *> m;
  return m;
}
int64_t g_next_id = 1;


std::string quoted(const std::string &t) {
  std::string out = "'";
  for (char c : t) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool name_char(char c, bool first) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (!first && std::isdigit(static_cast<unsigned char>(c)));
}

void skip_blanks(const std::string &t, size_t *p) {
  while (*p < t.size() && std::isspace(static_cast<unsigned char>(t[*p]))) ++*p;
}

std::string read_name(const std::string &t, size_t *p) {
  size_t s = *p;
  while (*p < t.size() && name_char(t[*p], *p == s)) ++*p;
  return t.substr(s, *p - s);
}

// A number (or "." for missing) at *p.
bool read_number_at(const std::string &t, size_t *p, double *v) {
  size_t s = *p;
  while (*p < t.size() && (std::isalnum(static_cast<unsigned char>(t[*p])) || t[*p] == '.' || t[*p] == '+' ||
                           t[*p] == '-' || t[*p] == '_'))
    ++*p;
  std::string word = t.substr(s, *p - s);
  return !word.empty() && read_number(word.data(), word.size(), v);
}

bool item_name_is(const StringList::Item &it, const char *name, int namelen) {
  if (static_cast<int>(it.name.size()) != namelen) return false;
  for (int i = 0; i < namelen; ++i)
    if (std::toupper(static_cast<unsigned char>(it.name[static_cast<size_t>(i)])) !=
        std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// The item a service names: by name when one is given, else by index (from 1).
StringList::Item *find_item(StringList *l, int index, const char *name, int namelen) {
  if (name != nullptr) {
    for (auto &it : l->items)
      if (item_name_is(it, name, namelen)) return &it;
    return nullptr;
  }
  if (index < 1 || index > static_cast<int>(l->items.size())) return nullptr;
  return &l->items[static_cast<size_t>(index - 1)];
}

int insert(StringList *l, int position, const char *name, int namelen, StringList::Item item) {
  if (!list_valid(l) || namelen < 0 || (namelen > 0 && name == nullptr)) return UQ_ST_NOT_LIST;
  if (namelen > 0) item.name.assign(name, static_cast<size_t>(namelen));
  size_t at = position < 1 || position > static_cast<int>(l->items.size()) ? l->items.size()
                                                                            : static_cast<size_t>(position - 1);
  l->items.insert(l->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return 0;
}

void clear_items(StringList *l) {
  for (auto &it : l->items) list_delete(it.list);
  l->items.clear();
}

int list_statement(const ProgramStatement &st) {
  std::string t = st.text;
  size_t p = t.find_first_not_of(" \t\r\n") + 4;  // after LIST
  skip_blanks(t, &p);
  std::string name = read_name(t, &p);
  skip_blanks(t, &p);
  auto fail = [&](const std::string &why) {
    write_line(Channel::Log, "ERROR: " + why + " (line " + std::to_string(st.line) + ", column " +
                                 std::to_string(st.column) + ").");
    return 1;
  };
  if (name.empty() || name.size() > 32 || p >= t.size() || t[p] != '=')
    return fail("LIST needs a list name and \"=\": LIST name = [items];");
  ++p;
  skip_blanks(t, &p);
  std::string error;
  StringList *l = list_parse(t, &p, &error);
  if (l == nullptr) return fail(error);
  skip_blanks(t, &p);
  if (p < t.size()) {
    list_delete(l);
    return fail("Unexpected text after the list of LIST " + upper(name));
  }
  std::string key = upper(name);
  auto it = named_lists().find(key);
  if (it != named_lists().end()) list_delete(it->second);
  named_lists()[key] = l;
  return 0;
}

int putlist_statement(const ProgramStatement &st) {
  std::string t = st.text;
  size_t p = t.find_first_not_of(" \t\r\n") + 8;  // after %PUTLIST
  skip_blanks(t, &p);
  std::string name = read_name(t, &p);
  skip_blanks(t, &p);
  StringList *l = name.empty() || p < t.size() ? nullptr : program_list(name, false);
  if (l == nullptr) {
    write_line(Channel::Log, "ERROR: %PUTLIST needs the name of a list made by LIST or by a CALL (line " +
                                 std::to_string(st.line) + ", column " + std::to_string(st.column) + ").");
    return 1;
  }
  write_line(Channel::Log, upper(name) + " = " + list_text(l));
  return 0;
}

}  // namespace

// A quoted text at *p (the quote char doubled inside); false when it is not closed.
bool read_quoted(const std::string &t, size_t *p, std::string *out) {
  char q = t[(*p)++];
  out->clear();
  while (*p < t.size()) {
    if (t[*p] == q) {
      if (*p + 1 < t.size() && t[*p + 1] == q) {
        *out += q;
        *p += 2;
        continue;
      }
      ++*p;
      return true;
    }
    *out += t[(*p)++];
  }
  return false;
}

bool call_arguments(const std::string &t, size_t *p, std::string *error, const char *unclosed,
                    const std::function<CallArgRead(char first)> &read_one) {
  auto blanks = [&] {
    while (*p < t.size() && std::isspace(static_cast<unsigned char>(t[*p]))) ++*p;
  };
  blanks();
  if (*p < t.size() && t[*p] == ')') {
    ++*p;
    return true;
  }
  for (;;) {
    blanks();
    if (*p >= t.size()) break;
    const CallArgRead read = read_one(t[*p]);
    if (read == CallArgRead::Failed) return false;
    if (read == CallArgRead::Unclosed) break;
    blanks();
    if (*p < t.size() && t[*p] == ',') {
      ++*p;
      continue;
    }
    if (*p < t.size() && t[*p] == ')') {
      ++*p;
      return true;
    }
    break;
  }
  *error = unclosed;
  return false;
}

bool call_output_name(const std::string &t, size_t *p, std::string *name, std::string *error) {
  ++*p;
  const size_t s = *p;
  while (*p < t.size() && (std::isalnum(static_cast<unsigned char>(t[*p])) || t[*p] == '_')) ++*p;
  *name = t.substr(s, *p - s);
  if (plain_name(*name, 32)) return true;
  *error = "\":\" must be followed by the name of a macro variable";
  return false;
}

bool call_number(const std::string &t, size_t *p, double *value, std::string *word) {
  const size_t s = *p;
  while (*p < t.size() && t[*p] != ',' && t[*p] != ')' && !std::isspace(static_cast<unsigned char>(t[*p]))) ++*p;
  *word = t.substr(s, *p - s);
  return !word->empty() && read_number(word->data(), word->size(), value);
}

std::string uq_number_text(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (vek_is_missing_bits(bits) || std::isnan(v)) return ".";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

StringList *list_new() {
  auto *l = new StringList();
  std::memcpy(l->eyecatcher, "VEKLIST", 8);
  l->id = g_next_id++;
  live_lists().insert(l);
  lists_by_id()[l->id] = l;
  return l;
}

void list_delete(StringList *l) {
  if (l == nullptr || !list_valid(l)) return;
  clear_items(l);
  live_lists().erase(l);
  lists_by_id().erase(l->id);
  std::memset(l->eyecatcher, 0, 8);
  delete l;
}

bool list_valid(const StringList *l) { return l != nullptr && live_lists().count(l) != 0; }

std::string list_text(const StringList *l) {
  std::string out = "[";
  for (size_t i = 0; i < l->items.size(); ++i) {
    const auto &it = l->items[i];
    if (i > 0) out += ", ";
    if (!it.name.empty()) {
      bool word = name_char(it.name[0], true);
      for (char ch : it.name) word = word && name_char(ch, false);
      out += (word ? it.name : quoted(it.name)) + "=";
    }
    if (it.type == UQ_ITEM_LIST) out += list_text(it.list);
    else if (it.type == UQ_ITEM_CHAR) out += quoted(it.text);
    else out += uq_number_text(it.number);
  }
  return out + "]";
}

StringList *list_parse(const std::string &t, size_t *p, std::string *error) {
  if (*p >= t.size() || t[*p] != '[') {
    *error = "A list begins with \"[\"";
    return nullptr;
  }
  ++*p;
  StringList *l = list_new();
  auto fail = [&](const std::string &why) -> StringList * {
    *error = why;
    list_delete(l);
    return nullptr;
  };
  skip_blanks(t, p);
  if (*p < t.size() && t[*p] == ']') {
    ++*p;
    return l;
  }
  for (;;) {
    skip_blanks(t, p);
    if (*p >= t.size()) return fail("The list is not closed with \"]\"");
    StringList::Item item;
    size_t save = *p;
    if (name_char(t[*p], true)) {
      std::string n = read_name(t, p);
      skip_blanks(t, p);
      if (*p < t.size() && t[*p] == '=') {
        if (n.size() > 32) return fail("The item name " + n + " is longer than 32 characters");
        item.name = n;
        ++*p;
        skip_blanks(t, p);
      } else {
        *p = save;
      }
    } else if (t[*p] == '\'' || t[*p] == '"') {
      // A quoted name gives an item a name that is no word, such as a level or a number.
      std::string n;
      if (!read_quoted(t, p, &n)) return fail("A quoted text of the list is not closed");
      skip_blanks(t, p);
      if (*p < t.size() && t[*p] == '=') {
        if (n.empty() || n.size() > 32) return fail("An item name must have 1 to 32 characters");
        item.name = n;
        ++*p;
        skip_blanks(t, p);
      } else {
        *p = save;
      }
    }
    if (*p >= t.size()) return fail("The list is not closed with \"]\"");
    char c = t[*p];
    if (c == '[') {
      std::string sub_error;
      StringList *sub = list_parse(t, p, &sub_error);
      if (sub == nullptr) return fail(sub_error);
      item.type = UQ_ITEM_LIST;
      item.list = sub;
    } else if (c == '\'' || c == '"') {
      item.type = UQ_ITEM_CHAR;
      if (!read_quoted(t, p, &item.text)) return fail("A quoted text of the list is not closed");
    } else {
      item.type = UQ_ITEM_NUM;
      if (!read_number_at(t, p, &item.number))
        return fail("An item of the list is not a number, \".\", a quoted text or a list");
    }
    l->items.push_back(std::move(item));
    skip_blanks(t, p);
    if (*p >= t.size()) return fail("The list is not closed with \"]\"");
    if (t[*p] == ',') {
      ++*p;
      continue;
    }
    if (t[*p] == ']') {
      ++*p;
      return l;
    }
    return fail(std::string("Unexpected \"") + t[*p] + "\" in the list");
  }
}

StringList *program_list(const std::string &name, bool create) {
  std::string key = upper(name);
  auto it = named_lists().find(key);
  if (it != named_lists().end()) return it->second;
  if (!create) return nullptr;
  StringList *l = list_new();
  named_lists()[key] = l;
  return l;
}

void init_uq_lists() {
  register_global_statement("LIST", list_statement);
  register_global_statement("%PUTLIST", putlist_statement);
  add_shutdown_hook([] {
    for (auto &kv : named_lists()) list_delete(kv.second);
    named_lists().clear();
  });
}

}  // namespace vekhost

using namespace vekhost;

int host_slclear(StringList *list, int, UqOwner *) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  clear_items(list);
  return 0;
}

int host_slnewl(StringList **list, int, int) {
  *list = list_new();
  return 0;
}

int host_slinsd(StringList *list, int position, const char *name, int namelen, double value) {
  StringList::Item it;
  it.type = UQ_ITEM_NUM;
  it.number = value;
  return insert(list, position, name, namelen, std::move(it));
}

int host_slinsc(StringList *list, int position, const char *name, int namelen, const char *text, int length) {
  if (length < 0 || (length > 0 && text == nullptr)) return UQ_ST_WRONG_TYPE;
  StringList::Item it;
  it.type = UQ_ITEM_CHAR;
  it.text.assign(text == nullptr ? "" : text, static_cast<size_t>(length));
  return insert(list, position, name, namelen, std::move(it));
}

int host_slinsl(StringList *list, int position, const char *name, int namelen, StringList *item) {
  if (!list_valid(item) || item == list) return UQ_ST_NOT_LIST;
  StringList::Item it;
  it.type = UQ_ITEM_LIST;
  it.list = item;
  return insert(list, position, name, namelen, std::move(it));
}

int host_slgnd(StringList *list, int index, const char *name, int namelen, double *value) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  StringList::Item *it = find_item(list, index, name, namelen);
  if (it == nullptr) {
    if (name == nullptr) return UQ_ST_NO_ITEM;
    *value = 0;
    return 0;
  }
  if (it->type != UQ_ITEM_NUM) return UQ_ST_WRONG_TYPE;
  *value = it->number;
  return 0;
}

int host_slgnc(StringList *list, int index, const char *name, int namelen, const char **text, int *length) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  StringList::Item *it = find_item(list, index, name, namelen);
  if (it == nullptr) {
    if (name == nullptr) return UQ_ST_NO_ITEM;
    *text = ";";
    *length = 1;
    return 0;
  }
  if (it->type != UQ_ITEM_CHAR) return UQ_ST_WRONG_TYPE;
  *text = it->text.data();
  *length = static_cast<int>(it->text.size());
  return 0;
}

int host_slgnl(StringList *list, int index, const char *name, int namelen, StringList **item) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  StringList::Item *it = find_item(list, index, name, namelen);
  if (it == nullptr) return UQ_ST_NO_ITEM;
  if (it->type != UQ_ITEM_LIST) return UQ_ST_WRONG_TYPE;
  *item = it->list;
  return 0;
}

int host_slgetnv(StringList *list, int *count) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  *count = static_cast<int>(list->items.size());
  return 0;
}

int host_slsrchn(StringList *list, const char *name, int namelen, int *index) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  *index = 0;
  for (size_t i = 0; i < list->items.size(); ++i)
    if (item_name_is(list->items[i], name, namelen)) {
      *index = static_cast<int>(i + 1);
      break;
    }
  return 0;
}

int host_slstrng(StringList *list, int index, char *type, const char **name, int *namelen) {
  if (!list_valid(list)) return UQ_ST_NOT_LIST;
  StringList::Item *it = find_item(list, index, nullptr, 0);
  if (it == nullptr) return UQ_ST_NO_ITEM;
  *type = it->type;
  *name = it->name.data();
  *namelen = static_cast<int>(it->name.size());
  return 0;
}

int host_slistp(int64_t id, UqOwner *, StringList **list) {
  auto it = lists_by_id().find(id);
  if (it == lists_by_id().end()) return UQ_ST_NOT_LIST;
  *list = it->second;
  return 0;
}

int host_wzifmn(const char *text, int length, double *value) {
  if (text == nullptr || length < 0) return UQ_ST_NOT_NUMBER;
  size_t from = 0, to = static_cast<size_t>(length);
  while (from < to && text[from] == ' ') ++from;
  while (to > from && text[to - 1] == ' ') --to;
  // A blank text is no number here, though a table reads it as missing.
  if (from == to || !read_number(text + from, to - from, value)) return UQ_ST_NOT_NUMBER;
  return 0;
}
