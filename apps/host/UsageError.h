#pragma once
// Bad usage or input, in every host: one line naming what was wrong and what was expected
// (strelo-sim prints it and exits with status 2).

#include <stdexcept>
#include <string>

namespace strelo_sim {

// The message quotes arguments and file names as given, so their control characters (a
// newline, say) are written as escapes (\n, \t, \x1B): the message stays one line whatever the
// user typed.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(oneLine(message)) {}
    explicit UsageError(const char* message) : UsageError(std::string(message)) {}

private:
    static std::string oneLine(const std::string& text) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += Hex[u >> 4];
                out += Hex[u & 0xF];
            } else {
                out += c;
            }
        }
        return out;
    }
};

}  // namespace strelo_sim
