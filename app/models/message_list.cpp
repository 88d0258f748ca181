/*
 * Stores messages in shared chunks and copies a chunk only when a list is about to change one that
 * another list also holds. Changes to existing chunks go through own. The chunk layout and size_
 * must change together, since message i is looked up in chunk i / kChunk at offset i % kChunk.
 */
#include "app/models/message_list.h"

#include <algorithm>
#include <utility>

namespace velmarin::models {

MessageList::MessageList(std::vector<ChatMessage> messages) {
    // Rounds up: 300 messages need (300 + 127) / 128 = 3 chunks.
    chunks_.reserve((messages.size() + kChunk - 1) / kChunk);
    for (std::size_t first = 0; first < messages.size(); first += kChunk) {
        const std::size_t last = std::min(first + kChunk, messages.size());
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(kChunk);
        chunk->insert(chunk->end(), std::make_move_iterator(messages.begin() + first),
                      std::make_move_iterator(messages.begin() + last));
        chunks_.push_back(std::move(chunk));
    }
    size_ = messages.size();
}

MessageList::MessageList(std::initializer_list<ChatMessage> messages)
    : MessageList(std::vector<ChatMessage>(messages)) {}

MessageList::Chunk& MessageList::own(std::size_t chunk) {
    std::shared_ptr<Chunk>& held = chunks_[chunk];
    // Another list shares it: the change goes to a copy of our own.
    if (held.use_count() > 1) {
        auto copy = std::make_shared<Chunk>();
        // Copying a vector need not keep its spare capacity, so it is reserved again for later
        // push_backs.
        copy->reserve(kChunk);
        copy->insert(copy->end(), held->begin(), held->end());
        held = std::move(copy);
    }
    return *held;
}

void MessageList::push_back(ChatMessage message) {
    // The last chunk is full, or there is none yet.
    if (size_ % kChunk == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(kChunk);
        chunks_.push_back(std::move(chunk));
    }
    own(chunks_.size() - 1).push_back(std::move(message));
    ++size_;
}

void MessageList::pop_back() {
    if (size_ == 0) return;
    --size_;
    // The last chunk held just the removed message, as when 129 becomes 128; dropping it needs no
    // copy.
    if (size_ % kChunk == 0) {
        chunks_.pop_back();
    } else {
        own(chunks_.size() - 1).pop_back();
    }
}

void MessageList::truncate(std::size_t n) {
    if (n >= size_) return;
    chunks_.resize((n + kChunk - 1) / kChunk);
    if (n % kChunk != 0) own(chunks_.size() - 1).resize(n % kChunk);
    size_ = n;
}

void MessageList::set(std::size_t i, ChatMessage message) {
    // i must be below size(); nothing here checks it.
    own(i / kChunk)[i % kChunk] = std::move(message);
}

std::vector<ChatMessage> MessageList::toVector() const {
    std::vector<ChatMessage> out;
    out.reserve(size_);
    for (const auto& chunk : chunks_)
        out.insert(out.end(), chunk->begin(), chunk->end());
    return out;
}

std::size_t MessageList::commonPrefix(const MessageList& a, const MessageList& b) {
    const std::size_t limit = std::min(a.size_, b.size_);
    std::size_t n = 0;
    for (std::size_t c = 0; c < a.chunks_.size() && c < b.chunks_.size(); ++c) {
        if (a.chunks_[c] != b.chunks_[c]) break;
        n = std::min(limit, (c + 1) * kChunk);
    }
    // After one message is appended to a copy of a 300-message list, two shared chunks give n =
    // 256 and only 44 ids are compared.
    while (n < limit && a[n].id == b[n].id)
        ++n;
    return n;
}

}  // namespace velmarin::models
