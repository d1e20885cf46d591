// Windows names as bytes. Written portably, in generalized_utf8.cpp, so that
// the tests check it on every system; only the Windows entry uses it.
#pragma once

/// A Windows name, UTF-16 units one a wchar_t, as generalized UTF-8 (WTF-8):
/// UTF-8, except that a lone surrogate, half of a pair, which a Windows name
/// may hold and UTF-8 cannot, is kept as the three bytes UTF-8's rule would
/// give it, which no valid UTF-8 text holds. The name then shows as near to
/// what was given as bytes can, and the system's strict conversion back
/// refuses it, so it opens no file, rather than becoming another name (U+FFFD
/// in its place) that might. In a block of the C library's heap; null when no
/// memory is left.
char* generalized_utf8(const wchar_t* text);
