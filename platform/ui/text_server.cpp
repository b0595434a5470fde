// The HTTP listener over Qt's HTTP server module, in a thread of its own:
// parsing requests and writing answers never takes the pump's time, however
// many clients come at once. The text is still made on the main thread (it
// reads the program's state), once for all the requests waiting at that
// moment. QHttpServer parses the requests; the TCP server under it is our
// own, so that every connection is watched for the size and the time of its
// requests.
#include "platform/ui/text_server.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/base/copy_text.h"

namespace {

// Closes a connection whose request grows too large or arrives too slowly,
// and one left idle too long. The byte count starts with a request's first
// byte and ends with its answer.
class GuardedTcpServer : public QTcpServer {
public:
    explicit GuardedTcpServer(QObject* parent) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        if (open_ >= TEXT_SERVER_CONNECTIONS) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(static_cast<int>(descriptor));
            return;
        }
        Watch(socket);
        addPendingConnection(socket);
    }

private:
    void Watch(QTcpSocket* socket) {
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        // The socket buffers no more than one request may hold, and one
        // byte over tells it was too large.
        socket->setReadBufferSize(TEXT_SERVER_REQUEST_LIMIT + 1);
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(TEXT_SERVER_IDLE_MS);
        auto bytes = std::make_shared<int64_t>(0);
        // Connected before the HTTP server's own reader, so it sees each
        // arrival first.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, deadline, bytes] {
            if (*bytes == 0) deadline->start(TEXT_SERVER_REQUEST_MS);
            *bytes += socket->bytesAvailable();
            if (*bytes > TEXT_SERVER_REQUEST_LIMIT) socket->abort();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [deadline, bytes](qint64) {
            *bytes = 0;
            deadline->start(TEXT_SERVER_IDLE_MS);
        });
        connect(socket, &QTcpSocket::disconnected, socket, [deadline] { deadline->stop(); });
    }

    int open_ = 0;
};

// The text the main thread built last, handed to the listener's thread.
struct SharedText {
    std::mutex lock;
    std::condition_variable built;
    std::string text;
    uint64_t generation = 0;  // texts built so far
    std::chrono::steady_clock::time_point builtAt;
    bool asked = false;  // a text is asked for and not yet built
    bool stopping = false;
};

SharedText shared;
TextServerSource textSource = nullptr;
// Lives in the main thread: the texts are built there, between the pump's
// other work, as a posted call to it.
QObject* builder = nullptr;
// The listener's own thread and an object living in it.
QThread* thread = nullptr;
QObject* anchor = nullptr;
// Made and used only in the listener's thread.
QHttpServer* server = nullptr;
// Set by the listener's thread before the main thread goes on.
uint16_t servedPort = 0;

// On the main thread: one text for every request waiting now. The text is
// made outside the lock; the lock only hands it over.
void BuildText() {
    static std::string fresh;
    if (textSource == nullptr) return;
    textSource(fresh);
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.text.swap(fresh);
        ++shared.generation;
        shared.builtAt = std::chrono::steady_clock::now();
        shared.asked = false;
    }
    shared.built.notify_all();
}

// On the listener's thread: a text built within TEXT_SERVER_FRESH_MS, else
// the next one the main thread builds. Empty when none came in time.
QByteArray CurrentText() {
    std::unique_lock<std::mutex> hold(shared.lock);
    const auto now = std::chrono::steady_clock::now();
    if (shared.generation > 0 && now - shared.builtAt <= std::chrono::milliseconds(TEXT_SERVER_FRESH_MS))
        return QByteArray(shared.text.data(), static_cast<qsizetype>(shared.text.size()));
    const uint64_t wanted = shared.generation + 1;
    if (!shared.asked && !shared.stopping) {
        shared.asked = true;
        QMetaObject::invokeMethod(builder, BuildText, Qt::QueuedConnection);
    }
    shared.built.wait_for(hold, std::chrono::milliseconds(TEXT_SERVER_BUILD_WAIT_MS),
                          [&] { return shared.generation >= wanted || shared.stopping; });
    if (shared.generation < wanted) return QByteArray();
    return QByteArray(shared.text.data(), static_cast<qsizetype>(shared.text.size()));
}

// On the listener's thread: the server, listening; what went wrong if not.
QString ListenOnServerThread(const QHostAddress& address, uint16_t port, const QString& path, const QByteArray& type) {
    auto* http = new QHttpServer();
    auto* tcp = new GuardedTcpServer(http);
    if (!tcp->listen(address, port)) {
        QString error = tcp->errorString();
        delete http;
        return error.isEmpty() ? QStringLiteral("cannot listen") : error;
    }
    http->route(path, QHttpServerRequest::Method::Get, [type] {
        QByteArray text = CurrentText();
        if (text.isEmpty()) return QHttpServerResponse(QHttpServerResponder::StatusCode::ServiceUnavailable);
        return QHttpServerResponse(type, std::move(text));
    });
    http->bind(tcp);
    server = http;
    servedPort = tcp->serverPort();
    return QString();
}

void Why(char* why, int whySize, const QString& text) {
    if (whySize > 0) CopyText(why, text.toUtf8().constData(), static_cast<std::size_t>(whySize));
}

bool ResolveHost(const char* host, QHostAddress* address, char* why, int whySize) {
    if (address->setAddress(QString::fromUtf8(host))) return true;
    QHostInfo info = QHostInfo::fromName(QString::fromUtf8(host));
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Why(why, whySize, QStringLiteral("no such host"));
        return false;
    }
    *address = info.addresses().first();
    return true;
}

}  // namespace

bool TextServerParseAddress(const char* text, char* host, int hostSize, uint16_t* port) {
    const char* portText = text;
    std::size_t hostLength = 0;
    const char* hostStart = text;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close[1] != ':') return false;
        hostStart = text + 1;
        hostLength = static_cast<std::size_t>(close - hostStart);
        portText = close + 2;
    } else if (const char* colon = std::strrchr(text, ':'); colon != nullptr) {
        if (std::strchr(text, ':') != colon) return false;  // a bare IPv6 address needs its brackets
        hostLength = static_cast<std::size_t>(colon - text);
        portText = colon + 1;
    }
    if (portText[0] == '\0' || (portText != text && hostLength == 0) ||
        hostLength + 1 > static_cast<std::size_t>(hostSize))
        return false;
    uint32_t n = 0;
    for (const char* c = portText; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(*c - '0');
        if (n > 65535) return false;
    }
    for (std::size_t i = 0; i < hostLength; ++i)
        if (hostStart[i] == ' ' || hostStart[i] == '/') return false;
    if (hostLength == 0) {
        CopyText(host, "127.0.0.1", static_cast<std::size_t>(hostSize));
    } else {
        std::memcpy(host, hostStart, hostLength);
        host[hostLength] = '\0';
    }
    *port = static_cast<uint16_t>(n);
    return true;
}

bool TextServerStart(const char* host, uint16_t port, const char* path, const char* contentType,
                     TextServerSource source, char* why, int whySize) {
    TextServerStop();
    QHostAddress address;
    if (!ResolveHost(host, &address, why, whySize)) return false;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.text.clear();
        shared.generation = 0;
        shared.asked = false;
        shared.stopping = false;
    }
    textSource = source;
    builder = new QObject;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("metrics listener"));
    thread->start();
    anchor = new QObject;
    anchor->moveToThread(thread);
    QString error;
    const QString route = QString::fromUtf8(path);
    const QByteArray type(contentType);
    QMetaObject::invokeMethod(
        anchor, [&] { error = ListenOnServerThread(address, port, route, type); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        Why(why, whySize, error);
        TextServerStop();
        return false;
    }
    return true;
}

uint16_t TextServerPort() { return servedPort; }

void TextServerStop() {
    if (thread == nullptr) return;
    {
        // A request waiting for a text is answered at once.
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stopping = true;
    }
    shared.built.notify_all();
    QMetaObject::invokeMethod(
        anchor,
        [] {
            delete server;
            server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete anchor;
    delete thread;
    // A text asked for and not yet built is not built now.
    delete builder;
    anchor = nullptr;
    thread = nullptr;
    builder = nullptr;
    textSource = nullptr;
    servedPort = 0;
}
