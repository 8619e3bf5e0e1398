// UTF-8 texts for a DOS program: a file that is plainly UTF-8 text (valid
// UTF-8 with characters beyond ASCII, no control bytes but tab, line ends,
// form feed and the DOS end-of-file mark) is read as its characters in the
// display card's code page, as a DOS editor would have saved it. Characters
// the code page lacks read as "?". Every other file reads as its bytes.
#pragma once
#include <cstdint>
#include <string>

// The text in code page 437, 865 or 866, or false when `bytes` is not such
// a UTF-8 text (or holds only ASCII, which reads the same either way).
bool Utf8TextToCodePage(const std::string& bytes, uint16_t codePage, std::string& text);

// For an open regular file: a new descriptor, at offset 0, that reads the
// converted text; -1 when the file is not such a text (the caller keeps fd).
int OpenAsCodePageText(int fd, uint16_t codePage);
