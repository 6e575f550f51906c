// Checks a version for the packaging with the same grammar as the host, its
// updates and the setup program: prints the four numbers of
// "major.minor.patch+build" as the version block takes them ("a.b.c.d"), or
// says why the text is no version and ends with 2.
//
//   orvell-version VERSION

#include <cstdio>
#include <optional>

#include "version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvell-version VERSION\n");
    return 2;
  }
  const std::optional<BundleVersion> version = ParseBundleVersion(std::string_view(argv[1]));
  if (!version) {
    std::fprintf(stderr,
                 "version '%s' is not major.minor.patch+build (decimal numbers of at most 65535, "
                 "no sign, space or leading zero)\n",
                 argv[1]);
    return 2;
  }
  std::printf("%u.%u.%u.%u\n", version->major, version->minor, version->patch, version->build);
  return 0;
}
