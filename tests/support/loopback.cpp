// Sockets on 127.0.0.1 for the tests of network ports: a listener at a port
// the system picks, and a port number that nothing holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

// A socket bound to 127.0.0.1 at a port the system picks; -1 on failure.
int BoundToLoopback(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

}  // namespace

int ListenOnLoopback(int backlog, int* port) {
    int s = BoundToLoopback(port);
    if (s >= 0 && listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int FreeLoopbackPort() {
    int port = 0;
    int s = BoundToLoopback(&port);
    if (s < 0) return 0;
    close(s);
    return port;
}
