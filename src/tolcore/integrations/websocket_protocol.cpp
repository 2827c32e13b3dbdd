/*
 * Turns bytes into handshake and frame values and back, keeping nothing between calls. A
 * connection's buffer first goes through parse_request until a request comes out; answer then
 * judges it and gives the bytes to send, accepted or not. After that the buffer goes through
 * read_frame, one frame per call. Both readers start at the front of the buffer each time, so the
 * caller keeps incomplete input and erases what was taken, by `consumed` or `Frame::size`.
 */
#include "tolcore/integrations/websocket_protocol.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace tolcore::integrations::websocket {

namespace {

// `bits` must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
std::uint32_t rotl(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, so a byte above 127 has to pass
    // through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value lists `token`, ignoring case.
bool lists_token(std::string_view value, std::string_view token) {
    // Only the value is lowered, so `token` must be in lower case already. "keep-alive, Upgrade"
    // is cut into "keep-alive" and " Upgrade", and the second piece matches "upgrade" once
    // trimmed.
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        if (lower(trim(value.substr(0, comma))) == token) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// `name` must be in lower case, as parse_request stores the names. The pointer leads into the
// request's own map, so the request has to outlive it.
const std::string* header(const Request& request, const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? nullptr : &it->second;
}

std::string refusal(const char* status) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string frame(Opcode opcode, std::string_view payload) {
    std::string out;
    // The high bit marks the final frame of a message, so a text frame starts with 0x81.
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::size_t size = payload.size();
    // Sizes up to 125 fit the second byte; 126 and 127 there announce a length of 2 or 8 bytes,
    // high byte first. A payload of 300 bytes gives 126, 1, 44. The mask bit stays clear in all
    // three forms.
    if (size < 126) {
        out.push_back(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

}  // namespace

std::string sha1(std::string_view data) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the bit count taken before padding.
    // 3 bytes fill one 64-byte chunk; 56 bytes no longer leave room for the count and take two.
    message.push_back(static_cast<char>(0x80));
    while (message.size() % 64 != 56) message.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<char>((bits >> shift) & 0xFF));
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        // The words must start at zero, since the bytes are shifted into them, high byte first.
        std::array<std::uint32_t, 80> w{};
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                w[i] = (w[i] << 8) | static_cast<unsigned char>(message[chunk + 4 * i + b]);
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            std::uint32_t next = rotl(a, 5) + f + e + k + w[i];
            // Each variable takes its neighbour's old value, so `next` is computed first and the
            // assignments run from e down to a.
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        // The sums wrap modulo 2^32, as the algorithm requires; the unsigned type makes that well
        // defined.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::string digest;
    for (std::uint32_t word : h)
        for (int shift = 24; shift >= 0; shift -= 8)
            digest.push_back(static_cast<char>((word >> shift) & 0xFF));
    return digest;
}

std::string base64(std::string_view data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap around for input shorter than two
    // bytes.
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                          (static_cast<unsigned char>(data[i + 1]) << 8) |
                          static_cast<unsigned char>(data[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
    }
    if (const std::size_t rest = data.size() - i; rest > 0) {
        // One byte left over gives two characters and "==", two give three and "=". A 20-byte
        // digest is six groups of three and two bytes over: 28 characters, the last one "=".
        std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string accept_key(std::string_view key) {
    // The suffix is the fixed GUID of RFC 6455. The key is used as the text received, not decoded,
    // and the digest is encoded as raw bytes, not as hex.
    return base64(sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

std::optional<Request> parse_request(std::string_view data, std::size_t* consumed) {
    // Without the blank line `consumed` is left untouched, so the caller may read it only when a
    // request is returned.
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    *consumed = end + 4;
    Request request;
    std::string_view head = data.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    // The first line needs two spaces: "GET /x HTTP/1.1" splits into method, target and version. A
    // further space would end up in the version, which answer then refuses.
    std::size_t space = first.find(' ');
    std::size_t second = space == std::string_view::npos ? space : first.find(' ', space + 1);
    if (second == std::string_view::npos) return Request{};
    request.method = std::string(first.substr(0, space));
    request.target = std::string(first.substr(space + 1, second - space - 1));
    request.version = std::string(first.substr(second + 1));
    // `line_end` is the end of the line before the one to be read. The last header has no line end
    // in `head`, so npos there ends the loop; a request without headers skips it.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Request{};
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        // A repeated header is a list, as HTTP joins it.
        auto [it, added] = request.headers.try_emplace(name, value);
        // A joined value no longer equals a single one: two version headers of "13" become "13,
        // 13", which answer refuses.
        if (!added) it->second += ", " + value;
    }
    return request;
}

bool origin_allowed(std::string_view origin, long server_port) {
    constexpr std::string_view scheme = "http://";
    std::string text = lower(origin);
    std::string_view rest(text);
    if (rest.substr(0, scheme.size()) != scheme) return false;
    rest.remove_prefix(scheme.size());
    std::string_view host = rest;
    // An origin without a port means the default of http, which browsers leave out.
    long port = 80;
    std::size_t colon = rest.rfind(':');
    // A colon with a "]" after it belongs to an IPv6 address: "[::1]" stays whole, while
    // "[::1]:8000" is split into host and port.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        std::string_view digits = rest.substr(colon + 1);
        // from_chars stops at the first character that is not part of the number, so the end
        // pointer must be compared too: "80a" parses as 80 but is refused. An overflowing number
        // comes back as an error.
        auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error != std::errc() || ptr != digits.data() + digits.size() || digits.empty())
            return false;
    }
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
    return port == server_port;
}

Answer answer(const Request& request, long server_port) {
    const std::string* upgrade = header(request, "upgrade");
    const std::string* connection = header(request, "connection");
    const std::string* version = header(request, "sec-websocket-version");
    const std::string* key = header(request, "sec-websocket-key");
    // A malformed request arrives with an empty method and fails the first test. Each pointer is
    // tested before it is dereferenced, so the order within a pair matters.
    if (request.method != "GET" || request.version != "HTTP/1.1" || !upgrade ||
        !lists_token(*upgrade, "websocket") || !connection ||
        !lists_token(*connection, "upgrade") || !version || *version != "13" || !key ||
        key->empty())
        return {false, refusal("400 Bad Request")};
    // A missing Origin is refused like a foreign one.
    const std::string* origin = header(request, "origin");
    if (!origin || !origin_allowed(*origin, server_port)) return {false, refusal("403 Forbidden")};
    return {true,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                accept_key(*key) + "\r\n\r\n"};
}

std::string text_frame(std::string_view text) {
    return frame(Opcode::text, text);
}

std::string close_frame(std::uint16_t code) {
    std::string payload;
    // The code goes high byte first: 1000 becomes 3, 232.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    return frame(Opcode::close, payload);
}

std::string pong_frame(std::string_view payload) {
    return frame(Opcode::pong, payload);
}

Frame read_frame(std::string_view data) {
    Frame out;
    // `out` starts as incomplete, so each early return of this kind asks the caller for more
    // bytes.
    if (data.size() < 2) return out;
    const auto first = static_cast<unsigned char>(data[0]);
    const auto second = static_cast<unsigned char>(data[1]);
    out.opcode = static_cast<Opcode>(first & 0x0F);
    std::uint64_t size = second & 0x7F;
    std::size_t offset = 2;
    // 126 and 127 are not sizes but announce a length field of 2 or 8 bytes, which replaces them.
    if (size == 126 || size == 127) {
        const std::size_t width = size == 126 ? 2 : 8;
        if (data.size() < offset + width) return out;
        size = 0;
        for (std::size_t i = 0; i < width; ++i)
            size = (size << 8) | static_cast<unsigned char>(data[offset + i]);
        offset += width;
    }
    // A browser masks every frame; the reloader takes no long ones.
    if (!(second & 0x80) || size > kMaxFramePayload) {
        out.status = Frame::Status::refused;
        return out;
    }
    if (data.size() < offset + 4 + size) return out;
    const std::string_view mask = data.substr(offset, 4);
    offset += 4;
    out.payload.resize(size);
    for (std::size_t i = 0; i < size; ++i)
        out.payload[i] = static_cast<char>(data[offset + i] ^ mask[i % 4]);
    // The count covers header, mask and payload: a masked payload of 5 bytes takes 2 + 4 + 5 = 11.
    out.size = offset + size;
    out.status = Frame::Status::complete;
    return out;
}

}  // namespace tolcore::integrations::websocket
