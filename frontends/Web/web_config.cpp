/*
 * Turns lighttpd-style configuration text into a WebServerConfig and picks MIME types from the
 * result. A Parser moves one cursor, pos_, through the text, a statement at a time: run() reads
 * key and operator, value() and term() build a Value, and apply() checks its type and stores it in
 * the configuration. Assigned values are also kept by key, so later statements can refer to them
 * or append to them. Parsing stops at the first error, and settings applied before it stay in the
 * result.
 */
#include "web_config.h"

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <map>

#include "hal/net.h"

namespace {

// kind tells which member counts: s, i or items. Items keep the file's order and any duplicates.
struct Value {
  enum Kind { NONE, STR, INT, ARRAY } kind = NONE;
  std::string s;
  long long i = 0;
  std::vector<std::pair<std::string, std::string>> items;  // key ("" for a plain item), value
};

class Parser {
 public:
  explicit Parser(const std::string& t) : t_(t) {}

  bool run(WebServerConfig& cfg, std::string& err) {
    std::map<std::string, Value> vars;
    for (;;) {
      skip();
      if (pos_ >= t_.size()) return true;
      // A stray '}' also comes here; skip_block refuses it at once, so it is reported as
      // unbalanced.
      if (t_[pos_] == '$' || t_[pos_] == '}' || starts_word("else")) {
        // Conditional blocks are not applied: skip the condition and its block.
        if (!skip_block()) return fail(err, "unbalanced conditional block");
        note(cfg, "conditional block");
        continue;
      }
      std::string key;
      if (!ident(key)) return fail(err, "key expected");
      // The value is parsed only to move the cursor past it; no file is opened and no command run.
      if (key == "include" || key == "include_shell") {
        Value v;
        skip();
        if (!value(v, vars)) return fail(err, "value expected after " + key);
        note(cfg, key);
        continue;
      }
      skip();
      std::string op;
      // The two-character operators are tested first. ":=" has the same effect as "=", and "=>" is
      // refused because it belongs inside arrays.
      if (t_.compare(pos_, 2, "+=") == 0) op = "+=";
      else if (t_.compare(pos_, 2, ":=") == 0) op = ":=";
      else if (pos_ < t_.size() && t_[pos_] == '=' && t_.compare(pos_, 2, "=>") != 0) op = "=";
      else return fail(err, "'=' expected after " + key);
      pos_ += op.size();
      skip();
      Value v;
      if (!value(v, vars)) return fail(err, "value expected for " + key);
      // The joined value is what gets stored and applied: ("a.html") followed by += ("b.html")
      // applies both names. For a key not yet set, "+=" is a plain assignment.
      if (op == "+=") {
        auto it = vars.find(key);
        if (it != vars.end() && !concat(it->second, v)) return fail(err, "cannot append to " + key);
        if (it != vars.end()) v = it->second;
      }
      vars[key] = v;
      // apply leaves a bare reason in err. fail builds the whole new text before assigning it, so
      // err can serve as both source and target.
      if (!apply(cfg, key, v, err)) return fail(err, err);
    }
  }

 private:
  // Only a reference, so the text must outlive the parser.
  const std::string& t_;
  size_t pos_ = 0;

  bool fail(std::string& err, const std::string& why) {
    size_t line = 1;
    for (size_t k = 0; k < pos_ && k < t_.size(); ++k) line += t_[k] == '\n';
    err = "line " + std::to_string(line) + ": " + why;
    return false;
  }
  static void note(WebServerConfig& cfg, const std::string& key) {
    for (const auto& k : cfg.ignored)
      if (k == key) return;
    cfg.ignored.push_back(key);
  }
  // The character after the word must not be a letter or digit: "else {" matches, "elsewhere" does
  // not.
  bool starts_word(const char* w) const {
    const size_t n = strlen(w);
    return t_.compare(pos_, n, w) == 0 && (pos_ + n >= t_.size() || !isalnum(static_cast<unsigned char>(t_[pos_ + n])));
  }
  // A ';' counts as a blank, so statements may share a line.
  void skip() {
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '#') {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
      } else if (isspace(static_cast<unsigned char>(c)) || c == ';') {
        ++pos_;
      } else {
        break;
      }
    }
  }
  // Moves to the first '{', then counts braces until the matching one. For "{ a { b } }" the depth
  // runs 1, 2, 1, 0. Quoted strings are read whole, so a brace in a pattern such as "a{2}" does
  // not count.
  bool skip_block() {
    while (pos_ < t_.size() && t_[pos_] != '{') {
      if (t_[pos_] == '"') {
        std::string s;
        if (!str(s)) return false;
      } else if (t_[pos_] == '}') {
        return false;
      } else {
        ++pos_;
      }
    }
    int depth = 0;
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '"') {
        std::string s;
        if (!str(s)) return false;
        continue;
      }
      if (c == '#') {
        skip();
        continue;
      }
      ++pos_;
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) return true;
    }
    return false;
  }
  // Dots and dashes belong to names, as in "index-file.names". A name may not be empty or start
  // with a digit.
  bool ident(std::string& out) {
    const size_t b = pos_;
    while (pos_ < t_.size() && (isalnum(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '.' || t_[pos_] == '_' ||
                                t_[pos_] == '-'))
      ++pos_;
    out = t_.substr(b, pos_ - b);
    return !out.empty() && !isdigit(static_cast<unsigned char>(out[0]));
  }
  bool str(std::string& out) {
    if (pos_ >= t_.size() || t_[pos_] != '"') return false;
    ++pos_;
    out.clear();
    while (pos_ < t_.size() && t_[pos_] != '"') {
      // A backslash takes the next character literally: \" yields a quote and \n the letter n, not
      // a line break.
      if (t_[pos_] == '\\' && pos_ + 1 < t_.size()) ++pos_;
      out += t_[pos_++];
    }
    if (pos_ >= t_.size()) return false;
    ++pos_;
    return true;
  }
  // Both sides must be of one kind: strings join, numbers add, arrays append. "a" + 1 is an error.
  static bool concat(Value& a, const Value& b) {
    if (a.kind == Value::STR && b.kind == Value::STR) a.s += b.s;
    else if (a.kind == Value::INT && b.kind == Value::INT) a.i += b.i;
    else if (a.kind == Value::ARRAY && b.kind == Value::ARRAY) a.items.insert(a.items.end(), b.items.begin(), b.items.end());
    else return false;
    return true;
  }
  bool term(Value& v, const std::map<std::string, Value>& vars) {
    skip();
    if (pos_ >= t_.size()) return false;
    const char c = t_[pos_];
    if (c == '"') {
      v.kind = Value::STR;
      return str(v.s);
    }
    if (isdigit(static_cast<unsigned char>(c))) {
      size_t b = pos_;
      while (pos_ < t_.size() && isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
      // At most 15 digits, which always fit a long long.
      if (pos_ - b > 15) return false;
      v.kind = Value::INT;
      v.i = atoll(t_.substr(b, pos_ - b).c_str());
      return true;
    }
    if (c == '(') {
      ++pos_;
      v.kind = Value::ARRAY;
      for (;;) {
        skip();
        if (pos_ < t_.size() && t_[pos_] == ')') {
          ++pos_;
          return true;
        }
        // Elements are strings or numbers, not arrays, and are stored as text: ("a" => 1, "b")
        // gives the pairs "a","1" and "","b".
        Value a;
        if (!term(a, vars) || a.kind == Value::ARRAY) return false;
        skip();
        std::string key, val = a.kind == Value::INT ? std::to_string(a.i) : a.s;
        if (t_.compare(pos_, 2, "=>") == 0) {
          pos_ += 2;
          Value b;
          if (!term(b, vars) || b.kind == Value::ARRAY) return false;
          key = val;
          val = b.kind == Value::INT ? std::to_string(b.i) : b.s;
        }
        v.items.emplace_back(key, val);
        skip();
        // After a comma the loop tests for ')' again, so a trailing comma is accepted.
        if (pos_ < t_.size() && t_[pos_] == ',') ++pos_;
        else if (pos_ >= t_.size() || t_[pos_] != ')') return false;
      }
    }
    std::string name;
    if (!ident(name)) return false;
    // Any key assigned earlier can be named here, not just "var." ones; an unknown name is an
    // error.
    auto it = vars.find(name);
    if (it == vars.end()) return false;
    v = it->second;
    return true;
  }
  bool value(Value& v, const std::map<std::string, Value>& vars) {
    if (!term(v, vars)) return false;
    for (;;) {
      skip();
      // A "+=" is left unread, as it is no part of a sum.
      if (pos_ >= t_.size() || t_[pos_] != '+' || t_.compare(pos_, 2, "+=") == 0) return true;
      ++pos_;
      Value b;
      if (!term(b, vars) || !concat(v, b)) return false;
    }
  }
  static bool need(const Value& v, Value::Kind k, const std::string& key, std::string& err) {
    if (v.kind == k) return true;
    err = key + " has the wrong type";
    return false;
  }
  // Keys it does not know are accepted and noted; false means a wrong type or a bad value.
  bool apply(WebServerConfig& cfg, const std::string& key, const Value& v, std::string& err) {
    if (key == "server.port") {
      if (!need(v, Value::INT, key, err)) return false;
      if (v.i < 1 || v.i > 65535) {
        err = "server.port out of range";
        return false;
      }
      cfg.port = static_cast<uint16_t>(v.i);
    } else if (key == "server.bind") {
      if (!need(v, Value::STR, key, err)) return false;
      if (!hal::net::parse_addr(v.s, cfg.bind_addr)) {
        err = "server.bind is not an IPv4 address";
        return false;
      }
    } else if (key == "server.document-root") {
      if (!need(v, Value::STR, key, err)) return false;
      cfg.document_root = v.s;
    } else if (key == "server.max-request-size") {
      if (!need(v, Value::INT, key, err)) return false;
      cfg.max_request_kib = static_cast<uint64_t>(v.i);
    } else if (key == "server.errorfile-prefix") {
      if (!need(v, Value::STR, key, err)) return false;
      cfg.errorfile_prefix = v.s;
    } else if (key == "server.errorlog") {
      if (!need(v, Value::STR, key, err)) return false;
      cfg.errorlog = v.s;
    } else if (key == "index-file.names") {
      if (!need(v, Value::ARRAY, key, err)) return false;
      // The value already holds the complete list, earlier "+=" parts included, so without
      // clearing those names would appear twice.
      cfg.index_files.clear();
      for (const auto& it : v.items) cfg.index_files.push_back(it.second);
    } else if (key == "mimetype.assign") {
      if (!need(v, Value::ARRAY, key, err)) return false;
      cfg.mime.clear();
      for (const auto& it : v.items)
        if (!it.first.empty() && !it.second.empty()) cfg.mime.emplace_back(it.first, it.second);  // no empty type
    } else if (key.rfind("var.", 0) != 0 && key.rfind("env.", 0) != 0) {
      note(cfg, key);
    }
    return true;
  }
};

}  // namespace

bool web_ParseConfig(const std::string& text, WebServerConfig& cfg, std::string& err) {
  // Starts from the defaults, so nothing of an earlier parse remains.
  cfg = WebServerConfig{};
  Parser p(text);
  return p.run(cfg, err);
}

std::string web_MimeType(const WebServerConfig& cfg, const std::string& name) {
  size_t best = 0;
  std::string type = "application/octet-stream";
  for (const auto& m : cfg.mime) {
    const std::string& suf = m.first;
    // With ".gz" and ".tar.gz" listed, "a.tar.gz" takes the type of the longer one in either
    // order. Between equal suffixes the first entry wins, an empty suffix never matches, and case
    // matters.
    if (suf.size() > best && name.size() >= suf.size() && name.compare(name.size() - suf.size(), suf.size(), suf) == 0) {
      best = suf.size();
      type = m.second;
    }
  }
  return type;
}
