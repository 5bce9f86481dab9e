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

// True for an address of this machine's loopback interface: 127.0.0.0/8 and ::1 (also as
// ::ffff:127.x.y.z). False for anything that is not an IP address.
bool isLoopback(std::string_view address);

// HOST:PORT as a URL writes it: an IPv6 address in brackets ("[::1]:8765").
std::string urlAuthority(std::string_view boundHost, unsigned short port);

// The names under which a browser reaches this server: the bound address and, when that is
// 127.0.0.1 or ::1, "localhost" as well; each with ":PORT", and also without it on port 80.
// Bound to every address (0.0.0.0 or ::), any IP address with ":PORT" instead. A Host header
// must be one of them, so that a name that resolves to this machine only by DNS rebinding gets
// no answer.
bool hostAllowed(std::string_view host, std::string_view boundHost, unsigned short port);

// The origins a page of this server has: "http://" and one of the names hostAllowed takes.
bool originAllowed(std::string_view origin, std::string_view boundHost, unsigned short port);

}  // namespace strelo_live
