// A call of the operating-system layer that a fault point fails answers as the
// system's own failure would, so that its caller takes the failure path and
// nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/os/os.h"
#include "tests/support/faults.h"

namespace
{

TEST(Faults, AFailedCallAnswersAsTheSystemsFailure)
{
    const struct
    {
        const char* pchCall;
        std::function<bool()> pfnAnsweredFailure;
    } cases[] = {
        // Zero and above is success: a failed folder query must be below
        // zero, or its caller takes the stale buffer for the folder.
        {"SHGetFolderPath",
         []
         {
             char szPath[os::MAX_PATH_CHARS + 1] = "stale";
             return os::SHGetFolderPath(os::FOLDER_APPDATA, szPath) < 0;
         }},
        // The caller that passes no handle pointer gets an answer, not a crash.
        {"FindFirstFile",
         []
         {
             os::FindData data;
             return os::FindFirstFile("*", nullptr, &data) == os::RESULT_ACCESS_DENIED;
         }},
        {"RegOpenKeyEx",
         [] { return os::RegOpenKeyEx(os::HIVE_CURRENT_USER, "Software", 0, nullptr) == os::RESULT_ACCESS_DENIED; }},
        {"RegCreateKeyEx",
         []
         {
             os::RegKey* hKey = reinterpret_cast<os::RegKey*>(&hKey);
             return os::RegCreateKeyEx(os::HIVE_CURRENT_USER, "Software", 0, &hKey) == os::RESULT_ACCESS_DENIED &&
                    hKey == nullptr;
         }},
    };

    CFaultPlan plan;
    SetOSFaultPlan(&plan);
    for (const auto& c : cases)
    {
        plan.Reset(1);
        EXPECT_TRUE(c.pfnAnsweredFailure()) << c.pchCall;
        EXPECT_EQ(plan.Failed(), c.pchCall);
    }
    SetOSFaultPlan(nullptr);
}

} // namespace
