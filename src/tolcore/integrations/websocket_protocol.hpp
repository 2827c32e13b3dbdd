// The part of the WebSocket protocol (RFC 6455) that the page reloader speaks, as plain C++ on
// bytes: the opening handshake of a browser, the server's answer, the frames it sends (text,
// close, pong) and the reading of a browser's frames. Nothing here touches Python or a socket.
//
// The reloader's rules: a handshake is at most `kMaxHandshake` bytes; it is accepted only from a
// page of the web server it serves (`Origin` http:// on a loopback host, 127.0.0.1, localhost or
// [::1], with that server's port); a browser's frame carries at most `kMaxFramePayload` bytes,
// and must be masked, as every browser's is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolcore::integrations::websocket {

inline constexpr std::size_t kMaxHandshake = 8192;
inline constexpr std::size_t kMaxFramePayload = 1024;

// SHA-1 (FIPS 180-4) of the bytes: 20 raw bytes. The handshake's accept key needs it.
std::string sha1(std::string_view data);
std::string base64(std::string_view data);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string accept_key(std::string_view key);

// A request's first line and its headers, names in lower case.
struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::map<std::string, std::string> headers;
};

// The request held by the start of `data` once its blank line has arrived (nullopt before);
// `consumed` gets its length. A malformed request gives a Request with an empty method.
std::optional<Request> parse_request(std::string_view data, std::size_t* consumed);

// Whether an Origin names a page of the web server on `server_port` on this machine.
bool origin_allowed(std::string_view origin, long server_port);

// The server's answer to a handshake: "101 Switching Protocols" with the accept key, or the
// refusal (400 for a request that is not a WebSocket handshake, 403 for another origin).
struct Answer {
    bool accepted;
    std::string bytes;
};
Answer answer(const Request& request, long server_port);

// Frames the server sends: unmasked, unfragmented.
std::string text_frame(std::string_view text);
std::string close_frame(std::uint16_t code);
std::string pong_frame(std::string_view payload);

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA
};

// One browser frame read from the start of a buffer.
struct Frame {
    enum class Status { incomplete, complete, refused } status = Status::incomplete;
    Opcode opcode = Opcode::continuation;
    std::string payload;   // unmasked
    std::size_t size = 0;  // bytes the frame took
};
Frame read_frame(std::string_view data);

}  // namespace tolcore::integrations::websocket
