#pragma once
// The HTTP and WebSocket server of strelo-live (Boost.Beast on one I/O thread) and the
// encoder thread that draws frames for the pages connected to it.

#include <memory>
#include <string>

namespace strelo_live {

class Session;

struct ServerConfig {
    std::string host = "127.0.0.1";  // an IP address
    unsigned short port = 8765;  // 0: any free port
    std::string token;
    double minFrameInterval = 1.0 / 30.0;  // seconds
};

class Server {
public:
    // Binds and listens. Throws std::runtime_error naming the address when that fails.
    Server(Session& session, ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    unsigned short Port() const;
    // The bound address in its canonical text ("::1" for "0:0:0:0:0:0:0:1").
    const std::string& Host() const;
    // Serves until Stop (from any thread) or SIGINT/SIGTERM.
    void Run();
    void Stop();

    // The server's state, shared with its connections (Server.cpp).
    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace strelo_live
