// Runs the fuzz target over saved inputs, for builds without the fuzzing
// engine: every file named on the command line and every file inside a folder
// named there. Arguments that start with '-' are engine options and are
// ignored.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cubData);

namespace fs = std::filesystem;

static bool RunFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

int main(int argc, char** argv)
{
    int nRan = 0;
    int nFailed = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-')
            continue;
        std::error_code ec;
        if (fs::is_directory(arg, ec))
        {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(arg, ec))
            {
                if (entry.is_regular_file(ec))
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files)
                RunFile(file) ? ++nRan : ++nFailed;
        }
        else
        {
            RunFile(arg) ? ++nRan : ++nFailed;
        }
    }
    printf("Ran %d inputs\n", nRan);
    return nFailed == 0 ? 0 : 1;
}
