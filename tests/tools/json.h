// A small JSON reader for the tests: parses a whole document or throws, so a test
// both proves that the output is JSON and reads the values back out of it.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::json {

// Reads one JSON document into a tree of Value objects by recursive descent. The free function at
// the end builds a Parser over the text and asks it for the whole document. One offset moves
// forward through the text, shared by the methods for values, strings and spacing. The first error
// throws with that offset, so no partial tree is returned. Lookups on the finished tree throw as
// well when the kind, name or index does not fit, so a test fails with a message and does not read
// a default.
struct Value {
    // Tells which of the fields below carries the value. The others keep their defaults, so read
    // kind before boolean or number: a Null also has boolean false and number 0.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // Searches in document order and returns the first match. The parser keeps repeated names, so
    // for {"a":1,"a":2} a lookup of "a" gives 1.
    const Value& operator[](const std::string& name) const {
        if (kind != Object) throw std::runtime_error("not an object, looking for " + name);
        for (const auto& [key, value] : members) {
            if (key == name) return value;
        }
        throw std::runtime_error("no member " + name);
    }
    const Value& operator[](size_t index) const {
        if (kind != Array || index >= items.size()) throw std::runtime_error("no item " + std::to_string(index));
        return items[index];
    }
};

// Holds only a view, so the text must outlive the parser. Values own copies of their strings and
// may be kept after it.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Value Document() {
        Value value = Parse();
        SkipSpace();
        if (at_ != text_.size()) Fail("text after the value");
        return value;
    }

private:
    std::string_view text_;
    size_t at_ = 0;

    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips white space first, so it serves between tokens only. ParseString reads text_ directly,
    // or blanks inside a string would be lost.
    char Peek() {
        SkipSpace();
        if (at_ >= text_.size()) Fail("unexpected end");
        return text_[at_];
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected ") + c);
        ++at_;
    }
    // Moves at_ only on a match, so the words can be tried one after another. A tail as in "truex"
    // is left for the caller, which then fails on the x.
    bool Literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    Value Parse() {
        Value value;
        char c = Peek();
        if (c == '{') {
            value.kind = Value::Object;
            ++at_;
            // The empty object is settled before the loop. After a comma the loop demands another
            // name, so {"a":1,} fails at the closing brace.
            if (Peek() == '}') return ++at_, value;
            for (;;) {
                if (Peek() != '"') Fail("expected a member name");
                std::string name = ParseString();
                Expect(':');
                value.members.emplace_back(std::move(name), Parse());
                if (Peek() == ',') { ++at_; continue; }
                Expect('}');
                return value;
            }
        }
        if (c == '[') {
            value.kind = Value::Array;
            ++at_;
            // As with objects, only an empty array may close here; in [1,] the nested Parse meets
            // the bracket and fails.
            if (Peek() == ']') return ++at_, value;
            for (;;) {
                value.items.push_back(Parse());
                if (Peek() == ',') { ++at_; continue; }
                Expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.kind = Value::String;
            value.text = ParseString();
            return value;
        }
        if (Literal("true")) { value.kind = Value::Bool; value.boolean = true; return value; }
        if (Literal("false")) { value.kind = Value::Bool; return value; }
        if (Literal("null")) return value;
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = at_;
            if (text_[at_] == '-') ++at_;
            // Looks at the text itself, not through Peek, so "- 1" with a blank after the sign is
            // refused.
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') Fail("bad number");
            if (text_[at_] == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9')
                Fail("leading zero");
            while (at_ < text_.size() && ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' ||
                                          text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                          text_[at_] == '-'))
                ++at_;
            // Copied because strtod needs a terminated string, which a view does not promise. The
            // loop above gathers characters loosely, and the end check refuses what strtod leaves
            // over: for "1-2" it stops after the 1.
            std::string number(text_.substr(start, at_ - start));
            char* end = nullptr;
            value.kind = Value::Number;
            value.number = std::strtod(number.c_str(), &end);
            if (end != number.c_str() + number.size()) Fail("bad number");
            return value;
        }
        Fail("unexpected character");
    }

    // Code points below 256 come back as the byte of that number, the way the
    // tool writes the DOS bytes of the BBS strings.
    std::string ParseString() {
        Expect('"');
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) Fail("unterminated string");
            // Unsigned, so that bytes from 0x80 up are not taken for negative numbers and refused
            // as control characters below.
            unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return out;
            if (c < 0x20) Fail("control character in a string");
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (at_ >= text_.size()) Fail("unterminated escape");
            char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > text_.size()) Fail("short \\u escape");
                    std::string hex(text_.substr(at_, 4));
                    char* end = nullptr;
                    long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) Fail("bad \\u escape");
                    at_ += 4;
                    if (code > 0xFF) Fail("code point above 255 in this output");
                    out += static_cast<char>(code);
                    break;
                }
                default: Fail("bad escape");
            }
        }
    }
};

inline Value Parse(std::string_view text) { return Parser(text).Document(); }

}  // namespace testsupport::json
