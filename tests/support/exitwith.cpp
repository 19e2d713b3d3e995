// A program for the launch and service tests to run: waits the given number of
// milliseconds, then exits with the given code.
//
//     exitwith <exit code> [<milliseconds>]
#include <chrono>
#include <stdlib.h>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return 100;
    if (argc == 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[2])));
    return atoi(argv[1]);
}
