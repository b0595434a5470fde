// A pseudo-terminal standing in for a modem or a peer: the program opens its
// slave end as COM1 (through KOVLAN.INI's [Ports] section) and a thread of the
// test answers on the master end by a script of "once the program has sent
// this many bytes, send these".
#pragma once

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

class ScriptedPeer {
public:
    ~ScriptedPeer() { Stop(); }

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

    // Once the program has sent at least `after` bytes in all, send `text`.
    void Then(size_t after, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.push_back({after, text});
    }

    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return incoming_;
    }

private:
    struct Step {
        size_t after;
        std::string text;
    };

    void Serve() {
        while (running_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) incoming_.append(buffer, static_cast<size_t>(n));
            while (!script_.empty() && incoming_.size() >= script_.front().after) {
                outgoing_ += script_.front().text;
                script_.erase(script_.begin());
            }
            if (!outgoing_.empty()) {
                ssize_t w = ::write(master_, outgoing_.data(), outgoing_.size());
                if (w > 0) outgoing_.erase(0, static_cast<size_t>(w));
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::string incoming_;
    std::string outgoing_;
    std::vector<Step> script_;
};
