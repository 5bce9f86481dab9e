#pragma once
// The secret that lets only the page this program served steer it, and the checks of the
// requests that carry it.

#include <string>
#include <string_view>

namespace strelo_live {

// 32 bytes from the kernel's random source (getrandom), as 64 lowercase hex digits. Throws
// std::runtime_error when the source fails.
std::string makeToken();

// Compares in time that depends only on the length of `expected`, not on where the texts differ.
bool tokensEqual(std::string_view expected, std::string_view given);

// The value of `name` in the query of a request target ("/ws?token=abc&x=1"), empty when absent.
// Query values are taken as they stand: a token is hex and needs no decoding.
std::string queryValue(std::string_view target, std::string_view name);
// The value of cookie `name` in a Cookie header, empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);
// The path of a request target, without its query.
std::string_view targetPath(std::string_view target);

// The origins a page of this server has: http://HOST:PORT for the bound host and, when that is
// the loopback address, for "localhost" as well.
bool originAllowed(std::string_view origin, std::string_view boundHost, unsigned short port);

}  // namespace strelo_live
