// The page reloader's WebSocket server (`WebsocketServer`): bound to a loopback address when it
// is made (an OSError when the port cannot be bound), serving on a daemon thread of its own
// after `run_forever`, and sending one text message to every browser connected at that moment
// (`send_message_to_all`). It accepts only pages of its web server (websocket_protocol.hpp),
// at most `max_clients` browsers at once, ignores what they send (it answers pings and closes)
// and is never stopped: it ends with the process.
//
// The serving thread runs without the interpreter lock; one mutex, never held while Python
// runs, guards the browsers' sockets between it and the threads that send.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace tolcore::integrations {

namespace py = pybind11;

class WebsocketServer {
public:
    // `server_port`: the port of the web server whose pages may connect.
    WebsocketServer(const std::string& host, long port, long server_port, long max_clients);

    void run_forever();
    void send_message_to_all(const std::string& text);
    long port() const;
    // Browsers connected now, handshake done.
    long clients() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Binds the class into the page-reload module.
void bind_websocket_server(py::module_& m);

}  // namespace tolcore::integrations
