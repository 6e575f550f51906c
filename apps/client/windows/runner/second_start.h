#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a second start hands to the running host: its arguments (after the
// program name, UTF-8, in order) and its working folder (a full path, UTF-8).
struct SecondStart {
  std::vector<std::string> arguments;
  std::string working_directory;

  bool operator==(const SecondStart& other) const {
    return arguments == other.arguments && working_directory == other.working_directory;
  }
};

// The hand-over's payload, laid out as the host contract says.
std::vector<uint8_t> EncodeSecondStart(const SecondStart& start);

// The start that `size` bytes at `data` hold; nothing when they are short,
// inconsistent, beyond the bounds, or hold text that is not UTF-8 or holds a
// zero byte.
std::optional<SecondStart> DecodeSecondStart(const uint8_t* data, size_t size);

// True when the background switch stands among `arguments` before any "--".
bool HasBackgroundSwitch(const std::vector<std::string>& arguments);
