// The back-ends' bounded inbound queue: room, order across compaction.
#include <gtest/gtest.h>

#include <string>

#include "platform/line/byte_queue.h"

namespace {

TEST(LineByteQueue, BoundedAndInOrderAcrossCompaction) {
    line::ByteQueue q(8);
    uint8_t b = 0;
    EXPECT_FALSE(q.pop(&b));
    EXPECT_EQ(q.room(), 8u);
    std::string out;
    int next = 0;
    // Fill, take some, refill: the queue never holds more than its capacity
    // and hands the bytes back in the order they came.
    for (int round = 0; round < 20; ++round) {
        size_t room = q.room();
        EXPECT_EQ(room, 8 - q.size());
        std::string in;
        for (size_t i = 0; i < room; ++i)
            in.push_back(static_cast<char>(next++));
        q.append(in);
        EXPECT_EQ(q.size(), 8u);
        EXPECT_EQ(q.room(), 0u);
        for (int i = 0; i < 3 + round % 5 && q.pop(&b); ++i)
            out.push_back(static_cast<char>(b));
    }
    while (q.pop(&b))
        out.push_back(static_cast<char>(b));
    EXPECT_TRUE(q.empty());
    ASSERT_EQ(out.size(), static_cast<size_t>(next));
    for (int i = 0; i < next; ++i)
        EXPECT_EQ(static_cast<uint8_t>(out[static_cast<size_t>(i)]), static_cast<uint8_t>(i));
    q.append("ab");
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.room(), 8u);
}

}  // namespace
