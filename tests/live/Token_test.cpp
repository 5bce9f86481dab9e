// The token, and the checks every request passes.

#include "Token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace strelo_live {
namespace {

// Checks the token and the request checks as plain function calls, with no server running.
// makeToken gives the secret, queryValue and cookieValue pull a presented one out of a request,
// and tokensEqual compares the two; originAllowed and hostAllowed judge a header's text against
// the bound address and port. The longer rule sets are tables of input and verdict, so a new case
// is a new row. The tests share no state and can run in any order.
TEST(Token, IsSixtyFourHexDigitsAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string t = makeToken();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    // A set drops duplicates, so 20 entries mean that no two of the 20 tokens were alike.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Token, ComparesWholeTexts) {
    const std::string t = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string given;
        bool equal;
    };
    // The text has 32 characters. The rows try 31 and 33, then keep the length and change only the
    // first or only the last character, so a comparison that stops early or skips an end fails
    // here.
    const Case cases[] = {
        {t, true},
        {"", false},
        {t.substr(0, 31), false},
        {t + "0", false},
        {"1" + t.substr(1), false},
        {t.substr(0, 31) + "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(tokensEqual(t, c.given), c.equal);
    }
    EXPECT_FALSE(tokensEqual("", "")) << "an empty secret lets nobody in";
}

TEST(Token, FindsItInQueriesAndCookies) {
    EXPECT_EQ(queryValue("/ws?token=abc", "token"), "abc");
    EXPECT_EQ(queryValue("/x?a=1&token=abc&b=2", "token"), "abc");
    // A name has to match whole: mytoken ends in token but is another parameter. A name without =
    // gives the empty string, just as a missing one does.
    EXPECT_EQ(queryValue("/x?mytoken=abc", "token"), "");
    EXPECT_EQ(queryValue("/x?token", "token"), "");
    EXPECT_EQ(queryValue("/x", "token"), "");
    EXPECT_EQ(targetPath("/download/probe.csv?token=1"), "/download/probe.csv");
    EXPECT_EQ(cookieValue("a=1; strelo_token=xyz; b=2", "strelo_token"), "xyz");
    EXPECT_EQ(cookieValue("xstrelo_token=xyz", "strelo_token"), "");
    EXPECT_EQ(cookieValue("", "strelo_token"), "");
}

TEST(Token, OnlyTheServersOwnOriginMayOpenTheSocket) {
    EXPECT_TRUE(originAllowed("http://127.0.0.1:8765", "127.0.0.1", 8765));
    EXPECT_TRUE(originAllowed("http://localhost:8765", "127.0.0.1", 8765));
    EXPECT_FALSE(originAllowed("http://127.0.0.1:8766", "127.0.0.1", 8765));
    EXPECT_FALSE(originAllowed("https://127.0.0.1:8765", "127.0.0.1", 8765));
    EXPECT_FALSE(originAllowed("http://evil.example", "127.0.0.1", 8765));
    EXPECT_FALSE(originAllowed("null", "127.0.0.1", 8765));
    EXPECT_FALSE(originAllowed("", "127.0.0.1", 8765));
    EXPECT_TRUE(originAllowed("http://10.0.0.5:80", "10.0.0.5", 80));
    EXPECT_FALSE(originAllowed("http://localhost:80", "10.0.0.5", 80));
    EXPECT_TRUE(originAllowed("http://[::1]:8765", "::1", 8765)) << "the origin of the bracketed URL";
    EXPECT_TRUE(originAllowed("http://localhost:8765", "::1", 8765));
    EXPECT_FALSE(originAllowed("http://::1:8765", "::1", 8765));
    EXPECT_TRUE(originAllowed("http://10.0.0.5", "10.0.0.5", 80)) << "port 80 is left out of origins";
}

TEST(Token, TheHostHeaderNamesThisServer) {
    struct Case {
        const char* host;
        const char* bound;
        unsigned short port;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8765", "127.0.0.1", 8765, true},
        {"localhost:8765", "127.0.0.1", 8765, true},
        {"[::1]:8765", "::1", 8765, true},
        {"localhost:8765", "::1", 8765, true},
        {"10.0.0.5:8765", "10.0.0.5", 8765, true},
        {"10.0.0.5", "10.0.0.5", 80, true},
        {"rebound.example:8765", "127.0.0.1", 8765, false},  // DNS rebinding
        {"127.0.0.1:8766", "127.0.0.1", 8765, false},
        {"127.0.0.1", "127.0.0.1", 8765, false},
        {"localhost:8765", "127.0.0.2", 8765, false},
        {"::1:8765", "::1", 8765, false},
        {"", "127.0.0.1", 8765, false},
        {"127.0.0.1:8765 ", "127.0.0.1", 8765, false},
        {"192.168.1.20:8765", "0.0.0.0", 8765, true},  // bound to every address: any literal one
        {"[fe80::1]:8765", "::", 8765, true},
        {"localhost:8765", "0.0.0.0", 8765, true},
        {"rebound.example:8765", "0.0.0.0", 8765, false},
        {"192.168.1.20:8766", "0.0.0.0", 8765, false},
        {"192.168.1.20", "0.0.0.0", 8765, false},
        {"192.168.1.20", "0.0.0.0", 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " on " + c.bound);
        EXPECT_EQ(hostAllowed(c.host, c.bound, c.port), c.allowed);
    }
}

TEST(Token, UrlsBracketIpv6AndLoopbackIsTheWholeRange) {
    EXPECT_EQ(urlAuthority("127.0.0.1", 8765), "127.0.0.1:8765");
    EXPECT_EQ(urlAuthority("::1", 8765), "[::1]:8765");
    EXPECT_EQ(urlAuthority("fe80::1", 80), "[fe80::1]:80");
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.0.0.2", true},  {"127.255.0.9", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"0.0.0.0", false}, {"::", false},  {"10.0.0.5", false},
        {"128.0.0.1", false}, {"::2", false},       {"localhost", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isLoopback(c.address), c.loopback);
    }
}

}  // namespace
}  // namespace strelo_live
