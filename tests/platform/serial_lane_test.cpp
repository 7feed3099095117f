// The serial lane: jobs posted from several threads all run, never two at once, each poster's jobs
// in the order posted; a job that throws does not stop the lane, and a lane that ran dry runs again.

#include "platform/serial_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quib::platform {
namespace {

struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::vector<int>> ran;   // poster -> its jobs in the order they ran
    int done = 0;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};

    void wait_for(int count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return done >= count; }));
    }
};

TEST(SerialLane, JobsRunOneAtATimeInTheOrderEachPosterGaveThem) {
    SerialLane lane(shared_runtime());
    Record record;
    constexpr int kPosters = 4, kJobs = 50;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int job = 0; job < kJobs; ++job) {
                lane.post([&record, poster, job] {
                    const int now = ++record.running;
                    int most = record.most_at_once.load();
                    while (now > most && !record.most_at_once.compare_exchange_weak(most, now)) {}
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --record.running;
                    std::scoped_lock lock(record.mutex);
                    record.ran[poster].push_back(job);
                    ++record.done;
                    record.changed.notify_all();
                    if (job == 7) throw std::runtime_error("a failed job");
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    record.wait_for(kPosters * kJobs);
    EXPECT_EQ(record.most_at_once.load(), 1);
    for (int poster = 0; poster < kPosters; ++poster) {
        std::vector<int> expected(kJobs);
        for (int job = 0; job < kJobs; ++job) expected[job] = job;
        EXPECT_EQ(record.ran[poster], expected) << "poster " << poster;
    }

    // Dry now: the next job still runs.
    lane.post([&record] {
        std::scoped_lock lock(record.mutex);
        ++record.done;
        record.changed.notify_all();
    });
    record.wait_for(kPosters * kJobs + 1);
}

}  // namespace
}  // namespace quib::platform
