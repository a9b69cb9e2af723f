// Well-formed UTF-8 (RFC 3629: no surrogates, no overlong forms, nothing above U+10FFFF).
// Backends pass every text from other applications through wellFormed before the core sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

bool isWellFormed(std::string_view s) noexcept;

// `s` with each ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart (the
// Unicode standard's recommended practice, the one browsers and ICU follow).
std::string wellFormed(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(const char16_t* s, std::size_t n);

}  // namespace utf8
