// Scrapes of a copy's GET /metrics for the benchmarks: one on a connection
// of its own, or as Prometheus scrapes, on one connection kept open.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// True once an answer holds its head and the body its Content-Length names.
inline bool Complete(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::size_t at = answer.find("Content-Length: ");
    if (at == std::string::npos || at > head) at = answer.find("content-length: ");
    if (at == std::string::npos || at > head) return false;
    return answer.size() - (head + 4) >= std::strtoul(answer.c_str() + at + 16, nullptr, 10);
}

// A connection to 127.0.0.1:port (answers wait at most 5 s); -1 when refused.
inline int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval t{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

// One GET /metrics on fd, its answer read to the end its Content-Length
// names (the server keeps the connection open); false when the connection
// was closed or broke first.
inline bool Get(int fd, std::string* answer) {
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    answer->clear();
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) return false;
    char buf[4096];
    while (!Complete(*answer)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        answer->append(buf, static_cast<size_t>(n));
    }
    return true;
}

inline bool Ok(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

// One scrape on a connection of its own; true for an answer of 200.
inline bool ScrapeOnce(int port) {
    int fd = Connect(port);
    std::string answer;
    bool ok = fd >= 0 && Get(fd, &answer) && Ok(answer);
    if (fd >= 0) close(fd);
    return ok;
}

// Scrapes as Prometheus does: one connection to the target kept open from
// scrape to scrape, made again when the target has closed it.
class Scraper {
public:
    explicit Scraper(int port) : port_(port) {}
    ~Scraper() {
        if (fd_ >= 0) close(fd_);
    }
    Scraper(const Scraper&) = delete;
    Scraper& operator=(const Scraper&) = delete;
    int Port() const { return port_; }
    bool Scrape() {
        std::string answer;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) fd_ = Connect(port_);
            if (fd_ < 0) return false;
            if (Get(fd_, &answer)) return Ok(answer);
            close(fd_);
            fd_ = -1;
        }
        return false;
    }

private:
    int port_;
    int fd_ = -1;
};

}  // namespace bench
