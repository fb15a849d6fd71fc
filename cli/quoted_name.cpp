#include "cli/quoted_name.h"

#include <cstdint>

namespace velmora::cli {

namespace {

// The length of the UTF-8 sequence at the start of `text` when it is a valid one and not a C1
// control (U+0080..U+009F, which some terminals obey as escapes); 0 otherwise.
size_t PrintableSequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode's end are not text.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;
    return length;
}

// One byte in $'...' form: the C escapes bash knows, else three octal digits.
std::string EscapedByte(uint8_t byte) {
    switch (byte) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            break;
    }
    std::string octal = "\\";
    octal += static_cast<char>('0' + ((byte >> 6) & 7));
    octal += static_cast<char>('0' + ((byte >> 3) & 7));
    octal += static_cast<char>('0' + (byte & 7));
    return octal;
}

}  // namespace

std::string QuotedName(std::string_view name) {
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain;) {
        const size_t length = PrintableSequence(name.substr(i));
        plain = length > 0;
        i += length;
    }
    if (plain) return std::string(name);

    // Printable runs go in '...' (a ' inside becomes '\''), the rest in $'...'.
    std::string quoted;
    bool inPlain = false;
    bool inEscaped = false;
    for (size_t i = 0; i < name.size();) {
        const size_t length = PrintableSequence(name.substr(i));
        if (length > 0) {
            if (inEscaped) quoted += '\'';
            inEscaped = false;
            if (name[i] == '\'') {
                if (inPlain) quoted += '\'';
                inPlain = false;
                quoted += "\\'";
            } else {
                if (!inPlain) quoted += '\'';
                inPlain = true;
                quoted.append(name.substr(i, length));
            }
            i += length;
        } else {
            if (inPlain) quoted += '\'';
            inPlain = false;
            if (!inEscaped) quoted += "$'";
            inEscaped = true;
            quoted += EscapedByte(static_cast<uint8_t>(name[i]));
            ++i;
        }
    }
    if (inPlain || inEscaped) quoted += '\'';
    return quoted;
}

}  // namespace velmora::cli
