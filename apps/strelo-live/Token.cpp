// Token generation and the request checks.

#include "Token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace strelo_live {

std::string makeToken() {
    unsigned char bytes[32];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("makeToken: getrandom failed: ") + std::strerror(errno));
        }
        have += static_cast<std::size_t>(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (const unsigned char b : bytes) {
        token += Hex[b >> 4];
        token += Hex[b & 0xF];
    }
    return token;
}

bool tokensEqual(std::string_view expected, std::string_view given) {
    unsigned difference = expected.size() == given.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(expected[i]) ^ g);
    }
    return difference == 0 && !expected.empty();
}

std::string queryValue(std::string_view target, std::string_view name) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

bool originAllowed(std::string_view origin, std::string_view boundHost, unsigned short port) {
    const std::string suffix = ":" + std::to_string(port);
    if (origin == "http://" + std::string(boundHost) + suffix) return true;
    return boundHost == "127.0.0.1" && origin == "http://localhost" + suffix;
}

}  // namespace strelo_live
