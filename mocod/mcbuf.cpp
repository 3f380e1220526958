// The output line buffer: generated text is collected here and written line by line, long lines
// broken at blanks, commas, quotes or line feeds (C lines continued with a backslash); array
// declarations met while collecting are stored for the preface.  Also the output files and the
// formats list.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"
#include "mocod/mcctx.h"

namespace {

bool grow(MocodeContext *ctx, int64_t need) {
  if (ctx->len + need + 1 <= ctx->cap) return true;
  int64_t ncap = ctx->cap;
  while (ctx->len + need + 1 > ncap) ncap *= 2;
  auto *nb = static_cast<char *>(vmalcp_handler(ctx->text_pool, ncap, 0x2000));
  if (nb == nullptr) {
    ctx->status = 1016;
    return false;
  }
  std::memset(nb, ' ', static_cast<size_t>(ncap));
  std::memcpy(nb, ctx->buf, static_cast<size_t>(ctx->len));
  vmfree_handler(ctx->text_pool, ctx->buf, -1, 4);
  ctx->buf = nb;
  ctx->cap = ncap;
  return true;
}

void emit_piece(MocodeContext *ctx, const char *text, int64_t len) {
  if (!ctx->array_decl && ctx->generating) {
    if (ctx->out != nullptr) {
      if (xxrwrit(ctx->out, text, static_cast<int>(len)) != 0 && !ctx->write_failed) {
        ctx->write_failed = 1;
        xpslog("%s", "ERROR: Mocode unable to write to output file.");
      }
    } else {
      xpsout(text, static_cast<int>(len));
    }
  } else if (ctx->array_decl && ctx->collecting) {
    while (len > 0 && *text == ' ') ++text, --len;
    auto *d = static_cast<MocodeDecl *>(vmalcp_handler(ctx->var_pool, static_cast<int64_t>(sizeof(MocodeDecl)) + len, 0x2000));
    if (d == nullptr) {
      ctx->status = 1016;
      return;
    }
    d->next = nullptr;
    d->sequence = ++ctx->ndecls;
    d->length = static_cast<int32_t>(len);
    std::memcpy(d->text, text, static_cast<size_t>(len));
    if (ctx->decls_tail != nullptr) ctx->decls_tail->next = d;
    else ctx->decls = d;
    ctx->decls_tail = d;
  }
}

}  // namespace

void mc_put(MocodeContext *ctx, const char *text, int64_t len) {
  if (len <= 0 || !grow(ctx, len)) return;
  std::memcpy(ctx->buf + ctx->len, text, static_cast<size_t>(len));
  ctx->len += len;
}

void mc_puts(MocodeContext *ctx, const char *text) { mc_put(ctx, text, static_cast<int64_t>(std::strlen(text))); }

void mc_fmt(MocodeContext *ctx, const char *format, ...) {
  char tmp[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(tmp, sizeof tmp, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof tmp)) {
    mc_put(ctx, tmp, n);
    return;
  }
  if (!grow(ctx, n)) return;
  va_start(ap, format);
  std::vsnprintf(ctx->buf + ctx->len, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  ctx->len += n;
  ctx->buf[ctx->len] = ' ';
}

void mc_put_name(MocodeContext *ctx, const char *name32) { mc_put(ctx, name32, mc_name_len(name32)); }

// A quoted literal as a C string: quotes inside and backslashes escaped, a doubled quote of the
// literal's own kind one quote.  A hexadecimal literal gives its bytes as octal escapes.
void mc_put_qs(MocodeContext *ctx, const char *text, int64_t len, bool hex) {
  if (len < 2 || (text[0] != '\'' && text[0] != '"')) {
    mc_put(ctx, text, len);
    return;
  }
  char q = text[0];
  int64_t end = len - 1;
  while (end > 0 && text[end] != q) --end;  // the closing quote, before a suffix
  mc_put(ctx, "\"", 1);
  if (hex) {
    for (int64_t k = 1; k + 1 < end; k += 2) {
      auto hv = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(static_cast<unsigned char>(c)) - 'A' + 10); };
      int b = hv(text[k]) * 16 + hv(text[k + 1]);
      mc_fmt(ctx, "\\%03o", b);
    }
  } else {
    for (int64_t k = 1; k < end; ++k) {
      char c = text[k];
      if (c == q && k + 1 < end && text[k + 1] == q) ++k;  // doubled quote: one quote
      auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        mc_put(ctx, "\\", 1);
      } else if (c == '\n') {
        mc_put(ctx, "\\n", 2);
        continue;
      } else if (b < 32 || b >= 127) {
        // Control characters and bytes above 127 as octal escapes: the string holds the same
        // bytes whatever the compiler's source character set.
        mc_fmt(ctx, "\\%03o", b);
        continue;
      } else if (c == '?') {
        mc_put(ctx, "\\", 1);  // no trigraphs
      }
      mc_put(ctx, &c, 1);
    }
  }
  mc_put(ctx, "\"", 1);
}

// Text inside a C comment: "*/" and "/*" are broken so that the comment stays one comment, also
// where the text meets what the line already holds.
void mc_put_comment_text(MocodeContext *ctx, const char *text, int64_t len) {
  if (len > 0 && ctx->len > 0) {
    char last = ctx->buf[ctx->len - 1];
    if ((last == '*' && text[0] == '/') || (last == '/' && text[0] == '*')) mc_put(ctx, " ", 1);
  }
  for (int64_t k = 0; k < len; ++k) {
    mc_put(ctx, text + k, 1);
    if (k + 1 < len && ((text[k] == '*' && text[k + 1] == '/') || (text[k] == '/' && text[k + 1] == '*')))
      mc_put(ctx, " ", 1);
  }
}

namespace {
// Length of the well-formed UTF-8 sequence at text[k] that XML allows (no control character but
// tab, line feed and carriage return); 0 when there is none.
int xml_char(const char *text, int64_t k, int64_t len) {
  auto u = [&](int64_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned c = u(k);
  if (c < 0x80) return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  int n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || k + n > len) return 0;
  for (int j = 1; j < n; ++j)
    if ((u(k + j) & 0xc0) != 0x80) return 0;
  unsigned c1 = u(k + 1);
  if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 >= 0x90))
    return 0;  // overlong, a surrogate, or past U+10FFFF
  if (c == 0xef && c1 == 0xbf && (u(k + 2) == 0xbe || u(k + 2) == 0xbf)) return 0;  // U+FFFE, U+FFFF
  return n;
}
const char REPLACEMENT[] = "\xef\xbf\xbd";  // U+FFFD
}  // namespace

// Text inside an XML CDATA section: "]]>" is split over two sections; inside a C comment "*/" and
// "/*" are broken as well.  A byte that XML cannot hold (a control character, a byte that is no part of
// UTF-8) is written as the replacement character U+FFFD.
void mc_put_xml_text(MocodeContext *ctx, const char *text, int64_t len, bool c_comment) {
  for (int64_t k = 0; k < len; ++k) {
    if (c_comment && k + 1 < len && ((text[k] == '*' && text[k + 1] == '/') || (text[k] == '/' && text[k + 1] == '*'))) {
      mc_put(ctx, text + k, 1);
      mc_puts(ctx, " ");
      continue;
    }
    if (k + 2 < len && text[k] == ']' && text[k + 1] == ']' && text[k + 2] == '>') {
      mc_puts(ctx, "]]]]><![CDATA[>");
      k += 2;
      continue;
    }
    int n = xml_char(text, k, len);
    if (n == 0) {
      mc_puts(ctx, REPLACEMENT);
      continue;
    }
    mc_put(ctx, text + k, n);
    k += n - 1;
  }
}

// A name as XML character data or an attribute value: markup characters as entities, and
// inside a C comment "*/" and "/*" broken.
void mc_put_xml_name(MocodeContext *ctx, const char *text, int64_t len, bool c_comment) {
  for (int64_t k = 0; k < len; ++k) {
    char c = text[k];
    const char *rep = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : c == '\'' ? "&apos;" : nullptr;
    if (rep != nullptr) {
      mc_puts(ctx, rep);
    } else if (c_comment && c == '/' && ctx->len > 0 && ctx->buf[ctx->len - 1] == '*') {
      mc_puts(ctx, "&#47;");
    } else if (c_comment && c == '*' && ctx->len > 0 && ctx->buf[ctx->len - 1] == '/') {
      mc_puts(ctx, "&#42;");
    } else {
      int n = xml_char(text, k, len);
      if (n == 0) {
        mc_puts(ctx, REPLACEMENT);
        continue;
      }
      mc_put(ctx, text + k, n);
      k += n - 1;
    }
  }
}

void mc_pad_indent(MocodeContext *ctx) {
  int ind = ctx->indent > 32 ? 32 : ctx->indent;
  if (ctx->len < ind) {
    if (!grow(ctx, ind)) return;
    std::memset(ctx->buf + ctx->len, ' ', static_cast<size_t>(ind - ctx->len));
    ctx->len = ind;
  }
}

void mc_pbuf(MocodeContext *ctx, int type) {
  ++ctx->epoch;
  if (ctx->len > 0) {
    if (type == 2) {
      emit_piece(ctx, ctx->buf, ctx->len);
    } else {
      int64_t pos = 0;
      bool after_backslash = false;
      bool first = true;
      int64_t lmax = ctx->linesize - (ctx->array_decl ? 6 : 2);
      if (lmax < 24) lmax = 24;
      char *piece = static_cast<char *>(vmalcp_handler(ctx->text_pool, lmax + 40, 0x2000));
      if (piece == nullptr) {
        ctx->status = 1016;
        return;
      }
      while (pos < ctx->len) {
        int64_t pl = 0;
        if (!first && !after_backslash) {
          int lead = ctx->array_decl ? 3 : (ctx->indent > 32 ? 32 : ctx->indent);
          std::memset(piece, ' ', static_cast<size_t>(lead));
          pl = lead;
        }
        first = false;
        int64_t room = lmax - pl;
        if (room < 20) room = 20;
        int64_t rest = ctx->len - pos;
        if (rest <= room) {
          std::memcpy(piece + pl, ctx->buf + pos, static_cast<size_t>(rest));
          emit_piece(ctx, piece, pl + rest);
          break;
        }
        const char *b = ctx->buf + pos;
        int64_t split = room;
        int quotes = 0;
        int64_t lastq = -1;
        for (int64_t k = 0; k < split; ++k)
          if (b[k] == '"' && (k == 0 || b[k - 1] != '\\')) ++quotes, lastq = k;
        if (quotes % 2 == 1) split = lastq;
        int64_t s = split;
        while (s > 0 && b[s] != '"' && b[s] != ' ' && b[s] != ',' && b[s] != '\n') --s;
        if (s > 0 && b[s - 1] == ',') --s;
        if (s < 20) s = room;
        split = s;
        std::memcpy(piece + pl, b, static_cast<size_t>(split));
        pl += split;
        after_backslash = false;
        if (type == 1) {
          piece[pl++] = b[split];
          piece[pl++] = '\\';
          after_backslash = true;
          pos += split + 1;
        } else {
          pos += split;
          if (pos < ctx->len && ctx->buf[pos] == ' ') ++pos;
        }
        emit_piece(ctx, piece, pl);
      }
      vmfree_handler(ctx->text_pool, piece, -1, 4);
    }
  }
  std::memset(ctx->buf, ' ', static_cast<size_t>(ctx->cap));
  ctx->len = ctx->indent > 32 ? 32 : ctx->indent;
}

void mc_prtbuflow(MocodeContext *ctx) {
  if (!ctx->generating || ctx->len == 0) {
    ctx->len = 0;
    return;
  }
  char q = 0;
  for (int64_t k = 0; k < ctx->len; ++k) {
    char c = ctx->buf[k];
    if (q != 0) {
      if (c == '\\' && q == '"') ++k;  // an escaped character of a C string
      else if (c == q) q = 0;
    } else if (c == '\'' || c == '"') {
      q = c;
    } else {
      ctx->buf[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  mc_pbuf(ctx, 1);
}

void mc_end_line(MocodeContext *ctx) {
  mc_pbuf(ctx, 2);
  ctx->len = 0;
}

void mc_line(MocodeContext *ctx, const char *text) {
  int64_t keep = ctx->indent;
  ctx->len = 0;
  mc_puts(ctx, text);
  mc_pbuf(ctx, 2);
  ctx->len = keep > 32 ? 32 : keep;
}

int mc_open_output(MocodeContext *ctx, const char *ref8) {
  ctx->out = nullptr;
  int st = xxrexsl(ref8);
  if (st != 0) return st;
  VekFileOpenBlock ob;
  std::memset(&ob, 0, sizeof ob);
  ob.mode = 0x12;
  ob.replace = 1;
  st = xxropen(&ctx->out, ref8, v_global_gcb_anchor->task_handle, &ob);
  if (st != 0) ctx->out = nullptr;
  ctx->write_failed = 0;
  return st;
}

int mc_close_output(MocodeContext *ctx, bool keep) {
  if (ctx->out == nullptr) return 0;
  VekFile *f = ctx->out;
  ctx->out = nullptr;
  if (!keep || ctx->write_failed) {
    xxrdisc(f);
    return keep ? VEK_DS_WRITE_FAILED : 0;
  }
  return xxrclos(f);
}

int mc_format_lines(MocodeContext *ctx) {
  struct L {
    static int one(MocodeContext *c, MocodeVariable *v) {
      c->len = 0;
      mc_put_name(c, v->name);
      mc_pbuf(c, 2);
      return 0;
    }
  };
  return mc_tree_walk(&ctx->formats, L::one, ctx);
}
