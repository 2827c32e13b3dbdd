// The small text scans shared by the source scanners: UTF-8 code points of decoded source and
// Python's own idea of whitespace (str.isspace).
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace tolcore::pyutil {

// The code point that starts at `pos` of well-formed UTF-8 (as the interpreter encodes str,
// surrogates included); `length` receives its byte count. A sequence cut short by the end of
// `s` yields what it holds.
inline char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    if (pos + len > s.size()) len = s.size() - pos;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3f);
    length = len;
    return cp;
}

// The byte offset where the code point that ends just before `end` starts (`end` > 0).
inline std::size_t utf8_start_before(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return i;
}

// str.isspace for one code point.
inline bool is_python_space(char32_t c) {
    return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c));
}

}  // namespace tolcore::pyutil
