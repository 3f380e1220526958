// The lists a statement names: variable lists resolved against a table's variables (ranges of
// numbered names and of positions, the special lists), node lists, and the effects of a model
// statement (crossings and nestings of variables).
#include "host/hs_parse_int.h"

namespace vekhost::stmt_parse {

namespace {

// Splits a name into its prefix and its trailing digits.
bool split_numbered(const std::string &n, std::string *prefix, std::string *digits) {
  size_t k = n.size();
  while (k > 0 && std::isdigit(static_cast<unsigned char>(n[k - 1]))) --k;
  if (k == n.size() || k == 0) return false;
  *prefix = n.substr(0, k);
  *digits = n.substr(k);
  return true;
}

}  // namespace

int Run::find_var(const std::vector<ParseVariable> &vars, const std::string &name) {
  std::vector<std::string> &un = upper_names[&vars];
  if (un.size() != vars.size()) {
    un.clear();
    for (const ParseVariable &v : vars) un.push_back(upper(v.name));
  }
  std::string u = upper(name);
  for (size_t k = 0; k < un.size(); ++k)
    if (un[k] == u) return static_cast<int>(k);
  return -1;
}

// mode 0: a list; 1: a single variable; 2: one element of a list (a name, range or special list).
bool Run::varlist(Pending &p, const VekGrmForm &F, const std::string &what, int mode,
                  std::vector<int32_t> *out) {
  const bool single = mode == 1;
  VekDataSet *ds = table_for(p, F);
  const Token first = peek();
  const char *table_what = F.table_slot < 0 ? "DATA=" : "the statement's";
  if (ds == nullptr) {
    // After an error in the procedure statement its table may be missing for that reason alone;
    // the statement is dropped without a second message.
    if (head_failed && F.table_slot < 0) return false;
    std::string n = first.text;
    msg(7, static_cast<int>(n.size()), n.c_str(), first.line, first.column, table_what);
    return fail();
  }
  const std::vector<ParseVariable> *vars = variables_of(ds, first);
  if (vars == nullptr) return false;
  auto unknown = [&](const Token &t, const std::string &name) {
    msg(6, static_cast<int>(name.size()), name.c_str(), t.line, t.column, what.c_str());
    return fail();
  };
  auto lookup = [&](const Token &t, const std::string &name, int *idx) {
    if (name.size() > static_cast<size_t>(kMaxName)) {
      msg(10, static_cast<int>(name.size()), name.c_str(), t.line, t.column, kMaxName);
      return fail();
    }
    *idx = find_var(*vars, name);
    if (*idx < 0) return unknown(t, name);
    return true;
  };
  auto push = [&](int idx) {
    if (static_cast<int64_t>(out->size()) >= kMaxListElements) return false;
    out->push_back(idx + 1);
    return true;
  };
  // A range's fault at its first name t; `written` is the range as it stands.
  auto range_fault = [&](const Token &t, const std::string &written, const char *why) {
    msg(11, t.line, t.column, static_cast<int>(written.size()), written.c_str(), why);
    return fail();
  };
  // The variable that ends a range begun at t (`written`: the range up to its last name), both
  // looked up: false, after the message, when either is not a variable or the first comes after the
  // last.
  auto range_ends = [&](const Token &t, const std::string &written, int *a, int *b) {
    const Token e = peek();
    if (e.cls != VEK_TK_NAME && e.cls != VEK_TK_NLIT) return syntax("a variable name");
    next();
    if (!lookup(t, t.text, a) || !lookup(e, e.text, b)) return false;
    if (*a > *b) return range_fault(t, written + e.text, "the first variable comes after the last");
    return true;
  };
  size_t before = out->size();
  while (true) {
    const Token t = peek();
    if (t.cls == VEK_TK_NLIT) {
      next();
      int idx;
      if (!lookup(t, t.text, &idx)) return false;
      push(idx);
    } else if (t.cls == VEK_TK_NAME && (out->size() == before || !is_special(1, "="))) {
      std::string u = upper(t.text);
      if (!single && (u == "_NUMERIC_" || u == "_CHARACTER_" || u == "_CHAR_" || u == "_ALL_")) {
        next();
        for (size_t k = 0; k < vars->size(); ++k) {
          bool take = u == "_ALL_" || ((*vars)[k].numeric == (u == "_NUMERIC_"));
          if (take && !push(static_cast<int>(k))) break;
        }
      } else if (!single && is_special(1, ":")) {
        next();
        next();
        size_t n0 = out->size();
        find_var(*vars, "");  // fills the upper-case names
        for (size_t k = 0; k < vars->size(); ++k)
          if (upper_names[vars][k].compare(0, u.size(), u) == 0 && !push(static_cast<int>(k))) break;
        if (out->size() == n0) return unknown(t, t.text + ":");
      } else if (!single && is_special(1, "-")) {
        next();
        next();
        if (is_special(0, "-")) {
          // Positional range a--d.
          next();
          int a, b;
          if (!range_ends(t, t.text + "--", &a, &b)) return false;
          for (int k = a; k <= b; ++k) push(k);
        } else if (is_name(0)) {
          const Token m = next();
          std::string mu = upper(m.text);
          if ((mu == "NUMERIC" || mu == "CHARACTER" || mu == "CHAR") && is_special(0, "-")) {
            next();
            int a, b;
            if (!range_ends(t, t.text + "-" + m.text + "-", &a, &b)) return false;
            bool num = mu == "NUMERIC";
            for (int k = a; k <= b; ++k)
              if ((*vars)[static_cast<size_t>(k)].numeric == num) push(k);
          } else {
            // Numbered range x1-x5.
            std::string pa, da, pb, db;
            std::string s = t.text + "-" + m.text;
            if (!split_numbered(t.text, &pa, &da) || !split_numbered(m.text, &pb, &db) || upper(pa) != upper(pb))
              return range_fault(t, s, "a numbered range needs two names with the same prefix and trailing numbers");
            if (da.size() > 9 || db.size() > 9) return range_fault(t, s, "the numbers of the range are too large");
            long a = std::stol(da), b = std::stol(db);
            if (a > b || b - a >= kMaxListElements)
              return range_fault(t, s, a > b ? "the first number is larger than the last" : "the range is too long");
            size_t width = da.size() > 1 && da[0] == '0' ? da.size() : 0;
            for (long k = a; k <= b; ++k) {
              std::string num = std::to_string(k);
              while (num.size() < width) num = "0" + num;
              int idx;
              if (!lookup(t, pa + num, &idx)) return false;
              push(idx);
            }
          }
        } else {
          return syntax("a variable name or \"-\"");
        }
      } else {
        next();
        int idx;
        if (!lookup(t, t.text, &idx)) return false;
        push(idx);
      }
    } else {
      break;
    }
    if (static_cast<int64_t>(out->size()) >= kMaxListElements) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
      return fail();
    }
    if (mode != 0) break;
  }
  if (out->size() == before) return syntax(single ? "a variable name" : "a list of variables");
  return true;
}

bool Run::nodelist(const std::string &what, std::vector<int32_t> *out) {
  bool paren = false;
  if (is_special(0, "(")) {
    next();
    paren = true;
  }
  auto integer = [&](int64_t *v) {
    const Token t = peek();
    double sign = 1;
    if (is_special(0, "-") || is_special(0, "+")) {
      sign = t.text == "-" ? -1 : 1;
      next();
    }
    const Token u = peek();
    if (u.cls != VEK_TK_INT || u.value > 2147483647.0) return syntax("an integer node number");
    next();
    *v = static_cast<int64_t>(sign * u.value);
    return true;
  };
  size_t before = out->size();
  while (true) {
    if (paren && is_special(0, ")")) {
      next();
      break;
    }
    if (is_special(0, ",") && out->size() > before) {
      next();
      continue;
    }
    if (!numeric_at(0)) {
      if (paren) return syntax("a node number or \")\"");
      break;
    }
    const Token t = peek();
    int64_t a = 0;
    if (!integer(&a)) return false;
    int64_t b = a, step = 1;
    bool range = false;
    if (is_word(0, "TO")) {
      next();
      if (!integer(&b)) return false;
      range = true;
      if (is_word(0, "BY")) {
        next();
        if (!integer(&step)) return false;
      } else if (b < a) {
        step = -1;
      }
    }
    if (range && (step == 0 || (b - a) / step < 0)) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(),
          step == 0 ? "the step after BY is 0" : "the step after BY goes away from the end of the range");
      return fail();
    }
    int64_t count = (b - a) / step + 1;
    if (static_cast<int64_t>(out->size()) + count > kMaxListElements) {
      msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
      return fail();
    }
    for (int64_t k = 0; k < count; ++k) out->push_back(static_cast<int32_t>(a + k * step));
  }
  if (out->size() == before) return syntax("a list of node numbers");
  (void)what;
  return true;
}

// Model effects: names, crossings a*b, nesting a(b c), the bar a|b|c with @n, variable ranges
// and the special lists.  Each effect is kept as its text: the names joined by "*", a nesting
// list in parentheses.

// Options in parentheses after the name at `place` of a list (VEK_MODE_PER_NAME_OPTIONS).
bool Run::name_options(Pending &p, int place) {
  const VekGrmPart *slash = nullptr;
  for (int k = 0; current != nullptr && k < current->part_count && slash == nullptr; ++k)
    if (g.parts[current->first_part + k].slash_count > 0) slash = &g.parts[current->first_part + k];
  std::string stmt = current != nullptr ? first_name(current->names) : std::string();
  next();  // "("
  auto append = [&](int slot, uint8_t kind) -> SlotVal & {
    SlotVal &s = p.slots[slot];
    if (s.kind != kind) s = SlotVal(), s.kind = kind;
    return s;
  };
  while (!is_special(0, ")")) {
    const Token t = peek();
    if (t.cls != VEK_TK_NAME) return syntax("an option or \")\"");
    int index = -1;
    const VekGrmOption *O = slash != nullptr ? find_option(g, slash->slash_first, slash->slash_count, upper(t.text), &index) : nullptr;
    if (O == nullptr) {
      msg_at(3, t, stmt.c_str());
      return fail();
    }
    const std::string what = first_name(O->names);
    next();
    if (O->equals != VEK_EQ_NONE) {
      if (!is_special(0, "=")) return syntax("\"=\"");
      next();
    }
    const VekGrmForm *F = nullptr;
    bool hasText = false;
    for (int f = 0; f < O->form_count; ++f) {
      const VekGrmForm &G = g.forms[O->first_form + f];
      hasText = hasText || G.kind == VEK_VK_TEXT;
      if (F == nullptr && accepts(G)) F = &G;
    }
    if (F == nullptr || F->slot2 <= 0 || F->slot3 <= 0) {
      const Token v = peek();
      msg(5, static_cast<int>(v.raw.size()), v.raw.c_str(), v.line, v.column, what.c_str(),
          F == nullptr ? "a value of the option" : "a value that applies to all variables (after \"/\")");
      return fail();
    }
    double value = 0;
    std::string text;
    if (F->kind == VEK_VK_TEXT) {
      const Token v = next();
      text = v.text;
      if (F->max_length > 0 && static_cast<int>(text.size()) > F->max_length) {
        msg(10, static_cast<int>(v.raw.size()), v.raw.c_str(), v.line, v.column, static_cast<int>(F->max_length));
        return fail();
      }
      value = -3;
    } else if (F->kind == VEK_VK_KEYWORD) {
      const std::string u = upper(next().text);
      for (int k = 0; k < F->keyword_count; ++k)
        if (keyword_matches(g.kws[F->first_keyword + k].text, u)) value = g.kws[F->first_keyword + k].code;
    } else if (F->kind == VEK_VK_INTEGER || F->kind == VEK_VK_NUMBER) {
      if (!read_number(*F, what, F->kind == VEK_VK_INTEGER, &value)) return false;
    } else {
      return syntax("a value of the option");
    }
    append(F->slot2, VEK_SLOT_NUMLIST).nums.push_back(value);
    append(F->slot3, VEK_SLOT_NUMLIST).nums.push_back(place);
    if (hasText) append(F->slot2 + 1, VEK_SLOT_NAMELIST).names.push_back(text);
  }
  next();  // ")"
  return true;
}

bool Run::effects(Pending &p, const VekGrmForm &F, std::vector<std::string> *out) {
  VekDataSet *ds = table_for(p, F);
  const std::vector<ParseVariable> *vars = nullptr;
  if (ds != nullptr) {
    vars = variables_of(ds, peek());
    if (vars == nullptr) return false;
  }
  // One factor: a variable name (checked when a table is known) with an optional nesting list.
  auto name_of = [&](const Token &t, std::string *n) {
    if (vars != nullptr) {
      int k = find_var(*vars, t.text);
      if (k < 0) {
        msg(6, static_cast<int>(t.text.size()), t.text.c_str(), t.line, t.column, "the MODEL effects");
        return fail();
      }
      *n = (*vars)[static_cast<size_t>(k)].name;
    } else {
      *n = t.text;
    }
    return true;
  };
  size_t before = out->size();
  while (true) {
    const Token t = peek();
    if (!((t.cls == VEK_TK_NAME && !is_special(1, "=")) || t.cls == VEK_TK_NLIT)) break;
    // Ranges and special lists give single-variable effects.
    if (t.cls == VEK_TK_NAME && (is_special(1, "-") || is_special(1, ":") || upper(t.text) == "_NUMERIC_" ||
                                 upper(t.text) == "_CHARACTER_" || upper(t.text) == "_CHAR_" || upper(t.text) == "_ALL_")) {
      if (vars == nullptr) {
        msg(7, static_cast<int>(t.text.size()), t.text.c_str(), t.line, t.column, "DATA=");
        return fail();
      }
      std::vector<int32_t> idx;
      if (!varlist(p, F, "the MODEL effects", 2, &idx)) return false;
      for (int32_t k : idx) out->push_back((*vars)[static_cast<size_t>(k - 1)].name);
      continue;
    }
    // A bar chain or a crossing.
    std::vector<std::vector<std::string>> terms;  // factors of each bar term
    int order = 0;
    while (true) {
      std::vector<std::string> factors;
      while (true) {
        const Token f = peek();
        if (f.cls != VEK_TK_NAME && f.cls != VEK_TK_NLIT) return syntax("a variable name");
        next();
        std::string n;
        if (!name_of(f, &n)) return false;
        if (F.mode == VEK_MODE_PER_NAME_OPTIONS && is_special(0, "(") && peek(1).cls == VEK_TK_NAME &&
            (is_special(2, "=") || is_special(2, ")"))) {
          if (!name_options(p, static_cast<int>(out->size()) + 1)) return false;
        } else if (is_special(0, "(")) {
          next();
          std::string nest;
          while (!is_special(0, ")")) {
            const Token q = peek();
            if (q.cls != VEK_TK_NAME && q.cls != VEK_TK_NLIT) return syntax("a variable name or \")\"");
            next();
            std::string qn;
            if (!name_of(q, &qn)) return false;
            nest += (nest.empty() ? "" : " ") + qn;
          }
          next();
          if (nest.empty()) return syntax("a variable name");
          n += "(" + nest + ")";
        }
        factors.push_back(n);
        if (!is_special(0, "*")) break;
        next();
      }
      terms.push_back(factors);
      if (!is_special(0, "|")) break;
      next();
    }
    if (is_special(0, "@")) {
      next();
      const Token o = peek();
      if (o.cls != VEK_TK_INT || o.value < 1 || o.value > 100) return syntax("an integer from 1 to 100");
      next();
      order = static_cast<int>(o.value);
    }
    if (terms.size() == 1) {
      std::string e;
      for (auto &f : terms[0]) e += (e.empty() ? "" : "*") + f;
      out->push_back(e);
    } else {
      // a|b|c: every crossing of the terms, in the order a b a*b c a*c b*c a*b*c.
      std::vector<std::vector<std::string>> acc;
      for (auto &term : terms) {
        size_t n0 = acc.size();
        acc.push_back(term);
        for (size_t k = 0; k < n0; ++k) {
          std::vector<std::string> c = acc[k];
          c.insert(c.end(), term.begin(), term.end());
          acc.push_back(c);
        }
        if (static_cast<int64_t>(acc.size()) > kMaxEffects) {
          msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
          return fail();
        }
      }
      for (auto &c : acc) {
        if (order > 0 && static_cast<int>(c.size()) > order) continue;
        if (static_cast<int64_t>(out->size()) >= kMaxEffects) {
          msg(11, t.line, t.column, static_cast<int>(t.raw.size()), t.raw.c_str(), "the list is too long");
          return fail();
        }
        std::string e;
        for (auto &f : c) e += (e.empty() ? "" : "*") + f;
        out->push_back(e);
      }
    }
  }
  if (out->size() == before) return syntax("a list of effects");
  return true;
}

}  // namespace vekhost::stmt_parse
