// The strict JSON reader and the string and number writers.

#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace strelo_live {

namespace {

// Parses a JSON text by recursive descent and writes strings and numbers back out. The reader
// moves one cursor over the text: the first character of a value picks the routine, which leaves
// the cursor just behind what it consumed, and objects and arrays call back into the value routine
// one level deeper. The first error throws with the cursor's offset, so no partial result gets
// out. The writers are independent of the reader and keep no state.
class Reader {
public:
    explicit Reader(std::string_view text) : mText(text) {}

    // Exactly one value is allowed, with space around it; anything after it is an error.
    JsonValue Document() {
        skipSpace();
        JsonValue v = value(1);
        skipSpace();
        if (mPos != mText.size()) fail("the end of the message");
        return v;
    }

private:
    // Reports the current position, so callers that have read past the culprit move mPos back
    // first. Being noreturn, it can end a function that has to return a value.
    [[noreturn]] void fail(const std::string& expected) const {
        throw JsonError("invalid JSON at offset " + std::to_string(mPos) + ": expected " + expected);
    }

    void skipSpace() {
        while (mPos < mText.size() &&
               (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r'))
            ++mPos;
    }

    // Moves on only when the character matches, so calls can be chained as tests for optional
    // parts.
    bool take(char c) {
        if (mPos < mText.size() && mText[mPos] == c) {
            ++mPos;
            return true;
        }
        return false;
    }

    void literal(std::string_view word) {
        // Near the end of the text substr gives a shorter piece, which then compares unequal; no
        // separate length check is needed.
        if (mText.substr(mPos, word.size()) != word) fail("a value");
        mPos += word.size();
    }

    // Expects the cursor on the value itself: callers skip the space before it. `depth` is the
    // level a container starting here would have, and scalars ignore it.
    JsonValue value(int depth) {
        if (mPos >= mText.size()) fail("a value");
        const char c = mText[mPos];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return JsonValue{string()};
        if (c == 't') {
            literal("true");
            return JsonValue{true};
        }
        if (c == 'f') {
            literal("false");
            return JsonValue{false};
        }
        if (c == 'n') {
            literal("null");
            return JsonValue{nullptr};
        }
        if (c == '-' || (c >= '0' && c <= '9')) return JsonValue{number()};
        fail("a value");
    }

    // Called before a container reads its contents, so the limit also bounds the recursion and
    // with it the stack used.
    void nest(int depth) const {
        if (depth > JsonMaxDepth) fail("at most " + std::to_string(JsonMaxDepth) + " levels of nesting");
    }

    JsonValue object(int depth) {
        nest(depth);
        ++mPos;  // '{'
        JsonObject members;
        skipSpace();
        if (take('}')) return JsonValue{std::move(members)};
        for (;;) {
            skipSpace();
            // This also rejects a comma before the closing brace, since a name must follow every
            // comma.
            if (mPos >= mText.size() || mText[mPos] != '"') fail("a member name in double quotes");
            const std::size_t keyAt = mPos;
            std::string key = string();
            skipSpace();
            if (!take(':')) fail("':' after a member name");
            skipSpace();
            JsonValue v = value(depth + 1);
            // emplace refuses a name that is already there. The cursor then goes back to the
            // opening quote of the second occurrence, so the error points at it.
            if (!members.emplace(std::move(key), std::move(v)).second) {
                mPos = keyAt;
                fail("member names that occur once");
            }
            skipSpace();
            if (take('}')) return JsonValue{std::move(members)};
            if (!take(',')) fail("',' or '}'");
        }
    }

    JsonValue array(int depth) {
        nest(depth);
        ++mPos;  // '['
        JsonArray items;
        skipSpace();
        if (take(']')) return JsonValue{std::move(items)};
        for (;;) {
            skipSpace();
            // After a comma a value must follow, so "[1,]" fails here on the bracket.
            items.push_back(value(depth + 1));
            skipSpace();
            if (take(']')) return JsonValue{std::move(items)};
            if (!take(',')) fail("',' or ']'");
        }
    }

    // Appends a code point as one to four bytes: a lead byte that tells the length, then six bits
    // per byte. 0x20AC takes three: 0xE2, 0x82, 0xAC.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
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

    std::uint32_t hex4() {
        // Checked once for all four digits, so the loop can read without a test of its own.
        if (mPos + 4 > mText.size()) fail("four hex digits");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = mText[mPos++];
            // Each digit moves the earlier ones up by four bits: "00e9" ends as 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                fail("four hex digits");
        }
        return v;
    }

    // Starts on the opening quote and returns the decoded text with the cursor behind the closing
    // one. Bytes from 0x80 up are copied as they stand.
    std::string string() {
        ++mPos;  // '"'
        std::string out;
        for (;;) {
            if (mPos >= mText.size()) fail("'\"' closing the string");
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and
            // fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(mText[mPos]);
            if (c == '"') {
                ++mPos;
                return out;
            }
            if (c < 0x20) fail("no control character inside a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++mPos;
                continue;
            }
            ++mPos;
            if (mPos >= mText.size()) fail("an escape");
            const char e = mText[mPos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!take('\\') || !take('u')) fail("the low half of a surrogate pair");
                        const std::uint32_t low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) fail("the low half of a surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        fail("no lone low surrogate");
                    }
                    appendUtf8(out, cp);
                    break;
                }
                // Steps back onto the unknown escape letter so that the offset names it.
                default: --mPos; fail("an escape of \\\" \\\\ / b f n r t or u");
            }
        }
    }

    // Walks the JSON grammar first and converts afterwards, because from_chars alone would also
    // take forms JSON forbids, such as "inf" or leading zeros.
    double number() {
        const std::size_t start = mPos;
        take('-');
        // Nothing more is read after a leading zero: in "012" the number ends at 0, and the caller
        // then fails on the 1.
        if (take('0')) {
        } else if (mPos < mText.size() && mText[mPos] >= '1' && mText[mPos] <= '9') {
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') ++mPos;
        } else {
            fail("a digit");
        }
        if (take('.')) {
            const std::size_t digits = mPos;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') ++mPos;
            if (mPos == digits) fail("a digit after '.'");
        }
        if (take('e') || take('E')) {
            // At most one sign is taken, so "1e+-5" fails for want of a digit.
            if (!take('+')) take('-');
            const std::size_t digits = mPos;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') ++mPos;
            if (mPos == digits) fail("a digit in the exponent");
        }
        double v = 0.0;
        const auto [end, ec] = std::from_chars(mText.data() + start, mText.data() + mPos, v);
        // The conversion must use up the whole scanned range. A value too large for a double, such
        // as 1e999, is an error and not infinity.
        if (ec != std::errc() || end != mText.data() + mPos || !std::isfinite(v)) {
            mPos = start;
            fail("a finite number");
        }
        return v;
    }

    // Not owned: the text must outlive the reader. Parsed strings are copies, so the result does
    // not depend on it.
    std::string_view mText;
    std::size_t mPos = 0;
};

}  // namespace

JsonValue parseJson(std::string_view text) { return Reader(text).Document(); }

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static constexpr char Hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += Hex[c >> 4];
                    out += Hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string readableNumber(double value) {
    char buffer[32];
    // Six significant digits, in fixed or exponent form as printf's %g chooses: 0.1234567 gives
    // 0.123457 and 1234567 gives 1.23457e+06.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // to_chars writes no terminating zero, so the string is built from the range it filled.
    return ec == std::errc() ? std::string(buffer, end) : jsonNumber(value);
}

}  // namespace strelo_live
