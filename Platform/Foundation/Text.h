#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <QString>

// Unicode text helpers over QString. Inputs and outputs are UTF-8; invalid
// input bytes are read as U+FFFD.
namespace platform::text {

QString toQString(std::string_view utf8);
std::string fromQString(const QString& text);

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD
// (the bytes FF 61 62 63 give "\uFFFDabc").
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Full Unicode lower-casing ("ÄÖÜ" → "äöü").
std::string lowercased(std::string_view text);

// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Canonical equivalence: equal after NFC ("é" equals "e\u0301").
bool equalNFC(std::string_view a, std::string_view b);
// Orders by the code points of the NFC forms: negative, zero or positive.
int compare(std::string_view a, std::string_view b);

// Removes leading and trailing horizontal white space (tab and the Unicode
// space separators, including no-break spaces); line breaks are kept.
std::string trimmingHorizontalWhitespace(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters; a cluster is never split.
std::string prefixCharacters(std::string_view text, std::size_t count);

} // namespace platform::text
