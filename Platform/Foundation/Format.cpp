/*
 * Turns a printf-style string and typed arguments into text. formatArgs scans the string left to
 * right, copies plain characters and gathers each conversion into a Spec, then picks an argument
 * and hands both to formatOne. That chooses an integer, floating, text or pointer path by the
 * conversion letter, and coerces the argument when its stored kind differs. Sign, prefix and
 * precision are settled first and pad applies the width last, so fmt is not given a width.
 * formatDouble and formatFloat stand apart from Spec: they write shortest round-trip text, which
 * "%@" uses for floating arguments.
 */
#include "Platform/Foundation/Format.h"

#include "Platform/Foundation/CheckedInt.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace platform {

namespace {

// What one conversion asks for, filled by formatArgs from left to right. A width or precision of
// -1 means none was given, which differs from 0: "%.0f" prints no decimals, while "%f" falls back
// to six.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = -1;
    int precision = -1;
    bool boolean = false;
    char conversion = 0;
};

// Pads `body` (which may start with a sign or "0x" prefix) to the width.
std::string pad(std::string body, const Spec& spec, bool zeroAllowed, std::size_t prefixLength)
{
    // The width counts bytes, not characters, so a two-byte "é" in a width of 3 gets one space of
    // padding.
    if (spec.width < 0 || body.size() >= static_cast<std::size_t>(spec.width))
        return body;
    const std::size_t fill = static_cast<std::size_t>(spec.width) - body.size();
    // Tested before the zero flag, so '-' wins when both are given, as in C.
    if (spec.left)
        return body + std::string(fill, ' ');
    // The zeros go in after the sign or "0x": "-5" at width 4 with a prefix length of 1 becomes
    // "-005", not "00-5".
    if (spec.zero && zeroAllowed)
        return body.insert(prefixLength, fill, '0');
    return std::string(fill, ' ') + body;
}

std::uint64_t truncateBits(std::uint64_t v, int bits)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so full width has to return before the
    // mask is built.
    if (bits >= 64)
        return v;
    return v & ((std::uint64_t{1} << bits) - 1);
}

// Reads an argument as a signed integer for d, i, c and for '*' widths and precisions. Texts and
// pointers give nullopt, as does a floating value for which checkedInt64 returns nothing, so
// callers need a fallback.
std::optional<std::int64_t> asSigned(const FormatArg& arg)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Boolean: return arg.signedValue();
    case FormatArg::Kind::Unsigned: return static_cast<std::int64_t>(arg.unsignedValue());
    case FormatArg::Kind::Floating: return checkedInt64(arg.doubleValue());
    default: return std::nullopt;
    }
}

std::optional<std::uint64_t> asUnsigned(const FormatArg& arg)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Boolean:
        // A negative value is sign-extended in its 64-bit store, so the bits above its own width
        // are cut off: a 32-bit -1 under "%x" gives ffffffff rather than sixteen f's.
        return truncateBits(static_cast<std::uint64_t>(arg.signedValue()), arg.bits());
    case FormatArg::Kind::Unsigned: return arg.unsignedValue();
    case FormatArg::Kind::Floating: {
        const auto v = checkedInt64(arg.doubleValue());
        if (!v)
            return std::nullopt;
        return static_cast<std::uint64_t>(*v);
    }
    case FormatArg::Kind::Pointer: return reinterpret_cast<std::uintptr_t>(arg.pointer());
    default: return std::nullopt;
    }
}

std::optional<double> asDouble(const FormatArg& arg)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Floating: return arg.doubleValue();
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Boolean: return static_cast<double>(arg.signedValue());
    case FormatArg::Kind::Unsigned: return static_cast<double>(arg.unsignedValue());
    default: return std::nullopt;
    }
}

std::string formatInteger(const FormatArg& arg, const Spec& spec)
{
    const char conv = spec.conversion;
    std::string digits;
    std::string prefix;
    if (conv == 'd' || conv == 'i') {
        const auto v = asSigned(arg);
        // With no integer to print, a floating argument falls back to its formatDouble text,
        // padded with spaces. A text argument is returned as it stands, without padding.
        if (!v)
            return asDouble(arg) ? pad(formatDouble(*asDouble(arg)), spec, false, 0) : std::string(arg.text());
        const bool negative = *v < 0;
        // The negation is done in unsigned arithmetic because the most negative int64 has no
        // positive counterpart; this way it yields 2^63 without signed overflow.
        const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(*v)
                                                 : static_cast<std::uint64_t>(*v);
        digits = fmt::format("{}", magnitude);
        prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    } else {
        const auto v = asUnsigned(arg);
        if (!v)
            return std::string(arg.text());
        switch (conv) {
        case 'o':
            digits = fmt::format("{:o}", *v);
            // The octal '#' form only needs a leading zero, so a value of 0 stays "0" instead of
            // becoming "00".
            if (spec.alt && digits.front() != '0')
                digits.insert(0, "0");
            break;
        case 'x':
            digits = fmt::format("{:x}", *v);
            // Zero gets no prefix, as in C: "%#x" of 0 prints "0".
            if (spec.alt && *v != 0)
                prefix = "0x";
            break;
        case 'X':
            digits = fmt::format("{:X}", *v);
            if (spec.alt && *v != 0)
                prefix = "0X";
            break;
        default: digits = fmt::format("{}", *v); break;
        }
    }
    // For integers the precision is a minimum digit count: "%.3d" of -5 gives digits "005" and
    // then "-005". The sign is kept apart in prefix so that it doesn't count as a digit. A zero
    // with precision 0 prints no digits at all.
    if (spec.precision >= 0) {
        if (spec.precision == 0 && digits == "0")
            digits.clear();
        if (digits.size() < static_cast<std::size_t>(spec.precision))
            digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
    }
    // A precision turns off zero padding for integers, as in C.
    return pad(prefix + digits, spec, spec.precision < 0, prefix.size());
}

// Rebuilds the conversion as an fmt format string, such as "{:+.2f}" for "%+.2f". The string
// exists only at run time, hence fmt::runtime. Width, '-' and '0' are left out of it because pad
// handles them.
std::string formatFloating(double v, const Spec& spec)
{
    const char conv = spec.conversion;
    const int precision = spec.precision >= 0 ? spec.precision : 6;
    std::string flags;
    if (spec.plus)
        flags += '+';
    else if (spec.space)
        flags += ' ';
    if (spec.alt)
        flags += '#';
    std::string body;
    // Infinities and NaN are spelled here and padded with spaces even under the '0' flag, since
    // "000inf" would not read as a number. A NaN's own sign is dropped.
    if (!std::isfinite(v)) {
        const bool upper = conv == 'F' || conv == 'E' || conv == 'G' || conv == 'A';
        body = std::isnan(v) ? "nan" : "inf";
        if (upper)
            for (char& c : body)
                c = static_cast<char>(c - 'a' + 'A');
        const bool negative = std::signbit(v) && !std::isnan(v);
        body.insert(0, negative ? "-" : spec.plus ? "+" : spec.space ? " " : "");
        return pad(body, spec, false, 0);
    }
    if (conv == 'a' || conv == 'A') {
        // Without a given precision, hexadecimal output leaves it to fmt, which writes as many
        // digits as the exact value needs; the default of 6 is for the decimal forms.
        body = spec.precision >= 0 ? fmt::format(fmt::runtime("{:" + flags + "." + std::to_string(precision) + conv + "}"), v)
                                   : fmt::format(fmt::runtime("{:" + flags + conv + "}"), v);
    } else {
        body = fmt::format(fmt::runtime("{:" + flags + "." + std::to_string(precision) + conv + "}"), v);
    }
    // Measures what zero padding must not split: "%08.2f" of -1.5 has the body "-1.50" and a
    // prefix length of 1, so three zeros go in after the sign, giving "-0001.50".
    std::size_t prefixLength = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' '))
        prefixLength = 1;
    if ((conv == 'a' || conv == 'A') && body.size() >= prefixLength + 2)
        prefixLength += 2; // "0x"
    return pad(body, spec, true, prefixLength);
}

std::string formatText(std::string_view text, const Spec& spec)
{
    std::string body(text);
    if (spec.precision >= 0 && body.size() > static_cast<std::size_t>(spec.precision)) {
        // Cut on a UTF-8 character boundary.
        std::size_t cut = static_cast<std::size_t>(spec.precision);
        // Bytes of the form 10xxxxxx continue a character, so the cut steps back to that
        // character's first byte. "aé" is 61 C3 A9; at precision 2 the cut lands on A9, moves to
        // C3 and leaves "a". Reading body[cut] is in range because the body is longer than the
        // precision.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
            --cut;
        body.resize(cut);
    }
    return pad(body, spec, false, 0);
}

std::string objectText(const FormatArg& arg)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Text: return std::string(arg.text());
    case FormatArg::Kind::Signed: return fmt::format("{}", arg.signedValue());
    case FormatArg::Kind::Unsigned: return fmt::format("{}", arg.unsignedValue());
    case FormatArg::Kind::Floating:
        // A float is stored widened to double, so the 32-bit mark is what brings back its short
        // form: 29.97f gives "29.97", where formatDouble would show the widened digits.
        return arg.bits() == 32 ? formatFloat(static_cast<float>(arg.doubleValue())) : formatDouble(arg.doubleValue());
    case FormatArg::Kind::Boolean: return arg.signedValue() ? "true" : "false";
    case FormatArg::Kind::Pointer: return fmt::format("{}", arg.pointer());
    }
    return {};
}

std::string formatOne(const FormatArg& arg, const Spec& spec)
{
    switch (spec.conversion) {
    case 'd':
    case 'i':
        if (spec.boolean || arg.kind() == FormatArg::Kind::Boolean) {
            // A Boolean argument prints as a word even without "%{bool}". An argument with no
            // integer value counts as false.
            const auto v = asSigned(arg);
            return formatText(v && *v != 0 ? "true" : "false", spec);
        }
        return formatInteger(arg, spec);
    case 'u':
    case 'o':
    case 'x':
    case 'X': return formatInteger(arg, spec);
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        const auto v = asDouble(arg);
        return v ? formatFloating(*v, spec) : formatText(arg.text(), spec);
    }
    case 'c': {
        const auto v = asSigned(arg);
        if (!v)
            return formatText(arg.text().substr(0, 1), spec);
        std::string s;
        // Encode the code point as UTF-8.
        const auto cp = static_cast<std::uint32_t>(*v);
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three-byte form, the top 4 bits and then two groups of 6: U+20AC gives E2 82 AC.
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x110000) {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s = "\xEF\xBF\xBD";
        }
        Spec text = spec;
        // A precision counts bytes in formatText, so "%.1c" would otherwise cut a multi-byte
        // character down to nothing.
        text.precision = -1;
        return formatText(s, text);
    }
    case 's':
    case '@': return formatText(objectText(arg), spec);
    case 'p': {
        const auto v = asUnsigned(arg);
        return pad(fmt::format("0x{:x}", v.value_or(0)), spec, false, 0);
    }
    default: return {};
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a non-negative decimal number; caps at a sane width.
int readNumber(std::string_view s, std::size_t& i)
{
    long long n = 0;
    while (i < s.size() && isDigit(s[i])) {
        // Capping at 2^20 on each step keeps n from overflowing however many digits follow, and
        // the loop still consumes them all. With no digit present the result is 0 and i doesn't
        // move.
        n = std::min<long long>(n * 10 + (s[i] - '0'), 1 << 20);
        ++i;
    }
    return static_cast<int>(n);
}

} // namespace

std::string formatArgs(std::string_view s, std::span<const FormatArg> args)
{
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t nextArg = 0;
    // Hands out arguments. An explicit position leaves nextArg alone, so positional and sequential
    // conversions don't disturb each other. The pointer is null past the end, and callers must
    // check it.
    auto take = [&](std::optional<std::size_t> position) -> const FormatArg* {
        const std::size_t index = position ? *position : nextArg++;
        return index < args.size() ? &args[index] : nullptr;
    };

    std::size_t i = 0;
    while (i < s.size()) {
        const char ch = s[i];
        if (ch != '%') {
            out += ch;
            ++i;
            continue;
        }
        // Remembers the '%' so that a malformed conversion can be copied back from there.
        const std::size_t start = i++;
        if (i < s.size() && s[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        // Logging annotations: %{public}, %{private}, %{bool}, ...
        while (i < s.size() && s[i] == '{') {
            // Without a closing brace the scan stops on '{', which is no conversion letter, so the
            // '%' is copied as written and the rest follows as plain text.
            const std::size_t close = s.find('}', i);
            if (close == std::string_view::npos)
                break;
            std::string_view word = s.substr(i + 1, close - i - 1);
            // "public, bool" style lists.
            while (!word.empty()) {
                const std::size_t comma = word.find(',');
                std::string_view item = word.substr(0, comma);
                while (!item.empty() && item.front() == ' ')
                    item.remove_prefix(1);
                while (!item.empty() && item.back() == ' ')
                    item.remove_suffix(1);
                if (item == "bool" || item == "BOOL")
                    spec.boolean = true;
                word = comma == std::string_view::npos ? std::string_view() : word.substr(comma + 1);
            }
            i = close + 1;
        }
        // Positional argument "n$".
        std::optional<std::size_t> position;
        {
            // Looks ahead with a separate index, because digits here may be a width instead. In
            // "%2$d" the '$' confirms position 1, counted from 0; in "%5d" there is none, so i
            // stays put and the 5 is read again below.
            std::size_t j = i;
            const int n = readNumber(s, j);
            if (j > i && j < s.size() && s[j] == '$' && n > 0) {
                position = static_cast<std::size_t>(n - 1);
                i = j + 1;
            }
        }
        for (; i < s.size(); ++i) {
            const char f = s[i];
            if (f == '-')
                spec.left = true;
            else if (f == '+')
                spec.plus = true;
            else if (f == ' ')
                spec.space = true;
            else if (f == '#')
                spec.alt = true;
            else if (f == '0')
                spec.zero = true;
            else if (f == '\'')
                continue; // thousands grouping: locale-dependent, ignored
            else
                break;
        }
        if (i < s.size() && s[i] == '*') {
            ++i;
            // '*' takes its argument before the value does, so "%*d" expects the width first.
            const FormatArg* w = take(std::nullopt);
            const auto v = w ? asSigned(*w) : std::nullopt;
            if (v) {
                if (*v < 0) {
                    // A negative '*' width means left alignment at its absolute value, as in C: -5
                    // acts like "%-5d".
                    spec.left = true;
                    // Cap before negating: the most negative value has no positive counterpart.
                    spec.width = static_cast<int>(-std::max<std::int64_t>(*v, -(1 << 20)));
                } else {
                    spec.width = static_cast<int>(std::min<std::int64_t>(*v, 1 << 20));
                }
            }
        } else if (i < s.size() && isDigit(s[i])) {
            spec.width = readNumber(s, i);
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (i < s.size() && s[i] == '*') {
                ++i;
                const FormatArg* p = take(std::nullopt);
                const auto v = p ? asSigned(*p) : std::nullopt;
                // A negative '*' precision counts as none given, as in C.
                spec.precision = v && *v >= 0 ? static_cast<int>(std::min<std::int64_t>(*v, 1 << 20)) : -1;
            } else {
                // A '.' with no digits after it reads as precision 0.
                spec.precision = readNumber(s, i);
            }
        }
        // Length modifiers can be skipped because each integer argument carries its own width;
        // "%hhx" of the int 300 therefore prints 12c.
        while (i < s.size() && std::strchr("hlqLzjt", s[i]) != nullptr)
            ++i;
        // The offending character is not consumed. The main loop meets it next, so "%5y" comes out
        // whole, and a '%' in that place starts a new conversion. Arguments already taken by '*'
        // stay taken.
        if (i >= s.size() || std::strchr("diuoxXfFeEgGaAcsp@", s[i]) == nullptr) {
            // Not a conversion we know: keep the text as written.
            out.append(s.substr(start, i - start));
            continue;
        }
        spec.conversion = s[i++];
        if (const FormatArg* arg = take(position))
            out += formatOne(*arg, spec);
    }
    return out;
}

namespace {

// Swift's description of a binary floating-point number from its shortest
// round-trip digits.
template <typename T>
std::string swiftDescription(T value, T exponentialAbove)
{
    // NaN and the infinities leave first, since the parsing below relies on finding digits and an
    // 'e'.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // the buffer can't run out.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // sci is "[-]d[.ddd]e±XX".
    const bool negative = sci.front() == '-';
    const std::size_t ePos = sci.find('e');
    std::string digits;
    // Collects the digits without the point: 12.5 arrives as "1.25e+01" and leaves "125" with
    // exponent 1.
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    int exponent = 0;
    // from_chars accepts a '-' but not a '+', so a plus sign has to be stepped over.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const T magnitude = value < 0 ? -value : value;
    // The upper limit itself still prints in decimal, because the comparison is strict; 0.0001 has
    // exponent -4 and does too.
    if (exponent < -4 || magnitude > exponentialAbove) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int e = exponent < 0 ? -exponent : exponent;
        if (e < 10)
            out += '0';
        out += std::to_string(e);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // 0.00125 has digits "125" and exponent -3, so two zeros follow the point.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // The number of digits before the point. 30 has the single digit "3" and needs 2, so one zero
    // is added before ".0"; 12.5 has "125" and is split after 2.
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits);
    }
    return out;
}

} // namespace

// Up to 2^53 a double holds every integer exactly, so the zeros filled in by decimal notation are
// real digits there; 2^24 is the same limit for a float.
std::string formatDouble(double value)
{
    return swiftDescription<double>(value, 0x1.0p53);
}

std::string formatFloat(float value)
{
    return swiftDescription<float>(value, 0x1.0p24f);
}

} // namespace platform
