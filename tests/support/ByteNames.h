// Folder names that POSIX systems allow and that are not UTF-8: a file name
// there is bytes. The tests of the layer, the module and the tools make
// folders of these names in a temporary folder.
#ifndef QALNET_TEST_BYTE_NAMES_H
#define QALNET_TEST_BYTE_NAMES_H

#include <string>
#include <vector>

namespace qalnet_test {

// Whether file names reach the system byte for byte (POSIX systems); on
// Windows names are UTF-16 and such names cannot be made.
#if defined(_WIN32)
constexpr bool kNamesAreBytes = false;
#else
constexpr bool kNamesAreBytes = true;
#endif

// "café" in Latin-1, and every byte from 0x80 to 0xFF in order, of which
// none is part of valid UTF-8 there (each lead byte is followed by another
// lead byte).
inline std::vector<std::string> ByteFolderNames() {
  std::string every;
  for (int byte = 0x80; byte <= 0xFF; ++byte) every += static_cast<char>(byte);
  return {"caf\xE9", every};
}

}  // namespace qalnet_test

#endif  // QALNET_TEST_BYTE_NAMES_H
