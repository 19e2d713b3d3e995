// A program for the launch and service tests to run: waits the given number of
// milliseconds, or until the given file exists (a minute at most), then exits
// with the given code.
//
//     exitwith <exit code> [<milliseconds> | <file to wait for>]
#include <chrono>
#include <ctype.h>
#include <filesystem>
#include <stdlib.h>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return 100;
    if (argc == 3 && isdigit(static_cast<unsigned char>(argv[2][0])))
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[2])));
    else if (argc == 3)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code error;
        while (!std::filesystem::exists(argv[2], error) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return atoi(argv[1]);
}
