#pragma once
// A small strict JSON reader for the page's messages and the writers for the replies.
//
// Strict: one value, no trailing text, no comments, no trailing commas, no duplicate keys,
// no control characters in strings, numbers as RFC 8259 writes them and finite. Nesting and
// size are capped so that a hostile message costs little.

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/host/OutputFiles.h"

namespace strelo_live {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;

    bool IsNumber() const { return std::holds_alternative<double>(value); }
    bool IsString() const { return std::holds_alternative<std::string>(value); }
    bool IsBool() const { return std::holds_alternative<bool>(value); }
    bool IsArray() const { return std::holds_alternative<JsonArray>(value); }
    bool IsObject() const { return std::holds_alternative<JsonObject>(value); }
};

inline constexpr int JsonMaxDepth = 8;

// Parses `text`. Throws JsonError naming the offset and what was expected there.
JsonValue parseJson(std::string_view text);

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);
// The shortest text that reads back as the same double; "null" for a value that is not finite.
using strelo_sim::jsonNumber;
// Six significant digits, as a person reads them in a message ("0.0005", not "5e-04").
std::string readableNumber(double value);

}  // namespace strelo_live
