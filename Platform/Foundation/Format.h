#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// One argument of a printf-style format. Built implicitly from numbers, texts
// and pointers; integers remember their width and signedness so "%u" and "%x"
// of a negative 32-bit value read as the platform would print them.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Floating, Text, Boolean, Pointer };

    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    FormatArg(T v)
        : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned)
        , bits_(static_cast<int>(sizeof(T) * 8))
    {
        if constexpr (std::is_signed_v<T>)
            i_ = v;
        else
            u_ = v;
    }
    FormatArg(char c)
        : kind_(Kind::Signed)
        , bits_(8)
        , i_(c)
    {
    }
    FormatArg(bool v)
        : kind_(Kind::Boolean)
        , bits_(8)
        , i_(v ? 1 : 0)
    {
    }
    FormatArg(double v)
        : kind_(Kind::Floating)
        , d_(v)
    {
    }
    FormatArg(float v)
        : kind_(Kind::Floating)
        , bits_(32)
        , d_(v)
    {
    }
    FormatArg(std::string_view s)
        : kind_(Kind::Text)
        , s_(s)
    {
    }
    FormatArg(const std::string& s)
        : kind_(Kind::Text)
        , s_(s)
    {
    }
    FormatArg(const char* s)
        : kind_(Kind::Text)
        , s_(s ? std::string_view(s) : std::string_view("(null)"))
    {
    }
    FormatArg(const void* p)
        : kind_(Kind::Pointer)
        , p_(p)
    {
    }

    Kind kind() const { return kind_; }
    int bits() const { return bits_; }
    std::int64_t signedValue() const { return i_; }
    std::uint64_t unsignedValue() const { return u_; }
    double doubleValue() const { return d_; }
    std::string_view text() const { return s_; }
    const void* pointer() const { return p_; }

private:
    Kind kind_;
    int bits_ = 64;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
    std::string_view s_;
    const void* p_ = nullptr;
};

// printf-style formatting that never consults the C locale (the decimal
// separator is always "."). Supports the flags "-+ #0", width and precision
// (also "*"), positional arguments ("%2$d"), length modifiers (accepted and
// ignored: hh h l ll q z j t L), the conversions d i u o x X f F e E g G a A
// c s p % and "%@" (an argument's text: strings as they are, numbers as with
// formatDouble (formatFloat for a float) / "%d"). The logging annotations "%{public}", "%{private}",
// "%{sensitive}" are dropped and "%{bool}d" prints true or false.
// A missing argument prints nothing for its conversion; a malformed
// conversion is copied verbatim.
std::string formatArgs(std::string_view spec, std::span<const FormatArg> args);

template <typename... Args>
std::string format(std::string_view spec, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(spec, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return formatArgs(spec, list);
    }
}

// The shortest text that reads back as the same number, written as Swift
// prints a Double: "2.0", "30.0", "12.5", "0.1", "1e-05", "1e+16", "-0.0",
// "inf", "-inf". Decimal notation is used for magnitudes from 0.0001 up to
// 2^53, exponential notation outside. Every NaN reads "nan" (its sign and
// payload are not shown).
std::string formatDouble(double value);
// The same for single precision (29.97f gives "29.97"); decimal notation up to 2^24.
std::string formatFloat(float value);

} // namespace platform
