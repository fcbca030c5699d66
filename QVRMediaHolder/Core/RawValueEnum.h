#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Foundation/Coding.h"

namespace QVRMediaHolder {

// Enumerations with text raw values specialise this with
//   static constexpr std::string_view name  (the type's name, for errors)
//   static constexpr std::array<std::pair<E, std::string_view>, N> cases
// listing every case in declaration order with its raw text. Their coded form
// is the raw text; decoding an unknown text fails with dataCorrupted.
template <class E>
struct RawValueCases;

template <class E>
concept RawValueEnum = requires { RawValueCases<E>::cases; };

// The raw text of a case.
template <RawValueEnum E>
constexpr std::string_view rawValue(E value)
{
    for (const auto& [c, raw] : RawValueCases<E>::cases)
        if (c == value)
            return raw;
    return {};
}

// The case whose raw text equals `raw` exactly (case-sensitive); nothing for
// any other text.
template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw)
{
    for (const auto& [c, text] : RawValueCases<E>::cases)
        if (text == raw)
            return c;
    return std::nullopt;
}

// Every case in declaration order.
template <RawValueEnum E>
constexpr auto allCases()
{
    constexpr auto& table = RawValueCases<E>::cases;
    std::array<E, table.size()> result{};
    for (std::size_t i = 0; i < table.size(); ++i)
        result[i] = table[i].first;
    return result;
}

} // namespace QVRMediaHolder

template <class E>
struct platform::coding::Coding<E, std::enable_if_t<QVRMediaHolder::RawValueEnum<E>>> {
    static void encode(Encoder& e, E value) { e.encode(std::string(QVRMediaHolder::rawValue(value))); }
    static E decode(Decoder& d)
    {
        return decodeRawValue<E, std::string>(d, QVRMediaHolder::RawValueCases<E>::name, [](const std::string& raw) {
            return QVRMediaHolder::fromRawValue<E>(raw);
        });
    }
};
