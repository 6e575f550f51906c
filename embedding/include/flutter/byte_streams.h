#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace flutter {

// Reads a message with bounds checks; a read past the end marks the stream
// as failed and yields zeros, so a decoder never touches bytes it was not given.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool failed() const { return failed_; }
  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }
  void Fail() { failed_ = true; }

  uint8_t ReadByte() {
    uint8_t value = 0;
    ReadBytes(&value, 1);
    return value;
  }

  void ReadBytes(void* out, size_t count) {
    if (failed_ || count > remaining()) {
      failed_ = true;
      std::memset(out, 0, count);
      return;
    }
    if (count != 0) {
      std::memcpy(out, data_ + position_, count);
    }
    position_ += count;
  }

  // Skips the padding up to a multiple of `alignment` counted from the
  // start of the message.
  void Align(size_t alignment) {
    size_t rest = position_ % alignment;
    if (rest != 0) {
      Skip(alignment - rest);
    }
  }

  void Skip(size_t count) {
    if (failed_ || count > remaining()) {
      failed_ = true;
      return;
    }
    position_ += count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool failed_ = false;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}

  void WriteByte(uint8_t value) { out_->push_back(value); }

  void WriteBytes(const void* data, size_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), bytes, bytes + count);
  }

  void Align(size_t alignment) {
    while (out_->size() % alignment != 0) {
      out_->push_back(0);
    }
  }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace flutter
