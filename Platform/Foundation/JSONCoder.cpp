/*
 * Turns a Value tree into JSON text and JSON text back into a Value tree. On the way out, toJSON
 * has a Writer copy the tree into an ordered nlohmann document and dumps that; the coding path
 * kept during the walk tells an error where it arose. On the way in, parseJSON feeds the parser's
 * events to a TreeBuilder, whose stack of open containers collapses into one root value. nlohmann
 * exceptions from dumping or parsing leave as EncodingError or DecodingError.
 */
#include "Platform/Foundation/JSONCoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace platform::coding {

namespace {

using Json = nlohmann::ordered_json;

// path_ grows before a child is converted and shrinks after it, so an error names the exact
// element. A throw skips the pop, so a Writer that has thrown holds a stale path; toJSON makes a
// new one for each call.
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
            // The sort must be stable: repeated keys have to stay in tree order for the last value
            // to win below. With b=1, a=2, b=3 the sorted entries are a=2, b=1, b=3 and the result
            // is a=2, b=3; unsorted it is b=3, a=2.
            if (options_.sortedKeys)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const auto* a, const auto* b) { return a->first < b->first; });
            // Appended to the ordered document's storage directly: its own
            // insertion searches the keys linearly, which is quadratic for
            // large objects. A key repeated in the tree keeps its first
            // position and takes the last value, as that insertion would.
            auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
                out.get_ref<Json::object_t&>());
            members.reserve(entries.size());
            // Maps a key to its index in members. The views point at the keys of the value tree,
            // which outlives this map.
            std::unordered_map<std::string_view, std::size_t> positions;
            positions.reserve(entries.size());
            for (const auto* e : entries) {
                path_.push_back(CodingKey::key(e->first));
                // Called only for its check; the key is already on the path, so the error names
                // it.
                text(e->first);
                Json member = convert(e->second);
                if (auto [it, inserted] = positions.try_emplace(e->first, members.size()); inserted)
                    members.emplace_back(e->first, std::move(member));
                else
                    members[it->second].second = std::move(member);
                path_.pop_back();
            }
            return out;
        }
        }
        return Json(nullptr);
    }

private:
    // JSON has no form for NaN or the infinities, and nlohmann would write them as null without an
    // error, so they are refused here.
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
    // The strict handler in toJSON would refuse such a text too, but only while dumping, when the
    // path is no longer known.
    const std::string& text(const std::string& s) const
    {
        if (!detail::isValidUTF8(s))
            throw EncodingError(path_, "Unable to encode a text that is not valid UTF-8.");
        return s;
    }

    const JSONWriteOptions& options_;
    CodingPath path_;
};

// The reason travels as the underlying error; the empty path puts the failure at the top level.
[[noreturn]] void notValidJSON(const std::string& why)
{
    throw DecodingError::dataCorrupted({}, "The given data was not valid JSON.",
                                       std::make_exception_ptr(std::runtime_error(why)));
}

// Builds the value tree straight from the parser's events. nlohmann's own
// ordered document finds each key by a linear search, which makes an object
// with many keys quadratic to read; here repeated keys are found through a
// hash per open object. Nesting is refused as soon as it passes
// maxCodingDepth, before the rest of the input is read.
class TreeBuilder {
public:
    // Each handler's result steers the parser: true goes on, false makes sax_parse stop and return
    // false with the reason left in error_.
    bool null() { return add(Value()); }
    bool boolean(bool v) { return add(Value::boolean(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Value::integer(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Value::unsignedInteger(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Value::real(v)); }
    bool string(Json::string_t& v) { return add(Value::string(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("binary value"); }
    bool start_object(std::size_t) { return open(Value::object()); }
    // The key waits in its object's own stack entry, so the keys of containers nested in the
    // member's value cannot overwrite it.
    bool key(Json::string_t& k)
    {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception& e) { return fail(e.what()); }

    const std::string& error() const { return error_; }
    // Moves the tree out, so it is meant for one call, after a successful parse.
    Value take() { return std::move(root_); }

private:
    struct Container {
        Value value;
        std::string key; // the key of the next member (objects)
    };

    bool fail(std::string why)
    {
        error_ = std::move(why);
        return false;
    }

    // A new value sits at the depth of the containers open around it.
    bool add(Value v)
    {
        if (open_.size() > static_cast<std::size_t>(maxCodingDepth))
            return fail("nesting too deep");
        place(std::move(v));
        return true;
    }

    bool open(Value container)
    {
        // The container being opened is not counted yet. If maxCodingDepth were 2, [[[]]] would
        // pass, while [[[1]]] would fail in add at the 1, which has three containers around it.
        if (open_.size() > static_cast<std::size_t>(maxCodingDepth))
            return fail("nesting too deep");
        open_.push_back(Container{std::move(container), {}});
        return true;
    }

    // A container joins its parent only when complete. It must leave the stack first, since
    // place() puts the value into whatever is on top.
    bool close()
    {
        Value done = std::move(open_.back().value);
        open_.pop_back();
        place(std::move(done));
        return true;
    }

    // With nothing open, the value is the whole document and becomes the root.
    void place(Value v)
    {
        if (open_.empty()) {
            root_ = std::move(v);
            return;
        }
        Container& c = open_.back();
        if (Array* a = c.value.asArray()) {
            a->push_back(std::move(v));
            return;
        }
        // A repeated key replaces the earlier value in place.
        c.value.asObject()->set(std::move(c.key), std::move(v));
    }

    std::vector<Container> open_;
    Value root_;
    std::string error_;
};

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
    TreeBuilder builder;
    bool ok = false;
    try {
        // Text left over after the first JSON value also counts as a parse error here.
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        notValidJSON(e.what());
    }
    if (!ok)
        notValidJSON(builder.error());
    return builder.take();
}

} // namespace platform::coding
