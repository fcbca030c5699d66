#include "QVRAudioWaveform/Theme/HexColor.h"

#include <cstdint>
#include <limits>

#include <QString>

#include "Platform/Foundation/Text.h"

namespace QVRAudioWaveform {

namespace {

bool isAlphanumeric(char32_t c)
{
    // Letters, marks and numbers of every script, as the platform's
    // alphanumeric set has them.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

int hexDigit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Reads hexadecimal digits from the start, after an optional 0x/0X prefix,
// up to the first other character. Too many digits saturate, as the
// platform's scanner does.
std::uint64_t scanHex(const QList<uint>& text)
{
    qsizetype i = 0;
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            break;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            saturated = true;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return saturated ? std::numeric_limits<std::uint64_t>::max() : value;
}

} // namespace

QColor colorFromHex(std::string_view hex)
{
    const QList<uint> codePoints = platform::text::toQString(hex).toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && !isAlphanumeric(codePoints[first]))
        ++first;
    while (last > first && !isAlphanumeric(codePoints[last - 1]))
        --last;
    const QList<uint> trimmed = codePoints.mid(first, last - first);

    const std::uint64_t value = scanHex(trimmed);
    const QString trimmedText = QString::fromUcs4(reinterpret_cast<const char32_t*>(trimmed.constData()),
                                                  trimmed.size());
    const std::size_t characters = platform::text::characterCount(platform::text::fromQString(trimmedText));

    std::uint64_t a = 255, r = 0, g = 0, b = 0;
    switch (characters) {
    case 3:
        r = (value >> 8) * 17;
        g = ((value >> 4) & 0xF) * 17;
        b = (value & 0xF) * 17;
        break;
    case 6:
        r = value >> 16;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    case 8:
        a = value >> 24;
        r = (value >> 16) & 0xFF;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    default:
        break;
    }
    // Three and six characters hold at most that many digits, so every
    // component is already a byte; the mask only matters for saturated input.
    const auto byte = [](std::uint64_t v) { return static_cast<int>(v & 0xFF); };
    return QColor(byte(r), byte(g), byte(b), byte(a));
}

} // namespace QVRAudioWaveform
