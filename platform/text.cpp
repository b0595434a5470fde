// Program texts are UTF-8. This is where they become Qt text and come back,
// and where a text is cut to a byte length without splitting a character.
// Bytes that are no valid UTF-8 (a peer's Latin-1 file name, say) are kept
// one character each, shown as the Latin-1 character of that byte, so a text
// never loses or garbles what is valid in it.
#include <QString>
#include <cstring>

#include "platform/window_internal.h"

namespace {

// The length of the valid UTF-8 character that starts at s (at most
// available bytes), or 0 when none starts there: a stray continuation
// byte, an over-long form, a surrogate, a value past U+10FFFF, a cut-off end.
int CharacterLength(const unsigned char* s, int available) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    int n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    if (available < n) return 0;
    for (int i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] > 0x9F) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] > 0x8F) return 0;
    return n;
}

}  // namespace

int WholeCharacterBytes(const char* text, int length, int room) {
    if (text == nullptr || length <= 0 || room <= 0) return 0;
    if (length <= room) return length;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    for (;;) {
        int step = CharacterLength(s + at, length - at);
        if (step == 0) step = 1;
        if (at + step > room) return at;
        at += step;
    }
}

QString FromProgramText(const char* text, int count) {
    if (text == nullptr) return QString();
    if (count < 0) count = static_cast<int>(std::strlen(text));
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    for (int n; at < count && (n = CharacterLength(s + at, count - at)) > 0;) at += n;
    if (at == count) return QString::fromUtf8(text, count);
    // Mixed: valid characters as UTF-8, every other byte as Latin-1.
    QString out;
    out.reserve(count);
    at = 0;
    while (at < count) {
        int n = CharacterLength(s + at, count - at);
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

int ToProgramText(const QString& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    QByteArray bytes = text.toUtf8();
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
