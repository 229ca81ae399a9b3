//===-- ZURQALNETUTF8Array.h - A text as a zero-filled UTF-8 array -*- C++ -*-===//
#ifndef ZURQALNET_UTF8_ARRAY_H
#define ZURQALNET_UTF8_ARRAY_H

#include <cstdint>

#include "OZMUnicodeString.h"

/// Allocates an array of four bytes per character plus one, zero-filled,
/// stores it in `*buffer` and converts `text` into it; gives the number of
/// UTF-8 bytes. The caller releases the array with delete[]. A text too long
/// for that size to fit in a signed 32-bit number (over 536,870,911
/// characters) gets no array: `*buffer` is null and the result 0.
std::uint64_t ZURQALNETCreateUTF8Array(const OZMUnicodeString& text, char** buffer);

#endif  // ZURQALNET_UTF8_ARRAY_H
