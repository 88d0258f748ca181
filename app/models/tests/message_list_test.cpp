/*
 * Checks MessageList against plain vectors of ChatMessage, comparing mostly by id. One test
 * applies the same random edits to a list and to a vector model while keeping snapshots of both,
 * then confirms that no copy moved. The others build lists at sizes around a chunk boundary and
 * read them back, or measure how far two lists agree from the start. The messages come from one
 * numbering helper, so an id tells which message sits at a position.
 */
#include "app/models/message_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace velmarin::models {
namespace {

ChatMessage numbered(int i) {
    ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.seq = i;
    return m;
}

// Of a list or a vector alike.
template <class Messages>
std::vector<std::string> idsOf(const Messages& messages) {
    std::vector<std::string> ids(messages.size());
    std::transform(messages.begin(), messages.end(), ids.begin(),
                   [](const ChatMessage& m) { return m.id; });
    return ids;
}

// Signed, because the tests mix it with int counts and loop variables.
constexpr int kChunk = static_cast<int>(MessageList::kChunk);

// Random edits on a list and on copies of it at every step, checked against
// plain vectors: an edit never shows through in another copy.
TEST(MessageList, CopiesStayApartUnderEveryEdit) {
    // The fixed seed replays the same edits on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    MessageList list;
    std::vector<ChatMessage> model;
    std::vector<std::pair<MessageList, std::vector<ChatMessage>>> snapshots;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(random() % 11);
        // Of 11 values, 0 to 5 append, 6 and 7 pop, 8 and 9 replace, and 10 truncates, so the list
        // tends to grow. An empty model forces an append, which keeps pop_back and the modulo by
        // model.size() off an empty list.
        if (op < 6 || model.empty()) {
            list.push_back(numbered(next));
            model.push_back(numbered(next));
            ++next;
        } else if (op < 8) {
            list.pop_back();
            model.pop_back();
        } else if (op == 10) {
            // The + 1 lets keep reach both ends: 0 empties the list, and the full size leaves it
            // unchanged.
            const std::size_t keep = random() % (model.size() + 1);
            list.truncate(keep);
            model.resize(keep);
        } else {
            const std::size_t at = random() % model.size();
            list.set(at, numbered(next));
            model[at] = numbered(next);
            // A replacement takes a fresh number too, so an edit leaking into a snapshot would
            // show as a different id.
            ++next;
        }
        if (step % 97 == 0) snapshots.emplace_back(list, model);
        ASSERT_EQ(list.size(), model.size());
    }
    EXPECT_EQ(idsOf(list), idsOf(model));
    // Compared only after the last step, so early snapshots have had thousands of later edits to
    // survive.
    for (const auto& [copy, expected] : snapshots)
        EXPECT_EQ(idsOf(copy), idsOf(expected));
}

TEST(MessageList, ReadsLikeAVectorAcrossChunkEdges) {
    for (int count : {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
        std::vector<ChatMessage> source;
        for (int i = 0; i < count; ++i)
            source.push_back(numbered(i));
        const MessageList list(source);
        ASSERT_EQ(list.size(), static_cast<std::size_t>(count)) << count;
        EXPECT_EQ(list.empty(), count == 0);
        EXPECT_EQ(idsOf(list.toVector()), idsOf(source)) << count;
        // front(), back() and rbegin() below need at least one element.
        if (count == 0) continue;
        EXPECT_EQ(list.front().id, "m0");
        EXPECT_EQ(list.back().id, "m" + std::to_string(count - 1));
        EXPECT_EQ(list.rbegin()->id, list.back().id);
        EXPECT_EQ(std::distance(list.rbegin(), list.rend()), count);
        // In this source seq equals the index, so the search must stop at position count / 2; for
        // a count of 1 that is 0.
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const ChatMessage& m) { return m.seq == count / 2; });
        EXPECT_EQ(found - list.begin(), count / 2);
        EXPECT_EQ(list.begin()[count - 1].id, list.back().id);
    }
}

TEST(MessageList, CommonPrefixSkipsSharedChunksAndComparesTheRest) {
    std::vector<ChatMessage> source;
    for (int i = 0; i < 3 * kChunk + 5; ++i)
        source.push_back(numbered(i));
    const MessageList base(source);
    MessageList grown = base;
    grown.push_back(numbered(-1));
    EXPECT_EQ(MessageList::commonPrefix(base, grown), base.size());
    EXPECT_EQ(MessageList::commonPrefix(grown, base), base.size());
    // Equal ids in lists that share nothing count as well.
    const MessageList rebuilt(source);
    EXPECT_EQ(MessageList::commonPrefix(base, rebuilt), base.size());
    MessageList changed = base;
    // Index kChunk + 3 lies in the second chunk, so the prefix covers the whole first chunk and
    // three messages of the next.
    changed.set(kChunk + 3, numbered(-2));
    EXPECT_EQ(MessageList::commonPrefix(base, changed), static_cast<std::size_t>(kChunk + 3));
    EXPECT_EQ(MessageList::commonPrefix(MessageList(), base), 0u);
    MessageList shorter = base;
    // Leaves kChunk + 5 of the 3 * kChunk + 5 messages, so the shorter list ends inside a chunk
    // that is full in base.
    for (int i = 0; i < 2 * kChunk; ++i)
        shorter.pop_back();
    EXPECT_EQ(MessageList::commonPrefix(base, shorter), shorter.size());
}

}  // namespace
}  // namespace velmarin::models
