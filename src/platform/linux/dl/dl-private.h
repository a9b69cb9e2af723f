// The tables made by cmake/DlStubs.cmake, and the loader that fills them (dl.cpp).
#pragma once

#include <cstddef>

extern "C" [[noreturn]] void focustap_dl_trap();

namespace platform::dl {

struct Library {
  const char* id;
  const char* soname;
  const char* package;  // Debian's name for the package that holds soname
  void** table;         // one slot per name, the stub of names[i] jumps through table[i]
  const char* const* names;
  const bool* needed;  // false: resolved if there, called only by code built against newer headers
  std::size_t count;
};

// In the order of the Lib enumerators (libraries.txt).
extern const Library libraries[];

}  // namespace platform::dl
