// A small COM port server in a thread of the test, on 127.0.0.1, for the
// driver's rfc2217:// port (and for copies of the program that reach one).
// The server speaks telnet from its own reading of the protocol (not through
// the driver's codec): it agrees to BINARY, SUPPRESS-GO-AHEAD and
// COM-PORT-OPTION, answers every COM port command with the command plus 100
// and the value it was given (or a rate of its own, or not at all for
// SET-BAUDRATE), and records what the client sent, raw and as data. It can
// greet a client with bytes before any negotiation (what its line brought
// before the port was opened), and flood it: one pattern sent again and
// again, as fast as the client takes it, until told to stop.
#pragma once

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/comm/comm.h"
#include "tests/support/test_support.h"

namespace fake_com_port {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, NOP = 241, SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;
// Server-to-client codes (the client's command plus 100).
constexpr uint8_t NOTIFY_LINESTATE = 106, NOTIFY_MODEMSTATE = 107, FLOWCONTROL_SUSPEND = 108, FLOWCONTROL_RESUME = 109;

struct Command {
    uint8_t code;
    std::string value;
};

struct Behaviour {
    uint32_t baudAnswer = 0;        // the rate answered to SET-BAUDRATE; 0: the rate asked
    bool answerBaud = true;         // false: SET-BAUDRATE is never answered
    std::string greeting;           // sent at once to a client, before any negotiation
    std::string beforeBaudAnswer;   // sent on a SET-BAUDRATE, before its answer
    std::string beforePurgeAnswer;  // sent on a PURGE-DATA, before its answer
};

// IAC SB COM-PORT-OPTION code [value] IAC SE, as a server sends a notification.
inline std::string ComPort(uint8_t code, const std::string& value = "") {
    std::string s{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT), static_cast<char>(code)};
    for (char ch : value) {
        s += ch;
        if (static_cast<uint8_t>(ch) == IAC) s += ch;
    }
    return s + std::string{static_cast<char>(IAC), static_cast<char>(SE)};
}

inline std::string Notification(uint8_t code, uint8_t value) {
    return ComPort(code, std::string(1, static_cast<char>(value)));
}

class Server {
public:
    explicit Server(Behaviour behaviour = {}) : behaviour_(std::move(behaviour)) {
        listen_ = ListenOnLoopback(1, &port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) close(conn_);
        close(listen_);
    }
    std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    // Bytes to send to the client as they are (telnet commands or encoded data).
    void Send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_ += bytes;
    }
    // Sends pattern again and again, as fast as the client takes it, until
    // StopFlood; what Send queues meanwhile goes between two patterns.
    void Flood(const std::string& pattern) {
        std::lock_guard<std::mutex> lock(mutex_);
        flood_ = pattern;
    }
    void StopFlood() {
        std::lock_guard<std::mutex> lock(mutex_);
        flood_.clear();
    }
    // What Send queued that the client's end (its socket clientFd, in this
    // process) has not read yet: still here, in the server's socket, or in
    // the client's.
    uint64_t BytesOnTheWay(int clientFd) {
        std::lock_guard<std::mutex> lock(mutex_);
        int unsent = 0;
        int unread = 0;
        if (conn_ >= 0) ioctl(conn_, SIOCOUTQ, &unsent);
        ioctl(clientFd, FIONREAD, &unread);
        return out_.size() + floodRest_.size() + static_cast<uint64_t>(unsent > 0 ? unsent : 0) +
               static_cast<uint64_t>(unread > 0 ? unread : 0);
    }
    // Bytes of the flood the client's end has taken so far.
    uint64_t Flooded() const { return flooded_; }
    bool Connected() const { return connected_; }
    std::vector<Command> Commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::string Raw() {
        std::lock_guard<std::mutex> lock(mutex_);
        return raw_;
    }

private:
    enum State { Data_, Iac_, Verb_, Sub_, SubIac_ };

    void Run() {
        while (!stop_) {
            bool flooding;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                flooding = !flood_.empty() || !floodRest_.empty() || !out_.empty();
            }
            pollfd p{conn_ >= 0 ? conn_ : listen_, static_cast<short>(POLLIN | (conn_ >= 0 && flooding ? POLLOUT : 0)),
                     0};
            poll(&p, 1, 5);
            if (conn_ < 0) {
                if (p.revents & POLLIN) Accept();
                continue;
            }
            if (p.revents & POLLIN) {
                uint8_t buf[4096];
                ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(conn_);
                    conn_ = -1;
                    connected_ = false;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
            }
            SendWhatIsDue();
        }
    }

    void Accept() {
        conn_ = accept(listen_, nullptr, nullptr);
        if (conn_ < 0) return;
        connected_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        out_.insert(0, behaviour_.greeting);
    }

    // What the socket takes now, nothing waiting for the client: the rest of
    // a block of the flood first (the flood only ever stops or lets other
    // bytes in between whole patterns), then the answers and queued bytes,
    // then more of the flood.
    void SendWhatIsDue() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int blocks = 0;;) {
            if (!floodRest_.empty()) {
                ssize_t n = send(conn_, floodRest_.data(), floodRest_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) return;
                flooded_ += static_cast<uint64_t>(n);
                floodRest_.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (!out_.empty()) {
                ssize_t n = send(conn_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) return;
                out_.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (flood_.empty() || blocks++ == 16) return;
            while (floodRest_.size() < 65536) floodRest_ += flood_;
        }
    }

    // One received byte (under the lock).
    void Take(uint8_t b) {
        raw_ += static_cast<char>(b);
        switch (state_) {
            case Data_:
                if (b == IAC) {
                    state_ = Iac_;
                } else {
                    data_ += static_cast<char>(b);
                }
                break;
            case Iac_:
                if (b == IAC) {
                    data_ += static_cast<char>(b);
                    state_ = Data_;
                } else if (b >= WILL && b <= DONT) {
                    verb_ = b;
                    state_ = Verb_;
                } else if (b == SB) {
                    sub_.clear();
                    state_ = Sub_;
                } else {
                    state_ = Data_;
                }
                break;
            case Verb_:
                Answer(verb_, b);
                state_ = Data_;
                break;
            case Sub_:
                if (b == IAC) {
                    state_ = SubIac_;
                } else {
                    sub_ += static_cast<char>(b);
                }
                break;
            case SubIac_:
                if (b == IAC) {
                    sub_ += static_cast<char>(b);
                    state_ = Sub_;
                } else {
                    if (b == SE) SubDone();
                    state_ = Data_;
                }
                break;
        }
    }

    void Answer(uint8_t verb, uint8_t option) {
        bool known = option == BINARY || option == SGA || (option == COM_PORT && verb == WILL);
        uint8_t reply = verb == WILL ? (known ? DO : DONT) : verb == DO ? (known ? WILL : WONT) : 0;
        if (reply != 0)
            out_ += std::string{static_cast<char>(IAC), static_cast<char>(reply), static_cast<char>(option)};
    }

    void SubDone() {
        if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != COM_PORT) return;
        Command c{static_cast<uint8_t>(sub_[1]), sub_.substr(2)};
        commands_.push_back(c);
        if (c.code == 1) out_ += behaviour_.beforeBaudAnswer;
        if (c.code == 12) out_ += behaviour_.beforePurgeAnswer;
        if (c.code == 1 && !behaviour_.answerBaud) return;
        std::string value = c.value;
        uint32_t rate = behaviour_.baudAnswer;
        if (c.code == 1 && rate != 0)
            value = {static_cast<char>(rate >> 24), static_cast<char>(rate >> 16), static_cast<char>(rate >> 8),
                     static_cast<char>(rate)};
        out_ += ComPort(static_cast<uint8_t>(c.code + 100), value);
    }

    Behaviour behaviour_;
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> flooded_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::string out_;
    std::string flood_;
    std::string floodRest_;
    std::vector<Command> commands_;
    std::string data_;
    std::string raw_;
    State state_ = Data_;
    uint8_t verb_ = 0;
    std::string sub_;
};

// The driver's port COM1 at address, with queues of 4096 bytes.
inline int OpenAt(const std::string& address) {
    WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + address + "\n");
    return OpenComm("com1", 4096, 4096);
}

inline int OpenOn(const Server& server) { return OpenAt(server.Address()); }

inline int SetSpeed(int h, WORD code) {
    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = code;
    return SetCommState(&dcb);
}

// Services the port (GetCommError, as every call does) until done() or
// seconds have passed; the error words it took are ORed into *errors.
template <typename Fn>
bool ServiceUntil(int h, Fn done, UINT* errors = nullptr, int seconds = 3) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        COMSTAT stat{};
        UINT word = static_cast<UINT>(GetCommError(h, &stat));
        if (errors != nullptr) *errors |= word;
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// COM1 open on server at 115200 bit/s, or -1 when the open or the setting failed.
inline int OpenAt115200(const Server& server) {
    int h = OpenOn(server);
    if (h >= 0 && SetSpeed(h, CBR_115200_CODE) != 0) {
        CloseComm(h);
        return -1;
    }
    return h;
}

// What the port delivers until there are count bytes or seconds have passed;
// the error words taken meanwhile are ORed into *errors.
inline std::string ReadAtLeast(int h, size_t count, int seconds = 3, UINT* errors = nullptr) {
    std::string got;
    ServiceUntil(
        h,
        [&] {
            char buf[64];
            int n = ReadComm(h, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            return got.size() >= count;
        },
        errors, seconds);
    return got;
}

// The socket of this process connected to 127.0.0.1:port (the driver's end
// of its connection), or -1.
inline int ClientSocketTo(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port) return fd;
    }
    return -1;
}

}  // namespace fake_com_port
