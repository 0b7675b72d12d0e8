// The 16-bit words of the controller's packets and EEPROM replies: little-endian (EEPROM words,
// coordinates) and big-endian (a few identification fields), and the bytes of a word.
#pragma once

#include <cstddef>

#include <windows.h>

namespace packet_words {

inline WORD Le16(const BYTE* r, size_t i) { return static_cast<WORD>(r[i] | (r[i + 1] << 8)); }
inline WORD Be16(const BYTE* r, size_t i) { return static_cast<WORD>((r[i] << 8) | r[i + 1]); }
inline BYTE Lo(WORD v) { return static_cast<BYTE>(v & 0xFF); }
inline BYTE Hi(WORD v) { return static_cast<BYTE>(v >> 8); }

}  // namespace packet_words
