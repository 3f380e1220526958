// The name server image: makes the name and label pieces of a target, its levels and group
// variables.  A name piece is a lead of placeholder characters, the variable's name and the
// level's text (characters other than letters, digits and _ become _), cut to 32 characters and
// made distinct within the request; a label piece is "name=level".  The score variables of a
// regression (request kinds 2 to 4) get pieces behind leads of 2, 3 and 4 characters that fit the
// request's name limit.
#include "host/nmsrv/veknmsrv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {
struct Piece {
  std::string text;
  VekText desc{};
};
struct Server {
  VekNameRequest request{};
  int32_t start_status = 0;
  std::deque<Piece> pieces;  // stable addresses while the connection lives
};

Server *server_of(VekNameServer *conn) {
  Server *s = nullptr;
  if (conn != nullptr) std::memcpy(&s, conn->server_area, sizeof s);
  return s;
}

std::string trimmed(const char *text, int len) {
  int b = 0, e = len;
  while (b < e && (text[b] == ' ' || text[b] == '\0')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
  return std::string(text + b, static_cast<size_t>(e - b));
}

std::string name_part(const std::string &s) {
  std::string out;
  for (char c : s) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
  return out;
}

std::string folded(const std::string &s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Cuts the name to `limit` characters and, when it is taken (case-blind), replaces its end by a
// number.
std::string distinct(std::string name, std::set<std::string> &used, int limit = VEK_NAME_MAX) {
  if (name.size() > static_cast<size_t>(limit)) name.resize(static_cast<size_t>(limit));
  std::string candidate = name;
  for (int k = 2; used.count(folded(candidate)) != 0; ++k) {
    std::string suffix = std::to_string(k);
    candidate = name.substr(0, static_cast<size_t>(limit) - suffix.size()) + suffix;
  }
  used.insert(folded(candidate));
  return candidate;
}

VekText *make_piece(Server *s, const std::string &text) {
  s->pieces.emplace_back();
  Piece &p = s->pieces.back();
  p.text = text;
  p.desc.capacity = static_cast<uint16_t>(text.size());
  p.desc.length = static_cast<uint16_t>(text.size());
  p.desc.text = p.text.data();
  return &p.desc;
}

// The requested variable's name, or false when the request cannot be served.
bool request_name(const VekNameRequest &r, std::string *name) {
  if (r.count != 1 || r.name == nullptr || r.name->text == nullptr) return false;
  *name = trimmed(r.name->text, r.name->length);
  return !name->empty() && name->size() <= static_cast<size_t>(VEK_NAME_MAX);
}

// The piece of a variable (and a level) behind a lead, within `limit` characters: what does not
// fit is cut from the variable's part and the level's part alike, the level keeping at least half
// the room.
std::string fitted(int lead, const std::string &var, const std::string &level, int limit) {
  const size_t room = limit > lead ? static_cast<size_t>(limit - lead) : 0;
  std::string v = name_part(var), l = name_part(level);
  if (v.size() + l.size() > room) {
    const size_t keepLevel = std::min(l.size(), std::max(room / 2, room > v.size() ? room - v.size() : 0));
    v.resize(std::min(v.size(), room - keepLevel));
    l.resize(keepLevel);
  }
  return std::string(static_cast<size_t>(lead), '_') + v + l;
}

// The score variables of a regression (kinds 2 to 4): the slots of the kind that the module gave.
int name_score(Server *s) {
  const VekNameRequest &r = s->request;
  std::string var;
  const bool levels = r.level_count > 0;
  if (!request_name(r, &var) || r.kind < 2 || r.kind > 4 || r.level_count < 0 || (levels && r.levels == nullptr) ||
      (levels && r.level_width <= 0) || r.name_limit < 0 || (r.name_limit > 0 && r.name_limit < 6))
    return -2;
  const int limit = r.name_limit == 0 || r.name_limit > VEK_NAME_MAX ? VEK_NAME_MAX : r.name_limit;
  const int g = levels ? r.level_count : 1;
  auto level = [&](int i) {
    return levels ? trimmed(r.levels + static_cast<int64_t>(i) * r.level_width, r.level_width) : std::string();
  };
  // One slot of pieces, distinct within the slot.
  auto pieces = [&](VekText **slot, int lead) {
    if (slot == nullptr) return;
    std::set<std::string> used;
    for (int i = 0; i < g; ++i) slot[i] = make_piece(s, distinct(fitted(lead, var, level(i), limit), used, limit));
  };
  if (r.kind == 2) {
    if (r.answers[0] != nullptr) {
      std::set<std::string> used;
      r.answers[0][0] = make_piece(s, distinct(fitted(VEK_NAME_LEAD, var, "", limit), used, limit));
    }
    if (levels) pieces(r.answers[1], VEK_NAME_LEAD);
    for (int i = 0; r.answers[2] != nullptr && i < g; ++i)
      r.answers[2][i] = make_piece(s, levels ? var + "=" + level(i) : var);
    if (r.answers[5] != nullptr) r.answers[5][0] = make_piece(s, var);
  } else {
    pieces(r.answers[r.kind == 3 ? 3 : 4], r.kind == 3 ? VEK_NAME_LEAD + 1 : VEK_NAME_LEAD + 2);
  }
  return 0;
}

int name_levels(VekNameServer *conn) try {
  Server *s = server_of(conn);
  if (s == nullptr) return -1;
  const VekNameRequest &r = s->request;
  if (r.kind != 0) return name_score(s);
  std::string var;
  if (!request_name(r, &var) || r.code != 0 || r.levels == nullptr || r.level_count <= 0 ||
      r.level_width <= 0 || r.answers[0] == nullptr || r.answers[1] == nullptr || r.answers[2] == nullptr)
    return -2;
  std::set<std::string> used;
  const std::string lead(VEK_NAME_LEAD, '_');
  const std::string base = lead + name_part(var);
  r.answers[1][0] = make_piece(s, distinct(base, used));
  for (int32_t i = 0; i < r.level_count; ++i) {
    std::string level = trimmed(r.levels + static_cast<int64_t>(i) * r.level_width, r.level_width);
    r.answers[0][i] = make_piece(s, distinct(base + name_part(level), used));
    r.answers[2][i] = make_piece(s, var + "=" + level);
  }
  return 0;
} catch (const std::bad_alloc &) {
  return -3;
}

int name_plain(VekNameServer *conn) try {
  Server *s = server_of(conn);
  if (s == nullptr) return -1;
  const VekNameRequest &r = s->request;
  std::string var;
  if (!request_name(r, &var) || (r.code != 0 && r.code != 3) || r.answers[0] == nullptr ||
      r.answers[1] == nullptr)
    return -2;
  std::set<std::string> used;
  const int lead = r.code == 3 ? VEK_NAME_GROUP_LEAD : VEK_NAME_LEAD;
  r.answers[0][0] = make_piece(s, distinct(std::string(static_cast<size_t>(lead), '_') + name_part(var), used));
  r.answers[1][0] = make_piece(s, var);
  return 0;
} catch (const std::bad_alloc &) {
  return -3;
}

int end(VekNameServer *conn) {
  Server *s = server_of(conn);
  if (s == nullptr) return -1;
  delete s;
  std::memset(conn->server_area, 0, sizeof conn->server_area);
  conn->name_levels = nullptr;
  conn->name_plain = nullptr;
  conn->end = nullptr;
  conn->request = nullptr;
  conn->status_word = nullptr;
  return 0;
}
}  // namespace

int veknmsrv_start(VekNameServer *conn) {
  if (conn == nullptr || conn->state != 1 || server_of(conn) != nullptr) return -1;
  auto *s = new (std::nothrow) Server();
  if (s == nullptr) return -1;
  std::memcpy(conn->server_area, &s, sizeof s);
  conn->name_levels = &name_levels;
  conn->name_plain = &name_plain;
  conn->end = &end;
  conn->request = &s->request;
  conn->status_word = &s->start_status;
  return 0;
}
