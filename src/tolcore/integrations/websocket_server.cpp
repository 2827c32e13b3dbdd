/*
 * Serves the browsers of one WebSocket listener from a single polling thread. The constructor
 * binds and listens, so the port is known before run_forever starts the loop; each round polls the
 * sockets, reads those that are ready, drops finished clients and then accepts a new one. While
 * the loop runs, it alone adds, removes and closes clients; a sender writes to their sockets and
 * shuts down one that fails, which wakes the loop to remove it. The mutex guards the client list
 * between them.
 */
#include "tolcore/integrations/websocket_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "tolcore/integrations/websocket_protocol.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/threads.hpp"

namespace tolcore::integrations {

namespace ws = websocket;
using Clock = std::chrono::steady_clock;

namespace {

// A browser that has not finished its handshake by then is let go.
constexpr auto kHandshakeTime = std::chrono::seconds(10);

// Calling OSError with an errno and a text lets Python choose the subclass, such as
// PermissionError for EACCES.
[[noreturn]] void raise_os_error(int error) {
    pyutil::raise(py::handle(PyExc_OSError)(error, std::strerror(error)));
}

// A plain record that does not close its socket, because the vector moves its elements about; the
// loop's removal step and ~State close it. `open` is set by an accepted handshake, `closing` asks
// the loop to remove the client.
struct Client {
    explicit Client(int socket) : fd(socket) {}
    int fd;
    bool open = false;
    bool closing = false;
    // Bytes read but not yet consumed as a request or a frame.
    std::string received;
    Clock::time_point since = Clock::now();
};

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_DONTWAIT makes a full socket buffer a failure instead of a wait, since callers hold
        // the mutex. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that
        // could end the process. On failure part of the bytes may already be sent.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

struct WebsocketServer::State {
    int listener = -1;
    long port = 0;
    long server_port = 0;
    std::size_t max_clients = 0;
    bool running = false;
    mutable std::mutex mutex;
    std::vector<Client> clients;

    // The serving thread holds a reference to the state, so this cannot run while the loop does.
    // It also closes the listener when the constructor raises after creating it.
    ~State() {
        for (const Client& client : clients) ::close(client.fd);
        if (listener >= 0) ::close(listener);
    }

    void accept_one() {
        // A failed accept is ignored; a connection still waiting makes the next poll report the
        // listener again.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Clients still in their handshake count towards the limit too. One too many is closed
        // without an answer.
        if (clients.size() >= max_clients) {
            ::close(fd);
            return;
        }
        clients.emplace_back(fd);
    }

    // Reads what the browser sent: its handshake, then frames, of which only a close and a
    // ping are answered.
    void serve(Client& client) {
        char buffer[4096];
        // One read per round, with the mutex held; what does not fit the buffer is reported by the
        // next poll.
        ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Zero means the connection has ended, either by the browser or by the shutdown in
        // send_message_to_all.
        if (got <= 0) {
            client.closing = true;
            return;
        }
        client.received.append(buffer, static_cast<std::size_t>(got));
        // After an accepted handshake control goes on to the frames, as some may have come in the
        // same read.
        if (!client.open && !handshake(client)) return;
        while (!client.closing) {
            ws::Frame frame = ws::read_frame(client.received);
            if (frame.status == ws::Frame::Status::incomplete) break;
            // A refused frame has size 0, so nothing could be erased and the loop must end here.
            if (frame.status == ws::Frame::Status::refused) {
                send_all(client.fd, ws::close_frame(1009));
                client.closing = true;
                break;
            }
            client.received.erase(0, frame.size);
            if (frame.opcode == ws::Opcode::close) {
                send_all(client.fd, ws::close_frame(1000));
                client.closing = true;
            } else if (frame.opcode == ws::Opcode::ping) {
                send_all(client.fd, ws::pong_frame(frame.payload));
            }
        }
    }

    // True once the handshake is done and accepted.
    bool handshake(Client& client) {
        std::size_t consumed = 0;
        std::optional<ws::Request> request = ws::parse_request(client.received, &consumed);
        if (!request) {
            // Bounds the buffer of a browser that keeps sending without ever finishing its
            // request.
            if (client.received.size() > ws::kMaxHandshake) client.closing = true;
            return false;
        }
        ws::Answer answer = ws::answer(*request, server_port);
        // The send comes first in the condition because a refusal has to go out as well before the
        // client is dropped.
        if (!send_all(client.fd, answer.bytes) || !answer.accepted) {
            client.closing = true;
            return false;
        }
        // Bytes after the blank line stay in the buffer and are read as frames.
        client.received.erase(0, consumed);
        client.open = true;
        return true;
    }

    void loop() {
        std::vector<pollfd> polled;
        for (;;) {
            polled.clear();
            {
                // The sockets are copied under the mutex so that poll can wait without it and
                // senders are not held up. The listener is entry 0, the clients follow from 1.
                std::lock_guard<std::mutex> hold(mutex);
                polled.push_back({listener, POLLIN, 0});
                for (const Client& client : clients) polled.push_back({client.fd, POLLIN, 0});
            }
            // The timeout of one second lets the handshake limit take effect without any traffic:
            // a silent browser goes after about 10 to 11 seconds. After an interrupted poll
            // `revents` is still 0, so the round serves nobody.
            if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) return;
            std::lock_guard<std::mutex> hold(mutex);
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!polled[i].revents) continue;
                // Clients are matched by descriptor, not by position. Only this thread closes
                // descriptors, further down, so a polled number still means the same client here.
                for (Client& client : clients)
                    if (client.fd == polled[i].fd && !client.closing) serve(client);
            }
            const auto now = Clock::now();
            std::erase_if(clients, [&](const Client& client) {
                const bool gone =
                    client.closing || (!client.open && now - client.since > kHandshakeTime);
                if (gone) ::close(client.fd);
                return gone;
            });
            // Accepting comes last because the new socket may reuse a number just closed, which
            // must not be matched against this round's poll results.
            if (polled[0].revents & POLLIN) accept_one();
        }
    }
};

WebsocketServer::WebsocketServer(const std::string& host, long port, long server_port,
                                 long max_clients)
    : state_(std::make_shared<State>()) {
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (port < 0 || port > 65535) pyutil::raise(PyExc_OverflowError, "port must be 0-65535.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        pyutil::raise(PyExc_ValueError, "the page reloader serves a loopback address only");
    state_->server_port = server_port;
    // At least one client is allowed; a negative limit would otherwise convert to a huge unsigned
    // one.
    state_->max_clients = static_cast<std::size_t>(std::max(max_clients, 1L));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) raise_os_error(errno);
    // Stored before bind and listen, so that ~State closes the socket when either fails and
    // raises.
    state_->listener = fd;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(fd, 16) < 0)
        raise_os_error(errno);
    // With port 0 the system picks a free port, so the actual one is read back from the socket.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    state_->port = ntohs(address.sin_port);
}

void WebsocketServer::run_forever() {
    if (state_->running) return;
    state_->running = true;
    // The thread captures the state rather than `this`, so the loop stays valid after the Python
    // object is gone.
    std::shared_ptr<State> state = state_;
    pyutil::start_thread(
        [state] {
            py::gil_scoped_release unlocked;
            state->loop();
        },
        "", /*daemon=*/true);
}

void WebsocketServer::send_message_to_all(const std::string& text) {
    const std::string frame = ws::text_frame(text);
    // The interpreter lock is released before the mutex is awaited, so a wait here does not stall
    // the other Python threads.
    py::gil_scoped_release unlocked;
    // A failed client is shut down, not closed: its descriptor stays reserved until the loop reads
    // the end of the connection and removes it. Closing it here could let its number be reused
    // while the loop still polls it.
    std::lock_guard<std::mutex> hold(state_->mutex);
    // A browser that cannot take the message at once is let go; its page connects again.
    for (Client& client : state_->clients)
        if (client.open && !client.closing && !send_all(client.fd, frame))
            ::shutdown(client.fd, SHUT_RDWR);
}

long WebsocketServer::port() const {
    return state_->port;
}

long WebsocketServer::clients() const {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(state_->mutex);
    long open = 0;
    for (const Client& client : state_->clients) open += client.open && !client.closing;
    return open;
}

void bind_websocket_server(py::module_& m) {
    // pybind11 refuses to register a C++ type twice, so a repeated initialisation puts the
    // existing class into the new module.
    static PyObject* registered = nullptr;
    if (registered) {
        m.attr("WebsocketServer") = py::handle(registered);
        return;
    }
    py::class_<WebsocketServer> cls(m, "WebsocketServer");
    cls.def(py::init<const std::string&, long, long, long>(), py::arg("host"), py::arg("port"),
            py::arg("server_port"), py::arg("max_clients") = 32,
            "Binds a WebSocket server for the pages of the web server on `server_port`.")
        .def(
            "run_forever", [](WebsocketServer& self, bool) { self.run_forever(); },
            py::arg("threaded") = true, "Serves on a daemon thread of its own.")
        .def("send_message_to_all", &WebsocketServer::send_message_to_all, py::arg("msg"))
        .def_property_readonly("port", &WebsocketServer::port)
        .def_property_readonly("clients", &WebsocketServer::clients);
    // The extra reference keeps the class alive for later calls, even if the module that first
    // held it is dropped.
    registered = cls.inc_ref().ptr();
}

}  // namespace tolcore::integrations
