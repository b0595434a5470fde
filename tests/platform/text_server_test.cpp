// The HTTP listener answers in a thread of its own: a client is served while
// the main thread does not run its event loop at all, and the text, made on
// the main thread, comes as soon as that loop runs again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ui/text_server.h"

namespace {

// True once an answer holds its head and the body its Content-Length names.
bool Whole(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    std::size_t length = answer.find("Content-Length: ");
    if (head == std::string::npos || length == std::string::npos || length > head) return false;
    return answer.size() - (head + 4) >= std::stoul(answer.substr(length + 16));
}

// GET path from 127.0.0.1:port, read until the answer is whole, the server
// closes or timeoutMs pass; "" when it cannot connect.
std::string HttpGet(int port, const char* path, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
            char buf[4096];
            for (ssize_t n; !Whole(answer) && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

std::string BodyIfOk(const std::string& answer) {
    std::size_t body = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return "";
    return answer.substr(body + 4);
}

std::atomic<int> made{0};
std::thread::id madeOn;

void CountedText(std::string& out) {
    madeOn = std::this_thread::get_id();
    out = "sample " + std::to_string(++made) + "\n";
}

// Runs the main thread's event loop until the answer is in (at most 10 s).
std::string PumpUntil(std::future<std::string>& answer) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : "";
}

class TextServerTest : public testing::Test {
protected:
    void SetUp() override {
        made = 0;
        char why[128] = "";
        ASSERT_TRUE(TextServerStart("127.0.0.1", 0, "/metrics", "text/plain", CountedText, why, sizeof why)) << why;
        port = TextServerPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { TextServerStop(); }
    int port = 0;
};

}  // namespace

TEST_F(TextServerTest, AnswersWhileTheMainThreadRunsNoEventLoop) {
    // The main thread only waits here: the listener answers other paths
    // with 404 on its own.
    auto missing = std::async(std::launch::async, [this] { return HttpGet(port, "/other", 5000); });
    ASSERT_EQ(missing.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    EXPECT_EQ(missing.get().rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(made, 0);
    // The text is made on the main thread, once its event loop runs.
    auto scrape = std::async(std::launch::async, [this] { return HttpGet(port, "/metrics", 5000); });
    const std::string answer = PumpUntil(scrape);
    EXPECT_EQ(BodyIfOk(answer), "sample 1\n") << answer;
    EXPECT_EQ(madeOn, std::this_thread::get_id());
}

TEST_F(TextServerTest, AnswersUnavailableWhenTheMainThreadMakesNoTextInTime) {
    auto scrape = std::async(std::launch::async, [this] { return HttpGet(port, "/metrics", 8000); });
    ASSERT_EQ(scrape.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(scrape.get().rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(made, 0);
    // Stopping while a request waits on the main thread does not wait for it.
    auto waiting = std::async(std::launch::async, [this] { return HttpGet(port, "/metrics", 8000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto from = std::chrono::steady_clock::now();
    TextServerStop();
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(TEXT_SERVER_BUILD_WAIT_MS));
    EXPECT_EQ(BodyIfOk(waiting.get()), "");
    EXPECT_EQ(TextServerPort(), 0);
}
