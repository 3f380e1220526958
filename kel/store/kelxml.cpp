// The saved model as XML text: a head comment, then one <obs> element line per row inside
// <sylvads>, written through a code writer whose destination the caller chose.
//
// The text is well-formed XML in UTF-8.  Numbers are written as the tables write them (the
// shortest text that reads back as the same double; missing "."; a special missing value ".I").
// The 16 label bytes keep their blanks; & < > " are escaped, tab, line feed and carriage return
// become character references, and every byte that XML cannot carry (a control byte, a byte that
// is not part of a whole UTF-8 character, as a cut multi-byte character or single-byte text has)
// is written as the character U+E000 plus the byte's value.  The bytes of a label character of
// that range are written the same way, so a reader gets every label byte back exactly: a character
// from U+E000 to U+E0FF is one byte, any other character its UTF-8 bytes.
#define DSUP_MODULE "kelxml"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsup/vekds.h"
#include "kel/store/kelsavei.h"
#include "kel/store/kelstore.h"
#include "subs/zcod.h"
#include "subs/zpw.h"

namespace {

constexpr int32_t kLabel = 16;
constexpr int kIndent = 4;
// The longest element line: the fixed text, three numbers and a label of escaped bytes.
constexpr int kLineBytes = 64 + 3 * 32 + kLabel * 8;

struct Line {
  char text[kLineBytes];
  int used = 0;
  void add(const char *s, int n) {
    if (n > kLineBytes - used) n = kLineBytes - used;
    std::memcpy(text + used, s, static_cast<size_t>(n));
    used += n;
  }
  void add(const char *s) { add(s, static_cast<int>(std::strlen(s))); }
};

void print_line(const char *text, int length) {
  xpsout(text, length);
  xpoflsh();
}

// A number as a table writes it.
void add_number(Line *line, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const char letter = vek_missing_letter(bits);
  if (letter == '.' || (letter == 0 && std::isnan(v))) {
    line->add(".");
    return;
  }
  if (letter != 0) {
    const char special[2] = {'.', letter};
    line->add(special, 2);
    return;
  }
  if (std::isinf(v)) {
    line->add(v > 0 ? "1e999" : "-1e999");
    return;
  }
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  line->add(buffer, static_cast<int>(r.ptr - buffer));
}

// The row's id as an integer (truncated); an id beyond the integers is written as a number.
void add_id(Line *line, double id) {
  if (!std::isfinite(id) || std::fabs(id) >= 9.2e18) {
    add_number(line, id);
    return;
  }
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(id));
  line->add(buffer, static_cast<int>(r.ptr - buffer));
}

void add_byte_character(Line *line, unsigned char byte) {
  char buffer[12];
  const int n = std::snprintf(buffer, sizeof buffer, "&#xE0%02X;", byte);
  line->add(buffer, n);
}

void add_label(Line *line, const char *label) {
  const auto *p = reinterpret_cast<const unsigned char *>(label);
  for (int32_t i = 0; i < kLabel;) {
    const unsigned char c = p[i];
    const char *escape = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;"
                       : c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : nullptr;
    if (escape != nullptr) {
      line->add(escape);
      ++i;
      continue;
    }
    const int n = zpw_xml_char_length(p + i, kLabel - i);
    if (n == 0) {
      add_byte_character(line, c);
      ++i;
      continue;
    }
    // U+E000 to U+E0FF (EE 80 80 to EE 83 BF) would read back as single bytes: its bytes go one
    // by one.
    if (n == 3 && c == 0xEE && p[i + 1] >= 0x80 && p[i + 1] <= 0x83) {
      for (int k = 0; k < 3; ++k) add_byte_character(line, p[i + k]);
    } else {
      line->add(label + i, n);
    }
    i += n;
  }
}

CodeWriter *code_writer_of(KelModelWriter *w) { return static_cast<CodeWriter *>(w->code_writer); }

}  // namespace

int kel94a(void *block, int64_t bytes, void *code_writer) {
  KelModelWriter *w = nullptr;
  int rc = kel_save_stamp(block, bytes, &w);
  if (rc != 0) return rc;
  if (code_writer == nullptr) return DSUP_RAISE(342);
  auto *cw = static_cast<CodeWriter *>(code_writer);
  // The directive of the label as the print services would take it; the rows are formatted here,
  // since the label needs escaping (and the host has no such directive).
  std::snprintf(w->label_directive, sizeof w->label_directive, "label=\"%%-%ib\"/>", kLabel);
  // zcodopn prints its own warnings (4) and failures (1020).
  if (zcodopn(cw, nullptr) == 1020) {
    zcodcls(cw);
    return DSUP_RAISE(298);
  }
  w->code_writer = cw;
  w->sink = KEL_SINK_XML;
  static const char kHead[] = "<!-- VEK SYLVARIUM DECISION TREE -->";
  static const char kOpen[] = "<sylvads>";
  print_line(kHead, static_cast<int>(sizeof kHead - 1));
  print_line(kOpen, static_cast<int>(sizeof kOpen - 1));
  zcodind(cw, kIndent);
  return 0;
}

int kel_save_xml_row(KelModelWriter *w) {
  if (code_writer_of(w) == nullptr) return DSUP_RAISE(342);
  Line line;
  line.add("<obs id=\"");
  add_id(&line, w->id);
  line.add("\" x=\"");
  add_number(&line, w->x);
  line.add("\" y=\"");
  add_number(&line, w->y);
  line.add("\" label=\"");
  add_label(&line, w->label);
  line.add("\"/>");
  print_line(line.text, line.used);
  return 0;
}

int kel_save_xml_close(KelModelWriter *w) {
  CodeWriter *cw = code_writer_of(w);
  if (cw == nullptr) return 0;
  zcodind(cw, -kIndent);
  static const char kClose[] = "</sylvads>";
  print_line(kClose, static_cast<int>(sizeof kClose - 1));
  w->code_writer = nullptr;
  return zcodcls(cw) != 0 ? DSUP_RAISE(298) : 0;
}
