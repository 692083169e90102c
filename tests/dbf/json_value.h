/*
 * Parses a whole JSON text into a tree of JsonValue nodes by recursive descent, using one cursor
 * over a string_view. Read parses one value and then allows only blanks after it. Value picks a
 * branch from the next character and recurses for arrays and objects. Objects keep member names
 * and values in two parallel vectors at the same index. Numbers stay as source text until AsNumber
 * converts them, and malformed input throws runtime_error naming the cursor offset.
 */
#pragma once
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/utf8_chars.h"

namespace zbx::testing {

// A small JSON reader for the sample tables' dumps.
struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  std::string text;  // a string's value, a number's digits
  std::vector<JsonValue> items;  // an array's items, an object's member values
  std::vector<std::string> names;  // an object's member names, beside their values

  // Linear search of names. With duplicate names the first one wins, and a missing name throws.
  const JsonValue& operator[](std::string_view key) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return items[i];
    throw std::runtime_error("no member " + std::string(key));
  }
  // strtod gives 0 when text holds no number, e.g. for a string or null node.
  double AsNumber() const { return std::strtod(text.c_str(), nullptr); }
};

class JsonReader {
public:
  // Only a view is kept, so the text must outlive every call to Read.
  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonValue Read() {
    JsonValue v = Value();
    Blanks();
    // Trailing non-blank text after the value, e.g. "1 2", fails at offset 2.
    if (pos_ != text_.size()) Fail();
    return v;
  }

private:
  [[noreturn]] void Fail() { throw std::runtime_error("bad JSON at " + std::to_string(pos_)); }
  void Blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool Take(char c) {
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    // substr clamps at the end, so a short tail simply fails to match.
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  std::string Text() {
    if (!Take('"')) Fail();
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Fail();
      char e = text_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u':
          if (pos_ + 4 > text_.size()) Fail();
          AppendCodePoint(out, static_cast<uint32_t>(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16)));
          pos_ += 4;
          break;
        default: out += e; break;
      }
    }
    if (!Take('"')) Fail();
    return out;
  }
  JsonValue Value() {
    Blanks();
    JsonValue v;
    if (pos_ >= text_.size()) Fail();
    char c = text_[pos_];
    if (c == '{') {
      v.kind = JsonValue::Object;
      ++pos_;
      if (Take('}')) return v;
      do {
        v.names.push_back(Text());
        if (!Take(':')) Fail();
        v.items.push_back(Value());
      } while (Take(','));
      if (!Take('}')) Fail();
    } else if (c == '[') {
      v.kind = JsonValue::Array;
      ++pos_;
      if (Take(']')) return v;
      do v.items.push_back(Value());
      while (Take(','));
      if (!Take(']')) Fail();
    } else if (c == '"') {
      v.kind = JsonValue::String;
      v.text = Text();
    } else if (Word("true") || Word("false")) {
      v.kind = JsonValue::Bool;
      // Both words end in 'e', so the letter before it decides: "true" ends "ue" and "false" ends
      // "se".
      v.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
    } else if (Word("null")) {
      v.kind = JsonValue::Null;
    } else {
      v.kind = JsonValue::Number;
      size_t start = pos_;
      // Any run of these characters is accepted unchecked, e.g. "1-2" is kept as text for
      // AsNumber.
      while (pos_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      if (pos_ == start) Fail();
      v.text = std::string(text_.substr(start, pos_ - start));
    }
    return v;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace zbx::testing
