// The text of a private profile file, read and edited in memory.
#include "platform/base/profile_text.h"

#include <cstddef>
#include <vector>

namespace {

struct Line {
    std::size_t begin;       // first byte of the line
    std::size_t contentEnd;  // end of the text, before CR LF / LF
    std::size_t next;        // first byte after the line ending
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t contentEnd = end;
        if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
        lines.push_back(Line{pos, contentEnd, next});
        pos = next;
    }
    return lines;
}

std::string_view Content(const std::string& text, const Line& line) {
    return std::string_view(text).substr(line.begin, line.contentEnd - line.begin);
}

// "[name]" with optional blanks around; the name is what stands between the
// brackets, trimmed.
bool ParseHeader(std::string_view content, std::string_view& name) {
    std::string_view s = ProfileTrim(content);
    if (s.empty() || s.front() != '[') return false;
    std::size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    name = ProfileTrim(s.substr(1, close - 1));
    return true;
}

// "key=value": a line with an equals sign that is not a comment.
bool ParseKey(std::string_view content, std::string_view& key, std::string_view& value, std::size_t& keyEnd) {
    std::size_t lead = 0;
    while (lead < content.size() && IsBlank(content[lead])) ++lead;
    if (lead < content.size() && content[lead] == ';') return false;
    std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return false;
    key = ProfileTrim(content.substr(0, eq));
    value = ProfileTrim(content.substr(eq + 1));
    keyEnd = key.empty() ? lead : static_cast<std::size_t>(key.data() - content.data()) + key.size();
    return true;
}

// Where a key stands in the file.
struct Location {
    bool sectionFound = false;
    std::size_t sectionLine = 0;  // the header
    std::size_t lastKeyLine = 0;  // last key line of the section (the header if none)
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::size_t keyEnd = 0;  // offset in the key line's content just after the key name
    std::string_view value;
};

Location Find(const std::string& text, const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view content = Content(text, lines[i]);
        std::string_view name;
        if (ParseHeader(content, name)) {
            if (loc.sectionFound) break;  // end of our section
            if (SameName(name, section)) {
                loc.sectionFound = true;
                loc.sectionLine = i;
                loc.lastKeyLine = i;
            }
            continue;
        }
        if (!loc.sectionFound) continue;
        std::string_view k, v;
        std::size_t keyEnd = 0;
        if (!ParseKey(content, k, v, keyEnd)) continue;
        loc.lastKeyLine = i;
        if (!loc.keyFound && SameName(k, key)) {
            loc.keyFound = true;
            loc.keyLine = i;
            loc.keyEnd = keyEnd;
            loc.value = v;
        }
    }
    return loc;
}

// The value as it goes into the file: one line, so it ends at a line break.
std::string_view OneLine(std::string_view v) {
    std::size_t cut = v.find_first_of("\r\n");
    return cut == std::string_view::npos ? v : v.substr(0, cut);
}

bool ValidName(std::string_view name, const char* forbidden) {
    if (name.empty()) return false;
    if (name.find_first_of("\r\n") != std::string_view::npos) return false;
    return name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace

std::string_view ProfileTrim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool ProfileTextRead(const std::string& text, std::string_view section, std::string_view key, std::string& value) {
    std::vector<Line> lines = SplitLines(text);
    Location loc = Find(text, lines, ProfileTrim(section), ProfileTrim(key));
    if (!loc.keyFound) return false;
    value.assign(loc.value.data(), loc.value.size());
    return true;
}

uint16_t ProfileNumber(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (IsBlank(value[i]) || value[i] == '\v' || value[i] == '\f')) ++i;
    bool negative = false;
    if (i < value.size() && value[i] == '-') {
        negative = true;
        ++i;
    }
    uint16_t number = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        number = static_cast<uint16_t>(number * 10u + static_cast<unsigned>(value[i] - '0'));
        ++i;
    }
    if (negative) number = static_cast<uint16_t>(0u - number);
    return number;
}

bool ProfileNamesWritable(std::string_view section, std::string_view key) {
    std::string_view sectionName = ProfileTrim(section);
    std::string_view keyName = ProfileTrim(key);
    return ValidName(sectionName, "]") && ValidName(keyName, "=") && keyName.front() != ';' && keyName.front() != '[';
}

bool ProfileTextWrite(std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    std::string_view sectionName = ProfileTrim(section);
    std::string_view keyName = ProfileTrim(key);
    std::string_view newValue = OneLine(value);
    std::vector<Line> lines = SplitLines(text);
    Location loc = Find(text, lines, sectionName, keyName);

    // New lines follow the file's own line ends.
    std::string nl = "\n";
    if (!lines.empty()) {
        const Line& first = lines.front();
        if (first.next > first.contentEnd + 1) nl = "\r\n";
    }
    std::string keyLine;
    keyLine.append(keyName).append("=").append(newValue);

    if (loc.keyFound) {
        if (loc.value == ProfileTrim(newValue)) return false;  // reads back the same: the line stays untouched
        const Line& line = lines[loc.keyLine];
        std::string replacement = text.substr(line.begin, loc.keyEnd);
        replacement.append("=").append(newValue);
        text.replace(line.begin, line.contentEnd - line.begin, replacement);
    } else if (loc.sectionFound) {
        const Line& after = lines[loc.lastKeyLine];
        if (after.next == after.contentEnd) {
            // The last line of the file, without a line end.
            text.insert(after.next, nl + keyLine);
        } else {
            text.insert(after.next, keyLine + nl);
        }
    } else {
        if (!text.empty()) {
            if (text.back() != '\n') text.append(nl);
            const Line& last = lines.back();
            if (!ProfileTrim(Content(text, last)).empty()) text.append(nl);
        }
        text.append("[").append(sectionName).append("]").append(nl);
        text.append(keyLine).append(nl);
    }
    return true;
}
