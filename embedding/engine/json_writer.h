/*
 * Builds JSON text in one string as calls arrive; every value, key or opening bracket first calls
 * Separate, which uses two flags to decide on a comma. No nesting is tracked, so callers must pair
 * each Begin with its End and put a Key before each object member.
 */
#pragma once

#include <string>
#include <vector>

// A minimal JSON writer for the engine's record: objects, arrays, strings
// (UTF-8, escaped) and integers.
class JsonWriter {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }

  JsonWriter& Key(const std::string& key) {
    Separate();
    AppendString(key);
    out_ += ':';
    after_key_ = true;
    return *this;
  }

  JsonWriter& String(const std::string& value) {
    Separate();
    AppendString(value);
    return *this;
  }

  JsonWriter& Number(long long value) {
    Separate();
    out_ += std::to_string(value);
    return *this;
  }

  JsonWriter& StringList(const std::vector<std::string>& values) {
    BeginArray();
    for (const std::string& value : values) {
      String(value);
    }
    return EndArray();
  }

  const std::string& str() const { return out_; }

 private:
  JsonWriter& Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }

  JsonWriter& Close(char bracket) {
    out_ += bracket;
    // Clearing first_ gives the next sibling after this container its comma.
    first_ = false;
    return *this;
  }

  // first_ is true at the start and right after an opening bracket, so no comma is written;
  // after_key_ skips the comma once, so a value follows its key's colon.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }

  void AppendString(const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};
