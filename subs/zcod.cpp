// The code writer: destinations, the output line, indentation, quoted literals, labels and
// temporary arrays of generated program text.
#include "subs/zcod.h"

#include <cstdio>
#include <cstring>

#include "dsup/dsup.h"

// Turns parsed statement options into an open print destination and then writes generated program
// text to it, one host line at a time. zcodpar fills a CodeWriter, zcodopn routes the host's
// output and borrows its line record, the writing functions append to that record, and zcodcls
// undoes what the open recorded. The writers share the record's size, margin and used count, so
// literals written here and text printed through xps land on the same line. Since the open changes
// host-wide settings (print route, line size, MISSING option), the matching zcodcls has to run
// even when generation stops early.
const char zcodcombegvek[] = "***";
const char zcodcomendvek[] = ";";
const char zcodcombegpmml[] = "<!--";
const char zcodcomendpmml[] = "-->";

namespace {

// Stands for "no earlier route known": zcodopn starts from it, and zcodcls re-routes to the
// earlier destination only when the value was replaced.
constexpr int kRouteNone = -99;

// Checks for a full buffer before storing, not after, so a line may be left exactly full. It
// relies on xpoflsh emptying the same record in place, because l is used again after the flush.
// The limit is the buffer capacity, not the line size: keeping within the size is the caller's
// job, through zcod_free. The line must not be null.
void put_char(CodeWriter *w, char c) {
  VekLineRecord *l = w->line;
  if (l->used >= VEK_LINE_CAPACITY) {
    xpoflsh();
  }
  l->buffer[l->used++] = c;
}

void put_text(CodeWriter *w, const char *text, int length) {
  for (int i = 0; i < length; ++i) put_char(w, text[i]);
}

void end_line(CodeWriter *) { xpoflsh(); }

// Gives the 8-character keyword and returns its length without trailing blanks, so the default
// "CODE    " yields 4. The default is static because the caller keeps the pointer after the
// return.
int statement_name(const CodeWriter *w, const char **name) {
  static const char blank[] = "CODE    ";
  *name = w->statement != nullptr ? w->statement->keyword : blank;
  return wzstrip(*name, 8);
}

// A host status: printed; a negative one fails the call.
bool host_failed(CodeWriter *w, int status) {
  if (status == 0) return false;
  // A positive status is kept and printed but the caller carries on. A later zero does not clear
  // last_status, so it holds the latest nonzero status since zcodopn reset it.
  w->last_status = status;
  xprrlog(0, static_cast<uint32_t>(status));
  return status < 0;
}

void open_failed_message(CodeWriter *w) {
  if (w->statement == nullptr) return;
  const char *name;
  int n = statement_name(w, &name);
  xpmlog(678, 1, n, name);
}

// Name rule of VALIDVARNAME: (rule, length checked).
void name_rule(int *rule, int *length) {
  int len = 0;
  const char *v = xoptcgt("VALIDVARNAME", &len);
  // The second character is enough to tell the settings apart: V7 gives '7', UPCASE 'P', ANY 'N'
  // and V6 '6'. A missing or one-character value becomes a blank and falls to rule 0.
  char c = v != nullptr && len >= 2 ? v[1] : ' ';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  *length = 16;
  switch (c) {
    case '7': *rule = 3; break;
    case 'P': *rule = 2; break;
    case 'N': *rule = 4; break;
    case '6': *rule = 1; *length = 4; break;
    default: *rule = 0; break;
  }
}

// Under VALIDVARNAME=ANY a prefix goes into names of generated arrays and so into the program
// text itself: only letters, digits and "_" are kept in it, whatever the name rule accepts.
bool prefix_plain(const char *p, int n) {
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return n == 0 || !(p[0] >= '0' && p[0] <= '9');
}

// Unlike prefix_plain this accepts blanks, because it is given the whole padded field and the
// padding must survive. A leading digit is pushed right behind an underscore, so "1AB" becomes
// "_1AB"; in a full field the last character drops off.
void plain_prefix(char *p, int n) {
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' '))
      p[i] = '_';
  }
  if (n > 0 && p[0] >= '0' && p[0] <= '9') {
    std::memmove(p + 1, p, static_cast<size_t>(n - 1));
    p[0] = '_';
  }
}

// Makes the prefix usable inside generated names and returns 4 when it had to change what the user
// gave. An absent prefix silently becomes "_", which is a default and not a correction.
int check_prefix(CodeWriter *w) {
  int rule, length;
  name_rule(&rule, &length);
  int result = 0;
  if (rule == 1 && wzstrip(w->prefix, 16) > 4) {
    xpmlog(678, 31);
    // Blanks out everything after the fourth character, so "SCORED" becomes "SCOR". The later
    // checks then see the shortened prefix.
    std::memset(w->prefix + 4, ' ', 12);
    result = 4;
  }
  const int n = wzstrip(w->prefix, length);
  if (n == 0) {
    w->prefix[0] = '_';
  } else if (znamver(rule, w->prefix, length) != 0 || !prefix_plain(w->prefix, n)) {
    xpmlog(678, 32);
    zname(0, w->prefix, 16);
    plain_prefix(w->prefix, 16);
    xpmlog(678, 33, wzstrip(w->prefix, 16), w->prefix);
    return 4;
  }
  // The corrected name is reported here only when shortening was the sole change; the branch above
  // prints it itself and returns, so the message appears once.
  if (rule == 1 && result == 4) xpmlog(678, 33, wzstrip(w->prefix, 16), w->prefix);
  return result;
}

// The defaults are stored first and stay in force both when no format was given and when zldfmt
// rejects it. A rejected format therefore costs a warning (4), not the output.
int set_format(CodeWriter *w) {
  w->precision = 99;
  w->width = 20;
  if (w->format_length <= 0) return 0;
  int32_t p = 0, wd = 0;
  if (zldfmt(w->format, w->format_length, &p, &wd) == 0) {
    w->precision = p;
    w->width = wd;
    return 0;
  }
  if (w->statement != nullptr) {
    const char *name;
    int n = statement_name(w, &name);
    xpmlog(678, 34, static_cast<int>(w->format_length), w->format, static_cast<int>(wd), n, name);
  } else {
    xpmlog(678, 36, static_cast<int>(w->format_length), w->format, static_cast<int>(wd));
  }
  return 4;
}

void take_line(CodeWriter *w, int channel) {
  xpselec(nullptr, channel);
  w->line = xplrec(channel);
  // The copy is taken before zcodopn changes size, continuation or page fields; zcodcls restores
  // from it.
  if (w->line != nullptr) w->saved_line = *w->line;
}

int route_path(CodeWriter *w, const char *path, int length) {
  std::memset(w->temp_ref, ' ', 8);
  int st = xxrasgn(w->temp_ref, w->task, "        ", path, length, 0);
  if (host_failed(w, st)) return 1020;
  // Set before the print routing is tried, so that zcodcls releases the reference even if xnprint
  // then fails.
  w->ref_assigned = 1;
  st = xnprint(w->temp_ref, 8, w->append ? 5 : 1, nullptr, 0);
  if (host_failed(w, st)) return 1020;
  w->routed = 1;
  xpmlog(678, 37, length, path);
  return 0;
}

// Cuts at 32 characters and pads with blanks. A length of 0 leaves a part that route_catalog
// treats as not given.
void copy_part(ZcodName32 *to, const char *text, int length) {
  if (length > 32) length = 32;
  to->length = static_cast<int16_t>(length);
  std::memset(to->text, ' ', 32);
  if (length > 0) std::memcpy(to->text, text, static_cast<size_t>(length));
}

// Builds the dotted four-part name, filling in a missing library, entry or type first, and routes
// the print output to it. With library WORK, catalog MYCAT and nothing else given, the name is
// WORK.MYCAT.VEKCODE.SOURCE, or ends in XML in PMML mode, unless the writer carries its own
// defaults.
int route_catalog(CodeWriter *w, const void *description) {
  ZcodName32 *e = w->entry;
  if (e[0].length <= 0) {
    int len = 0;
    char buf[9] = {0};
    char *p = buf;
    len = 8;
    // A failed option lookup and a blank option value are treated alike: both lead to WORK.
    if (xyrcgef(0, 4420, 0, 0, 0, &p, &len, 0, w->task) != 0 || wzstrip(buf, len) == 0) {
      copy_part(&e[0], "WORK", 4);
    } else {
      copy_part(&e[0], buf, wzstrip(buf, len));
    }
  }
  if (e[2].length <= 0) {
    if (w->default_entry.length > 0) copy_part(&e[2], w->default_entry.text, w->default_entry.length);
    else copy_part(&e[2], "VEKCODE", 7);
  }
  if (e[3].length <= 0) {
    if (w->default_type.length > 0) copy_part(&e[3], w->default_type.text, w->default_type.length);
    else if (w->pmml) copy_part(&e[3], "XML", 3);
    else copy_part(&e[3], "SOURCE", 6);
  }
  // Four parts of 32 characters and three dots make 131, so the 132 limit leaves a full name uncut
  // and there is still room for the terminator.
  char name[133];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const int l = wzstrip(e[i].text, e[i].length);
    if (i > 0 && n < 132) name[n++] = '.';
    for (int k = 0; k < l && n < 132; ++k) name[n++] = e[i].text[k];
  }
  name[n] = '\0';
  int dlen = 0;
  const char *dtext = nullptr;
  if (description != nullptr) {
    int16_t l16;
    // Copied bytewise because the description need not be aligned for a 16-bit read. The length is
    // then held to 0..256: a stored 300 passes on 256 characters.
    std::memcpy(&l16, description, 2);
    dlen = l16 < 0 ? 0 : l16 > 256 ? 256 : l16;
    dtext = static_cast<const char *>(description) + 2;
  }
  int st = xnprint(name, n, 3, dtext, dlen);
  if (host_failed(w, st)) return 1020;
  w->routed = 1;
  xpmlog(678, 39, n, name);
  return 0;
}

}  // namespace

int zcod_free(const CodeWriter *w) {
  if (w->line == nullptr) return 0;
  // The margin counts from 1, so margin 5 takes four columns: size 78 with 10 characters used
  // leaves 78 - 4 - 10 = 64. The result can be negative, since put_char does not stop at the line
  // size.
  return w->line->size - (w->line->margin - 1) - w->line->used;
}

int zcod_prefix_length(const CodeWriter *w) { return wzstrip(w->prefix, 16); }

// Only translates the statement into writer fields; nothing is opened or routed yet. The remaining
// slots are read even after the FILE= and CATALOG= conflict is found, and 2000 is returned at the
// end.
int zcodpar(CodeWriter *w, const VekStmtRecord *statement) {
  w->statement = statement;
  int result = 0;
  const VekSlot *file = vek_slot(statement, ZCOD_SLOT_FILE);
  w->kind = 0;
  if (file->kind != VEK_SLOT_ABSENT) {
    if (file->form == VEK_FORM_FILEREF) {
      w->kind = 2;
      w->dest_capacity = 8;
      w->dest_length = 8;
      std::memcpy(w->dest, file->value.inline8, 8);
    } else {
      int len = file->value.length;
      if (len < 0) len = 0;
      // Leaves one byte for the terminator, so at most 259 characters of the path are kept.
      if (len > static_cast<int>(sizeof w->dest) - 1) len = static_cast<int>(sizeof w->dest) - 1;
      w->kind = 3;
      w->dest_capacity = static_cast<int16_t>(len);
      w->dest_length = static_cast<int16_t>(len);
      std::memcpy(w->dest, static_cast<const char *>(file->ptr), static_cast<size_t>(len));
      w->dest[len] = '\0';
    }
  }
  const VekSlot *cat = vek_slot(statement, ZCOD_SLOT_CATALOG);
  if (cat->kind == VEK_SLOT_CATNAME) {
    const auto *cn = static_cast<const VekCatalogName *>(cat->ptr);
    int levels = cat->value.count;
    w->catalog = 1;
    for (int i = 0; i < 4; ++i) w->entry[i].length = 0;
    // One level names the entry; two the catalog and entry; three with the library or the type.
    int first = levels == 4 ? 0 : levels == 3 ? 0 : levels == 2 ? 1 : 2;
    for (int i = 0; i < levels && first + i < 4; ++i)
      copy_part(&w->entry[first + i], cn->part[i].text, wzstrip(cn->part[i].text, cn->part[i].length));
    if (w->kind != 0) {
      const char *name;
      int n = statement_name(w, &name);
      xpmlog(678, 21, n, name, n, name);
      result = 2000;
    }
  }
  const VekSlot *fmt = vek_slot(statement, ZCOD_SLOT_FORMAT);
  if (fmt->kind == VEK_SLOT_NAME || fmt->kind == VEK_SLOT_TEXT) {
    int len = fmt->value.length;
    if (len > 32) len = 32;
    w->format_capacity = static_cast<int16_t>(len);
    w->format_length = static_cast<int16_t>(len);
    std::memcpy(w->format, static_cast<const char *>(fmt->ptr), static_cast<size_t>(len));
  } else {
    w->format_capacity = 0;
    w->format_length = 0;
  }
  const VekSlot *look = vek_slot(statement, ZCOD_SLOT_LOOKUP);
  w->lookup = look->kind == VEK_SLOT_NUMBER ? static_cast<int32_t>(look->value.number) : 0;
  const VekSlot *grp = vek_slot(statement, ZCOD_SLOT_GROUP);
  if (grp->kind == VEK_SLOT_NAME) vzmp(static_cast<const char *>(grp->ptr), grp->value.length, w->prefix, 16);
  else std::memset(w->prefix, ' ', 16);
  const VekSlot *ls = vek_slot(statement, ZCOD_SLOT_LINESIZE);
  w->line_size = ls->kind == VEK_SLOT_NUMBER ? static_cast<int32_t>(ls->value.number) : 78;
  w->pmml = vek_flag(statement, ZCOD_FLAG_PMML) ? 1 : 0;
  // The negative form is tested after the positive one and wins if both are set. With neither, the
  // default set by the caller stays.
  if (vek_flag(statement, ZCOD_FLAG_RESIDUAL)) w->residual = 1;
  if (vek_flag(statement, ZCOD_FLAG_NORESIDUAL)) w->residual = 0;
  if (vek_flag(statement, ZCOD_FLAG_ERROR)) w->error = 1;
  if (vek_flag(statement, ZCOD_FLAG_NOERROR)) w->error = 0;
  if (vek_flag(statement, ZCOD_FLAG_DUMMY)) w->dummy = 1;
  if (vek_flag(statement, ZCOD_FLAG_NODUMMY)) w->dummy = 0;
  return result;
}

// Saves the current route, corrects prefix and format, routes the output, then takes the line
// record, in that order. On failure it returns before the line and the MISSING option are touched,
// and the fields reset at the top tell zcodcls what there is to undo.
int zcodopn(CodeWriter *w, const void *description) {
  w->last_status = 0;
  w->task = v_global_gcb_anchor != nullptr ? v_global_gcb_anchor->task_handle : nullptr;
  w->ref_assigned = 0;
  w->previous_mode = kRouteNone;
  w->previous_route[0] = '\0';
  w->indent = 0;
  w->line = nullptr;
  w->saved_missing = 0;
  w->discard = 0;
  w->routed = 0;
  w->comment_begin = w->pmml ? zcodcombegpmml : zcodcombegvek;
  w->comment_end = w->pmml ? zcodcomendpmml : zcodcomendvek;
  int mode = 0;
  // Has to be asked before any routing below, or the answer would be the new destination and
  // zcodcls would return the output to the wrong place.
  if (xnquery(1, w->previous_route, static_cast<int>(sizeof w->previous_route), &mode) == 0) w->previous_mode = mode;
  int result = check_prefix(w);
  if (set_format(w) != 0) result = 4;
  int rc = 0;
  if (w->kind == 2) {
    std::memcpy(w->temp_ref, w->dest, 8);
    // PRINT and LOG are not files: they change kind to 1 or 0, and the channel choice below and
    // zcodcls both act on the changed value.
    if (wzstcmn(w->temp_ref, 8, "PRINT", 5, 0) == 0) {
      w->kind = 1;
    } else if (wzstcmn(w->temp_ref, 8, "LOG", 3, 0) == 0) {
      // A name that is already assigned is routed to directly. ref_assigned stays 0, so zcodcls
      // does not release a reference this writer did not make. Any other name becomes a file name
      // with an extension, through route_path.
      w->kind = 0;
    } else if (xxrexsl(w->temp_ref) == 0) {
      for (char &c : w->temp_ref)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      int st = xnprint(w->temp_ref, 8, w->append ? 5 : 1, nullptr, 0);
      if (host_failed(w, st)) {
        rc = 1020;
      } else {
        w->routed = 1;
        xpmlog(678, 38, wzstrip(w->temp_ref, 8), w->temp_ref);
      }
    } else {
      char ext[8];
      if (w->extension.length > 0) vzmp(w->extension.text, w->extension.length, ext, 8);
      else vzmp(w->pmml ? "xml" : "txt", 3, ext, 8);
      char path[300];
      int st = xxname(w->dest, wzstrip(w->dest, 8), ext, path, static_cast<int>(sizeof path));
      if (host_failed(w, st)) rc = 1020;
      else rc = route_path(w, path, static_cast<int>(std::strlen(path)));
    }
  } else if (w->kind == 3) {
    rc = route_path(w, w->dest, w->dest_length);
  }
  if (rc == 0 && w->catalog) rc = route_catalog(w, description);
  if (rc != 0) {
    open_failed_message(w);
    return rc;
  }
  if (w->kind == 0 && !w->catalog) {
    take_line(w, -1);
  } else {
    take_line(w, -2);
    if (w->line != nullptr && w->kind != 1) {
      w->line->page[0] = 0;
      w->line->page[1] = 1;
      w->line->page[2] = 1;
      w->line->page[3] = 1;
    }
  }
  if (w->line != nullptr && !w->pmml) {
    w->line->size = w->line_size > 0 ? w->line_size : 78;
    // put_char can fill no more than the buffer, so a larger LINESIZE= is cut to its capacity.
    if (w->line->size > VEK_LINE_CAPACITY) w->line->size = VEK_LINE_CAPACITY;
    w->line->continuation = 8;
    xppage();
  }
  int len = 0;
  const char *miss = xoptcgt("MISSING", &len);
  // Missing values print as "." while the writer is open. The user's character is saved only when
  // it differs, and a zero saved_missing tells zcodcls there is nothing to put back. A failure to
  // set the option is printed but does not stop the open.
  if (miss != nullptr && len > 0 && miss[0] != '.') {
    w->saved_missing = miss[0];
    int st = xyrcset("MISSING", ".", 1);
    if (st != 0) xprrlog(0, static_cast<uint32_t>(st));
  }
  // A corrected prefix or format is a warning: the output is open and is written.
  return result;
}

// Undoes the open in steps, each guarded by what was really done, so it also copes with an open
// that failed halfway. Pending text is flushed while the output still goes to the request's
// destination; flushed later, it would land in the previous one.
int zcodcls(CodeWriter *w) {
  if (w->saved_missing != 0) {
    const char c = w->saved_missing;
    int st = xyrcset("MISSING", &c, 1);
    if (st != 0) xprrlog(0, static_cast<uint32_t>(st));
    w->saved_missing = 0;
  }
  // The log was never routed away, so only the line settings and the channel selection go back.
  if (w->kind == 0 && !w->catalog) {
    if (w->line != nullptr && !w->pmml) {
      w->line->size = w->saved_line.size;
      w->line->continuation = 0;
    }
    if (w->line != nullptr && w->line->used > 0) xpoflsh();
    w->line = nullptr;
    xpselec(nullptr, 0);
    return 0;
  }
  if (w->line != nullptr && w->line->used > 0) xpoflsh();
  int rc = 0;
  int st = 0;
  // This request's own output is finished (or, after a failure, discarded); then the output goes
  // back where it went before the request.
  if (w->routed) st = xnprint("        ", 8, w->discard ? 4 : 0, nullptr, 0);
  // The open said where the code goes: a request that stopped leaves nothing there, and says so.
  if (w->routed && w->discard && st >= 0) xpmlog(678, 71);
  w->routed = 0;
  if (st >= 0 && w->previous_mode != kRouteNone)
    st = xnprint(w->previous_route, static_cast<int>(std::strlen(w->previous_route)), w->previous_mode, nullptr, 0);
  if (st < 0) {
    xprrlog(0, static_cast<uint32_t>(st));
    rc = 1020;
  }
  // Comes after the output has been routed away from the file, since the reference is in use until
  // then. A failure here is printed but leaves the return code alone.
  if (w->ref_assigned) {
    st = xxrdasg(w->temp_ref);
    if (st != 0) xprrlog(0, static_cast<uint32_t>(st));
    w->ref_assigned = 0;
  }
  if (w->line != nullptr) {
    // For the listing only the size is put back, so the page fields keep what printing made of
    // them; other destinations get the whole saved record.
    if (w->kind == 1 && !w->catalog) w->line->size = w->saved_line.size;
    else *w->line = w->saved_line;
  }
  w->line = nullptr;
  // The line record given back is the host's page set-up again (this host keeps no other).
  xpselec(nullptr, 0);
  return rc;
}

// Adds amount to a running indent and derives the margin from it. w->indent itself is not clamped,
// so matching +n and -n calls cancel out even beyond the limits. With size 78, an indent of 4
// gives margin 5 and continuation 4; an indent of 45 is held to 39, giving margin 40 and
// continuation 1.
void zcodind(CodeWriter *w, int amount) {
  if (w->pmml) return;
  if (w->line == nullptr) {
    xebug("zcodind: lineptr is NULL");
    return;
  }
  w->indent += amount;
  int eff = w->indent < 0 ? 0 : w->indent;
  if (eff > w->line->size / 2) eff = w->line->size / 2;
  w->line->margin = eff + 1;
  w->line->continuation = 8 - eff > 1 ? 8 - eff : 1;
}

// Writes text as a quoted literal plus one blank, breaking long ones into pieces joined by "||" at
// the start of the next line. An empty text is written as a single blank in quotes. One byte
// outside printable ASCII turns the whole literal into hex form: bytes C3 A9 become 'C3A9'x.
void zcodqs(CodeWriter *w, const char *text, int length, int flags) {
  if (flags & ZCOD_STRIP) length = wzstrip(text, length);
  if (length < 0) length = 0;
  if (w->line == nullptr) {
    xebug("zcodqs: lineptr is NULL");
    return;
  }
  const char q = (flags & ZCOD_DOUBLE) ? '"' : '\'';
  const bool whole = (flags & ZCOD_WHOLE) != 0;
  if (zcod_free(w) < 3) end_line(w);
  // The 4 covers two quotes, the hex suffix x and the closing blank.
  const int avail = zcod_free(w) - 4;
  bool hex = false;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F) {
      hex = true;
      break;
    }
  }
  // A literal goes on a fresh line when it does not fit here but does there.
  const int need = hex ? 2 * length : length;
  // avail plus used is the room an empty line would offer. At size 78, margin 1 and 60 used, avail
  // is 14 and an empty line offers 74: a 20-character text moves to a new line, while a
  // 100-character one starts here and is split.
  if (avail < need && avail + w->line->used >= need) end_line(w);
  if (zcod_free(w) < 1) end_line(w);
  if (!hex) {
    put_char(w, q);
    if (length == 0) {
      if (zcod_free(w) < 2 && !whole) {
        put_char(w, q);
        end_line(w);
        put_text(w, "|| ", 3);
        put_char(w, q);
      }
      put_char(w, ' ');
    }
    for (int i = 0; i < length; ++i) {
      const char c = text[i];
      const int need_here = c == q ? 2 : 1;
      // A piece is closed and the next one opened on a new line; the break never falls inside a
      // doubled quote, and a literal that must stay whole is never broken.
      if (!whole && zcod_free(w) < need_here + 1) {
        if (zcod_free(w) < 1) end_line(w);
        put_char(w, q);
        end_line(w);
        put_text(w, "|| ", 3);
        put_char(w, q);
      }
      put_char(w, c);
      if (c == q) put_char(w, q);
    }
    if (zcod_free(w) < 1 && !whole) end_line(w);
    put_char(w, q);
  } else {
    static const char digits[] = "0123456789ABCDEF";
    put_char(w, q);
    for (int i = 0; i < length; ++i) {
      // Four columns hold one byte's two digits, the quote and the x, so a break never separates
      // the digits of a byte.
      if (!whole && zcod_free(w) < 4) {
        put_char(w, q);
        put_char(w, 'x');
        end_line(w);
        put_text(w, "|| ", 3);
        put_char(w, q);
      }
      const unsigned char c = static_cast<unsigned char>(text[i]);
      put_char(w, digits[c >> 4]);
      put_char(w, digits[c & 15]);
    }
    put_char(w, q);
    put_char(w, 'x');
  }
  // The blank keeps the literal apart from whatever is written next; on a full line it goes after
  // a flush, unless the literal must stay whole.
  if (zcod_free(w) < 1 && !whole) end_line(w);
  put_char(w, ' ');
}

void zcodasq(CodeWriter *w, const char *name, int name_length, const char *text, int text_length) {
  xps("%w%*v%w = ", name_length, name);
  zcodqs(w, text, text_length, ZCOD_STRIP);
  xps(";");
}

// Tries the literal at the current indentation and falls back to margin 1 for a long one, which
// gains the indented columns. The old margin is restored afterwards, so the caller's indentation
// is unaffected.
void zcodlab(CodeWriter *w, const char *name, int name_length, const char *text, int text_length) {
  if (w->line == nullptr) {
    xebug("zcodlab: lineptr is NULL");
    return;
  }
  xps("label %w%*v%w = ", name_length, name);
  const int len = wzstrip(text, text_length);
  // A LABEL statement takes one literal, never a concatenation.
  if ((w->line->size - (w->line->margin - 1) - 4) / 2 >= len) {
    zcodqs(w, text, len, ZCOD_STRIP | ZCOD_WHOLE);
    xps(";");
    return;
  }
  // The host indents a line by the margin in force when the line is ended: the literal's line is
  // ended here, at margin 1, before the margin is put back.
  const int32_t margin = w->line->margin;
  if (zcod_free(w) - 4 < len) xpoflsh();
  w->line->margin = 1;
  zcodqs(w, text, len, ZCOD_STRIP | ZCOD_WHOLE);
  xps(";");
  xpoflsh();
  w->line->margin = margin;
}

// Writes the values as the initial list of a two-dimensional temporary array, each matrix row
// starting on its own line. values is read row by row: with 3 columns, row index 1 and column
// index 2 is values[5].
void zcodmat(CodeWriter *w, const char *name, int name_length, const double *values, int rows, int columns) {
  if (w->line == nullptr) {
    xebug("zcodmat: lineptr is NULL");
    return;
  }
  xps("array %w%*v%w [%i,%i] _temporary_ (", wzstrip(name, name_length), name, rows, columns);
  xpoflsh();
  for (int r = 0; r < rows; ++r) {
    xps("/* row %i */", r + 1);
    while (w->line->used < 12) put_char(w, ' ');
    for (int c = 0; c < columns; ++c) {
      char buf[64];
      // The default precision of 99 means no format was chosen and prints 17 decimals. The leading
      // blank separates the values, and the number is left-aligned to the width.
      std::snprintf(buf, sizeof buf, " %-*.*f", w->width, w->precision > 30 ? 17 : w->precision,
                    values[static_cast<int64_t>(r) * columns + c]);
      // Flushing before the number is written keeps it in one piece; a number split across two
      // lines would read as two values.
      if (zcod_free(w) < static_cast<int>(std::strlen(buf))) xpoflsh();
      put_text(w, buf, static_cast<int>(std::strlen(buf)));
    }
    xpoflsh();
  }
  xps(");");
  xpoflsh();
}

// The one-dimensional counterpart of zcodmat: the values follow the opening parenthesis on the
// same line, without row comments, and wrap between numbers.
void zcodvec(CodeWriter *w, const char *name, int name_length, const double *values, int count) {
  if (w->line == nullptr) {
    xebug("zcodvec: lineptr is NULL");
    return;
  }
  xps("array %w%*v%w [%i] _temporary_ (", wzstrip(name, name_length), name, count);
  for (int i = 0; i < count; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %-*.*f", w->width, w->precision > 30 ? 17 : w->precision, values[i]);
    if (zcod_free(w) < static_cast<int>(std::strlen(buf))) xpoflsh();
    put_text(w, buf, static_cast<int>(std::strlen(buf)));
  }
  xpoflsh();
  xps(");");
  xpoflsh();
}

// Splits the text into name, width and decimals, then looks the name up and fits the numbers to
// that format's limits. "COMMA12.3" gives COMMA, 12 and 3; "8.2" gives an empty name, 8 and 2. On
// failure the width as typed is still returned, and set_format prints it in its message.
int zldfmt(const char *format_text, int length, int32_t *precision_out, int32_t *width_out) {
  // name, width, decimals: NAMEw.d, w.d, NAMEw., NAME.
  char name[33];
  int n = 0, i = 0;
  while (i < length && format_text[i] == ' ') ++i;
  while (i < length && n < 32 && !(format_text[i] >= '0' && format_text[i] <= '9') && format_text[i] != '.' &&
         format_text[i] != ' ' && format_text[i] != '\0')
    name[n++] = format_text[i++];
  name[n] = '\0';
  int width = 0, decimals = -1;
  while (i < length && format_text[i] >= '0' && format_text[i] <= '9') width = width * 10 + (format_text[i++] - '0');
  if (i < length && format_text[i] == '.') {
    ++i;
    if (i < length && format_text[i] >= '0' && format_text[i] <= '9') {
      decimals = 0;
      while (i < length && format_text[i] >= '0' && format_text[i] <= '9')
        decimals = decimals * 10 + (format_text[i++] - '0');
    }
  }
  int64_t handle = 0;
  int st = xfrname(nullptr, name, n, VEK_FMT_REQUEST, 0, &handle);
  const auto *info = reinterpret_cast<const VekFormatInfo *>(static_cast<uintptr_t>(handle));
  // A format that exists but is not of category 1 is reported as not found. The null test has to
  // come first, because info is read right after it.
  if (st == 0 && (info == nullptr || info->category != 1)) st = VEK_FMT_NOT_FOUND;
  if (st != 0) {
    *precision_out = 0;
    *width_out = width;
    return st;
  }
  // No width, or a width of 0, takes the format's default. The result is then held to the format's
  // range, so 40 with a maximum of 32 becomes 32.
  int w = width > 0 ? width : info->default_width;
  if (w < info->min_width) w = info->min_width;
  if (w > info->max_width) w = info->max_width;
  int d = decimals > 0 ? decimals : info->default_decimals;
  if (d < info->min_decimals) d = info->min_decimals;
  if (d > info->max_decimals) d = info->max_decimals;
  *width_out = w;
  *precision_out = info->id + d;
  return 0;
}

// Produces the digits backwards and then reverses them: -120 is built as "021-" and becomes
// "-120", returning 4. No terminator is written, so the caller must use the returned length; the
// buffer needs up to 20 characters.
int zltoa(int64_t value, char *buffer) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value does
  // not fit the signed type.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int n = 0;
  // The test comes at the end so that 0 still produces one digit.
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) buffer[n++] = '-';
  reverse(buffer, n);
  return n;
}

// Swaps in place from both ends; a length of 0 or 1 leaves the text as it is.
void reverse(char *text, int length) {
  for (int i = 0, j = length - 1; i < j; ++i, --j) {
    const char t = text[i];
    text[i] = text[j];
    text[j] = t;
  }
}
