/*
 * Turns the bytes of an event stream into items, chunk by chunk, with all state carried between
 * calls in the decoder. A chunk is checked as UTF-8 first, then cut into lines; an ended line is
 * read as a field, and an empty one dispatches what the fields gathered. Oversized lines or data
 * only mark the pending event as dropped, while malformed UTF-8 ends the decoder for good. The end
 * of the body has to be reported through `finish`, or an event without its empty line is never
 * passed on.
 */
#include "toolkit/net/sse.h"

#include <utility>

namespace velmarin::net {

SseDecoder::SseDecoder(SseOptions options)
    : options_(std::move(options)), name_(options_.defaultEventName) {}

void SseDecoder::validateUtf8(std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (utf8Need_ > 0) {
            if (c < utf8Lo_ || c > utf8Hi_) {
                failed_ = true;
                throw SseFormatError("the event stream is not valid UTF-8");
            }
            --utf8Need_;
            // The narrowed bounds hold only for the byte right after the lead; later ones take the
            // full range.
            utf8Lo_ = 0x80;
            utf8Hi_ = 0xBF;
            continue;
        }
        if (c < 0x80) continue;
        // 0xC0 and 0xC1 could only begin overlong forms, so they fail below like a stray
        // continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            utf8Need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            utf8Need_ = 2;
            if (c == 0xE0) utf8Lo_ = 0xA0;  // no overlong forms
            if (c == 0xED) utf8Hi_ = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            utf8Need_ = 3;
            if (c == 0xF0) utf8Lo_ = 0x90;
            if (c == 0xF4) utf8Hi_ = 0x8F;  // nothing above U+10FFFF
        } else {
            failed_ = true;
            throw SseFormatError("the event stream is not valid UTF-8");
        }
    }
}

void SseDecoder::feed(std::string_view bytes, std::vector<SseItem>& out) {
    if (failed_) throw SseFormatError("the event stream is not valid UTF-8");
    // The whole chunk is checked before any of it is decoded, so a chunk that throws appends
    // nothing to `out`.
    validateUtf8(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        // For "data: a\r\n" the "\r" ends the line and the "\n" is swallowed here, even when it
        // opens the next chunk. Taken as a line end, it would make an empty line and dispatch too
        // early.
        if (afterCr_) {
            afterCr_ = false;
            if (bytes[i] == '\n') {
                ++i;
                continue;
            }
        }
        const std::size_t end = bytes.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            lineBytes(bytes.substr(i));
            break;
        }
        lineBytes(bytes.substr(i, end - i));
        endLine(out);
        afterCr_ = bytes[end] == '\r';
        i = end + 1;
    }
}

void SseDecoder::finish(std::vector<SseItem>& out) {
    if (failed_ || utf8Need_ > 0) {
        failed_ = true;
        throw SseFormatError("the event stream ends inside a character");
    }
    // A too long last line has left `line_` empty, but must still end so that its event is marked
    // dropped before the dispatch.
    if (!line_.empty() || lineTooLong_) endLine(out);
    dispatch(out);
}

void SseDecoder::lineBytes(std::string_view bytes) {
    if (lineTooLong_) return;
    if (line_.size() + bytes.size() > options_.maxLineBytes) {
        lineTooLong_ = true;
        // The swap releases the buffer, which `clear` may keep.
        std::string().swap(line_);
        return;
    }
    line_.append(bytes);
}

void SseDecoder::endLine(std::vector<SseItem>& out) {
    if (lineTooLong_) {
        // The line is not kept, and the event it belongs to is dropped.
        lineTooLong_ = false;
        dropEvent_ = true;
        return;
    }
    processLine(line_, out);
    line_.clear();
}

void SseDecoder::processLine(std::string_view line, std::vector<SseItem>& out) {
    if (line.empty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':') {
        if (options_.comments) out.emplace_back(SseComment{});
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view field = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
        if (options_.eventField) name_ = std::string(value);
    } else if (field == "data") {
        if (dropEvent_) return;
        // Counts the joining newline: "ab" followed by "cd" makes 2 + 1 + 2 = 5 bytes.
        const std::size_t grown = data_.size() + (data_.empty() ? 0 : 1) + value.size();
        if (grown > options_.maxDataBytes) {
            dropEvent_ = true;
            std::string().swap(data_);
            return;
        }
        if (!data_.empty()) data_ += '\n';
        data_.append(value);
    } else if (field == "id") {
        if (!options_.idField) return;
        if (options_.idAtDispatch) {
            id_ = std::string(value);
        } else {
            out.emplace_back(SseId{std::string(value)});
        }
    }
}

void SseDecoder::dispatch(std::vector<SseItem>& out) {
    std::optional<std::string> name = std::exchange(name_, options_.defaultEventName);
    if (dropEvent_) {
        dropEvent_ = false;
        // Data gathered before a too long line is still here and must not leak into the next
        // event.
        data_.clear();
    } else if (!data_.empty()) {
        out.emplace_back(SseEvent{std::move(name), std::exchange(data_, std::string())});
    }
    // Outside the branches above, so an id is passed on even when its event was dropped or had no
    // data.
    if (id_) out.emplace_back(SseId{*std::exchange(id_, std::nullopt)});
}

}  // namespace velmarin::net
