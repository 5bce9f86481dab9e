// Token generation and the request checks.

#include "Token.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace strelo_live {

// Yields 64 lowercase hex characters from 32 bytes of the kernel's random source; throws rather
// than return a token built on fewer bytes.
std::string makeToken() {
    unsigned char bytes[32];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, so each pass requests only the rest and
        // appends behind what is there. A signal before any byte arrives gives EINTR, which is
        // retried.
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
        // High half first: the byte 0xa7 becomes "a7".
        token += Hex[b >> 4];
        token += Hex[b & 0xF];
    }
    return token;
}

// Differences are gathered with OR and judged at the end, so the running time does not tell how
// many leading characters were right. An empty expected token matches nothing, not even an empty
// given one.
bool tokensEqual(std::string_view expected, std::string_view given) {
    // Without the length term, a given text that merely begins with the expected token would pass,
    // since the loop stops at the expected length.
    unsigned difference = expected.size() == given.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(expected[i]) ^ g);
    }
    return difference == 0 && !expected.empty();
}

// The first parameter of that name wins, and its value comes back as written, without
// percent-decoding. An absent name and one without a value both give an empty string.
std::string queryValue(std::string_view target, std::string_view name) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        // Without '=', eq is npos and substr(0, eq) is the whole pair, so a bare "name" still
        // matches.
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
        // Unlike in queryValue, an item without '=' is skipped. Only the first '=' splits, so
        // "a=b=c" gives "b=c" for "a".
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

// Takes numeric addresses only: a name such as "localhost" fails both parses and gives false.
bool isLoopback(std::string_view address) {
    // inet_pton needs a terminating null, which a string_view does not promise.
    const std::string text(address);
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
    bool zeros = true;  // the first ten bytes
    for (int i = 0; i < 10; ++i) zeros = zeros && v6[i] == 0;
    if (!zeros) return false;
    if (v6[10] == 0xff && v6[11] == 0xff) return v6[12] == 127;  // ::ffff:127.x.y.z
    for (int i = 10; i < 15; ++i)
        if (v6[i] != 0) return false;
    return v6[15] == 1;
}

// A colon in the host marks IPv6, which needs brackets to set its colons apart from the port's:
// "::1" with 8080 gives "[::1]:8080".
std::string urlAuthority(std::string_view boundHost, unsigned short port) {
    const bool v6 = boundHost.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(boundHost) + "]" : std::string(boundHost)) + ":" + std::to_string(port);
}

namespace {

std::vector<std::string> hostNames(std::string_view boundHost, unsigned short port) {
    std::vector<std::string> names{urlAuthority(boundHost, port)};
    if (boundHost == "127.0.0.1" || boundHost == "::1") names.push_back("localhost:" + std::to_string(port));
    if (port == 80) {
        // The count is taken first because the loop appends to the vector it reads. Clients leave
        // out HTTP's default port, and rfind cuts at the last colon, so "[::1]:80" adds "[::1]".
        const std::size_t n = names.size();
        for (std::size_t i = 0; i < n; ++i) names.push_back(names[i].substr(0, names[i].rfind(':')));
    }
    return names;
}

}  // namespace

namespace {

// "ADDRESS:PORT" or "[ADDRESS]:PORT" (the port left out on 80) with a literal IP address.
bool ipLiteralWithPort(std::string_view host, unsigned short port) {
    // The whole host stands as the address if no port suffix is found, which is accepted on port
    // 80 only.
    std::string_view address = host;
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix)
        address = host.substr(0, host.size() - suffix.size());
    else if (port != 80)
        return false;
    // Sixteen bytes hold either family; only the parse's success matters, not the result.
    unsigned char bytes[16];
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        return inet_pton(AF_INET6, std::string(address.substr(1, address.size() - 2)).c_str(), bytes) == 1;
    return inet_pton(AF_INET, std::string(address).c_str(), bytes) == 1;
}

}  // namespace

bool hostAllowed(std::string_view host, std::string_view boundHost, unsigned short port) {
    // Bound to every address: any of this machine's, written as an address, not as a name.
    if (boundHost == "0.0.0.0" || boundHost == "::")
        return ipLiteralWithPort(host, port) || host == "localhost:" + std::to_string(port);
    for (const std::string& name : hostNames(boundHost, port))
        if (host == name) return true;
    return false;
}

bool originAllowed(std::string_view origin, std::string_view boundHost, unsigned short port) {
    constexpr std::string_view Scheme = "http://";
    if (origin.substr(0, Scheme.size()) != Scheme) return false;
    return hostAllowed(origin.substr(Scheme.size()), boundHost, port);
}

}  // namespace strelo_live
