/*
 * Checks the hand-over of events to a page that fetches them by polling. post returns a batch when
 * a request is open to carry it, and otherwise nothing while the event is held. poll answers with
 * what is held, waits if there is nothing, or stops a page that is being left.
 */
#include <gtest/gtest.h>

#include "platform/event_mailbox.hpp"

namespace quib::platform {
namespace {

using Action = EventMailbox::PollAction;
using json = nlohmann::ordered_json;

TEST(EventMailbox, EventsBeforeThePageListensAreHeldInOrder) {
    EventMailbox box;
    box.navigation_started();
    EXPECT_FALSE(box.post(json(1)));
    // Committing hands nothing out by itself; events 1 and 2 stay held until the new page polls.
    box.navigation_committed();
    EXPECT_FALSE(box.post(json(2)));
    auto first = box.poll();
    EXPECT_EQ(first.action, Action::Answer);
    EXPECT_EQ(first.batch, (std::vector<json>{1, 2}));
    EXPECT_EQ(box.held(), 0u);
}

TEST(EventMailbox, AnOpenRequestIsAnsweredByTheNextEvent) {
    EventMailbox box;
    EXPECT_EQ(box.poll().action, Action::Wait);
    EXPECT_TRUE(box.waiting());
    auto batch = box.post(json("a"));
    ASSERT_TRUE(batch);
    // Answering uses the request up, so waiting() turns false and the next event is held.
    EXPECT_EQ(*batch, (std::vector<json>{"a"}));
    EXPECT_FALSE(box.waiting());
    // Until the page asks again, later events wait for it.
    EXPECT_FALSE(box.post(json("b")));
    EXPECT_FALSE(box.post(json("c")));
    auto next = box.poll();
    EXPECT_EQ(next.action, Action::Answer);
    EXPECT_EQ(next.batch, (std::vector<json>{"b", "c"}));
}

TEST(EventMailbox, ANavigationHoldsEventsForTheNewPage) {
    EventMailbox box;
    EXPECT_EQ(box.poll().action, Action::Wait);
    // True tells the caller that a request was open and needs releasing; the mailbox has already
    // forgotten it.
    EXPECT_TRUE(box.navigation_started());   // the old page's request is to be released
    EXPECT_FALSE(box.waiting());
    EXPECT_FALSE(box.post(json("during")));
    // A request still coming from the old page is told to stop and gets nothing.
    EXPECT_EQ(box.poll().action, Action::Stop);
    box.navigation_committed();
    EXPECT_FALSE(box.post(json("after commit")));
    auto fresh = box.poll();
    EXPECT_EQ(fresh.action, Action::Answer);
    EXPECT_EQ(fresh.batch, (std::vector<json>{"during", "after commit"}));
}

TEST(EventMailbox, ANavigationWithoutAnOpenRequestReleasesNothing) {
    EventMailbox box;
    // With no request open the result is false, so the caller has nothing to answer.
    EXPECT_FALSE(box.navigation_started());
    box.navigation_committed();
    EXPECT_EQ(box.poll().action, Action::Wait);
}

}  // namespace
}  // namespace quib::platform
