// Helpers for the metrics tests.
#include "tests/e2e/metrics_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

// Port 0 asks the kernel to pick a free port at bind, which is how FreePort and HoldPort use it.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The head is in and the body as long as its Content-Length says.
bool AnswerWhole(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::string lower = answer.substr(0, head);
    // Header names may come in any case, so the search runs on a lower-case copy. The cast to
    // unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t field = lower.find("content-length:");
    // Without a stated length the answer never counts as whole, and HttpExchange reads on until
    // the far end closes or its time is up.
    if (field == std::string::npos) return false;
    // The 4 is the blank line that ends the head, the 15 the length of "content-length:". With the
    // blank line found at 80 and a length of 200, the answer is whole from 284 bytes on.
    return answer.size() >= head + 4 + std::stoul(lower.substr(field + 15));
}

}  // namespace

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t length = sizeof a;
        // The bind was to port 0, so only the socket itself can tell which port it got.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

int HoldPort(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    // The socket must stay open after this: while it listens, another bind to the same address and
    // port fails as in use.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

std::string HttpExchange(int port, const std::string& request, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // When the far end has dropped the connection, MSG_NOSIGNAL makes send return an error
        // instead of raising SIGPIPE, which would end the test program. Whatever was answered
        // before that is still read below.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    // The deadline is set once, so a far end that trickles its answer cannot stretch the wait:
    // each poll gets only the time left.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
        if (AnswerWhole(answer)) break;
    }
    close(fd);
    return answer;
}

std::string HttpGet(int port, const std::string& path, int timeoutMs) {
    return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeoutMs);
}

std::string BodyIfOk(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return "";
    std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

double FilesTotal(const std::map<std::string, double>& samples, const char* direction, const char* result) {
    // The key is matched as text, so direction must stand before result, as in the sample's name.
    auto it = samples.find(std::string("kovlan_files_total{direction=\"") + direction + "\",result=\"" + result +
                           "\"}");
    return it == samples.end() ? -1 : it->second;
}

std::string PromtoolProblems(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/scrape.txt";
    WriteFileText(path, text);
    // The exit status becomes the last line of the output, so a promtool that fails without a
    // word, or is not installed (exit 127), still counts as a problem.
    std::string out = Shell("promtool check metrics < " + path + " 2>&1; echo \"exit $?\"");
    std::string problems;
    for (const std::string& line : Lines(out)) {
        if (line == "exit 0" || line == "exit 3") continue;  // 3: remarks only, which are looked at here
        if (line.find("_bits_per_second use base unit \"bytes\" instead of \"bits\"") != std::string::npos) continue;
        problems += line + "\n";
    }
    return problems;
}
