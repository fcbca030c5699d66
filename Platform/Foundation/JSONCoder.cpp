#include "Platform/Foundation/JSONCoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace platform::coding {

namespace {

using Json = nlohmann::ordered_json;

class Writer {
public:
    explicit Writer(const JSONWriteOptions& options)
        : options_(options)
    {
    }

    Json convert(const Value& v)
    {
        switch (v.kind()) {
        case Value::Kind::null: return Json(nullptr);
        case Value::Kind::boolean: return Json(*v.asBool());
        case Value::Kind::integer: return Json(*v.asInteger());
        case Value::Kind::unsignedInteger: return Json(*v.asUnsignedInteger());
        case Value::Kind::real: return Json(finite(*v.asReal()));
        case Value::Kind::string: return Json(text(*v.asString()));
        case Value::Kind::data: return Json(v.asData()->base64EncodedString());
        case Value::Kind::date: return Json(finite(v.asDate()->timeIntervalSinceReferenceDate()));
        case Value::Kind::array: {
            Json out = Json::array();
            const Array& a = *v.asArray();
            for (std::size_t i = 0; i < a.size(); ++i) {
                path_.push_back(CodingKey::index(static_cast<int>(i)));
                out.push_back(convert(a[i]));
                path_.pop_back();
            }
            return out;
        }
        case Value::Kind::object: {
            Json out = Json::object();
            std::vector<const Object::Entry*> entries;
            for (const auto& e : *v.asObject())
                entries.push_back(&e);
            if (options_.sortedKeys)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* e : entries) {
                path_.push_back(CodingKey::key(e->first));
                text(e->first);
                out[e->first] = convert(e->second);
                path_.pop_back();
            }
            return out;
        }
        }
        return Json(nullptr);
    }

private:
    double finite(double d) const
    {
        if (!std::isfinite(d)) {
            std::string name = std::isnan(d) ? "Double.nan" : (d > 0 ? "Double.infinity" : "-Double.infinity");
            throw EncodingError(path_, "Unable to encode " + name
                                           + " directly in JSON. Use JSONEncoder.NonConformingFloatEncodingStrategy."
                                             "convertToString to specify how the value should be encoded.");
        }
        return d;
    }
    const std::string& text(const std::string& s) const
    {
        if (!detail::isValidUTF8(s))
            throw EncodingError(path_, "Unable to encode a text that is not valid UTF-8.");
        return s;
    }

    const JSONWriteOptions& options_;
    CodingPath path_;
};

Value fromJson(const Json& j, int depth)
{
    if (depth > maxCodingDepth)
        throw DecodingError::dataCorrupted({}, "The given data was not valid JSON.",
                                           std::make_exception_ptr(std::runtime_error("nesting too deep")));
    switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value::boolean(j.get<bool>());
    case Json::value_t::number_integer: return Value::integer(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return Value::unsignedInteger(j.get<std::uint64_t>());
    case Json::value_t::number_float: return Value::real(j.get<double>());
    case Json::value_t::string: return Value::string(j.get<std::string>());
    case Json::value_t::array: {
        Array a;
        a.reserve(j.size());
        for (const auto& item : j)
            a.push_back(fromJson(item, depth + 1));
        return Value::array(std::move(a));
    }
    case Json::value_t::object: {
        Object o;
        for (const auto& [key, item] : j.items())
            o.set(key, fromJson(item, depth + 1));
        return Value::object(std::move(o));
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
    }
    throw DecodingError::dataCorrupted({}, "The given data was not valid JSON.");
}

} // namespace

std::string toJSON(const Value& value, const JSONWriteOptions& options)
{
    Writer writer(options);
    Json j = writer.convert(value);
    try {
        return j.dump(options.prettyPrinted ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError({}, std::string("Unable to write JSON: ") + e.what());
    }
}

Value parseJSON(std::string_view text)
{
    Json j;
    try {
        j = Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError::dataCorrupted({}, "The given data was not valid JSON.",
                                           std::make_exception_ptr(std::runtime_error(e.what())));
    }
    return fromJson(j, 0);
}

} // namespace platform::coding
