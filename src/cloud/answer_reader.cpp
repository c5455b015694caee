/*
 * Parses a JSON text with the SAX parser of nlohmann::json into a small tree whose nodes remember
 * where they ended, then checks that tree against a RecordSpec and copies the declared members
 * out. CountingIter writes the reading position into a counter owned by the entry function, and
 * TreeBuilder reads the same counter at its events, so the counter has to outlive both.
 * check_record runs only after a complete parse, so syntax faults are reported ahead of wrong
 * kinds and missing members. Positions stay plain byte offsets until at() turns them into a line
 * and column.
 */
#include "cloud/answer_reader.h"

#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "common/json_nesting.h"

namespace velomark {

namespace {

// Walks the text for the parser and keeps how far it has read, so that every event can say where
// in the text it happened.
struct CountingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  // The count is taken from the distance to base, not added up, so copies of the iterator made by
  // the parser still write a correct position to the one shared counter.
  CountingIter& operator++() {
    ++p;
    *consumed = static_cast<size_t>(p - base);
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter t = *this;
    ++*this;
    return t;
  }
  bool operator==(const CountingIter& o) const { return p == o.p; }
  bool operator!=(const CountingIter& o) const { return p != o.p; }
};

struct Node;

// value is null between the key event and the event that follows it. JSON grammar demands a value
// after each key, so after a successful parse it can be dereferenced without a test.
struct Member {
  std::string key;
  size_t key_end = 0;
  std::unique_ptr<Node> value;
};

struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Kind::Null;
  bool flag = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  std::string text;  // string value, or the number as written
  size_t end = 0;    // offset just after the value
  std::vector<Member> members;
};

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Builds the objects of the document; array contents are only passed over.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed) {}

  std::unique_ptr<Node> root;
  std::optional<std::pair<size_t, std::string>> syntax;  // offset and message

  bool null() override { return scalar(Node::Kind::Null, end_here()); }
  bool boolean(bool v) override {
    auto n = make(Node::Kind::Bool, end_here());
    if (n) n->flag = v;
    return true;
  }
  // The parser calls this only for whole numbers written with a minus sign; those without one
  // arrive as unsigned, and those too large for 64 bits arrive as floats.
  bool number_integer(number_integer_t v) override {
    auto n = make(Node::Kind::Int, number_end());
    if (n) {
      n->int_value = v;
      n->text = std::to_string(v);
    }
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    auto n = make(Node::Kind::Uint, number_end());
    if (n) {
      n->uint_value = v;
      n->text = std::to_string(v);
    }
    return true;
  }
  bool number_float(number_float_t, const string_t& s) override {
    auto n = make(Node::Kind::Float, number_end());
    if (n) n->text = s;
    return true;
  }
  bool string(string_t& s) override {
    auto n = make(Node::Kind::String, end_here());
    if (n) n->text = std::move(s);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    if (array_depth_ > 0) return true;
    // The node must be made before it is pushed: make() attaches it to the object on top of open_,
    // which still has to be the parent.
    Node* n = make(Node::Kind::Object, 0);
    open_.push_back(n);
    return true;
  }
  bool key(string_t& k) override {
    if (array_depth_ > 0) return true;
    Member m;
    m.key = std::move(k);
    m.key_end = end_here();
    open_.back()->members.push_back(std::move(m));
    return true;
  }
  bool end_object() override {
    --depth_;
    if (array_depth_ > 0) return true;
    open_.back()->end = end_here();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    // Only the outermost array gets a node. For [[1],2] array_depth_ runs 1, 2, 1, 0, and only the
    // step to 0 sets the end.
    if (array_depth_ == 0) array_node_ = make(Node::Kind::Array, 0);
    ++array_depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (--array_depth_ == 0 && array_node_) array_node_->end = end_here();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    const std::string what = ex.what();
    std::string message;
    // This test has to come first, because "unexpected end of input" also contains the text
    // "expected end of input" that the next branch looks for. A position past the text likewise
    // means that the input ran out.
    if (position > text_.size() || last_token.empty() || what.find("unexpected end of input") != std::string::npos) {
      message = "EOF while parsing a value";
    } else if (what.find("expected end of input") != std::string::npos) {
      // Points at the first character after the value.
      size_t p = root && root->end > 0 ? root->end : consumed_;
      while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n' || text_[p] == '\r')) ++p;
      // The offset is one past the character, which gives its 1-based column. For "{} x" the root
      // ends at 2, the blank moves p to 3, and the report says column 4.
      syntax = {std::min(p + 1, text_.size()), "trailing characters"};
      return false;
    } else if (what.find("while parsing object separator") != std::string::npos) {
      message = "expected `:`";
    } else if (what.find("while parsing object key") != std::string::npos) {
      message = "key must be a string";
    } else if (what.find("while parsing object") != std::string::npos) {
      // The separator and key contexts also contain this shorter phrase, so they must be tested
      // above it.
      message = "expected `,` or `}`";
    } else if (what.find("while parsing array") != std::string::npos) {
      message = "expected `,` or `]`";
    } else {
      message = "expected value";
    }
    // The place of the offending character: the parser has read up to it.
    syntax = {std::min(std::max(position, consumed_), text_.size()), std::move(message)};
    return false;
  }

 private:
  // One more level of objects or arrays; past the bound the read stops at the opening bracket.
  bool enter() {
    // Counts objects and arrays together, also inside arrays whose contents are dropped. Returning
    // false ends the parse without a call to parse_error, so the message is set here.
    if (++depth_ <= kMaxJsonNesting) return true;
    syntax = {consumed_, json_too_deep_text()};
    return false;
  }
  size_t end_here() const { return consumed_; }
  // The parser reads one character past a number before it reports it.
  size_t number_end() const {
    // Steps back over whatever follows the number. For "12," the counter stands at 3 and the
    // result is 2; for "12" at the end of the text nothing was read beyond it and 2 stays.
    size_t p = consumed_;
    while (p > 0 && !number_char(text_[p - 1])) --p;
    return p;
  }
  bool scalar(Node::Kind kind, size_t end) {
    make(kind, end);
    return true;
  }
  // A node where the document places it: the root, or the value of the last key of the open
  // object. Nothing inside an array is kept.
  Node* make(Node::Kind kind, size_t end) {
    if (array_depth_ > 0) return nullptr;
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->end = end;
    Node* raw = node.get();
    if (open_.empty())
      root = std::move(node);
    else
      open_.back()->members.back().value = std::move(node);
    return raw;
  }

  std::string_view text_;
  const size_t& consumed_;
  // The chain of open objects from the root to the innermost one. The tree owns the nodes; the
  // pointers stay valid when a members vector grows, since only the unique_ptr moves.
  std::vector<Node*> open_;
  int depth_ = 0;
  int array_depth_ = 0;
  Node* array_node_ = nullptr;
};

Error at(std::string_view text, size_t offset, const std::string& message) {
  offset = std::min(offset, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return Error{message + " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start)};
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return std::string("boolean `") + (n.flag ? "true" : "false") + "`";
    case Node::Kind::Int:
    case Node::Kind::Uint:
      return "integer `" + n.text + "`";
    case Node::Kind::Float:
      return "floating point `" + n.text + "`";
    case Node::Kind::String:
      // dump() adds the quotes and escapes. It throws on invalid UTF-8, which cannot occur here
      // because the parser has already refused such strings.
      return "string " + nlohmann::json(n.text).dump();
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

// Goes through the members in document order first, so the earliest wrong or repeated one is
// reported, and looks for missing fields only afterwards, in the order of the spec. On an error
// out may be partly filled.
std::optional<Error> check_record(std::string_view text, const Node& obj, const RecordSpec& spec, nlohmann::json& out) {
  out = nlohmann::json::object();
  std::set<std::string_view> seen;
  for (const Member& m : obj.members) {
    const FieldSpec* field = nullptr;
    for (const auto& f : spec.fields)
      if (f.name == m.key) field = &f;
    if (!field) continue;
    // Only declared names get this far; an undeclared member may repeat freely. The set holds
    // views of the spec's names, which outlive the call.
    if (!seen.insert(field->name).second) return at(text, m.key_end, "duplicate field `" + m.key + "`");
    const Node& v = *m.value;
    auto wrong = [&](std::string_view expected) {
      return at(text, v.end, "invalid type: " + describe(v) + ", expected " + std::string(expected));
    };
    switch (field->kind) {
      case FieldKind::Text:
        if (v.kind != Node::Kind::String) return wrong("a string");
        out[m.key] = v.text;
        break;
      case FieldKind::OptionalText:
        if (v.kind == Node::Kind::Null)
          out[m.key] = nullptr;
        else if (v.kind == Node::Kind::String)
          out[m.key] = v.text;
        else
          return wrong("a string");
        break;
      case FieldKind::Unsigned:
        // Int means a minus sign was written, so the kind is right but the range is not. -5 gives
        // "invalid value: integer `-5`, expected u64", while 1.5 gives "invalid type".
        if (v.kind == Node::Kind::Int) return at(text, v.end, "invalid value: " + describe(v) + ", expected u64");
        if (v.kind != Node::Kind::Uint) return wrong("u64");
        out[m.key] = v.uint_value;
        break;
      case FieldKind::Record: {
        if (v.kind != Node::Kind::Object) return wrong("struct " + std::string(field->record->struct_name));
        nlohmann::json inner;
        if (auto e = check_record(text, v, *field->record, inner)) return e;
        out[m.key] = std::move(inner);
        break;
      }
    }
  }
  // An absent optional text is stored as null, so the result holds an entry for each declared
  // field and callers need not test for presence.
  for (const auto& f : spec.fields) {
    if (seen.count(f.name)) continue;
    if (f.kind == FieldKind::OptionalText)
      out[std::string(f.name)] = nullptr;
    else
      return at(text, obj.end, "missing field `" + std::string(f.name) + "`");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> json_syntax_error(std::string_view text) {
  size_t consumed = 0;
  TreeBuilder builder(text, consumed);
  CountingIter first{text.data(), text.data(), &consumed};
  CountingIter last{text.data() + text.size(), text.data(), &consumed};
  // The last argument makes the parser strict: anything but white space after the value is an
  // error rather than left unread.
  if (nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true) && builder.root)
    return std::nullopt;
  if (builder.syntax) return at(text, builder.syntax->first, builder.syntax->second).message;
  return at(text, text.size(), "EOF while parsing a value").message;
}

Result<nlohmann::json> read_strict_record(std::string_view text, const RecordSpec& spec) {
  size_t consumed = 0;
  TreeBuilder builder(text, consumed);
  CountingIter first{text.data(), text.data(), &consumed};
  CountingIter last{text.data() + text.size(), text.data(), &consumed};
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok || !builder.root) {
    if (builder.syntax) return at(text, builder.syntax->first, builder.syntax->second);
    return at(text, text.size(), "EOF while parsing a value");
  }
  const Node& root = *builder.root;
  // For "[1]" this reports a sequence at column 3, just after the closing bracket.
  if (root.kind != Node::Kind::Object)
    return at(text, root.end, "invalid type: " + describe(root) + ", expected struct " + std::string(spec.struct_name));
  nlohmann::json out;
  if (auto e = check_record(text, root, spec, out)) return *e;
  return out;
}

}  // namespace velomark
