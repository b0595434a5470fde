// The HTTP listener over Qt's HTTP server module. QHttpServer parses the
// requests; the TCP server under it is our own, so that every connection is
// watched for the size and the time of its requests.
#include "platform/ui/text_server.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

QHttpServer* server = nullptr;
uint16_t servedPort = 0;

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
    auto* http = new QHttpServer();
    auto* tcp = new GuardedTcpServer(http);
    if (!tcp->listen(address, port)) {
        Why(why, whySize, tcp->errorString());
        delete http;
        return false;
    }
    QByteArray type(contentType);
    http->route(QString::fromUtf8(path), QHttpServerRequest::Method::Get, [source, type] {
        std::string text;
        source(text);
        return QHttpServerResponse(type, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    });
    http->bind(tcp);
    server = http;
    servedPort = tcp->serverPort();
    return true;
}

uint16_t TextServerPort() { return servedPort; }

void TextServerStop() {
    delete server;
    server = nullptr;
    servedPort = 0;
}
