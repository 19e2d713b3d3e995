// Calls that might never return (an open that waits on a FIFO, a copy that
// goes round a loop): each runs on a thread of its own and the test waits for
// it a limited time, so a hang fails the test instead of holding up the whole
// program. A call that has not ended in time is left running, and ends with
// the program; it must own everything it uses.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

// Runs the call and puts its result in *pResult; false when it has not ended
// within the limit.
template <typename Result, typename Call> bool EndsWithin(std::chrono::seconds limit, Call call, Result* pResult)
{
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    std::thread([promise, call]() mutable { promise->set_value(call()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
        return false;
    *pResult = result.get();
    return true;
}
