// Library 02's score code: the tree's data-step code written through the code writer to a file or
// to a catalog entry, and the setter that fills a code writer from one-letter codes.
#define DSUP_MODULE "keluq02"
#include "uq/uq02.h"

#include <cstdarg>
#include <cstring>

#include "dsup/vekparse.h"
#include "kel/code/kelcode.h"
#include "kel/kel.h"
#include "kel/tree/kelctx.h"
#include "kel/tree/keltgen.h"
#include "subs/zcod.h"

namespace {
// Severities returned by zcoduq. output_code carries on after kWarning and stops from kRefused
// upwards.
constexpr int kWarning = 4;
constexpr int kRefused = 3000;
constexpr int kLineSize = 78;
// Initial state of the missing flags, so that a switch the caller did not supply reads as missing
// and takes its default.
constexpr char kAbsent = '1';

// A text of at most `capacity` characters into a length-prefixed part.
void put_part(ZcodName32 *part, const char *text, int length) {
  // A longer text is cut, not refused: 40 characters store the first 32 with length 32. The blank
  // fill comes before the copy, so a shorter text ends up blank-padded.
  if (length > 32) length = 32;
  if (length < 0) length = 0;
  std::memset(part->text, ' ', sizeof part->text);
  part->length = static_cast<int16_t>(length);
  if (length > 0) std::memcpy(part->text, text, static_cast<size_t>(length));
}

// The destination text of codes f and n: kind `kind` when there is a text, none otherwise.
void put_destination(CodeWriter *w, const char *text, int length, int8_t kind) {
  if (length < 0) length = 0;
  // Keeps one byte of dest for the terminator written after the copy.
  if (length > static_cast<int>(sizeof w->dest) - 1) length = static_cast<int>(sizeof w->dest) - 1;
  w->dest_capacity = static_cast<int16_t>(length);
  w->dest_length = static_cast<int16_t>(length);
  if (text != nullptr && length > 0) {
    std::memcpy(w->dest, text, static_cast<size_t>(length));
    w->dest[length] = '\0';
    w->kind = kind;
    // A file destination switches off a catalog one set earlier, just as put_catalog clears kind,
    // so the later of the two codes wins.
    w->catalog = 0;
  } else {
    w->kind = 0;
  }
}

// A catalog-entry name of up to four levels, placed as a CODE statement's CATALOG= places it: one
// level names the entry, two the catalog and entry, three and four start with the library.
int put_catalog(CodeWriter *w, const char *text, int length) {
  w->kind = 0;
  if (text == nullptr || length <= 0) {
    w->catalog = 0;
    return 0;
  }
  w->catalog = 1;
  VekNamePart parts[4];
  std::memset(parts, 0, sizeof parts);
  int levels = 0;
  const int st = znamdiv(text, length, 0, parts, &levels);
  // All four parts are blanked before the name is judged, so levels the name lacks, or a refused
  // name, leave no text from an earlier call.
  for (auto &e : w->entry) put_part(&e, nullptr, 0);
  if (st != 0 || levels < 1 || levels > 4) {
    // A name that divides without error but into an unusable number of levels gets status 2, which
    // is logged as 1002.
    w->last_status = st != 0 ? st : 2;
    xpmlog(678, w->last_status + 1000, length, text);
    return kRefused;
  }
  // With two levels, A.B, first is 1: A goes to entry[1] and B to entry[2], while entry[0] and
  // entry[3] stay blank. A single level goes to entry[2]; three levels fill entry[0] to entry[2].
  const int first = levels >= 3 ? 0 : levels == 2 ? 1 : 2;
  for (int i = 0; i < levels && first + i < 4; ++i) put_part(&w->entry[first + i], parts[i].text, parts[i].length);
  return 0;
}

}  // namespace

// Arguments are taken strictly in the order of the codes, with the types each case reads, so the
// code string and the argument list must be changed together. A warning or refusal does not stop
// the loop; later codes are still applied.
int zcoduq(CodeWriter *w, const char *codes, ...) {
  va_list args;
  va_start(args, codes);
  int severity = 0;
  auto raise = [&](int s) {
    if (s > severity) severity = s;
  };
  w->last_status = 0;
  for (const char *c = codes; c != nullptr && *c != '\0'; ++c) {
    switch (*c) {
      case ' ':
        break;
      // Has to come first for a fresh writer: it zeroes the whole structure and so wipes whatever
      // earlier codes set. The prefix is the one field that starts as blanks.
      case 'i':
        std::memset(static_cast<void *>(w), 0, sizeof *w);
        std::memset(w->prefix, ' ', sizeof w->prefix);
        break;
      case 'b':
        w->dummy = static_cast<int8_t>(va_arg(args, int) & 0xFF);
        break;
      case 'e':
        w->error = static_cast<int8_t>(va_arg(args, int) & 0xFF);
        break;
      case 'r':
        w->residual = static_cast<int8_t>(va_arg(args, int) & 0xFF);
        break;
      case 'p':
        w->pmml = va_arg(args, int);
        break;
      case 'f':
      case 'n': {
        const char *text = va_arg(args, const char *);
        const int length = va_arg(args, int);
        put_destination(w, text, length, *c == 'f' ? 3 : 2);
        break;
      }
      case 'c': {
        const char *text = va_arg(args, const char *);
        const int length = va_arg(args, int);
        raise(put_catalog(w, text, length));
        break;
      }
      case 's': {
        const void *parts = va_arg(args, const void *);
        w->kind = 0;
        w->catalog = parts != nullptr ? 1 : 0;
        // Copies the whole entry array unchecked and undivided, so the caller must pass a block of
        // exactly that layout and size.
        if (parts != nullptr) std::memcpy(w->entry, parts, sizeof w->entry);
        break;
      }
      case 'g': {
        const char *text = va_arg(args, const char *);
        const int length = va_arg(args, int);
        if (text != nullptr && length > 0) vzmp(text, length > 16 ? 16 : length, w->prefix, 16);
        else std::memset(w->prefix, ' ', sizeof w->prefix);
        break;
      }
      case 'l': {
        const int size = va_arg(args, int);
        // 0 asks for the default without a message. A size outside 64 to 254, such as 300, is
        // logged, replaced by 78 and raises severity 4.
        if (size == 0) {
          w->line_size = kLineSize;
        } else if (size < 64 || size > 254) {
          xpmlog(678, 25, size);
          w->line_size = kLineSize;
          raise(kWarning);
        } else {
          w->line_size = size;
        }
        break;
      }
      case 'k': {
        const int lookup = va_arg(args, int);
        if (lookup < 0 || lookup > 5) {
          xpslog("NOTE: Internal error: zcoduq: LOOKUP=%i is out of range.", lookup);
          w->lookup = 0;
          raise(kWarning);
        } else {
          w->lookup = lookup;
        }
        break;
      }
      case 'd':
      case 't':
      case 'x': {
        const char *text = va_arg(args, const char *);
        const int length = va_arg(args, int);
        // The three codes differ only in the part they fill; a null text blanks it with length 0.
        ZcodName32 *part = *c == 'd' ? &w->default_entry : *c == 't' ? &w->default_type : &w->extension;
        put_part(part, text, text != nullptr ? length : 0);
        break;
      }
      case '?': {
        const char *text = va_arg(args, const char *);
        int length = va_arg(args, int);
        if (text == nullptr || length < 0) length = 0;
        // The format is cut to its field and has no terminator, so format_length must be used to
        // read it.
        if (length > static_cast<int>(sizeof w->format)) length = static_cast<int>(sizeof w->format);
        w->format_capacity = static_cast<int16_t>(length);
        w->format_length = static_cast<int16_t>(length);
        if (length > 0) std::memcpy(w->format, text, static_cast<size_t>(length));
        break;
      }
      default:
        // An unknown code consumes no argument and leaves the severity as it was.
        xpslog("NOTE: Internal error: zcoduq: invalid argument code=%c", *c);
        break;
    }
  }
  va_end(args);
  return severity;
}

namespace {

// Returns the code without ending the call, because its two callers end it differently.
int output_code(UqCall *call, UqInstance *inst, bool catalog) {
  const char *target = nullptr, *prefix = nullptr;
  int32_t target_length = 0, prefix_length = 0;
  double b = 0, r = 0, second = 0;
  char b_missing = kAbsent, r_missing = kAbsent, second_missing = kAbsent;
  UqArgDescriptor desc[6] = {uq_out(), uq_char(&target, &target_length), uq_char(&prefix, &prefix_length),
                             uq_num(&b, &b_missing), uq_num(&r, &r_missing), uq_num(&second, &second_missing)};
  int count = 0;
  KelContext *ctx = nullptr;
  int rc = KEL02_FETCH(call, inst, 2, 6, &count, desc, &ctx);
  if (rc == 0 && target_length == 0) rc = DSUP_RAISE(343);
  if (rc != 0) return rc;
  if (count < 3 || prefix_length <= 0) {
    prefix = nullptr;
    prefix_length = 0;
  }
  // When only the target is supplied, dummies is 0 while residual and ids are both 1.
  const int dummies = kel02_switch(count, 4, b, b_missing, 0), residual = kel02_switch(count, 5, r, r_missing, 1),
            ids = kel02_switch(count, 6, second, second_missing, 1);
  CodeWriter w;
  // The codes pair with the arguments thus: i takes none, b dummies, f or c the target and its
  // length, g the prefix and its length, r residual, e the final 0. The lengths are cast to int
  // because zcoduq reads them as int.
  const int severity = zcoduq(&w, catalog ? "ibcgre" : "ibfgre", dummies, target, static_cast<int>(target_length),
                              prefix, static_cast<int>(prefix_length), residual, 0);
  if (severity < 0) {
    DSUP_HOSTFAIL(severity);
    return DSUP_RAISE(298);
  }
  // A catalog-entry name that the name service refused names no destination: nothing is written.
  if (severity >= kRefused) return DSUP_RAISE(323);
  KelTgen *g = nullptr;
  rc = DSUP_TRACE(kel550(ctx->tgen, &g));
  // One set bit of the mask is enough: a flag word of 0x0400 gives 1, and 0x0200 gives 0. Without
  // a KelTgen the result is 0.
  const int decisions = (g != nullptr && (g->flag_word1 & 0x8D00) != 0) ? 1 : 0;
  if (rc == 0) {
    // residual acts twice, as its own argument and in the choice of 4 or 1 for the fifth.
    rc = kel797(ctx, &w, 0, nullptr, residual ? 4 : 1, ids, residual, decisions);
    if (rc != 0) rc = DSUP_TRACE(rc);
  }
  return rc;
}

}  // namespace

int kel02_OUTPUT_CODE_(UqCall *call, UqInstance *inst) { return uq_end(call, output_code(call, inst, false)); }

// Tells failure only at position 2.
int kel02_OUTPUT_CODE_TO_CATALOG_(UqCall *call, UqInstance *inst) {
  return uq_end_quiet(call, output_code(call, inst, true));
}
