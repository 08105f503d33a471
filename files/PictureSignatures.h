#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What a picture's first bytes say it is: the signatures the readers check, one row a
// format, so that a file whose extension names another format than its bytes is read
// by its bytes.

// How many leading bytes the signatures look at (Photo-CD's sits at 2048).
constexpr size_t SignatureBytes = 4096;

// The registry's extension of the format whose signature starts `head` ("png", "jpg",
// "heic", ...), or an empty view when no signature matches.
std::string_view ExtensionOfContent(std::span<const uint8_t> head);

// The same for a regular file's first bytes; an empty string when it has no known
// signature or cannot be read (its opening then says why, as without the signatures).
std::string ExtensionOfFileContent(const std::string& fileName);
