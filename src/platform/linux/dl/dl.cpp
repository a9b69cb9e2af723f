#include "platform/linux/dl/dl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/linux/dl/dl-private.h"

extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void focustap_dl_trap() {
  // A call into a library that was not opened: a fault of the helper, ended at once rather than
  // run through a null pointer.
  std::abort();
}

namespace platform::dl {
namespace {

constexpr std::size_t kCount = static_cast<std::size_t>(Lib::evdev) + 1;

struct State {
  std::once_flag once;
  bool ok = false;
  std::string why;
};

State states[kCount];

void load(const Library& lib, State& state) {
  // RTLD_LOCAL: the library's names stay out of the global scope, where they could resolve
  // another library's calls instead of its own.
  void* handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The loader names the file it could not load first: this one, or a library it needs.
    const char* error = dlerror();
    std::string_view file = error ? error : "";
    file = file.substr(0, file.find(':'));
    file = file.substr(file.rfind('/') + 1);
    state.why =
        std::string(lib.soname) +
        (file == lib.soname || file.empty() ? " is missing"
                                            : " cannot be loaded (" + std::string(error) + ")") +
        " (Debian package " + lib.package + ")";
    return;
  }
  // The table is written only once every needed name is found: a library that falls short keeps
  // its traps throughout.
  std::vector<void*> found(lib.count);
  for (std::size_t i = 0; i < lib.count; ++i) {
    found[i] = dlsym(handle, lib.names[i]);
    if (!found[i] && lib.needed[i]) {
      state.why = std::string(lib.soname) + " is too old: it has no " + lib.names[i] +
                  " (Debian package " + lib.package + ")";
      return;  // the handle stays open: what the library set up when loaded is left alone
    }
  }
  for (std::size_t i = 0; i < lib.count; ++i)
    lib.table[i] = found[i] ? found[i] : reinterpret_cast<void*>(&focustap_dl_trap);
  state.ok = true;
}

State& opened(Lib which) {
  const auto i = static_cast<std::size_t>(which);
  State& state = states[i];
  std::call_once(state.once, [&] { load(libraries[i], state); });
  return state;
}

}  // namespace

bool use(std::initializer_list<Lib> libs) {
  bool all = true;
  for (const Lib lib : libs)
    all = opened(lib).ok && all;
  return all;
}

std::string whyNot(std::initializer_list<Lib> libs) {
  for (const Lib lib : libs)
    if (const State& state = opened(lib); !state.ok) return state.why;
  return {};
}

}  // namespace platform::dl
