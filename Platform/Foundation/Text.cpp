/*
 * Text crosses into QString for work that needs Unicode tables (case, normalization, grapheme
 * clusters), and text results come back as UTF-8. The way in is toQString(), which first runs
 * decodeUtf8Lossy() so that Qt is handed well-formed UTF-8. Both the decoder and isValidUtf8()
 * walk the bytes with sequenceAt(), one sequence or bad subpart at a time.
 */
#include "Platform/Foundation/Text.h"

#include <QChar>
#include <QList>
#include <QTextBoundaryFinder>

namespace platform::text {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or the length of its
// maximal invalid subpart as a negative number (at least one byte).
int sequenceAt(std::span<const std::uint8_t> s, std::size_t i)
{
    // `i` must lie inside `s`; both callers check this in their loop condition.
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80)
        return 1;
    int need = 0;
    // Range allowed for the second byte, narrowed below for some lead bytes; later bytes use the
    // full 80 to BF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 80 80 would spell U+0000 in three bytes; a second byte from A0 up leaves only values
        // from U+0800.
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // not above U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or F5 to FF can start no sequence, so it counts alone.
        return -1;
    }
    // A failure at step k leaves the byte at fault for the next call: E2 82 41 gives -2, and 41 is
    // then read as "A". Input that ends after E2 82 gives -2 too.
    for (int k = 1; k <= need; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size())
            return -k;
        const std::uint8_t b = s[i + static_cast<std::size_t>(k)];
        const std::uint8_t l = k == 1 ? lo : 0x80;
        const std::uint8_t h = k == 1 ? hi : 0xBF;
        if (b < l || b > h)
            return -k;
    }
    return need + 1;
}

std::span<const std::uint8_t> asBytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool isHorizontalSpace(char32_t c)
{
    // Unicode classes tab as a control character, not a space separator, so it is named on its
    // own.
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

} // namespace

QString toQString(std::string_view utf8)
{
    const std::string clean = decodeUtf8Lossy(utf8);
    return QString::fromUtf8(clean.data(), static_cast<qsizetype>(clean.size()));
}

std::string fromQString(const QString& text)
{
    return text.toStdString();
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequenceAt(bytes, i);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += kReplacement;
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string decodeUtf8Lossy(std::string_view bytes)
{
    return decodeUtf8Lossy(asBytes(bytes));
}

bool isValidUtf8(std::string_view bytes)
{
    const auto s = asBytes(bytes);
    std::size_t i = 0;
    while (i < s.size()) {
        const int n = sequenceAt(s, i);
        if (n < 0)
            return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lowercased(std::string_view text)
{
    return fromQString(toQString(text).toLower());
}

std::string nfc(std::string_view text)
{
    return fromQString(toQString(text).normalized(QString::NormalizationForm_C));
}

bool equalNFC(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    return nfc(a) == nfc(b);
}

int compare(std::string_view a, std::string_view b)
{
    // UTF-8 byte order is code-point order.
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    // std::string compares bytes as unsigned, so lead bytes from C2 up sort after ASCII even where
    // char is signed.
    const int c = na.compare(nb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string trimmingHorizontalWhitespace(std::string_view text)
{
    const QString s = toQString(text);
    // One element per code point, so the trimming never cuts a surrogate pair in half.
    const QList<uint> ucs4 = s.toUcs4();
    qsizetype begin = 0;
    qsizetype end = ucs4.size();
    while (begin < end && isHorizontalSpace(ucs4[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(ucs4[end - 1]))
        --end;
    const QString trimmed = QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()) + begin, end - begin);
    return fromQString(trimmed);
}

std::size_t characterCount(std::string_view text)
{
    const QString s = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t count = 0;
    // Each boundary found ends one cluster, and -1 ends the loop, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count)
{
    const QString s = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // With fewer clusters than `count`, `end` stays at the last boundary and the whole text is
        // returned.
        if (next < 0)
            break;
        end = next;
    }
    return fromQString(s.left(end));
}

} // namespace platform::text
