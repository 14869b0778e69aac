//===- abend/demangle.cpp - Readable names for C++ symbols in traces ------===//
//
// A recursive-descent reader of the Itanium C++ ABI mangling. Text is built
// in a fixed arena; every table is code or a string literal, so the
// executable carries no pointers here for the loader to relocate.
//
//===----------------------------------------------------------------------===//
#include "abend/demangle.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace abend {
namespace {

// A stretch of the arena.
struct Piece {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
};

// A type prints as left + name + right; for plain types right is empty.
// Function and array types need the split: "long (*)(int)", "int (*) [3]".
struct Type {
  Piece left;
  Piece right;
  bool in_declarator = false;  // left ends inside "(*", so more * go there
  char reference = 0;          // 'R' or 'O' when the type is a reference
  bool function = false;       // a function type, not a pointer to one
};

struct Substitution {
  Type type;
  Piece simple_name;  // what a constructor of this class is called
};

constexpr std::size_t kMaxDepth = 48;

// string_view::substr without its bounds check, which would pull the C++
// runtime's exceptions in; out-of-range parts come back empty or short.
std::string_view slice(std::string_view s, std::size_t start,
                       std::size_t length = std::string_view::npos) {
  if (start > s.size()) return {};
  return {s.data() + start, std::min(length, s.size() - start)};
}

class Demangler {
 public:
  explicit Demangler(std::string_view mangled) : in_(mangled) {}

  bool run(DemangledName& out) {
    if (!consume("_Z")) return false;
    Piece text;
    if (!encoding(text)) return false;
    std::string_view rest = slice(in_, pos_);
    while (!rest.empty()) {
      // Compiler clones: ".constprop.0", ".isra.0", ".cold", ".part.0" ...
      if (rest.size() < 2 || rest[0] != '.' || !(is_lower(rest[1]) || rest[1] == '_')) return false;
      std::size_t end = 2;
      while (end < rest.size() && (is_lower(rest[end]) || rest[end] == '_')) ++end;
      while (end + 1 < rest.size() && rest[end] == '.' && is_digit(rest[end + 1])) {
        end += 2;
        while (end < rest.size() && is_digit(rest[end])) ++end;
      }
      text = join({view(text), " [clone ", slice(rest, 0, end), "]"});
      rest.remove_prefix(end);
    }
    if (failed_) return false;
    out.append(view(text));
    return !out.truncated();
  }

 private:
  // ---- input ----
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
  static bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0';
  }
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool consume(std::string_view s) {
    if (slice(in_, pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  bool number(std::size_t& value) {
    if (!is_digit(peek())) return false;
    value = 0;
    while (is_digit(peek())) {
      value = value * 10 + static_cast<std::size_t>(in_[pos_++] - '0');
      if (value > in_.size()) return false;
    }
    return true;
  }

  // ---- text ----
  std::string_view view(Piece p) const { return slice(arena_.view(), p.begin, p.size); }
  Piece join(std::initializer_list<std::string_view> parts) {
    Piece p{static_cast<std::uint32_t>(arena_.size()), 0};
    for (std::string_view part : parts) arena_.append(part);
    if (arena_.truncated()) failed_ = true;
    p.size = static_cast<std::uint32_t>(arena_.size()) - p.begin;
    return p;
  }
  // "operator<< <int>", not "operator<<<int>".
  Piece with_args(Piece name, Piece args) {
    return join({view(name), view(name).ends_with('<') ? " " : "", view(args)});
  }
  Piece flat(const Type& t) {
    return t.right.size == 0 ? t.left : join({view(t.left), view(t.right)});
  }
  static Type plain(Piece p) { return Type{p, {}, false}; }

  bool add_substitution(const Type& t, Piece simple_name = {}) {
    if (substitutions_count_ == substitutions_.size()) return fail();
    substitutions_[substitutions_count_++] = {t, simple_name};
    return true;
  }

  // ---- grammar ----
  struct Name {
    Piece text;
    Piece simple;                // last unqualified component, for constructors
    Piece qualifiers;            // of a member function: " const", " &&" ...
    bool template_args = false;  // the last component has them
    bool ctor_or_dtor = false;
  };

  bool encoding(Piece& out) {
    Name name;
    if (!this->name(name, true)) return false;
    if (peek() == '\0' || peek() == '.') {
      out = name.text;
      return true;
    }
    Piece return_type;
    if (name.template_args && !name.ctor_or_dtor && !conversion_) {
      Type t;
      if (!type(t) || t.right.size != 0) return fail();
      return_type = join({view(t.left), " "});
    }
    Piece params;
    if (!parameters(params)) return false;
    out = join({view(return_type), view(name.text), view(params), view(name.qualifiers)});
    return !failed_;
  }

  // "(int, char const*)" from the types up to the end of input or "E".
  bool parameters(Piece& out) {
    if (peek() == 'v' && (peek(1) == '\0' || peek(1) == '.' || peek(1) == 'E')) {
      ++pos_;
      out = join({"()"});
      return !failed_;
    }
    out = join({"("});
    bool first = true;
    while (peek() != '\0' && peek() != '.' && peek() != 'E') {
      Type t;
      if (!type(t)) return false;
      const Piece text = flat(t);
      out = join({view(out), first ? "" : ", ", view(text)});
      first = false;
    }
    out = join({view(out), ")"});
    return !failed_;
  }

  bool name(Name& out, bool top_level) {
    const char c = peek();
    if (c == 'N') return nested_name(out, top_level);
    if (c == 'Z') return fail();  // local names: not covered
    Type t;
    if (c == 'S' && peek(1) == 't') {
      pos_ += 2;
      Piece text;
      if (!unqualified_name(text, out.simple)) return false;
      t = plain(join({"std::", view(text)}));
    } else if (c == 'S') {
      Substitution s;
      if (!substitution(s) || peek() != 'I') return fail();
      t = s.type;
      out.simple = s.simple_name;
    } else {
      Piece text;
      if (!unqualified_name(text, out.simple)) return false;
      t = plain(text);
    }
    if (peek() == 'I') {
      if (!add_substitution(t, out.simple)) return false;
      Piece args;
      if (!template_args(args, top_level)) return false;
      t = plain(with_args(t.left, args));
      out.template_args = true;
    }
    out.text = t.left;
    return true;
  }

  bool nested_name(Name& out, bool top_level) {
    if (!consume('N')) return fail();
    Piece qualifiers = cv_qualifiers();
    if (consume('R')) {
      qualifiers = join({view(qualifiers), " &"});
    } else if (consume('O')) {
      qualifiers = join({view(qualifiers), " &&"});
    }
    out.qualifiers = qualifiers;
    bool have = false;
    Piece current;
    while (!consume('E')) {
      const char c = peek();
      if (c == '\0' || failed_) return fail();
      out.template_args = false;
      if (c != 'I') out.ctor_or_dtor = false;  // a constructor may be a template
      bool was_substitution = false;
      if (c == 'S') {
        Substitution s;
        if (!substitution(s)) return false;
        current = have ? join({view(current), "::", view(flat(s.type))}) : flat(s.type);
        out.simple = s.simple_name;
        was_substitution = true;
      } else if (c == 'I') {
        if (!have) return fail();
        Piece args;
        if (!template_args(args, top_level)) return false;
        current = with_args(current, args);
        out.template_args = true;
      } else if (c == 'T') {
        Type t;
        if (have || !template_param(t)) return fail();
        current = flat(t);
      } else if ((c == 'C' || c == 'D') && peek(1) >= '0' && peek(1) <= '5') {
        if (!have || out.simple.size == 0) return fail();
        const bool destructor = c == 'D';
        pos_ += 2;
        current = join({view(current), destructor ? "::~" : "::", view(out.simple)});
        out.ctor_or_dtor = true;
      } else {
        Piece simple;
        Piece text;
        if (!unqualified_name(text, simple)) return false;
        current = have ? join({view(current), "::", view(text)}) : text;
        out.simple = simple;
      }
      have = true;
      if (!was_substitution && peek() != 'E' && !add_substitution(plain(current), out.simple)) {
        return false;
      }
    }
    if (!have) return fail();
    out.text = current;
    return !failed_;
  }

  // A source name, operator name or such, with any ABI tags. `simple` is the
  // bare identifier a constructor would repeat.
  bool unqualified_name(Piece& out, Piece& simple) {
    const char c = peek();
    if (c == 'L') ++pos_;  // internal linkage
    if (is_digit(peek())) {
      if (!source_name(out)) return false;
      simple = out;
    } else if (is_lower(peek())) {
      if (!operator_name(out)) return false;
      simple = {};
    } else {
      return fail();
    }
    while (peek() == 'B') {
      ++pos_;
      Piece tag;
      if (!source_name(tag)) return false;
      out = join({view(out), "[abi:", view(tag), "]"});
    }
    return !failed_;
  }

  bool source_name(Piece& out) {
    std::size_t length = 0;
    if (!number(length) || length == 0 || pos_ + length > in_.size()) return fail();
    const std::string_view id = slice(in_, pos_, length);
    pos_ += length;
    out = id.starts_with("_GLOBAL__N") ? join({"(anonymous namespace)"}) : join({id});
    return !failed_;
  }

  bool operator_name(Piece& out) {
    // Two-letter code, then the spelling: one record per line of the table.
    constexpr std::string_view kOperators =
        "nw new\nna new[]\ndl delete\nda delete[]\nps+\nng-\nad&\nde*\nco~\npl+\nmi-\nml*\n"
        "dv/\nrm%\nan&\nor|\neo^\naS=\npL+=\nmI-=\nmL*=\ndV/=\nrM%=\naN&=\noR|=\neO^=\n"
        "ls<<\nrs>>\nlS<<=\nrS>>=\neq==\nne!=\nlt<\ngt>\nle<=\nge>=\nss<=>\nnt!\naa&&\n"
        "oo||\npp++\nmm--\ncm,\npm->*\npt->\ncl()\nix[]\nqu?\n";
    const std::string_view code = slice(in_, pos_, 2);
    if (code == "cv") {  // conversion: "operator bool"
      pos_ += 2;
      Type target;
      // A template conversion names its own parameters before their
      // arguments appear: not covered.
      const bool outer = reading_name_args_;
      reading_name_args_ = true;
      const bool ok = type(target);
      reading_name_args_ = outer;
      if (!ok || peek() == 'I') return fail();
      out = join({"operator ", view(flat(target))});
      conversion_ = true;
      return !failed_;
    }
    for (std::size_t at = 0; at < kOperators.size();) {
      const std::size_t end = kOperators.find('\n', at);
      const std::string_view record = slice(kOperators, at, end - at);
      if (slice(record, 0, 2) == code) {
        pos_ += 2;
        out = join({"operator", slice(record, 2)});
        return !failed_;
      }
      at = end + 1;
    }
    return fail();  // literal and vendor operators: not covered
  }

  Piece cv_qualifiers() {
    // Mangled restrict, volatile, const; printed the other way round.
    const bool r = consume('r');
    const bool v = consume('V');
    const bool k = consume('K');
    return join({k ? " const" : "", v ? " volatile" : "", r ? " restrict" : ""});
  }

  bool template_args(Piece& out, bool top_level) {
    if (!consume('I')) return fail();
    std::array<Type, 16> args{};
    std::size_t count = 0;
    const bool outer = reading_name_args_;
    reading_name_args_ = reading_name_args_ || top_level;
    Piece text = join({"<"});
    while (!consume('E')) {
      Type arg;
      if (count == args.size() || !template_arg(arg)) return fail();
      text = join({view(text), count == 0 ? "" : ", ", view(flat(arg))});
      args[count++] = arg;
    }
    reading_name_args_ = outer;
    const std::string_view so_far = view(text);
    out = join({so_far, so_far.ends_with('>') ? " >" : ">"});
    if (top_level) {
      context_ = args;
      context_count_ = count;
    }
    return !failed_;
  }

  bool template_arg(Type& out) {
    if (peek() == 'X' || peek() == 'J') return fail();  // expressions, packs
    if (peek() != 'L') return type(out);
    Piece value;
    if (!literal(value)) return false;
    out = plain(value);
    return true;
  }

  bool literal(Piece& out) {
    if (!consume('L') || peek() == '_') return fail();
    const char kind = peek();
    ++pos_;
    const bool negative = consume('n');
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    const std::string_view digits = slice(in_, start, pos_ - start);
    if (digits.empty() || !consume('E')) return fail();
    if (kind == 'b') {
      if (negative || (digits != "0" && digits != "1")) return fail();
      out = join({digits == "1" ? "true" : "false"});
      return !failed_;
    }
    // Integers carry their type as a suffix, as in source: 5u, 5ul, 5ll.
    if (kind != 'i' && kind != 'j' && kind != 'l' && kind != 'm' && kind != 'x' && kind != 'y') {
      return fail();
    }
    const std::string_view suffix = kind == 'j'   ? "u"
                                    : kind == 'l' ? "l"
                                    : kind == 'm' ? "ul"
                                    : kind == 'x' ? "ll"
                                    : kind == 'y' ? "ull"
                                                  : "";
    out = join({negative ? "-" : "", digits, suffix});
    return !failed_;
  }

  bool template_param(Type& out) {
    if (!consume('T') || reading_name_args_) return fail();
    std::size_t index = 0;
    if (!consume('_')) {
      if (!number(index) || !consume('_')) return fail();
      ++index;
    }
    if (index >= context_count_) return fail();
    out = context_[index];
    return true;
  }

  bool substitution(Substitution& out) {
    if (!consume('S')) return fail();
    const char c = peek();
    if (c == '_' || is_digit(c) || is_upper(c)) {
      std::size_t index = 0;
      if (!consume('_')) {
        while (!consume('_')) {
          const char d = peek();
          if (!is_digit(d) && !is_upper(d)) return fail();
          index = index * 36 + static_cast<std::size_t>(is_digit(d) ? d - '0' : d - 'A' + 10);
          if (index > substitutions_.size()) return fail();
          ++pos_;
        }
        ++index;
      }
      if (index >= substitutions_count_) return fail();
      out = substitutions_[index];
      return true;
    }
    ++pos_;
    const bool names_constructor = peek() == 'C' || peek() == 'D';
    switch (c) {
      case 't':  // the std namespace, as the first part of a nested name
        out = {plain(join({"std"})), {}};
        return !failed_;
      case 'a':
        out = {plain(join({"std::allocator"})), join({"allocator"})};
        return !failed_;
      case 'b':
        out = {plain(join({"std::basic_string"})), join({"basic_string"})};
        return !failed_;
      case 's':
      case 'i':
      case 'o':
      case 'd':
        // The runtime spells these out in full before a constructor.
        if (names_constructor) return fail();
        out = {plain(join({c == 's'   ? "std::string"
                           : c == 'i' ? "std::istream"
                           : c == 'o' ? "std::ostream"
                                      : "std::iostream"})),
               {}};
        return !failed_;
      default:
        return fail();
    }
  }

  bool builtin(char c, std::string_view& out) {
    switch (c) {
      case 'v':
        out = "void";
        return true;
      case 'w':
        out = "wchar_t";
        return true;
      case 'b':
        out = "bool";
        return true;
      case 'c':
        out = "char";
        return true;
      case 'a':
        out = "signed char";
        return true;
      case 'h':
        out = "unsigned char";
        return true;
      case 's':
        out = "short";
        return true;
      case 't':
        out = "unsigned short";
        return true;
      case 'i':
        out = "int";
        return true;
      case 'j':
        out = "unsigned int";
        return true;
      case 'l':
        out = "long";
        return true;
      case 'm':
        out = "unsigned long";
        return true;
      case 'x':
        out = "long long";
        return true;
      case 'y':
        out = "unsigned long long";
        return true;
      case 'n':
        out = "__int128";
        return true;
      case 'o':
        out = "unsigned __int128";
        return true;
      case 'f':
        out = "float";
        return true;
      case 'd':
        out = "double";
        return true;
      case 'e':
        out = "long double";
        return true;
      case 'g':
        out = "__float128";
        return true;
      case 'z':
        out = "...";
        return true;
      default:
        return false;
    }
  }

  bool type(Type& out) {
    if (++depth_ > kMaxDepth) return fail();
    const bool ok = type_inner(out) && !failed_;
    --depth_;
    return ok;
  }

  bool type_inner(Type& out) {
    const char c = peek();
    std::string_view spelled;
    if (builtin(c, spelled)) {
      ++pos_;
      out = plain(join({spelled}));
      return true;
    }
    if (c == 'D') {
      const char d = peek(1);
      spelled = d == 'n'   ? "decltype(nullptr)"
                : d == 'a' ? "auto"
                : d == 'c' ? "decltype(auto)"
                : d == 's' ? "char16_t"
                : d == 'i' ? "char32_t"
                : d == 'u' ? "char8_t"
                           : "";
      if (spelled.empty()) return fail();
      pos_ += 2;
      out = plain(join({spelled}));
      return true;
    }
    if (c == 'r' || c == 'V' || c == 'K') {
      const Piece qualifiers = cv_qualifiers();
      Type inner;
      if (!type(inner) || inner.function) return fail();  // qualified functions: not covered
      out = {join({view(inner.left), view(qualifiers)}), inner.right, inner.in_declarator};
      return add_substitution(out);
    }
    if (c == 'P' || c == 'R' || c == 'O') {
      ++pos_;
      Type inner;
      if (!type(inner)) return false;
      const std::string_view symbol = c == 'P' ? "*" : c == 'R' ? "&" : "&&";
      if (c != 'P' && inner.reference != 0) {
        // A reference to a reference collapses: only && to && stays &&.
        if (inner.in_declarator) return fail();
        out = inner;
        if (c == 'R' && inner.reference == 'O') {
          out.left.size -= 1;
          out.reference = 'R';
        }
        return add_substitution(out);
      }
      if (inner.right.size == 0) {
        out = plain(join({view(inner.left), symbol}));
      } else if (inner.in_declarator) {
        out = {join({view(inner.left), symbol}), inner.right, true};
      } else {
        out = {join({view(inner.left), " (", symbol}), join({")", view(inner.right)}), true};
      }
      if (c != 'P') out.reference = c;
      return add_substitution(out);
    }
    if (c == 'F') {
      ++pos_;
      if (peek() == 'Y') return fail();
      Type result;
      if (!type(result) || result.right.size != 0) return fail();
      Piece params;
      if (!parameters(params) || !consume('E')) return fail();
      out = {result.left, params, false};
      out.function = true;
      return add_substitution(out);
    }
    if (c == 'A') {
      ++pos_;
      std::size_t length = 0;
      if (!number(length) || !consume('_')) return fail();
      Type element;
      if (!type(element)) return false;
      support::BoundedString<24> size;
      size.append_number(length);
      std::string_view inner_right = view(element.right);
      if (inner_right.starts_with(' ')) inner_right.remove_prefix(1);
      if (element.in_declarator) return fail();  // array of function pointers: not covered
      out = {element.left, join({" [", size.view(), "]", inner_right}), false};
      return add_substitution(out);
    }
    if (c == 'T') {
      if (!template_param(out)) return false;
      return add_substitution(out);
    }
    if (c == 'S' && peek(1) != 't') {
      Substitution s;
      if (!substitution(s)) return false;
      out = s.type;
      if (peek() == 'I') {
        Piece args;
        if (!template_args(args, false)) return false;
        out = plain(with_args(flat(s.type), args));
        return add_substitution(out);
      }
      return true;
    }
    if (c == 'N' || c == 'S' || is_digit(c)) {
      Name n;
      if (!name(n, false) || n.qualifiers.size != 0) return fail();
      out = plain(n.text);
      return add_substitution(out, n.simple);
    }
    return fail();  // pointers to members, vendor types, local types ...
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::size_t depth_ = 0;
  bool reading_name_args_ = false;
  bool conversion_ = false;  // the name is a conversion operator
  support::BoundedString<16384> arena_;
  std::array<Substitution, 128> substitutions_{};
  std::size_t substitutions_count_ = 0;
  std::array<Type, 16> context_{};
  std::size_t context_count_ = 0;
};

}  // namespace

bool demangle(std::string_view mangled, DemangledName& out) { return Demangler(mangled).run(out); }

}  // namespace abend
