// CoreFoundation objects owned by RAII handles, and text in and out of CFString.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace cf {

// Owns one reference (the create/copy rule): released when the handle goes, on every path.
template <typename T>
class Ref {
public:
  Ref() noexcept = default;
  explicit Ref(T adopted) noexcept : p_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Ref() {
    if (p_) CFRelease(p_);
  }
  T get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

private:
  T p_ = nullptr;
};

// `s` as a CFString; UTF-8 that does not decode gives an empty string, never a null one.
inline Ref<CFStringRef> string(std::string_view s) {
  CFStringRef r =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
  return Ref<CFStringRef>(
      r ? r
        : CFStringCreateWithBytes(kCFAllocatorDefault, nullptr, 0, kCFStringEncodingUTF8, false));
}

// The UTF-8 of a CFString, through its UTF-16 units so that a lone surrogate (which applications
// do hand out) becomes U+FFFD instead of making the whole text unconvertible.
inline std::string text(CFStringRef s) {
  if (!s) return {};
  const CFIndex n = CFStringGetLength(s);
  std::vector<UniChar> units(static_cast<std::size_t>(n));
  CFStringGetCharacters(s, CFRangeMake(0, n), units.data());
  static_assert(sizeof(UniChar) == sizeof(char16_t));
  return utf8::fromUtf16(reinterpret_cast<const char16_t*>(units.data()), units.size());
}

}  // namespace cf
