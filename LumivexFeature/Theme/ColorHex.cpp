/*
 * Turns hexadecimal colour text into a QColor in three steps: the text is trimmed at both ends,
 * its leading hex digits are read as one number, and its perceived characters are counted. The
 * count alone chooses how the number is split into channels, so text with other letters in it
 * still gives a colour. The helpers share no state and work on a view of the caller's text, which
 * must outlive the call.
 */
#include "LumivexFeature/Theme/ColorHex.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <limits>

namespace LumivexFeature {

namespace detail {

namespace {
// Decides by Unicode category, not by ASCII range, so letters of other scripts survive trimming
// even though hexDigit later rejects them.
bool isAlphanumeric(char32_t ucs4)
{
    switch (QChar::category(ucs4)) {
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

// Accepts ASCII digits and letters only; -1 marks the end of the number for scanHex.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

QStringView trimNonAlphanumerics(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Walk whole code points so a surrogate pair is judged as one character.
    while (begin < end) {
        // A lone surrogate is judged by itself; its category is not in the list, so it is trimmed
        // as one unit.
        char32_t cp = text[begin].unicode();
        qsizetype len = 1;
        if (text[begin].isHighSurrogate() && begin + 1 < end && text[begin + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[begin], text[begin + 1]);
            len = 2;
        }
        if (isAlphanumeric(cp))
            break;
        begin += len;
    }
    // Stopping at begin covers text with nothing alphanumeric: the first loop has then consumed it
    // all and the result is an empty view.
    while (end > begin) {
        char32_t cp = text[end - 1].unicode();
        qsizetype len = 1;
        if (text[end - 1].isLowSurrogate() && end - 2 >= begin && text[end - 2].isHighSurrogate()) {
            cp = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
            len = 2;
        }
        if (isAlphanumeric(cp))
            break;
        end -= len;
    }
    return text.mid(begin, end - begin);
}

std::uint64_t scanHex(QStringView text)
{
    qsizetype i = 0;
    // The prefix is skipped only when a hex digit follows; otherwise the scan starts at the 0 and
    // stops at the x, giving 0.
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            break;
        // Checked before the shift: a value above max >> 4 has its top four bits in use and would
        // lose them. Sixteen F digits still fit; a seventeenth saturates.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            saturated = true;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return saturated ? std::numeric_limits<std::uint64_t>::max() : value;
}

int characterCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QString copy = text.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    int count = 0;
    // The finder starts at 0 and reports the end of each cluster, so "FFF" yields 1, 2, 3 and then
    // -1, a count of 3.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace detail

QColor colorFromHex(QStringView hex)
{
    const QStringView trimmed = detail::trimNonAlphanumerics(hex);
    const std::uint64_t value = detail::scanHex(trimmed);
    int a = 255;
    int r = 0;
    int g = 0;
    int b = 0;
    switch (detail::characterCount(trimmed)) {
    case 3:
        // Multiplying by 17 doubles a hex digit: A is 10, and 10 * 17 = 170 = 0xAA. "12G" counts
        // as three characters but scans as 0x12, giving 0, 17, 34.
        r = static_cast<int>(((value >> 8) & 0xF) * 17);
        g = static_cast<int>(((value >> 4) & 0xF) * 17);
        b = static_cast<int>((value & 0xF) * 17);
        break;
    case 6:
        r = static_cast<int>((value >> 16) & 0xFF);
        g = static_cast<int>((value >> 8) & 0xFF);
        b = static_cast<int>(value & 0xFF);
        break;
    case 8:
        a = static_cast<int>((value >> 24) & 0xFF);
        r = static_cast<int>((value >> 16) & 0xFF);
        g = static_cast<int>((value >> 8) & 0xFF);
        b = static_cast<int>(value & 0xFF);
        break;
    default:
        break;
    }
    QColor color;
    color.setRgbF(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0),
                  static_cast<float>(a / 255.0));
    return color;
}

} // namespace LumivexFeature
