// The shared outbound queue of the network and serial sides: writes what a
// descriptor takes, keeps order, drops on a broken peer, and gives back the
// memory of a large backlog once it has drained.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/base/unique_fd.h"
#include "platform/line/outbound_queue.h"

namespace {

using line::OutboundQueue;

struct Pair {
    Pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        ours.reset(sv[0]);
        peer.reset(sv[1]);
    }
    std::string drain() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(peer.get(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    base::UniqueFd ours;
    base::UniqueFd peer;
};

TEST(LineOutboundQueue, WritesInOrderAndGivesBackALargeBacklog) {
    Pair pair;
    OutboundQueue q;
    std::string sent;
    for (size_t i = 0; sent.size() < 3 * OutboundQueue::kTrimAboveBytes; ++i)
        sent.push_back(static_cast<char>(i * 7));
    q.append(sent);
    EXPECT_FALSE(q.full());
    std::string got;
    bool moved = false;
    // The socket takes part of it at a time: nothing is lost or reordered.
    for (int round = 0; round < 1000 && !q.empty(); ++round) {
        ASSERT_EQ(q.write_to(pair.ours.get(), OutboundQueue::Sink::kSocket, &moved), 0);
        got += pair.drain();
    }
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(got, sent);
    EXPECT_LT(q.capacity(), 64u);  // the backlog's memory went back

    q.append("abc");
    ASSERT_EQ(q.write_to(pair.ours.get(), OutboundQueue::Sink::kDevice, &moved), 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(pair.drain(), "abc");
}

TEST(LineOutboundQueue, FullAtTheLimitEmptiedByABrokenPeerAndTakenFromTheFront) {
    Pair pair;
    OutboundQueue q(8);
    q.append("1234567");
    EXPECT_FALSE(q.full());
    q.push('8');
    EXPECT_TRUE(q.full());
    pair.peer.reset();
    bool moved = true;
    EXPECT_EQ(q.write_to(pair.ours.get(), OutboundQueue::Sink::kSocket, &moved), 1);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.full());

    // A transport that writes through a library takes bytes off the front.
    q.append("hello");
    EXPECT_EQ(q.front(), "hello");
    q.consume(2);
    EXPECT_EQ(q.front(), "llo");
    q.consume(10);
    EXPECT_TRUE(q.empty());

    // Handing a queue over (to a connection let go) leaves an empty one.
    q.append("rest");
    q.consume(1);
    OutboundQueue taken = std::move(q);
    EXPECT_EQ(taken.front(), "est");
    EXPECT_EQ(q.size(), 0u);  // NOLINT(bugprone-use-after-move): it is defined
}

}  // namespace
