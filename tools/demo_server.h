#pragma once

// What the demo peers of scripts/demo share: reading their sample files, and serving on
// 127.0.0.1 with an ephemeral port that the script reads from the first line of stdout.

#include <httplib.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ov::demo {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Prints the port, then serves until the process is terminated; the exit status of main.
inline int ServeOnLoopback(httplib::Server& server, const std::string& program) {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << program << ": cannot bind 127.0.0.1\n";
        return 1;
    }
    std::cout << port << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace ov::demo
