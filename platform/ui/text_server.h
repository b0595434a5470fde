// A small HTTP listener in a thread of its own: GET on one path is answered
// with a text that a callback makes on the main thread, in the Qt event loop
// the program's pump runs; a text made in the last TEXT_SERVER_FRESH_MS
// serves a request at once, so a burst of requests costs a text or a few.
// Any other path gets 404, and 503 when no text came within
// TEXT_SERVER_BUILD_WAIT_MS. Requests are bounded: one larger than TEXT_SERVER_REQUEST_LIMIT bytes, one that takes longer than
// TEXT_SERVER_REQUEST_MS to arrive, or a connection idle for
// TEXT_SERVER_IDLE_MS is closed; so are connections past
// TEXT_SERVER_CONNECTIONS. The main thread never waits on a client: a slow
// or broken one only loses its own connection, and however many come at
// once, the main thread only makes a text now and then.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int64_t TEXT_SERVER_REQUEST_LIMIT = 8192;
inline constexpr int TEXT_SERVER_REQUEST_MS = 5000;
inline constexpr int TEXT_SERVER_IDLE_MS = 60000;
inline constexpr int TEXT_SERVER_CONNECTIONS = 256;
inline constexpr int TEXT_SERVER_FRESH_MS = 5;
inline constexpr int TEXT_SERVER_BUILD_WAIT_MS = 2000;

using TextServerSource = void (*)(std::string& out);

// Reads "[HOST:]PORT" (HOST a name or an address, "[v6]" for an IPv6 one;
// 127.0.0.1 when none is given; PORT 0..65535). False when it is malformed.
bool TextServerParseAddress(const char* text, char* host, int hostSize, uint16_t* port);
// Serves GET path on host and port (port 0: a free one) with the text source
// makes, of that content type. False, with the reason in why, when the
// address cannot be served (no such host, in use, not allowed). A server
// already running is stopped first.
bool TextServerStart(const char* host, uint16_t port, const char* path, const char* contentType,
                     TextServerSource source, char* why, int whySize);
// The port served on; 0 when none is.
uint16_t TextServerPort();
// Closes the listener and every connection. Main thread only, as is Start.
void TextServerStop();
