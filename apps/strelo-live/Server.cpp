// HTTP routes, the WebSocket clients and the frame encoder.

#include "Server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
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
constexpr auto StatusPeriod = std::chrono::milliseconds(200);

std::string_view view(beast::string_view v) { return std::string_view(v.data(), v.size()); }

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* commandName(const Command& c) {
    static constexpr const char* Names[] = {"pause",   "resume", "step",   "stop",  "restart", "physics", "physics",
                                            "physics", "stroke", "resize", "probe", "view",    "ack"};
    return Names[c.index()];
}

}  // namespace

class WsClient;

struct Server::Impl {
    Impl(Session& s, ServerConfig c) : session(s), config(std::move(c)), acceptor(io), signals(io, SIGINT, SIGTERM), statusTimer(io) {}

    Session& session;
    ServerConfig config;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer statusTimer;
    std::set<std::shared_ptr<WsClient>> clients;  // I/O thread only
    std::shared_ptr<const Frame> lastFrame;       // I/O thread only

    // The encoder's wake-up: set by the I/O thread when some page wants a frame.
    std::mutex encoderMutex;
    std::condition_variable encoderWake;
    bool frameWanted = false;  // under encoderMutex
    bool stopping = false;     // under encoderMutex
    std::thread encoder;

    void accept();
    void scheduleStatus();
    void refreshWanted();
    void encoderLoop();
    void publish(std::shared_ptr<const Frame> frame);
    void shutdown();
};

// One page's WebSocket: reads its messages, writes what its outbox lets go.
class WsClient : public std::enable_shared_from_this<WsClient> {
public:
    WsClient(Server::Impl& server, tcp::socket socket) : mServer(server), mWs(std::move(socket)) {}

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
    beast::flat_buffer mBuffer;
    Outbox mOutbox;
    std::uint64_t mCursor = 0;
    bool mClosed = false;
};

// One HTTP connection: token check, the page's files, downloads, the mask upload, and the
// hand-over of a WebSocket upgrade.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(Server::Impl& server, tcp::socket socket) : mServer(server), mStream(std::move(socket)) {}

    void Start() { read(); }

private:
    void read() {
        mParser.emplace();
        mParser->body_limit(MaxUploadBytes);
        mParser->header_limit(16 * 1024);
        mStream.expires_after(std::chrono::seconds(60));
        http::async_read(mStream, mBuffer, *mParser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                return self->send(self->text(http::status::payload_too_large, "the upload is larger than " +
                                                                                  std::to_string(MaxUploadBytes) + " bytes"),
                                  false);
            }
            if (ec) return;
            self->handle(self->mParser->release());
        });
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

    void handle(http::request<http::string_body> req) {
        const std::string_view path = targetPath(view(req.target()));
        const bool keepAlive = req.keep_alive();
        if (!authorised(req)) {
            return send(text(http::status::forbidden,
                             "403 Forbidden: this server answers only the page it served; open the URL that "
                             "strelo-live printed, with its ?token=...\n"),
                        false);
        }
        if (websocket::is_upgrade(req)) {
            const auto origin = req.find(http::field::origin);
            if (path != "/ws") return send(text(http::status::not_found, "no WebSocket at this path; expected /ws\n"), false);
            if (origin == req.end() || !originAllowed(view(origin->value()), mServer.config.host, mServer.config.port))
                return send(text(http::status::forbidden, "403 Forbidden: the WebSocket's Origin is not this server's page\n"),
                            false);
            mStream.expires_never();
            std::make_shared<WsClient>(mServer, mStream.release_socket())->Start(std::move(req));
            return;
        }
        http::response<http::string_body> res;
        try {
            res = route(req, path);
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
        const std::optional<WebAsset> asset = webAsset(path == "/" ? "/index.html" : path);
        if (!asset) return text(http::status::not_found, "not found\n");
        auto res = text(http::status::ok, std::string(asset->bytes), std::string(asset->contentType).c_str());
        if (path == "/" || path == "/index.html") {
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
    beast::flat_buffer mBuffer;
    std::optional<http::request_parser<http::string_body>> mParser;
};

void Server::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
        } else {
            std::make_shared<HttpConnection>(*this, std::move(socket))->Start();
        }
        accept();
    });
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
    beast::error_code ec;
    acceptor.close(ec);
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

void Server::Run() {
    Impl& im = *mImpl;
    im.signals.async_wait([&im](beast::error_code ec, int) {
        if (!ec) im.shutdown();
    });
    im.accept();
    im.scheduleStatus();
    im.encoder = std::thread([&im] { im.encoderLoop(); });
    im.io.run();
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
