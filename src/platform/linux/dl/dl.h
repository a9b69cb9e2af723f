// The desktop libraries, opened at run time by soname (as SDL and GLFW open theirs), so that the
// helper starts on a system without one of them and turns off only what needs it.
//
// The helper's code calls these libraries' functions by their own names: each name is a stub
// that jumps through the library's table (cmake/DlStubs.cmake, the lists in this folder). Until
// use() has returned true for a library, its table holds a trap that ends the process, so every
// source checks use() for every library it calls before it calls one. Thread-safe.
#pragma once

#include <initializer_list>
#include <string>

namespace platform::dl {

enum class Lib { x11, x11xcb, xcb, xcbRes, xi, dbus, glib, wayland, evdev };

// Opens each library (once; later calls only answer) and resolves every function the helper
// calls in it. True when all of them are there.
bool use(std::initializer_list<Lib> libs);

// Why use() said no for one of libs, for a person: "libevdev.so.2 is missing (Debian package
// libevdev2)"; empty when each one is in use.
std::string whyNot(std::initializer_list<Lib> libs);

}  // namespace platform::dl
