// Addresses the program listens on while a save's new text runs: a top-level statement that
// makes a server on a fixed port (`server = HTTPServer(("", 8000), Handler)` above the running
// `server.serve_forever()`, `loop.run_until_complete(asyncio.start_server(handle, host, 8000))`)
// runs again in the save's run, whose bind would fail with `Address already in use` while the
// program's own server holds the port, and so would every save of that module. For the scope, a
// bind on the thread that opened it that fails so for a port on which one of the program's
// sockets listens (or, for a datagram socket, is bound) binds the run's socket to a free port of
// the same host instead; the program keeps its server (the statement keeps its value while the
// running call, or a task, holds it, or while it is unchanged). Another process's port, a path
// of a Unix socket and the calls of other threads fail as they would. Nothing is done before
// the program has imported the socket module, nor where the system lists no sockets
// (`/proc/self/net`).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class HeldAddressesLent {
public:
    HeldAddressesLent();
    ~HeldAddressesLent();
    HeldAddressesLent(const HeldAddressesLent&) = delete;
    HeldAddressesLent& operator=(const HeldAddressesLent&) = delete;

private:
    py::object socket_class_;  // `socket.socket`, while its `bind` is the scope's
};

}  // namespace tolcore::objects
