#pragma once

// Stopping work in progress on request (a termination signal). `main` owns the StopSource; the
// data module hands its token to every HTTP and POP3 client and database connection it makes,
// and they abort a wait as soon as a stop is requested: an HTTP or POP3 transfer within a
// second, a database statement through the engine's cancel. std::stop_token is what it takes:
// cheap to copy, never stopped when default-made, and a std::stop_callback runs in the thread
// that requests the stop, so a blocked thread can be woken from outside.

#include <stdexcept>
#include <stop_token>
#include <string>

namespace ov {

using StopSource = std::stop_source;
using StopToken = std::stop_token;

// Work given up because a stop was requested: neither the peer's nor the data's fault, and
// nothing of it was committed.
class Cancelled : public std::runtime_error {
public:
    explicit Cancelled(const std::string& what) : std::runtime_error("cancelled: " + what) {}
};

inline void ThrowIfStopped(const StopToken& token, const std::string& what) {
    if (token.stop_requested()) {
        throw Cancelled(what);
    }
}

}  // namespace ov
