// Waiting for the service that a deferred run launched.
#pragma once

#include <chrono>
#include <thread>

#include "installscript/installscript_api.h"

// Polls IsInstallScriptDone until it answers true; false after 30 s.
inline bool WaitUntilDone()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsInstallScriptDone())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
