#include "QuitWaits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tavimora::QuitWaits {

bool runWithin(int waitMs, std::function<void()> work)
{
    struct State
    {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    // Detached: a thread stuck in the kernel (a flush to a slow disk) must not hold the process's end.
    std::thread([state, work = std::move(work)] {
        work();
        {
            const std::lock_guard<std::mutex> held(state->lock);
            state->done = true;
        }
        state->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> held(state->lock);
    return state->ended.wait_for(held, std::chrono::milliseconds(std::max(waitMs, 0)),
                                 [&] { return state->done; });
}

}
