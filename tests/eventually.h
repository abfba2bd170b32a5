// What the tests of threads share: a wait, really, until a condition holds or a generous
// bound passes. The test's own guard, never a figure.
#pragma once

#include <chrono>
#include <thread>

template <typename F>
bool Eventually(F done) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
