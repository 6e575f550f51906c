/*
 * Encodes and decodes the payload that a second start hands to the running host, and finds the
 * background switch among its arguments. The layout is little-endian 32-bit sizes and raw bytes:
 * the argument count, the folder's length, the folder's bytes, then each argument's length and
 * bytes. DecodeSecondStart walks it with Reader, bounds the count and the total text against the
 * contract's limits, requires UTF-8 without zero bytes, and refuses any bytes left over.
 */
#include "second_start.h"

#include <algorithm>
#include <cstring>

#include "host_contract.h"
#include "text.h"

namespace {

// Writes the size as four bytes, least significant first, which is the order Reader::Size reads.
void AppendSize(std::vector<uint8_t>* out, size_t size) {
  const uint32_t value = static_cast<uint32_t>(size);
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<uint8_t>(value >> shift));
  }
}

// Reads the payload front to back; every read fails once one has.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  bool Size(uint32_t* value) {
    if (left_ < 4) {
      return false;
    }
    *value = static_cast<uint32_t>(data_[0]) | static_cast<uint32_t>(data_[1]) << 8 |
             static_cast<uint32_t>(data_[2]) << 16 | static_cast<uint32_t>(data_[3]) << 24;
    data_ += 4;
    left_ -= 4;
    return true;
  }

  // Consumes nothing when fewer than `size` bytes remain; the UTF-8 check runs only after the
  // bytes are taken.
  bool Text(uint32_t size, std::string* text) {
    if (left_ < size) {
      return false;
    }
    text->assign(reinterpret_cast<const char*>(data_), size);
    data_ += size;
    left_ -= size;
    return IsUtf8WithoutZero(*text);
  }

  bool AtEnd() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

}  // namespace

std::vector<uint8_t> EncodeSecondStart(const SecondStart& start) {
  std::vector<uint8_t> out;
  AppendSize(&out, start.arguments.size());
  AppendSize(&out, start.working_directory.size());
  out.insert(out.end(), start.working_directory.begin(), start.working_directory.end());
  for (const std::string& argument : start.arguments) {
    AppendSize(&out, argument.size());
    out.insert(out.end(), argument.begin(), argument.end());
  }
  return out;
}

std::optional<SecondStart> DecodeSecondStart(const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) {
    return std::nullopt;
  }
  Reader reader(data, size);
  uint32_t count = 0;
  uint32_t folder_size = 0;
  SecondStart start;
  // The count is bounded before any argument is read, so a huge count is refused at once instead
  // of driving a long loop.
  if (!reader.Size(&count) || !reader.Size(&folder_size) || count > kSecondStartMaxArguments ||
      folder_size > kSecondStartMaxTextBytes ||
      !reader.Text(folder_size, &start.working_directory)) {
    return std::nullopt;
  }
  size_t argument_bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t argument_size = 0;
    std::string argument;
    // argument_bytes adds up every argument's size, so the limit caps their total, not each one
    // alone.
    if (!reader.Size(&argument_size) ||
        (argument_bytes += argument_size) > kSecondStartMaxTextBytes ||
        !reader.Text(argument_size, &argument)) {
      return std::nullopt;
    }
    start.arguments.push_back(std::move(argument));
  }
  // Bytes left over mean the count and sizes disagree with the length, so the payload is refused.
  if (!reader.AtEnd()) {
    return std::nullopt;
  }
  return start;
}

// Only arguments before the first '--' count; with no '--', find returns end() and the whole list
// is searched.
bool HasBackgroundSwitch(const std::vector<std::string>& arguments) {
  const std::string background = Utf8FromWide(kBackgroundSwitch);
  const std::string end_of_switches = Utf8FromWide(kEndOfSwitches);
  const auto end = std::find(arguments.begin(), arguments.end(), end_of_switches);
  return std::find(arguments.begin(), end, background) != end;
}
