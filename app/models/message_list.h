// A thread's messages as a value that is cheap to copy: the messages sit in
// fixed-size chunks shared between copies, so adding one message to a
// 10,000-message thread copies at most one chunk, not the thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "app/models/chat_message.h"

namespace velmarin::models {

class MessageList {
public:
    static constexpr std::size_t kChunk = 128;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = ChatMessage;
        using difference_type = std::ptrdiff_t;
        using pointer = const ChatMessage*;
        using reference = const ChatMessage&;

        const_iterator() = default;
        const_iterator(const MessageList* list, std::size_t index) : list_(list), index_(index) {}

        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type n) const {
            return (*list_)[static_cast<std::size_t>(static_cast<difference_type>(index_) + n)];
        }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++index_;
            return old;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --index_;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const MessageList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = ChatMessage;
    using size_type = std::size_t;

    MessageList() = default;
    // Implicit: wherever a vector of messages is at hand, so is a list.
    MessageList(std::vector<ChatMessage> messages);
    MessageList(std::initializer_list<ChatMessage> messages);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ChatMessage& operator[](std::size_t i) const {
        return (*chunks_[i / kChunk])[i % kChunk];
    }
    const ChatMessage& front() const { return (*this)[0]; }
    const ChatMessage& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // Each copies at most the one chunk it changes.
    void push_back(ChatMessage message);
    void pop_back();
    // Keeps the first n: whole chunks past them are dropped, not copied.
    void truncate(std::size_t n);
    void set(std::size_t i, ChatMessage message);

    std::vector<ChatMessage> toVector() const;

    // How many leading messages the two lists have alike by id; chunks they
    // share are skipped without looking at their messages.
    static std::size_t commonPrefix(const MessageList& a, const MessageList& b);

private:
    using Chunk = std::vector<ChatMessage>;
    // Chunk `chunk`, held by this list alone from now on.
    Chunk& own(std::size_t chunk);

    // Every chunk but the last holds kChunk messages.
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace velmarin::models
