/*
 * Turns a text deck of keywords, each followed by its data up to a slash, into variables of one
 * value per block, written into the caller's sink. A scanner cuts the mapped file into tokens, and
 * the deck reader picks an action for each unquoted word at the top level: take the grid's counts,
 * fill a variable, gather the inactive blocks, read an included file, or pass over the record.
 * Included files go through the same reader and share its counts, names and end flag. A known cell
 * array needs the grid's counts first, from the caller or from the deck. Inactive blocks are
 * zeroed and the keywords left out are reported once everything has been read.
 */
#include "grdecl_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "free_format.h"
#include "mapped_file.h"
#include "problem.h"

namespace varek::model {

namespace {

using detail::refuse;

// Cell arrays by name: each must hold one value per block. Any other
// keyword is one when its record is exactly one number per block.
constexpr std::string_view cell_arrays[] = {
    "PERMX", "PERMY", "PERMZ", "PORO",   "NTG",    "MULTX", "MULTY", "MULTZ",
    "SWAT",  "SGAS",  "SOIL",  "PRESSURE", "SATNUM", "PVTNUM", "EQLNUM", "FIPNUM",
    "MULTNUM", "ROCKNUM", "IMBNUM", "SWL", "SWCR", "SWU", "SGL", "SGCR", "SGU", "PORV"};
// The grid's geometry, which a regular grid does not need.
constexpr std::string_view geometry[] = {"COORD", "ZCORN", "DX",  "DY",    "DZ",
                                         "TOPS",  "DXV",   "DYV", "DZV",   "DEPTHZ",
                                         "MAPAXES", "COORDSYS", "GDORIENT"};
// Keywords that change arrays after they are written.
constexpr std::string_view edits[] = {"EQUALS", "COPY", "ADD", "MULTIPLY"};
// Keywords without a record.
constexpr std::string_view bare[] = {"RUNSPEC", "GRID",  "EDIT",   "PROPS",  "REGIONS",
                                     "SOLUTION", "SUMMARY", "SCHEDULE", "ECHO", "NOECHO",
                                     "ENDBOX"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The text is a view into the mapped file, so a token must not be used after its file is unmapped.
// The line is where the token starts, for messages.
struct Token {
  enum class Kind { end, word, value, quoted, slash };
  Kind kind = Kind::end;
  std::string_view text;  // without the quotes
  std::size_t line = 0;
};

// One file's tokens, front to back.
class Scanner {
 public:
  explicit Scanner(std::string_view bytes) : s_(bytes) {}

  // Once the bytes are used up, each further call returns the end token again, so a loop may look
  // ahead past the end without harm.
  Token next() {
    skip_space();
    Token t;
    t.line = line_;
    if (p_ == s_.size()) return t;
    const char c = s_[p_];
    // A slash counts even when it touches a value: 5/ gives the value 5 and then the slash. The
    // line ending is left in place for skip_space to count.
    if (c == '/') {
      // What follows a record's slash on its line is a comment.
      ++p_;
      while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      t.kind = Token::Kind::slash;
      t.text = "/";
      return t;
    }
    // Quoted text may hold blanks, slashes and line endings. The line number moves on by the
    // endings inside it only after the token has taken its own starting line.
    if (c == '\'' || c == '"') {
      const std::size_t close = s_.find(c, p_ + 1);
      t.kind = Token::Kind::quoted;
      // The rest of the file becomes the token and a flag is set, since the scanner does not know
      // the file's name; read_file refuses the file after its loop.
      if (close == std::string_view::npos) {
        unclosed_quote_ = true;
        t.text = s_.substr(p_ + 1);
        p_ = s_.size();
        return t;
      }
      t.text = s_.substr(p_ + 1, close - p_ - 1);
      line_ += static_cast<std::size_t>(std::count(t.text.begin(), t.text.end(), '\n'));
      p_ = close + 1;
      return t;
    }
    const std::size_t start = p_;
    while (p_ < s_.size() && !is_space(s_[p_]) && s_[p_] != '/' && s_[p_] != '\'' &&
           s_[p_] != '"') {
      ++p_;
    }
    t.text = s_.substr(start, p_ - start);
    // The first character alone decides: 3*0.5, -2 and .5 are values, while NaN is a word. Whether
    // a value really is a number is checked where it is used.
    t.kind = std::isalpha(static_cast<unsigned char>(c)) ? Token::Kind::word : Token::Kind::value;
    return t;
  }

  bool unclosed_quote() const { return unclosed_quote_; }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Two dashes start a comment only where a token could start, so a--b stays one token. The
  // comment's line ending is not consumed with it, so that the next turn of the loop counts the
  // line.
  void skip_space() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (is_space(c)) {
        ++p_;
      } else if (c == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '-') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else {
        return;
      }
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::size_t line_ = 1;
  bool unclosed_quote_ = false;
};

std::string upper(std::string_view w) {
  std::string u(w);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string folder_of(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

// How an array's record ended.
enum class ArrayEnd { whole, not_an_array };

// Holds the state of one deck across all its included files. It is used once: read_file for the
// top file, then finish, which moves the names out.
class Deck {
 public:
  Deck(const ModelGrid& grid, VariableSink& sink) : grid_(grid), sink_(sink) {}

  // Calls itself through include, so the including file stays mapped and its scanner keeps its
  // place until the included file is done.
  void read_file(const std::string& name) {
    const MappedFile file(detail::model_unit, name);
    // A file is known by device and inode, not by name, so a loop is found even when it goes
    // through a link or another spelling of the path.
    struct stat info;
    std::pair<dev_t, ino_t> id{0, 0};
    if (::stat(name.c_str(), &info) == 0) id = {info.st_dev, info.st_ino};
    if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
      refuse(name, "it includes itself (through INCLUDE)");
    }
    // The entry is taken off again at the end, so the same file may be included twice in a row,
    // but not from within itself.
    open_.push_back(id);
    Scanner scan(file.bytes());
    // The end flag is shared by the whole deck: an END in an included file also stops the files
    // that include it.
    for (Token t = scan.next(); t.kind != Token::Kind::end && !ended_; t = scan.next()) {
      // Data at the top level belong to a keyword whose later records are
      // skipped with it (EQUALS and the like hold several).
      if (t.kind == Token::Kind::word) keyword(name, scan, t);
    }
    if (scan.unclosed_quote()) refuse(name, "a quoted name is not closed before the file ends");
    open_.pop_back();
  }

  ModelRead finish(std::string_view deck) {
    // A deck may end without any counts when it holds no array that needs them; the result then
    // carries zeros instead of being refused.
    const ModelCounts c = counts_known() ? counts(deck, "") : ModelCounts{0, 0, 0};
    // Done last, so ACTNUM acts on arrays written before it as well as after it.
    if (!active_.empty()) sink_.zero_inactive(active_);
    if (!geometry_met_.empty()) {
      textio::report_problem("data file " + textio::shown_name(deck) + ": " + geometry_met_ +
                             " not read: the grid is the parameter file's, regular, with its "
                             "block sizes");
    }
    if (!edits_met_.empty()) {
      textio::report_problem("data file " + textio::shown_name(deck) + ": " + edits_met_ +
                             " not applied: the arrays are read as the file writes them");
    }
    return {std::move(names_), c};
  }

 private:
  void keyword(const std::string& file, Scanner& scan, const Token& t) {
    // Keywords are matched in capitals, whatever their case in the file, but a variable keeps the
    // file's own spelling as its name.
    const std::string k = upper(t.text);
    const std::string at = k + " (line " + std::to_string(t.line) + ")";
    if (k == "END") {
      ended_ = true;
    } else if (k == "SPECGRID" || k == "DIMENS") {
      read_counts(file, scan, at);
    } else if (k == "INCLUDE") {
      include(file, scan, at);
    } else if (k == "ACTNUM") {
      read_active(file, scan, at);
    } else if (k == "BOX") {
      refuse(file, at + " limits the arrays after it to part of the grid, which is not read");
    } else if (listed(geometry, k)) {
      note(geometry_met_, k);
      skip_record(file, scan, at);
    } else if (listed(edits, k)) {
      note(edits_met_, k);
      skip_record(file, scan, at);
    } else if (listed(bare, k)) {
      // No record.
    } else if (listed(cell_arrays, k)) {
      read_variable(file, scan, std::string(t.text), at, true);
    } else {
      // A keyword of no record is followed by another keyword.
      Scanner ahead = scan;
      // The look ahead runs on a copy of the scanner, so the word it finds is still there for the
      // main loop to take as the next keyword.
      if (ahead.next().kind == Token::Kind::word) return;
      // Without counts there is no telling whether an unknown keyword holds one value per block,
      // so its record is skipped. A known cell array in the same place is refused.
      if (!counts_known()) {
        skip_record(file, scan, at);
      } else {
        read_variable(file, scan, std::string(t.text), at, false);
      }
    }
  }

  static void note(std::string& met, const std::string& k) {
    if (met.find(k) != std::string::npos) return;
    if (!met.empty()) met += ", ";
    met += k;
  }

  bool counts_known() const { return found_ || grid_.counts || grid_.blocks; }

  // The grid the arrays are laid on; refused when nothing gives it.
  ModelCounts counts(std::string_view file, const std::string& at) {
    // The deck's own counts come first, then the caller's. A bare block total is laid out as a
    // single row, so 600 blocks become 600 x 1 x 1.
    if (found_) return *found_;
    if (grid_.counts) return *grid_.counts;
    if (grid_.blocks) return {*grid_.blocks, 1, 1};
    refuse(file, at + ": no SPECGRID or DIMENS before it gives the grid's counts, and no grid "
                      "was given");
  }

  void read_counts(const std::string& file, Scanner& scan, const std::string& at) {
    ModelCounts c{};
    std::size_t given = 0;
    for (Token t = scan.next();; t = scan.next()) {
      if (t.kind == Token::Kind::end) refuse(file, at + " is cut short: the file ends before its /");
      if (t.kind == Token::Kind::slash) break;
      // Only the first three items are parsed and further ones are just counted, so 10 20 5 1 F /
      // gives 10 x 20 x 5.
      if (given < 3) {
        std::size_t v = 0;
        const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
        if (t.kind != Token::Kind::value || r.ec != std::errc() ||
            r.ptr != t.text.data() + t.text.size() || v == 0) {
          refuse(file, at + ": the count '" + std::string(t.text) + "' is not a whole number of 1 or more");
        }
        c[given] = v;
      }
      ++given;
    }
    if (given < 3) refuse(file, at + " gives " + std::to_string(given) + " of its 3 counts");
    if (found_ && *found_ != c) {
      refuse(file, at + " gives " + detail::counts_text(c) + " blocks, an earlier count " +
                       detail::counts_text(*found_));
    }
    // Arrays read before the first count in the deck were laid on the caller's grid, so a count
    // that comes later must agree with that grid.
    if (!found_ && (!names_.empty() || !active_.empty()) && c != counts(file, at)) {
      refuse(file, at + " gives " + detail::counts_text(c) + " blocks, after arrays laid on " +
                       detail::counts_text(counts(file, at)));
    }
    detail::check_counts(file, at, c, grid_);
    found_ = c;
  }

  void include(const std::string& file, Scanner& scan, const std::string& at) {
    const Token t = scan.next();
    // An empty name is refused here because the test of the path's first character below needs
    // one.
    if (t.kind == Token::Kind::end || t.kind == Token::Kind::slash || t.text.empty()) {
      refuse(file, at + " names no file");
    }
    // The closing slash is consumed before the included file is read, so this scanner resumes
    // cleanly behind the record.
    if (scan.next().kind != Token::Kind::slash) {
      refuse(file, at + ": the file's name is not followed by its /");
    }
    std::string path(t.text);
    // Decks name included files relative to their own folder.
    if (path.front() != '/') path = folder_of(file) + path;
    read_file(path);
  }

  // A slash inside quotes is part of a quoted token and does not end the record.
  void skip_record(const std::string& file, Scanner& scan, const std::string& at) {
    for (Token t = scan.next(); t.kind != Token::Kind::slash; t = scan.next()) {
      if (t.kind == Token::Kind::end) {
        refuse(file, at + " is cut short: the file ends before its /");
      }
    }
  }

  // The values of one array's record, r copies of v at a time to take(first,
  // r, v). A keyword that is not known to be a cell array (`known` false)
  // turns out not to be one when its record holds anything but numbers, or
  // not one per block: then its record is skipped.
  template <class Take>
  ArrayEnd read_array(const std::string& file, Scanner& scan, const std::string& at, bool known,
                      const std::string& name, const Take& take) {
    const std::size_t n = blocks(file, at);
    std::size_t count = 0;
    auto not_array = [&](const std::string& why) {
      if (known) refuse(file, why);
      skip_record(file, scan, at);
      return ArrayEnd::not_an_array;
    };
    for (;;) {
      const Token t = scan.next();
      if (t.kind == Token::Kind::end) {
        // An unknown keyword with the wrong number of values is let go, but one with exactly one
        // per block is taken for an array that lacks its slash and is refused.
        if (!known && count != n) return ArrayEnd::not_an_array;
        refuse(file, at + " is cut short: the file ends after " + std::to_string(count) +
                         " of its " + std::to_string(n) + " values, before its /");
      }
      if (t.kind == Token::Kind::slash) break;
      const std::string where = name + ", line " + std::to_string(t.line);
      if (t.kind != Token::Kind::value) {
        if (!known) {
          skip_record(file, scan, at);
          return ArrayEnd::not_an_array;
        }
        refuse(file, where + ": '" + std::string(t.text) + "' is not a number");
      }
      std::size_t copies = 1;
      std::string_view number = t.text;
      // In 3*0.5 the star is at position 1, so copies becomes 3 and the number 0.5. Without a star
      // the whole token is one value.
      if (const std::size_t star = t.text.find('*'); star != std::string_view::npos) {
        const auto r = std::from_chars(t.text.data(), t.text.data() + star, copies);
        if (r.ec != std::errc() || r.ptr != t.text.data() + star || copies == 0) {
          return not_array(where + ": '" + std::string(t.text) + "' is not a repeat r*v");
        }
        number = t.text.substr(star + 1);
        if (number.empty()) {
          return not_array(where + ": '" + std::string(t.text) +
                           "' leaves values to their defaults, which a cell array does not have");
        }
      }
      float v = 0.0f;
      switch (textio::read_free_real(number, v)) {
        case textio::FreeNumber::ok: break;
        case textio::FreeNumber::syntax_error:
          return not_array(where + ": '" + std::string(t.text) + "' is not a number");
        case textio::FreeNumber::conversion_error:
          return not_array(where + ": '" + std::string(t.text) +
                           "' lies beyond the range of a 32-bit float");
      }
      // The count never exceeds n, so the subtraction cannot wrap, whereas adding a huge repeat to
      // the count could. With n = 100 and 98 values read, 3*0.5 is too long because 3 > 2.
      if (copies > n - count) {
        return not_array(where + ": " +
                         (copies > 1 ? "the repeat '" + std::string(t.text) + "' runs"
                                     : std::string("the values run")) +
                         " past the grid's " + std::to_string(n) + " blocks");
      }
      // Values are handed on before the record is known to be whole, so the receiver may hold part
      // of a record that turns out not to be an array.
      take(count, copies, v);
      count += copies;
    }
    // The slash has already been consumed here, so a record that is too short needs no further
    // skipping.
    if (count != n) {
      if (!known) return ArrayEnd::not_an_array;
      refuse(file, at + " holds " + std::to_string(count) + " values, the grid " +
                       std::to_string(n) + " blocks");
    }
    return ArrayEnd::whole;
  }


  std::size_t blocks(const std::string& file, const std::string& at) {
    const ModelCounts c = counts(file, at);
    return c[0] * c[1] * c[2];
  }

  void read_variable(const std::string& file, Scanner& scan, const std::string& name,
                     const std::string& at, bool known) {
    const std::size_t n = blocks(file, at);
    // The number of names so far is the new variable's index. An empty span means there is nowhere
    // to store the values, yet the record is still read and checked in full.
    const std::span<float> into = sink_.variable(names_.size(), n);
    const ArrayEnd end = read_array(file, scan, at, known, name,
                                    [&](std::size_t first, std::size_t r, float v) {
                                      if (!into.empty()) std::fill_n(into.begin() + static_cast<std::ptrdiff_t>(first), r, v);
                                    });
    // The name is added only for a whole array. Otherwise the index stays free and the next array
    // asks the sink for the same one, writing over what was left there.
    if (end == ArrayEnd::whole) names_.push_back(name);
  }

  void read_active(const std::string& file, Scanner& scan, const std::string& at) {
    const std::size_t n = blocks(file, at);
    // Blocks start active, and only a value equal to zero turns one off. A later ACTNUM replaces
    // an earlier one outright rather than being combined with it.
    std::vector<bool> active(n, true);
    read_array(file, scan, at, true, "ACTNUM", [&](std::size_t first, std::size_t r, float v) {
      if (v == 0.0f) std::fill_n(active.begin() + static_cast<std::ptrdiff_t>(first), r, false);
    });
    active_ = std::move(active);
  }

  // The grid and the sink are held by reference and must outlive the deck.
  const ModelGrid& grid_;
  VariableSink& sink_;
  std::optional<ModelCounts> found_;
  std::vector<std::string> names_;
  std::vector<bool> active_;
  std::vector<std::pair<dev_t, ino_t>> open_;
  std::string geometry_met_, edits_met_;
  bool ended_ = false;
};

}  // namespace

// The names returned stand in the order of the indexes given to the sink, so name i belongs to
// variable i.
ModelRead read_grdecl(std::string_view name, const ModelGrid& grid, VariableSink& sink) {
  Deck deck(grid, sink);
  deck.read_file(std::string(name));
  return deck.finish(name);
}

}  // namespace varek::model
