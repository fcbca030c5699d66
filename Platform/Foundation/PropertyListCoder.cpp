/*
 * Converts a Value tree to binary property-list bytes and back. Writing takes two passes: the tree
 * is first flattened into numbered records, because the width of a reference depends on how many
 * there are, and then the records, the offset table and the trailer are emitted. Reading starts
 * from the trailer, checks the table bounds once, and then follows references recursively from the
 * top object. Each object read is checked against the object area, a depth limit and a memory
 * budget, and containers also against cycles. Bad input ends in a DecodingError, and text that is
 * not valid UTF-8 stops the writing with an EncodingError.
 */
#include "Platform/Foundation/PropertyListCoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace platform::coding {

// The binary property-list format is written and read here directly rather
// than through libplist 2.2: its API cuts texts at an embedded NUL, keeps
// dates only to whole microseconds with the sign of fractional seconds lost
// before 2001, and cannot tell a large unsigned integer from a negative one.
// This codec keeps every value of the tree exactly.

namespace {

// A null is stored as this text and recognised by it in readObject(). Dictionary keys go through
// readKey(), which does not compare them with it.
constexpr std::string_view nullMarkerText = "$null";

// ---------------------------------------------------------------- writing

void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Widths are limited to powers of two because putIntegerObject() stores the width as an exponent.
int bytesFor(std::uint64_t v)
{
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

// For values up to the signed 64-bit maximum: the reader takes an eight-byte integer as signed, so
// a larger one would come back negative.
void putIntegerObject(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    int n = bytesFor(v);
    // The low nibble is the base-two logarithm of the byte count. The value 300 needs two bytes
    // and becomes 0x11 0x01 0x2C.
    out.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(static_cast<unsigned>(n))));
    putBigEndian(out, v, n);
}

void putMarker(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint64_t count)
{
    // A nibble of 15 announces that the count follows as an integer object, so 15 itself already
    // takes the long form. Data of 20 bytes starts with 0x4F 0x10 0x14.
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(type | count));
    } else {
        out.push_back(static_cast<std::uint8_t>(type | 0x0F));
        putIntegerObject(out, count);
    }
}

// UTF-8 (already validated) to UTF-16 code units.
std::u16string toUTF16(std::string_view s)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        std::uint32_t cp;
        unsigned char c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // The continuation bytes are read without a bounds check, which holds only because
        // addText() has refused invalid UTF-8 before.
        for (int i = 1; i <= extra; ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        p += extra + 1;
        // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600 after
        // the subtraction and gives 0xD83D 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Good for one write() only: the records pile up in the object and are not cleared.
class Writer {
public:
    Data write(const Value& root)
    {
        add(root);
        const std::uint64_t count = records_.size();
        // Must be known before the first container is written, as its references all use this
        // width. With 256 records they take two bytes each.
        refSize_ = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFFull ? 4 : 8;

        std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(records_.size());
        for (const Record& r : records_) {
            offsets.push_back(out.size());
            writeRecord(out, r);
        }
        const std::uint64_t tableOffset = out.size();
        // The table lies behind every object, so a width that holds its own offset holds all the
        // object offsets too.
        const int offsetSize = bytesFor(tableOffset);
        for (std::uint64_t o : offsets)
            putBigEndian(out, o, offsetSize);
        // The trailer is 32 bytes: six zeros, the two widths, then the object count, the top
        // object's index and the table offset at eight bytes each. Reader::read() picks them up at
        // the same positions.
        for (int i = 0; i < 6; ++i)
            out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize_));
        putBigEndian(out, count, 8);
        // The top object is index 0 because add() gives the root its record before any other.
        putBigEndian(out, 0, 8);
        putBigEndian(out, tableOffset, 8);
        return Data(std::move(out));
    }

private:
    // The pointers lead into the caller's tree, which must stay alive and unchanged until write()
    // returns. Exactly one of the two is set, and writeRecord() tests `text` first.
    struct Record {
        const Value* value = nullptr;     // null for a dictionary key
        const std::string* text = nullptr; // a key, or a text value
        std::vector<std::uint64_t> refs;
    };

    std::uint64_t addText(const std::string& s)
    {
        // Checked while path_ still leads to the text, so the error can tell where in the tree it
        // lies.
        if (!detail::isValidUTF8(s))
            throw EncodingError(path_, "Unable to encode a text that is not valid UTF-8.");
        records_.push_back(Record{nullptr, &s, {}});
        return records_.size() - 1;
    }

    std::uint64_t add(const Value& v)
    {
        if (const std::string* s = v.asString())
            return addText(*s);
        // The index is taken before the children are added, so a container comes ahead of its
        // contents.
        const std::uint64_t index = records_.size();
        records_.push_back(Record{&v, nullptr, {}});
        if (const Array* a = v.asArray()) {
            std::vector<std::uint64_t> refs;
            refs.reserve(a->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                path_.push_back(CodingKey::index(static_cast<int>(i)));
                refs.push_back(add((*a)[i]));
                path_.pop_back();
            }
            // Looked up again by index: adding the children may have reallocated records_, so a
            // reference kept from before would dangle.
            records_[index].refs = std::move(refs);
        } else if (const Object* o = v.asObject()) {
            // All keys come first, then all values in the same order. For a root {a: 1, b: 2} the
            // records are root 0, a 1, its value 2, b 3 and its value 4, which gives the
            // references 1, 3, 2, 4.
            std::vector<std::uint64_t> refs(o->size() * 2);
            std::size_t i = 0;
            for (const auto& [key, item] : *o) {
                path_.push_back(CodingKey::key(key));
                refs[i] = addText(key);
                refs[o->size() + i] = add(item);
                path_.pop_back();
                ++i;
            }
            records_[index].refs = std::move(refs);
        }
        return index;
    }

    void writeRecord(std::vector<std::uint8_t>& out, const Record& r) const
    {
        if (r.text) {
            writeText(out, *r.text);
            return;
        }
        const Value& v = *r.value;
        switch (v.kind()) {
        case Value::Kind::null: writeText(out, std::string(nullMarkerText)); break;
        case Value::Kind::boolean: out.push_back(*v.asBool() ? 0x09 : 0x08); break;
        case Value::Kind::integer: {
            std::int64_t i = *v.asInteger();
            if (i >= 0) {
                putIntegerObject(out, static_cast<std::uint64_t>(i));
            } else {
                // Negative numbers take all eight bytes, since the reader treats shorter integers
                // as unsigned. The value -1 is written as eight 0xFF bytes.
                out.push_back(0x13);
                putBigEndian(out, static_cast<std::uint64_t>(i), 8);
            }
            break;
        }
        case Value::Kind::unsignedInteger:
            // Sixteen bytes with a zero upper half keep the unsigned kind: in eight bytes, a value
            // with the top bit set would be read as negative.
            out.push_back(0x14);
            putBigEndian(out, 0, 8);
            putBigEndian(out, *v.asUnsignedInteger(), 8);
            break;
        case Value::Kind::real:
            out.push_back(0x23);
            putBigEndian(out, std::bit_cast<std::uint64_t>(*v.asReal()), 8);
            break;
        case Value::Kind::date:
            out.push_back(0x33);
            putBigEndian(out, std::bit_cast<std::uint64_t>(v.asDate()->timeIntervalSinceReferenceDate()), 8);
            break;
        case Value::Kind::data: {
            const Data& d = *v.asData();
            putMarker(out, 0x40, d.size());
            out.insert(out.end(), d.begin(), d.end());
            break;
        }
        case Value::Kind::array:
            putMarker(out, 0xA0, r.refs.size());
            for (std::uint64_t ref : r.refs)
                putBigEndian(out, ref, refSize_);
            break;
        case Value::Kind::object:
            // The marker counts pairs, while refs holds two entries for each.
            putMarker(out, 0xD0, r.refs.size() / 2);
            for (std::uint64_t ref : r.refs)
                putBigEndian(out, ref, refSize_);
            break;
        case Value::Kind::string: break; // written as text records
        }
    }

    static void writeText(std::vector<std::uint8_t>& out, const std::string& s)
    {
        bool ascii = true;
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80)
                ascii = false;
        if (ascii) {
            putMarker(out, 0x50, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return;
        }
        std::u16string units = toUTF16(s);
        // The count is in UTF-16 units, not UTF-8 bytes: a lone é is two bytes in the string but
        // one unit, written as 0x61 0x00 0xE9.
        putMarker(out, 0x60, units.size());
        for (char16_t u : units)
            putBigEndian(out, u, 2);
    }

    std::vector<Record> records_;
    CodingPath path_;
    int refSize_ = 1;
};

// ---------------------------------------------------------------- reading

[[noreturn]] void corrupt(const char* why)
{
    throw DecodingError::dataCorrupted({}, "The given data was not a valid property list.",
                                       std::make_exception_ptr(std::runtime_error(why)));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    Value read()
    {
        // The smallest input considered is the 8-byte header plus the 32-byte trailer, which also
        // keeps the subtraction below from wrapping.
        if (bytes_.size() < 8 + 32 || std::memcmp(bytes_.data(), "bplist00", 8) != 0)
            corrupt("not a binary property list");
        const std::size_t trailer = bytes_.size() - 32;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        const std::uint64_t count = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        if (!validSize(offsetSize_) || !validSize(refSize_))
            corrupt("bad integer sizes in trailer");
        // Places the table between the header and the trailer. The next check subtracts
        // tableOffset_ from trailer and needs this order.
        if (count == 0 || top >= count || tableOffset_ < 8 || tableOffset_ > trailer)
            corrupt("bad trailer");
        // Dividing avoids an overflow that multiplying a huge count could cause. Once this holds,
        // every table entry below count_ can be read without a further check, and the allocation
        // of visiting_ is bounded by the input size.
        if (count > (trailer - tableOffset_) / offsetSize_)
            corrupt("offset table out of range");
        count_ = count;
        visiting_.assign(count, false);
        // Objects may be shared by reference, so a small file can name the same
        // large text or a wide container many times over. What the tree may
        // take is bounded by a multiple of the input, generous enough for
        // writers that share their objects, far below what sharing alone could
        // multiply a hostile file into; and, as a multiple of a large file is
        // still gigabytes, by a fixed amount whatever the input's size.
        budget_ = std::min(64 * static_cast<std::uint64_t>(bytes_.size()) + 64 * 1024, maxPropertyListTreeBytes);
        return readObject(top, 0);
    }

private:
    // Any width from one to eight bytes: writers need not round up to a power
    // of two (libplist writes three-byte offsets past 64 KiB).
    static bool validSize(unsigned n) { return n >= 1 && n <= 8; }

    // Caller guarantees [pos, pos + n) lies inside the data.
    std::uint64_t readBigEndian(std::uint64_t pos, unsigned n) const
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | bytes_[pos + i];
        return v;
    }

    // Bytes [pos, pos + n) must lie inside the object area (before the offset table).
    void need(std::uint64_t pos, std::uint64_t n) const
    {
        // Compares by subtraction, as pos + n could wrap around for a huge n.
        if (pos > tableOffset_ || n > tableOffset_ - pos)
            corrupt("object runs past its area");
    }

    // The element count of a marker whose low nibble is `nibble`; advances pos.
    std::uint64_t readCount(std::uint8_t nibble, std::uint64_t& pos) const
    {
        if (nibble != 0x0F)
            return nibble;
        need(pos, 1);
        std::uint8_t m = bytes_[pos++];
        // The long form must be an integer object of 1, 2, 4 or 8 bytes. After a nibble of 15, the
        // bytes 0x11 0x01 0x2C give a count of 300.
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3)
            corrupt("bad length");
        unsigned n = 1u << (m & 0x0F);
        need(pos, n);
        std::uint64_t v = readBigEndian(pos, n);
        pos += n;
        return v;
    }

    std::uint64_t objectOffset(std::uint64_t ref) const
    {
        if (ref >= count_)
            corrupt("object reference out of range");
        std::uint64_t off = readBigEndian(tableOffset_ + ref * offsetSize_, offsetSize_);
        // An object starts after the header and before the table, so its marker byte can be read
        // without another check.
        if (off < 8 || off >= tableOffset_)
            corrupt("object offset out of range");
        return off;
    }

    // Counts what reading an object adds to the tree (its value and `payload`
    // bytes of text or data) against the budget.
    void charge(std::uint64_t payload)
    {
        // Every visit costs at least one Value, so empty or tiny objects named many times use up
        // the budget too.
        const std::uint64_t cost = sizeof(Value) + payload;
        if (cost > budget_)
            corrupt("objects shared too often for the size of the data");
        budget_ -= cost;
    }

    std::vector<std::uint64_t> readRefs(std::uint64_t& pos, std::uint64_t n) const
    {
        // Checked before the vector is allocated, so a false count cannot ask for more entries
        // than the object area has room for. Callers pass a pos that is not past the table.
        if (n > (tableOffset_ - pos) / refSize_)
            corrupt("references run past their area");
        std::vector<std::uint64_t> refs(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            refs[i] = readBigEndian(pos, refSize_);
            pos += refSize_;
        }
        return refs;
    }

    std::string readText(std::uint8_t type, std::uint8_t nibble, std::uint64_t pos)
    {
        std::uint64_t n = readCount(nibble, pos);
        // This form is not limited to ASCII on reading: bytes from 0x80 up are accepted when they
        // form valid UTF-8.
        if (type == 0x50) {
            need(pos, n);
            charge(n);
            std::string s(reinterpret_cast<const char*>(bytes_.data() + pos), n);
            if (!detail::isValidUTF8(s))
                corrupt("text is not valid UTF-8");
            return s;
        }
        // Halving the space left avoids overflow in 2 * n and also keeps 3 * n below from
        // wrapping.
        if (n > (tableOffset_ - pos) / 2)
            corrupt("text runs past its area");
        charge(3 * n); // at most three UTF-8 bytes per UTF-16 unit
        std::string out;
        out.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint32_t cp = static_cast<std::uint32_t>(readBigEndian(pos + 2 * i, 2));
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i + 1 >= n)
                    corrupt("unpaired surrogate");
                std::uint32_t low = static_cast<std::uint32_t>(readBigEndian(pos + 2 * (i + 1), 2));
                if (low < 0xDC00 || low > 0xDFFF)
                    corrupt("unpaired surrogate");
                // Reverses the split made in toUTF16(): 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of i passes over the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                corrupt("unpaired surrogate");
            }
            appendUTF8(out, cp);
        }
        return out;
    }

    // Surrogates have been joined or refused by the caller, so cp is a real code point. U+20AC
    // falls in the three-byte range and gives 0xE2 0x82 0xAC.
    static void appendUTF8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Builds the value for one reference, calling itself for the members of containers. Nothing is
    // cached: an object named twice is decoded and charged twice.
    Value readObject(std::uint64_t ref, int depth)
    {
        if (depth > maxCodingDepth)
            corrupt("nesting too deep");
        charge(0);
        std::uint64_t pos = objectOffset(ref);
        const std::uint8_t marker = bytes_[pos++];
        const std::uint8_t type = marker & 0xF0;
        const std::uint8_t nibble = marker & 0x0F;
        switch (type) {
        case 0x00:
            // A native null is accepted here in addition to the text marker that the Writer uses.
            if (marker == 0x00)
                return Value();
            if (marker == 0x08 || marker == 0x09)
                return Value::boolean(marker == 0x09);
            break;
        case 0x10: {
            if (nibble > 4)
                break;
            unsigned n = 1u << nibble;
            need(pos, n);
            // Integers shorter than eight bytes are unsigned: 0x10 0xFF is 255, not -1.
            if (n < 8)
                return Value::integer(static_cast<std::int64_t>(readBigEndian(pos, n)));
            if (n == 8)
                return Value::integer(static_cast<std::int64_t>(readBigEndian(pos, 8)));
            std::uint64_t high = readBigEndian(pos, 8);
            std::uint64_t low = readBigEndian(pos + 8, 8);
            // A sixteen-byte integer is accepted if its upper half is zero, or if it is the sign
            // extension of a negative 64-bit number. Anything else fits neither integer kind.
            if (high == 0)
                return Value::unsignedInteger(low);
            if (high == ~std::uint64_t{0} && (low >> 63) != 0)
                return Value::integer(static_cast<std::int64_t>(low));
            corrupt("integer out of range");
        }
        case 0x20:
            if (nibble == 2) {
                need(pos, 4);
                // Single precision is widened to double. The Writer emits only the eight-byte
                // form.
                return Value::real(static_cast<double>(
                    std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(pos, 4)))));
            }
            if (nibble == 3) {
                need(pos, 8);
                return Value::real(std::bit_cast<double>(readBigEndian(pos, 8)));
            }
            break;
        case 0x30:
            if (nibble == 3) {
                need(pos, 8);
                return Value::date(platform::Date(std::bit_cast<double>(readBigEndian(pos, 8))));
            }
            break;
        case 0x40: {
            std::uint64_t n = readCount(nibble, pos);
            // The range is checked and the budget charged before the bytes are taken.
            need(pos, n);
            charge(n);
            return Value::data(Data(bytes_.data() + pos, n));
        }
        case 0x50:
        case 0x60: {
            std::string s = readText(type, nibble, pos);
            if (s == nullMarkerText)
                return Value();
            return Value::string(std::move(s));
        }
        case 0xA0:
        // Objects with this marker are read as arrays in their stored order. The Writer produces
        // only 0xA0.
        case 0xC0: {
            std::uint64_t n = readCount(nibble, pos);
            std::vector<std::uint64_t> refs = readRefs(pos, n);
            Enter guard(*this, ref);
            Array a;
            a.reserve(refs.size());
            for (std::uint64_t r : refs)
                a.push_back(readObject(r, depth + 1));
            return Value::array(std::move(a));
        }
        case 0xD0: {
            std::uint64_t n = readCount(nibble, pos);
            // Keeps 2 * n from wrapping to a small number that would pass the check in readRefs()
            // while n stays huge.
            if (n > std::numeric_limits<std::uint64_t>::max() / 2)
                corrupt("dictionary too large");
            std::vector<std::uint64_t> refs = readRefs(pos, 2 * n);
            Enter guard(*this, ref);
            Object o;
            // n is bounded by now, because readRefs() has found room for two references per pair.
            o.entries().reserve(n);
            // A repeated key replaces the earlier value in place.
            for (std::uint64_t i = 0; i < n; ++i) {
                std::string key = readKey(refs[i]);
                Value item = readObject(refs[n + i], depth + 1);
                o.set(std::move(key), std::move(item));
            }
            return Value::object(std::move(o));
        }
        default: break;
        }
        // Reached by each case that breaks out on a nibble it does not support, as well as by
        // unknown types.
        corrupt("unknown object type");
    }

    // Accepts only texts, so a key cannot recurse and needs neither the depth check nor a cycle
    // guard.
    std::string readKey(std::uint64_t ref)
    {
        charge(0);
        std::uint64_t pos = objectOffset(ref);
        const std::uint8_t marker = bytes_[pos++];
        const std::uint8_t type = marker & 0xF0;
        if (type != 0x50 && type != 0x60)
            corrupt("dictionary key is not a text");
        return readText(type, marker & 0x0F, pos);
    }

    // Marks a container as being read so that a reference cycle is refused.
    struct Enter {
        Enter(Reader& r, std::uint64_t ref)
            : reader(r)
            , index(ref)
        {
            // An array that lists itself ends here on the second entry. When this throws, the
            // destructor does not run, and the mark is cleared by the outer guard that set it.
            if (reader.visiting_[index])
                corrupt("reference cycle");
            reader.visiting_[index] = true;
        }
        // Clearing the mark on the way out lets siblings share one container: only an object
        // inside itself is refused.
        ~Enter() { reader.visiting_[index] = false; }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        Reader& reader;
        std::uint64_t index;
    };

    std::span<const std::uint8_t> bytes_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    // Doubles as the end of the object area: no object may reach past it.
    std::uint64_t tableOffset_ = 0;
    std::uint64_t count_ = 0;
    // Bytes the tree may still take; it only shrinks during a read.
    std::uint64_t budget_ = 0;
    // One flag per object, set for the containers on the path from the top object to the current
    // one.
    std::vector<bool> visiting_;
};

} // namespace

Data toBinaryPropertyList(const Value& value)
{
    return Writer().write(value);
}

Value parseBinaryPropertyList(std::span<const std::uint8_t> bytes)
{
    return Reader(bytes).read();
}

} // namespace platform::coding
