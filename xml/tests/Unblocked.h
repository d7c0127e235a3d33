#pragma once
// For tests of opens that must never block: unblocked(step, fifos) runs
// `step` on a thread of its own. Should it still run after a minute (blocked
// opening a FIFO), every FIFO in `fifos` gets a writer for a moment, which
// releases the open, and the test fails. Returns what the step returned.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

template <class Result>
Result unblocked(const std::function<Result()>& step, const std::vector<std::string>& fifos)
{
    std::future<Result> result = std::async(std::launch::async, step);
    if (result.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked";
        for (const std::string& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return result.get();
}
