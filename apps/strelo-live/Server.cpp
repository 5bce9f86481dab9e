// HTTP routes, the WebSocket clients and the frame encoder.

#include "Server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "Json.h"
#include "Messages.h"
#include "Outbox.h"
#include "Session.h"
#include "Token.h"
#include "WebAssets.h"

namespace strelo_live {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t MaxUploadBytes = 16 * 1024 * 1024;
constexpr const char* CookieName = "strelo_token";
// The header a request that changes the run must carry, with the token: a page's script sets
// it, a form, a link or a no-cors request from another site cannot.
constexpr const char* TokenHeader = "X-Strelo-Token";
constexpr auto StatusPeriod = std::chrono::milliseconds(200);
// A request whose header has not arrived by then is dropped, and so is a body, an answer
// being written or a kept-alive connection that waits that long.
constexpr auto HeaderTimeout = std::chrono::seconds(5);
constexpr auto BodyTimeout = std::chrono::seconds(10);
constexpr auto WriteTimeout = std::chrono::seconds(20);
// Waits before accepting again after a failed accept (out of descriptors or memory).
constexpr auto MinAcceptBackoff = std::chrono::milliseconds(10);
constexpr auto MaxAcceptBackoff = std::chrono::milliseconds(1000);

// Connections open at once: half the process's descriptor limit, so that the engine, the
// fonts and the log keep theirs, from 4 to 512.
std::size_t connectionCap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 4, 512);
}

std::string_view view(beast::string_view v) { return std::string_view(v.data(), v.size()); }

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The page with the drawing tools of the table of node codes in its tool list, made once.
const std::string& indexPage() {
    static const std::string page = withToolOptions(webAsset("/index.html").value().bytes);
    return page;
}

}  // namespace

class WsClient;
class HttpConnection;

struct Server::Impl {
    Impl(Session& s, ServerConfig c)
        : session(s), config(std::move(c)), acceptor(io), signals(io, SIGINT, SIGTERM), statusTimer(io), acceptTimer(io) {}

    Session& session;
    ServerConfig config;
    // Before the io_context, so that connections its teardown destroys still find them.
    std::size_t open = 0;                       // connections holding a slot; I/O thread only
    std::size_t maxConnections = connectionCap();
    bool accepting = false;                     // an accept is pending
    bool closing = false;                       // shut down: accept no more
    // HTTP connections waiting for a request's header, oldest first: the ones given up when
    // the connections or the descriptors run out.
    std::list<std::weak_ptr<HttpConnection>> waiting;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer statusTimer;
    asio::steady_timer acceptTimer;
    std::chrono::milliseconds acceptBackoff{0};
    std::set<std::shared_ptr<WsClient>> clients;  // I/O thread only
    std::shared_ptr<const Frame> lastFrame;       // I/O thread only

    // The encoder's wake-up: set by the I/O thread when some page wants a frame.
    std::mutex encoderMutex;
    std::condition_variable encoderWake;
    bool frameWanted = false;  // under encoderMutex
    bool stopping = false;     // under encoderMutex
    std::thread encoder;

    void accept();
    bool dropOldestWaiting();
    void released();
    void scheduleStatus();
    void refreshWanted();
    void encoderLoop();
    void publish(std::shared_ptr<const Frame> frame);
    void shutdown();
};

// One of the server's connection places, held while a connection lives.
class ConnectionSlot {
public:
    explicit ConnectionSlot(Server::Impl& server) : mServer(&server) { ++server.open; }
    ConnectionSlot(ConnectionSlot&& other) noexcept : mServer(std::exchange(other.mServer, nullptr)) {}
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (mServer) mServer->released();
    }

private:
    Server::Impl* mServer;
};

// One page's WebSocket: reads its messages, writes what its outbox lets go.
class WsClient : public std::enable_shared_from_this<WsClient> {
public:
    WsClient(Server::Impl& server, tcp::socket socket, ConnectionSlot slot)
        : mServer(server), mWs(std::move(socket)), mSlot(std::move(slot)) {}

    void Start(http::request<http::string_body> request) {
        // Beast closes the socket past this; up to it, an oversized message gets its error.
        mWs.read_message_max(16 * MaxMessageBytes);
        mWs.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        mWs.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->mServer.clients.insert(self);
            self->mOutbox.SetStatus(self->mServer.session.StatusJson(self->mCursor));
            if (self->mServer.lastFrame) self->mOutbox.OfferFrame(self->mServer.lastFrame);
            self->pump();
            self->read();
        });
    }

    Outbox& Box() { return mOutbox; }
    std::uint64_t& Cursor() { return mCursor; }

    void pump() {
        if (mClosed) return;
        std::optional<Outgoing> next = mOutbox.Next();
        mServer.refreshWanted();
        if (!next) return;
        mWs.binary(next->binary);
        const std::shared_ptr<const std::string> bytes = next->bytes;
        mWs.async_write(asio::buffer(*bytes), [self = shared_from_this(), bytes](beast::error_code ec, std::size_t) {
            self->mOutbox.Written();
            if (ec) return self->close();
            self->pump();
        });
    }

    void Close() {
        if (mClosed) return;
        beast::error_code ec;
        beast::get_lowest_layer(mWs).socket().close(ec);
        close();
    }

private:
    void close() {
        mClosed = true;
        mServer.clients.erase(shared_from_this());
        mServer.refreshWanted();
    }

    void read() {
        mWs.async_read(mBuffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!self->mWs.got_text()) {
                self->reply("{\"type\":\"error\",\"text\":\"message: expected a JSON text message, not binary data\"}");
            } else {
                self->handle(beast::buffers_to_string(self->mBuffer.data()));
            }
            self->mBuffer.consume(self->mBuffer.size());
            self->read();
        });
    }

    void handle(const std::string& text) {
        const auto parsed = parseMessage(text, mServer.session.Bounds());
        if (const auto* error = std::get_if<MessageError>(&parsed)) {
            reply("{\"type\":\"error\",\"text\":" + jsonString(error->text) + "}");
            return;
        }
        const Command& command = std::get<Command>(parsed);
        if (const auto* ack = std::get_if<AckCmd>(&command)) {
            mOutbox.Ack(ack->frame);
            pump();
            return;
        }
        std::optional<std::string> refusal;
        try {
            refusal = mServer.session.Apply(command);
        } catch (const std::exception& e) {
            refusal = std::string(commandName(command)) + ": failed: " + e.what();
        }
        if (refusal) {
            reply("{\"type\":\"error\",\"text\":" + jsonString(*refusal) + "}");
            return;
        }
        reply(std::string("{\"type\":\"ok\",\"command\":") + jsonString(commandName(command)) + "}");
        // Every page sees the change at once.
        for (const auto& c : mServer.clients) {
            c->Box().SetStatus(mServer.session.StatusJson(c->Cursor()));
            c->pump();
        }
    }

    void reply(std::string text) {
        mOutbox.PushReply(std::move(text));
        pump();
    }

    Server::Impl& mServer;
    websocket::stream<beast::tcp_stream> mWs;
    ConnectionSlot mSlot;
    beast::flat_buffer mBuffer;
    Outbox mOutbox;
    std::uint64_t mCursor = 0;
    bool mClosed = false;
};

// One HTTP connection: Host, token, Origin and header checks, the page's files, downloads,
// the mask upload, and the hand-over of a WebSocket upgrade.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(Server::Impl& server, tcp::socket socket, ConnectionSlot slot)
        : mServer(server), mStream(std::move(socket)), mSlot(std::move(slot)) {}
    ~HttpConnection() { stopWaiting(); }

    void Start() { read(); }

    // Closes a connection that waits for a request, to make room for another.
    void Drop() {
        stopWaiting();
        beast::error_code ignored;
        mStream.socket().close(ignored);
    }

private:
    void stopWaiting() {
        if (!mWaiting) return;
        mServer.waiting.erase(*mWaiting);
        mWaiting.reset();
    }

    void read() {
        mParser.emplace();
        mParser->body_limit(MaxUploadBytes);
        mParser->header_limit(16 * 1024);
        stopWaiting();
        mWaiting = mServer.waiting.insert(mServer.waiting.end(), weak_from_this());
        mStream.expires_after(HeaderTimeout);
        http::async_read_header(mStream, mBuffer, *mParser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->stopWaiting();
            if (ec) return self->refuseUnreadable(ec);
            self->mStream.expires_after(BodyTimeout);
            http::async_read(self->mStream, self->mBuffer, *self->mParser,
                             [self](beast::error_code ec2, std::size_t) {
                                 if (ec2) return self->refuseUnreadable(ec2);
                                 self->handle(self->mParser->release());
                             });
        });
    }

    // A request that could not be read: 413, 431 or 400 when it broke the rules of HTTP or
    // ours, nothing when the peer went away or took too long.
    void refuseUnreadable(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return send(text(http::status::payload_too_large,
                             "the upload is larger than " + std::to_string(MaxUploadBytes) + " bytes\n"),
                        false);
        if (ec == http::error::header_limit)
            return send(text(http::status::request_header_fields_too_large,
                             "the request's header is larger than 16384 bytes\n"),
                        false);
        const bool quiet = ec == http::error::end_of_stream || ec == http::error::partial_message ||
                           ec == http::error::need_more || ec == http::error::need_buffer;
        if (ec.category() == http::make_error_code(http::error::bad_method).category() && !quiet)
            return send(text(http::status::bad_request, "not a well-formed HTTP/1.1 request: " + ec.message() + "\n"),
                        false);
    }

    http::response<http::string_body> text(http::status status, const std::string& body,
                                           const char* type = "text/plain; charset=utf-8") const {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::content_type, type);
        res.body() = body;
        return res;
    }

    bool authorised(const http::request<http::string_body>& req) const {
        const std::string fromQuery = queryValue(view(req.target()), "token");
        if (!fromQuery.empty()) return tokensEqual(mServer.config.token, fromQuery);
        const auto cookie = req.find(http::field::cookie);
        if (cookie == req.end()) return false;
        return tokensEqual(mServer.config.token, cookieValue(view(cookie->value()), CookieName));
    }

    // The page's own requests name in their Origin the host they were sent to.
    bool fromOwnOrigin(const http::request<http::string_body>& req) const {
        const auto origin = req.find(http::field::origin);
        const auto host = req.find(http::field::host);
        return origin != req.end() && host != req.end() && view(origin->value()) == "http://" + std::string(view(host->value())) &&
               originAllowed(view(origin->value()), mServer.config.host, mServer.config.port);
    }

    // Why a request may not go on, empty when it may. Every request names this server in its
    // Host and carries the token (query or cookie). One that changes the run (the WebSocket,
    // whose messages steer it, and every method but GET and HEAD) also comes from this
    // server's Origin and carries the token where only the page's script puts it: in the
    // WebSocket's URL, or in the X-Strelo-Token header.
    std::optional<std::pair<http::status, std::string>> refusal(const http::request<http::string_body>& req) const {
        const auto host = req.find(http::field::host);
        const std::string expected = urlAuthority(mServer.config.host, mServer.config.port);
        if (host == req.end() || !hostAllowed(view(host->value()), mServer.config.host, mServer.config.port))
            return std::pair{http::status::forbidden, "403 Forbidden: the request's Host is not this server; expected " +
                                                          expected + "\n"};
        if (!authorised(req))
            return std::pair{http::status::forbidden,
                             std::string("403 Forbidden: this server answers only the page it served; open the URL that "
                                         "strelo-live printed, with its ?token=...\n")};
        const bool changes = websocket::is_upgrade(req) || (req.method() != http::verb::get && req.method() != http::verb::head);
        if (!changes) return std::nullopt;
        if (!fromOwnOrigin(req))
            return std::pair{http::status::forbidden, "403 Forbidden: a request that steers the run must come from this "
                                                      "server's page (Origin http://" + expected + ")\n"};
        if (websocket::is_upgrade(req)) {
            if (queryValue(view(req.target()), "token").empty())
                return std::pair{http::status::forbidden,
                                 std::string("403 Forbidden: the WebSocket needs the token in its URL (/ws?token=...)\n")};
            return std::nullopt;
        }
        const auto header = req.find(TokenHeader);
        if (header == req.end() || !tokensEqual(mServer.config.token, view(header->value())))
            return std::pair{http::status::forbidden, std::string("403 Forbidden: a request that steers the run needs the "
                                                                  "token in its X-Strelo-Token header\n")};
        return std::nullopt;
    }

    void handle(http::request<http::string_body> req) {
        const std::string_view path = targetPath(view(req.target()));
        const bool keepAlive = req.keep_alive();
        if (const auto refused = refusal(req)) return send(text(refused->first, refused->second), false);
        if (websocket::is_upgrade(req)) {
            if (path != "/ws") return send(text(http::status::not_found, "no WebSocket at this path; expected /ws\n"), false);
            mStream.expires_never();
            std::make_shared<WsClient>(mServer, mStream.release_socket(), std::move(mSlot))->Start(std::move(req));
            return;
        }
        http::response<http::string_body> res;
        try {
            res = route(req, path);
        } catch (const NoRun& e) {
            res = text(http::status::conflict, std::string(e.what()) + "; expected a restart first\n");
        } catch (const std::exception& e) {
            res = text(http::status::internal_server_error, std::string(e.what()) + "\n");
        }
        send(std::move(res), keepAlive);
    }

    http::response<http::string_body> download(std::string body, const char* type, const char* name) const {
        auto res = text(http::status::ok, "", type);
        res.body() = std::move(body);
        res.set(http::field::content_disposition, std::string("attachment; filename=\"") + name + "\"");
        return res;
    }

    http::response<http::string_body> route(const http::request<http::string_body>& req, std::string_view path) {
        Session& s = mServer.session;
        if (req.method() == http::verb::post && path == "/mask") {
            const auto type = req.find(http::field::content_type);
            if (type == req.end() || !beast::iequals(type->value(), "image/png"))
                return text(http::status::unsupported_media_type,
                            "{\"error\":\"mask: the upload's Content-Type is not image/png\"}", "application/json");
            const std::optional<std::string> refusal = s.LoadMask(req.body());
            if (refusal) return text(http::status::bad_request, "{\"error\":" + jsonString(*refusal) + "}", "application/json");
            return text(http::status::ok, "{\"ok\":true}", "application/json");
        }
        if (req.method() != http::verb::get)
            return text(http::status::method_not_allowed, "expected GET, or POST to /mask\n");
        if (path == "/download/geometry.png") return download(s.GeometryPng(), "image/png", "geometry.png");
        if (path == "/download/picture.png") return download(s.PictureFile(false), "image/png", "picture.png");
        if (path == "/download/picture.svg") return download(s.PictureFile(true), "image/svg+xml", "picture.svg");
        if (path == "/download/fields.vti") return download(s.FieldsVtk(), "application/octet-stream", "fields.vti");
        if (path == "/download/probe.csv") return download(s.ProbeCsv(), "text/csv", "probe.csv");
        const std::optional<WebAsset> asset =
            webAsset(path == "/" ? "/index.html" : path == "/favicon.ico" ? "/favicon.svg" : path);
        if (!asset) return text(http::status::not_found, "not found\n");
        const bool page = path == "/" || path == "/index.html";
        auto res = text(http::status::ok, page ? indexPage() : std::string(asset->bytes),
                        std::string(asset->contentType).c_str());
        if (page) {
            // Lets the page's own files and downloads through without the token in every URL.
            res.set(http::field::set_cookie, std::string(CookieName) + "=" + mServer.config.token +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
        }
        return res;
    }

    void send(http::response<http::string_body> res, bool keepAlive) {
        res.keep_alive(keepAlive);
        res.set(http::field::server, "strelo-live");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("X-Frame-Options", "DENY");
        res.set("Referrer-Policy", "no-referrer");
        res.set("Content-Security-Policy",
                "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'");
        res.prepare_payload();
        mStream.expires_after(WriteTimeout);
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(mStream, *shared, [self = shared_from_this(), shared, keepAlive](beast::error_code ec, std::size_t) {
            if (ec || !keepAlive) {
                beast::error_code ignored;
                self->mStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    Server::Impl& mServer;
    beast::tcp_stream mStream;
    ConnectionSlot mSlot;
    beast::flat_buffer mBuffer;
    std::optional<http::request_parser<http::string_body>> mParser;
    std::optional<std::list<std::weak_ptr<HttpConnection>>::iterator> mWaiting;
};

// Accepts while there is a slot, giving up the connection that has waited longest for its
// request when there is none; with every slot busy otherwise, accepting resumes when a
// connection ends. A failed accept (out of descriptors, EMFILE or ENFILE, or memory) gives
// up a waiting connection too and tries again after a pause that doubles up to a second, so
// that the connection left in the queue does not keep the I/O thread spinning.
void Server::Impl::accept() {
    if (accepting || closing) return;
    if (open >= maxConnections && !dropOldestWaiting()) return;
    accepting = true;
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        accepting = false;
        if (ec == asio::error::operation_aborted || closing) return;
        if (ec) {
            dropOldestWaiting();
            acceptBackoff = std::clamp(2 * acceptBackoff, MinAcceptBackoff, MaxAcceptBackoff);
            acceptTimer.expires_after(acceptBackoff);
            acceptTimer.async_wait([this](beast::error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        acceptBackoff = std::chrono::milliseconds(0);
        std::make_shared<HttpConnection>(*this, std::move(socket), ConnectionSlot(*this))->Start();
        accept();
    });
}

bool Server::Impl::dropOldestWaiting() {
    // A connection leaves the list before it is gone (its destructor's first act), so every
    // entry can be locked; Drop takes it out.
    if (waiting.empty()) return false;
    const std::shared_ptr<HttpConnection> oldest = waiting.front().lock();
    if (!oldest) return false;
    oldest->Drop();
    return true;
}

void Server::Impl::released() {
    --open;
    accept();
}

void Server::Impl::scheduleStatus() {
    statusTimer.expires_after(StatusPeriod);
    statusTimer.async_wait([this](beast::error_code ec) {
        if (ec) return;
        const std::vector<std::string> reports = session.TakeReports();
        for (const auto& c : clients) {
            for (const std::string& r : reports) c->Box().PushReply("{\"type\":\"error\",\"text\":" + jsonString(r) + "}");
            c->Box().SetStatus(session.StatusJson(c->Cursor()));
            c->pump();
        }
        for (const std::string& r : reports) std::cerr << "strelo-live: " << r << '\n';
        scheduleStatus();
    });
}

void Server::Impl::refreshWanted() {
    bool wanted = false;
    for (const auto& c : clients) wanted = wanted || c->Box().WantsFrame();
    {
        const std::lock_guard<std::mutex> lock(encoderMutex);
        if (frameWanted == wanted) return;
        frameWanted = wanted;
    }
    encoderWake.notify_all();
}

void Server::Impl::publish(std::shared_ptr<const Frame> frame) {
    lastFrame = frame;
    for (const auto& c : clients) {
        c->Box().OfferFrame(frame);
        c->pump();
    }
    refreshWanted();
}

void Server::Impl::encoderLoop() {
    FramePacer pacer(config.minFrameInterval);
    std::uint64_t id = 0;
    for (;;) {
        bool wanted = false;
        {
            std::unique_lock<std::mutex> lock(encoderMutex);
            const double wait = std::max(pacer.Wait(monotonicSeconds()), 0.01);
            encoderWake.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopping; });
            if (stopping) return;
            wanted = frameWanted;
        }
        const double now = monotonicSeconds();
        const std::uint64_t content = session.ContentVersion();
        if (!pacer.Due(now, content, wanted)) continue;
        pacer.Rendered(now, content);
        try {
            std::optional<RenderedFrame> rendered = session.Render(id + 1);
            if (!rendered) continue;
            auto frame = std::make_shared<Frame>();
            frame->id = ++id;
            const std::uint32_t n = static_cast<std::uint32_t>(rendered->header.size());
            frame->bytes.reserve(4 + n + rendered->png.size());
            for (int k = 0; k < 4; ++k) frame->bytes += static_cast<char>((n >> (8 * k)) & 0xFF);  // little-endian
            frame->bytes += rendered->header;
            frame->bytes.append(rendered->png.begin(), rendered->png.end());
            asio::post(io, [this, f = std::shared_ptr<const Frame>(std::move(frame))] { publish(f); });
        } catch (const std::exception& e) {
            std::cerr << "strelo-live: a frame could not be drawn: " << e.what() << '\n';
        }
    }
}

void Server::Impl::shutdown() {
    {
        const std::lock_guard<std::mutex> lock(encoderMutex);
        stopping = true;
    }
    encoderWake.notify_all();
    closing = true;
    beast::error_code ec;
    acceptor.close(ec);
    acceptTimer.cancel();
    statusTimer.cancel();
    signals.cancel();
    const auto all = clients;
    for (const auto& c : all) c->Close();
    io.stop();
}

Server::Server(Session& session, ServerConfig config) : mImpl(std::make_unique<Impl>(session, std::move(config))) {
    Impl& im = *mImpl;
    beast::error_code ec;
    const auto address = asio::ip::make_address(im.config.host, ec);
    if (ec) throw std::runtime_error("--bind " + im.config.host + ": not an IP address; expected for example 127.0.0.1");
    im.config.host = address.to_string();
    const tcp::endpoint endpoint(address, im.config.port);
    im.acceptor.open(endpoint.protocol(), ec);
    if (!ec) im.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) im.acceptor.bind(endpoint, ec);
    if (!ec) im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + im.config.host + ":" + std::to_string(im.config.port) + ": " +
                                 ec.message());
    im.config.port = im.acceptor.local_endpoint().port();
}

Server::~Server() {
    Stop();
    if (mImpl->encoder.joinable()) mImpl->encoder.join();
}

unsigned short Server::Port() const { return mImpl->config.port; }

const std::string& Server::Host() const { return mImpl->config.host; }

void Server::Run() {
    Impl& im = *mImpl;
    im.signals.async_wait([&im](beast::error_code ec, int) {
        if (!ec) im.shutdown();
    });
    im.accept();
    im.scheduleStatus();
    im.encoder = std::thread([&im] { im.encoderLoop(); });
    im.io.run();
    im.closing = true;
    {
        const std::lock_guard<std::mutex> lock(im.encoderMutex);
        im.stopping = true;
    }
    im.encoderWake.notify_all();
    im.encoder.join();
}

void Server::Stop() {
    Impl& im = *mImpl;
    asio::post(im.io, [&im] { im.shutdown(); });
}

}  // namespace strelo_live
