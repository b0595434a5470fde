// Program texts are UTF-8. This is where they become Qt text and come back
// (cut to a byte length at a whole character when they go back). Bytes that are no valid UTF-8 (a peer's Latin-1 file name, say) are kept
// one character each, shown as the Latin-1 character of that byte, so a text
// never loses or garbles what is valid in it.
#include <QString>
#include <cstring>

#include "platform/base/utf8.h"
#include "platform/ui/window_internal.h"

QString FromProgramText(const char* text, int count) {
    if (text == nullptr) return QString();
    if (count < 0) count = static_cast<int>(std::strlen(text));
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    for (int n; at < count && (n = Utf8CharacterLength(s + at, count - at)) > 0;) at += n;
    if (at == count) return QString::fromUtf8(text, count);
    // Mixed: valid characters as UTF-8, every other byte as Latin-1.
    QString out;
    out.reserve(count);
    at = 0;
    while (at < count) {
        int n = Utf8CharacterLength(s + at, count - at);
        if (n > 0) {
            out += QString::fromUtf8(text + at, n);
            at += n;
        } else {
            out += QChar(static_cast<char16_t>(s[at]));
            ++at;
        }
    }
    return out;
}

int ToProgramText(const QString& text, char* buffer, int size) { return CopyProgramBytes(text.toUtf8(), buffer, size); }

int CopyProgramBytes(const QByteArray& bytes, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    int n = WholeCharacterBytes(bytes.constData(), static_cast<int>(bytes.size()), size - 1);
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

int ProgramTextBytes(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

QString CutToProgramBytes(const QString& text, int bytes) {
    QByteArray u = text.toUtf8();
    if (u.size() <= bytes) return text;
    return QString::fromUtf8(u.constData(), WholeCharacterBytes(u.constData(), static_cast<int>(u.size()), bytes));
}
