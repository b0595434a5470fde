// A pseudo-terminal standing in for a modem or a peer: the program opens its
// slave end as COM1 (through KOVLAN.INI's [Ports] section) and a thread of the
// test serves the master end, collecting what the program sends and writing
// what the test wants it to receive, at once or by a script of "once the
// program has sent this many bytes, send these". Buffer is the form the
// bytes take for the test: a vector of bytes for frames, a string for modem
// commands and results.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/test_support.h"

template <class Buffer>
class BasicPtyPeer {
public:
    ~BasicPtyPeer() { Stop(); }

    bool Start() {
        if (!OpenRawPty(&master_, &slave_, &path_)) return false;
        running_ = true;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    void Stop() {
        if (running_.exchange(false) && thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        master_ = slave_ = -1;
    }

    const std::string& Path() const { return path_; }

    // Queues bytes for the program to receive.
    void Send(const Buffer& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    }
    // Once the program has sent at least `after` bytes in all, sends `bytes`
    // (after the steps queued before it).
    void SendAfter(size_t after, const Buffer& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.push_back({after, bytes});
    }
    void Then(size_t after, const Buffer& bytes) { SendAfter(after, bytes); }

    Buffer Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return incoming_;
    }
    size_t PendingToSend() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outgoing_.size();
    }

private:
    struct Step {
        size_t after;
        Buffer bytes;
    };

    void Serve() {
        while (running_) {
            pollfd p{master_, POLLIN, 0};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!outgoing_.empty()) p.events |= POLLOUT;
            }
            ::poll(&p, 1, 2);
            typename Buffer::value_type buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) incoming_.insert(incoming_.end(), buffer, buffer + n);
            while (!script_.empty() && incoming_.size() >= script_.front().after) {
                outgoing_.insert(outgoing_.end(), script_.front().bytes.begin(), script_.front().bytes.end());
                script_.erase(script_.begin());
            }
            if (!outgoing_.empty()) {
                ssize_t w = ::write(master_, outgoing_.data(), outgoing_.size());
                if (w > 0) outgoing_.erase(outgoing_.begin(), outgoing_.begin() + w);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    Buffer incoming_;
    Buffer outgoing_;
    std::vector<Step> script_;
};

// Frames and bytes, for the engine's tests.
using PtyPeer = BasicPtyPeer<std::vector<uint8_t>>;
// Modem commands and results as text.
using ScriptedPeer = BasicPtyPeer<std::string>;
