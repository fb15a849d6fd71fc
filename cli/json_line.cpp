/*
 * Writes strings as JSON and parses single-line JSON objects, so that file names of arbitrary
 * bytes survive the trip through a journal. JsonString copies valid UTF-8 found by Utf8Length and
 * escapes what would break the line or is not UTF-8. ParseJsonLine runs a Parser over the line:
 * Object reads the keys and calls Value, which uses String for text and for the items of lists.
 * The parser's methods share one position that moves forward, and a failure in any of them makes
 * the whole line nullopt. An escape added to one side has to be understood by the other.
 */
#include "cli/json_line.h"

#include <charconv>

namespace velmora::cli {

namespace {

// The length of the valid UTF-8 sequence starting at text[at], or 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    size_t length = 0;
    // Bounds for the second byte, narrowed below for some first bytes. They shut out longer forms
    // than needed (E0 80, F0 80), surrogates (ED A0) and values above U+10FFFF (F4 90).
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // C0 and C1 are missing because they could only begin an overlong form of ASCII.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before the later bytes are read: a sequence cut off by the end of the text counts as
    // invalid.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// The leading byte tells the length and the others carry six bits apiece. U+00E9 becomes C3 A9,
// and U+20AC becomes E2 82 AC. The caller must keep surrogates out, since they are not checked
// here.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<JsonObject> Object() {
        JsonObject object;
        Space();
        if (!Take('{')) return std::nullopt;
        Space();
        if (!Take('}')) {
            for (;;) {
                Space();
                std::optional<std::string> key = String();
                Space();
                if (!key || !Take(':')) return std::nullopt;
                Space();
                std::optional<JsonValue> value = Value();
                if (!value) return std::nullopt;
                // A key given twice keeps its last value.
                object.insert_or_assign(std::move(*key), std::move(*value));
                Space();
                if (Take('}')) break;
                if (!Take(',')) return std::nullopt;
            }
        }
        Space();
        // Text after the closing brace spoils the line. That includes a newline, which Space does
        // not skip, so the caller must pass the line without it.
        if (at_ != text_.size()) return std::nullopt;
        return object;
    }

  private:
    std::optional<JsonValue> Value() {
        if (Peek('"')) {
            std::optional<std::string> text = String();
            if (!text) return std::nullopt;
            return JsonValue(std::move(*text));
        }
        if (Take('[')) {
            std::vector<std::string> list;
            Space();
            if (Take(']')) return JsonValue(std::move(list));
            for (;;) {
                Space();
                std::optional<std::string> text = String();
                if (!text) return std::nullopt;
                list.push_back(std::move(*text));
                Space();
                if (Take(']')) return JsonValue(std::move(list));
                if (!Take(',')) return std::nullopt;
            }
        }
        // What is neither a string nor a list must be a whole number. from_chars takes no minus
        // sign for an unsigned type and reports a value past 64 bits; for 1.5 it stops at the
        // point, where Object then finds neither a comma nor a brace.
        uint64_t number = 0;
        const char* end = text_.data() + text_.size();
        const auto [stop, error] = std::from_chars(text_.data() + at_, end, number);
        if (error != std::errc() || stop == text_.data() + at_) return std::nullopt;
        at_ = static_cast<size_t>(stop - text_.data());
        return JsonValue(number);
    }

    std::optional<std::string> String() {
        if (!Take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            // A raw control character is not allowed inside a JSON string; JsonString writes them
            // as escapes.
            if (static_cast<uint8_t>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::optional<uint32_t> code = Hex4();
                    if (!code) return std::nullopt;
                    if (*code >= 0xD800 && *code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        const std::optional<uint32_t> low = Hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        AppendUtf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
                    } else if (*code >= 0xDC80 && *code <= 0xDCFF) {
                        out += static_cast<char>(*code - 0xDC00);  // a byte outside UTF-8
                    } else if (*code >= 0xD800 && *code <= 0xDFFF) {
                        return std::nullopt;
                    } else {
                        AppendUtf8(out, *code);
                    }
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before the closing quote, as in a line cut short.
        return std::nullopt;
    }

    std::optional<uint32_t> Hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        uint32_t code = 0;
        const auto [stop, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        // All four characters have to be digits; from_chars would otherwise settle for fewer, as
        // in "12g4".
        if (error != std::errc() || stop != text_.data() + at_ + 4) return std::nullopt;
        at_ += 4;
        return code;
    }

    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    // Moves on only when the character matches, so callers can try one after another.
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            if (const size_t length = Utf8Length(text, i); length > 0) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += "\\udc";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::optional<JsonObject> ParseJsonLine(std::string_view line) {
    return Parser(line).Object();
}

}  // namespace velmora::cli
