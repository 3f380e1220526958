// The data-set services the modules call: open and close, the table's facts, its variables and
// their attributes, positioning and the get lists of an input table; failures made for tests, the
// sort of records and the BY groups.
#include "host/hs_data_table_int.h"

// ----- services -------------------------------------------------------------------------------
using namespace vekhost;

// Opens a table and hands its handle to the caller. The handle is set to null before the checks
// that follow, so a failed open leaves no old handle behind; the reason goes to the log and the
// status comes back.
int host_xoopen(VekDataSet **handle, const VekOpenRequest *req) {
  if (handle == nullptr || req == nullptr) return VEK_DS_BAD_REQUEST;
  *handle = nullptr;
  // Only the low byte picks the kind, 1 for input and 2 for output: a mode of 0x102 opens for
  // output.
  int kind = static_cast<int>(req->mode & 0xFF);
  if (kind != 1 && kind != 2) return bad("The open request has an unknown mode " + std::to_string(req->mode) + ".");
  if (req->member_length > 32) return bad("The open request's member name is longer than 32 characters.");
  DataSetName n;
  // The libref is a field of 8 bytes padded with blanks, with no terminator; the member name comes
  // with its length, checked above to be at most 32.
  n.libref = rtrim(std::string(req->libref, 8));
  n.member = rtrim(std::string(req->member, req->member_length));
  std::string error;
  int status = 0;
  DataSetName checked;
  pools_drop_extra_recycled();
  if (!parse_data_set_name(n.libref + "." + n.member, &checked, &error)) {
    log_error(error);
    return VEK_DS_OPEN_FAILED;
  }
  VekDataSet *ds = open_data_set(checked, kind == 2, &error, &status);
  if (ds == nullptr) {
    log_error(error);
    return status;
  }
  *handle = ds;
  return 0;
}

// With the discard flag the table is abandoned and the result is always 0; otherwise the status of
// the close is passed on, as closing can fail.
int host_xoclose(VekDataSet *ds, int flags) {
  if (table_of(ds) == nullptr) return bad("xoclose was given a data set that is not open.");
  if (flags & VEK_CLOSE_DISCARD) {
    abandon_data_set(ds);
    return 0;
  }
  return close_data_set(ds);
}

// Copies one fact of the table to the caller's place, which must have room for the item: 8 bytes
// for a row count, libref or type, 34 for the member, 258 for the label, 4 for the variable count.
// For the two set items the place is read instead.
int host_xoinfo(VekDataSet *ds, int item, void *value) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xoinfo was given a data set that is not open.");
  if (value == nullptr) return bad("xoinfo was given no place for item " + std::to_string(item) + ".");
  char *out = static_cast<char *>(value);
  switch (item) {
    case VEK_INFO_ROWS:
    case VEK_INFO_ROWS2: {
      // Only the number told to the caller changes here; move_row still goes by nrows.
      int64_t n = t->misreport ? t->reported_rows : t->nrows;
      std::memcpy(out, &n, 8);
      return 0;
    }
    case VEK_INFO_LIBREF: {
      std::string s = t->name.libref;
      s.resize(8, ' ');
      std::memcpy(out, s.data(), 8);
      return 0;
    }
    case VEK_INFO_MEMBER: {
      // A length of 2 bytes, then the name padded to 32: CLASS gives 5, the name and 27 blanks.
      uint16_t len = static_cast<uint16_t>(t->name.member.size());
      std::memcpy(out, &len, 2);
      std::string s = t->name.member;
      s.resize(32, ' ');
      std::memcpy(out + 2, s.data(), 32);
      return 0;
    }
    case VEK_INFO_TYPE: {
      std::string s = t->type;
      s.resize(8, ' ');
      std::memcpy(out, s.data(), 8);
      return 0;
    }
    case VEK_INFO_LABEL: {
      // A longer label is cut to 256 bytes, and the length says 256 as well.
      uint16_t len = static_cast<uint16_t>(std::min<size_t>(t->label.size(), 256));
      std::memcpy(out, &len, 2);
      std::string s = t->label.substr(0, 256);
      s.resize(256, ' ');
      std::memcpy(out + 2, s.data(), 256);
      return 0;
    }
    case VEK_INFO_VARCOUNT: {
      int32_t n = static_cast<int32_t>(t->cols.size());
      std::memcpy(out, &n, 4);
      return 0;
    }
    case VEK_INFO_THREADED:
    case VEK_INFO_THREADS:
      return thread_read_info(t, item, out);
    case VEK_INFO_SET_TYPE:
    case VEK_INFO_SET_LABEL: {
      if (!t->output) return bad("The member type or label of the input data set " + ds_text(t) + " cannot be set.");
      if (item == VEK_INFO_SET_TYPE) {
        t->type = rtrim(std::string(out, 8));
      } else {
        // The same layout as the label is given out in, but only len bytes of text are read, so
        // the caller need not pad it.
        uint16_t len;
        std::memcpy(&len, out, 2);
        if (len > 256) return bad("A data-set label is longer than 256 characters.");
        t->label = rtrim(std::string(out + 2, len));
      }
      return 0;
    }
    default:
      return bad("xoinfo does not know item " + std::to_string(item) + ".");
  }
}

// Puts the reading back to the start of the table or of its current BY group. engine_read delivers
// row + 1, counted from 1, so a group beginning at index 10 sets row to 10 and the next read gives
// row 11, which is index 10.
int host_xopnt(VekReadRequest *req) {
  if (req == nullptr) return VEK_DS_BAD_REQUEST;
  Table *t = table_of(req->data_set);
  if (t == nullptr) return bad("xopnt was given a request without an open data set.");
  if (req->code != VEK_REQ_POINT && req->code != VEK_REQ_POINT_IDLE && req->code != VEK_REQ_POINT_LAST &&
      req->code != VEK_REQ_NEXT && req->code != 0)
    return bad("xopnt does not know the request code " + std::to_string(req->code) + ".");
  if (t->output) return bad("The data set " + ds_text(t) + " is open for output and cannot be positioned.");
  req->row = static_cast<uint64_t>(read_begin(t));
  if (t->in_pass) phase_mark("pass-end", ds_text(t));
  t->in_pass = false;
  // With current_row at 0, move_row refuses to get values until a row has been read.
  t->ds.current_row = 0;
  t->ds.flags &= ~VEK_DS_NO_ROW;
  t->ds.status = 0;
  t->pending = 0;
  // An idle table's values go back until a row is read again (from its own file, which is kept
  // open): a step that holds its rows elsewhere does not keep two copies.  Told that the rows are
  // read once more, the table gives each row's values back once it is read, and is idle after.
  // Rows partly given back are all read again.
  if (t->given_back > 0 || (req->code == VEK_REQ_POINT_IDLE && gives_back(t))) go_idle(t);
  // Set after go_idle, which clears it. A BY group (g_end not negative) never counts as the last
  // pass: engine_read would make the table idle at the end of that group although later groups may
  // still be wanted.
  t->last_pass = req->code == VEK_REQ_POINT_LAST && gives_back(t) && t->g_end < 0;
  // The heap keeps what is freed for reuse (vek_main's allocator settings): what the reading so far
  // has freed (the reading threads' buffers, the first pass's work) goes back before the pass that
  // fills the step's own copy of the rows, the largest memory of such a step.
  if (t->last_pass) {
    pools_drop_extra_recycled();
    malloc_trim(0);
  }
  return 0;
}

// Turns the outcome of a read into a status. A code of 0 is a success only when a row is there;
// with the no-row flag set it means the end, as the engine's own end code does.
int host_xofprc(VekReadRequest *req, int code, int) {
  if (req == nullptr) return VEK_DS_BAD_REQUEST;
  Table *t = table_of(req->data_set);
  if (t == nullptr) return VEK_DS_BAD_REQUEST;
  if (code == 0 && !(t->ds.flags & VEK_DS_NO_ROW)) return 0;
  if (code == VEK_ENGINE_END || code == 0) return VEK_DS_END;
  // The reason engine_read or xbynext left in pending, if there is one; error statuses are
  // negative.
  return t->pending < 0 ? t->pending : VEK_DS_BAD_REQUEST;
}

int host_xomsg(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xomsg was given a data set that is not open.");
  write_line(Channel::Log, "NOTE: The data set " + ds_text(t) + " has " + std::to_string(t->nrows) +
                               (t->nrows == 1 ? " observation and " : " observations and ") +
                               std::to_string(t->cols.size()) + (t->cols.size() == 1 ? " variable." : " variables."));
  return 0;
}

// Looks a variable up by name and gives its number, counted from 1, or 0 when there is none. The
// number is stored in both cases.
int host_xvfind(VekDataSet *ds, const char *name, int namelen, int *varnum) {
  if (table_of(ds) == nullptr || varnum == nullptr || name == nullptr || namelen < 0)
    return bad("xvfind was given a bad data set or name.");
  std::string n(name, static_cast<size_t>(namelen));
  // A name in a fixed field may end before namelen: what follows the first null byte is not part
  // of it.
  size_t nul = n.find('\0');
  if (nul != std::string::npos) n.resize(nul);
  int v = find_variable(ds, n);
  *varnum = v;
  return v == 0 ? VEK_DS_VAR_NOT_FOUND : 0;
}

int host_xvname(VekDataSet *ds, int varnum, VekVarAttr *a) {
  Table *t = table_of(ds);
  if (t == nullptr || a == nullptr) return bad("xvname was given a bad data set.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  const TableColumn &c = t->cols[static_cast<size_t>(varnum - 1)];
  // Zeroes first, so a column without a format shows width, decimals and handle as 0.
  std::memset(a, 0, sizeof *a);
  // The name, label and format name are pointers into the table's own data, not copies: they must
  // not be used once the table is closed or its columns are changed.
  a->name = c.name.c_str();
  a->name_length = static_cast<uint16_t>(c.name.size());
  a->number = varnum;
  a->type = c.numeric ? VEK_TYPE_NUMERIC : VEK_TYPE_CHAR;
  a->length = c.length;
  a->label = c.label.c_str();
  a->label_length = static_cast<uint16_t>(c.label.size());
  a->formatted_width = static_cast<uint16_t>(formatted_width(c));
  if (c.fmt.info != nullptr) {
    a->format_width = static_cast<uint16_t>(c.fmt.width);
    a->format_decimals = static_cast<uint16_t>(c.fmt.decimals);
    a->format_handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(c.fmt.info));
    a->format_name = c.fmt.info->name;
    a->format_name_length = static_cast<uint16_t>(std::strlen(c.fmt.info->name));
  } else {
    // An empty text rather than null, so that the caller can read the name without a check.
    a->format_name = "";
  }
  return 0;
}

int host_xffile(VekDataSet *ds, int request, int varnum, int) {
  Table *t = table_of(ds);
  if (t == nullptr || request != VEK_FMT_REQUEST) return bad("xffile was given a bad data set or request.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  return 0;  // formats are resolved when the table is opened
}

int host_xvallvr(VekDataSet *ds, int *count) {
  Table *t = table_of(ds);
  if (t == nullptr) return bad("xvallvr was given a data set that is not open.");
  if (count != nullptr) *count = static_cast<int>(t->cols.size());
  return 0;
}

// Nothing has to be selected or prepared here: these two calls only check the handle.
int host_xvsele(VekDataSet *ds) { return table_of(ds) ? 0 : bad("xvsele was given a data set that is not open."); }
int host_xvnamfr(VekDataSet *ds, int) { return table_of(ds) ? 0 : bad("xvnamfr was given a data set that is not open."); }

// Starts a get list, the first step of a fixed order: xvgeti, then xvgetd for each value, then
// xvgete, after which rows can be got. The count is the most values the list may take; fewer are
// accepted.
int host_xvgeti(VekDataSet *ds, int count, VekGetList **list) {
  Table *t = table_of(ds);
  if (t == nullptr || list == nullptr) return bad("xvgeti was given a data set that is not open.");
  if (t->output) return bad("The data set " + ds_text(t) + " is open for output: it has no get list.");
  if (count < 0) return bad("xvgeti was asked for a negative count.");
  GetListHost *g = new GetListHost();
  std::memcpy(g->gl.eyecatcher, "VEKGETL ", 8);
  g->gl.data_set = ds;
  g->gl.engine = &g->engine;
  g->gl.host = g;
  g->gl.routine = &g->routine;
  // The routine record leads back to the list: get_direct is handed the record and finds g in its
  // list field.
  g->routine.routine = get_direct;
  g->routine.list = g;
  g->declared = count;
  // The table keeps the list so that go_idle can reach its row images; the entry in live_handles
  // marks the handle as open.
  t->gets.push_back(g);
  live_handles().insert(&g->gl);
  *list = &g->gl;
  return 0;
}

// Binds one variable to a place of the caller's. The address is kept and written again for each
// row got, so it must stay valid as long as the list is used.
int host_xvgetd(VekGetList *gl, int varnum, int, void *address, int length, int kind) {
  if (!valid_get(gl)) return bad("xvgetd was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  Table *t = static_cast<Table *>(gl->data_set->host);
  // No binding may come after xvgete: staged lays out the slots and the row image once, at the
  // first row, from the bindings there are.
  if (g->committed) return bad("xvgetd: the get list of " + ds_text(t) + " is complete already.");
  if (static_cast<int>(g->bindings.size()) >= g->declared)
    return bad("xvgetd: the get list of " + ds_text(t) + " was started for " + std::to_string(g->declared) + " values.");
  if (varnum < 1 || varnum > static_cast<int>(t->cols.size()))
    return bad("The data set " + ds_text(t) + " has no variable number " + std::to_string(varnum) + ".");
  if (address == nullptr || length < 1) return bad("xvgetd was given no place for a value.");
  const TableColumn &c = t->cols[static_cast<size_t>(varnum - 1)];
  // A number is moved as the 8 raw bytes of a double, so no other length will do. Characters are
  // cut or padded with blanks to the length asked for, and a formatted value may come from either
  // type.
  if ((kind == VEK_GET_NUMERIC && (!c.numeric || length != 8)) || (kind == VEK_GET_CHAR && c.numeric)) {
    log_error("The variable " + c.name + " of " + ds_text(t) + " is " + (c.numeric ? "numeric" : "character") +
              " and cannot be got as " + (kind == VEK_GET_NUMERIC ? "a number of 8 bytes." : "characters."));
    return VEK_DS_TYPE_MISMATCH;
  }
  if (kind != VEK_GET_NUMERIC && kind != VEK_GET_CHAR && kind != VEK_GET_FORMATTED)
    return bad("xvgetd does not know the kind " + std::to_string(kind) + ".");
  // Bindings hold the column's index from 0, while callers count variables from 1.
  g->bindings.push_back({varnum - 1, static_cast<char *>(address), length, kind, {}});
  return 0;
}

// Completes the list and opens both ways of getting a row: the direct routine, whose address is
// stored as a 64-bit number and announced by the flag, and xyvget. Both end in move_row.
int host_xvgete(VekGetList *gl) {
  if (!valid_get(gl)) return bad("xvgete was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  g->committed = true;
  g->engine.direct = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&get_direct));
  gl->flags |= VEK_GL_DIRECT;
  return 0;
}

int host_xyvget(VekGetList *gl, int) {
  if (!valid_get(gl)) return bad("xyvget was given a get list that is not open.");
  GetListHost *g = static_cast<GetListHost *>(gl->host);
  if (!g->committed) return bad("xyvget: the get list is not complete (xvgete).");
  int rc = move_row(g);
  gl->status = rc;
  return rc;
}

namespace vekhost {

namespace {

// Injected failures of fail_service_call: the calls still to pass before the failing one.
std::map<std::string, int64_t> &service_failures() {
  static std::map<std::string, int64_t> m;
  return m;
}

}  // namespace

// Makes the call-th coming call of a service fail: 1 fails the next one, 3 lets two pass first.
// Zero or less cancels a failure set before, and a service not in the list gives false.
bool fail_service_call(const std::string &service, int64_t call) {
  if (service != "xvputt" && service != "xvput1" && service != "xvget1f" && service != "xfxpn" && service != "xcwrite")
    return false;
  if (call > 0) service_failures()[service] = call;
  else service_failures().erase(service);
  return true;
}

bool injected_failure(const char *service) {
  auto it = service_failures().find(service);
  if (it == service_failures().end()) return false;
  // Counts down in place: a stored 3 becomes 2, then 1, and the third call reaches 0 and fails.
  if (--it->second > 0) return false;
  // Removed once it has struck, so the failure happens once and later calls go through.
  service_failures().erase(it);
  log_error(std::string(service) + " failed (a failure made for a test).");
  return true;
}

}  // namespace vekhost

// Sorts fixed-length records in place by their first keylen bytes, compared as unsigned bytes.
// Records with equal keys keep their order, so a keylen of 0 changes nothing. With one record or
// none it succeeds before the other arguments are looked at.
int host_zarsort(void *records, int64_t reclen, int64_t count, int64_t keylen, int, int) {
  if (count <= 1) return 0;
  if (records == nullptr || reclen < 1 || keylen < 0 || keylen > reclen || count < 0) return VEK_DS_BAD_REQUEST;
  char *base = static_cast<char *>(records);
  std::vector<int64_t> idx(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) idx[static_cast<size_t>(i)] = i;
  // Only the indexes are sorted: for the keys C A B, idx becomes 1 2 0, the old place of each
  // record in its new order.
  std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
    return std::memcmp(base + a * reclen, base + b * reclen, static_cast<size_t>(keylen)) < 0;
  });
  // The records are written back over themselves, so they are taken from a full copy; this needs
  // as much memory again as the records.
  std::vector<char> copy(base, base + count * reclen);
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(base + i * reclen, copy.data() + idx[static_cast<size_t>(i)] * reclen, static_cast<size_t>(reclen));
  return 0;
}

// Moves on to the next BY group and returns 1, or 0 at the end or on a failure, which pending then
// tells. A group is the rows g_begin up to but not including g_end, from 0: the values A A B give
// 0 to 2, then 2 to 3, then the end.
int host_xbynext(VekDataSet *ds) {
  Table *t = table_of(ds);
  if (t == nullptr || t->output) {
    bad("xbynext was given no data set open for input.");
    return 0;
  }
  // The values must be in memory before compare_by looks at them; an idle table is read again
  // here.
  if (!rows_ready(t)) {
    t->pending = VEK_DS_OPEN_FAILED;
    // An empty group at the end of the table: a further call starts at nrows and returns 0 too.
    t->g_begin = t->g_end = t->nrows;
    return 0;
  }
  // The next group starts where the last one ended. The first call starts at row 0 whatever g_end
  // holds.
  int64_t begin = t->by_started ? (t->g_end >= 0 ? t->g_end : t->nrows) : 0;
  t->by_started = true;
  if (begin >= t->nrows) {
    t->g_begin = t->g_end = t->nrows;
    return 0;
  }
  // Without BY variables the whole table is one group.
  int64_t end = t->nrows;
  if (!t->by.empty()) {
    end = begin + 1;
    bool equal = true;
    while (end < t->nrows) {
      // Each row is compared with the first of the group, not with the row before it; the rows
      // between are equal to that first one, so a change shows either way.
      int cmp = compare_by(t, begin, end, &equal);
      if (!equal) {
        // Order is checked only where a group ends. With the values 1 1 3 2, asking for the group
        // of 3 finds the 2 and names row 4; that group is not delivered. With by_notsorted a
        // smaller value just starts a new group.
        if (!t->by_notsorted && cmp > 0) {
          std::string names;
          for (int v : t->by) names += (names.empty() ? "" : " ") + t->cols[static_cast<size_t>(v)].name;
          log_error("The data set " + ds_text(t) + " is not sorted by " + names + ": row " + std::to_string(end + 1) +
                    " comes after a larger group.");
          t->pending = VEK_DS_NOT_SORTED;
          t->g_begin = t->g_end = t->nrows;
          return 0;
        }
        break;
      }
      ++end;
    }
  }
  t->g_begin = begin;
  t->g_end = end;
  // The row read last belongs to the group before, so it is no longer current; a row of the new
  // group must be read before values can be got.
  t->ds.current_row = 0;
  t->ds.flags &= ~VEK_DS_NO_ROW;
  return 1;
}
