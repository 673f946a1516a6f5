// SPDX-License-Identifier: MIT
// The default of --jobs follows the CPUs the process may run on: its affinity mask, as taskset sets
// it, and a control group's CPU quota, where the test can make a group of its own.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "platform/cgroup_cpu_limit.h"
#include "platform/processor_count.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;

// The CPUs the calling thread may run on, lowest first.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
    return cpus;
}

// The calling thread held to the first `count` of those CPUs for the object's life.
class Pinned {
public:
    Pinned(const std::vector<int>& cpus, std::size_t count) {
        EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(cpus[i], &set);
        EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    }
    ~Pinned() { sched_setaffinity(0, sizeof before_, &before_); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    cpu_set_t before_;
};

// What plughost's help gives as the default of --jobs.
std::string default_jobs_text(unsigned count) {
    return "may use, here " + std::to_string(count) + ")";
}

TEST(UsableProcessors, AreThoseOfTheAffinityMask) {
    const std::vector<int> cpus = allowed_cpus();
    const unsigned quota = plughost::cgroup_cpu_limit().value_or(UINT_MAX);
    EXPECT_EQ(plughost::usable_processors(), std::min<unsigned>(cpus.size(), quota));
    for (const std::size_t count : {1, 2, 3}) {
        if (count > cpus.size())
            break;
        const Pinned pinned(cpus, count);
        EXPECT_EQ(plughost::usable_processors(), std::min<unsigned>(count, quota)) << count;
    }
}

using ProcessorCountRunTest = ScratchFolderTest;

// taskset -c with one and two of the CPUs: plughost's default follows.
TEST_F(ProcessorCountRunTest, DefaultJobsFollowTaskset) {
    const std::vector<int> cpus = allowed_cpus();
    const unsigned quota = plughost::cgroup_cpu_limit().value_or(UINT_MAX);
    for (const std::size_t count : {1, 2}) {
        if (count > cpus.size())
            break;
        std::string list = std::to_string(cpus[0]);
        if (count == 2)
            list += "," + std::to_string(cpus[1]);
        std::vector<std::string> args{"-c", list};
        const std::vector<std::string> command = command_for(plughost_program());
        args.insert(args.end(), command.begin(), command.end());
        args.push_back("--help");
        const int status = run_program("taskset", args, dir_ / "out.txt", dir_ / "err.txt");
        const std::string out = file_bytes(dir_ / "out.txt");
        ASSERT_EQ(status, 0) << file_bytes(dir_ / "err.txt");
        const auto expected = std::min<unsigned>(static_cast<unsigned>(count), quota);
        EXPECT_TRUE(contains(out, default_jobs_text(expected))) << "taskset -c " << list << ":\n"
                                                                << out;
    }
}

// A group of the test's own, removed at the end.
class ControlGroup {
public:
    // Under the first mount of the cpu controller that lets one be made, with a quota of 2.5
    // processors; `why_not` says what stopped it otherwise.
    ControlGroup(std::string& why_not) {
        for (const char* v1 : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
            if (fs::exists(fs::path(v1) / "cpu.cfs_quota_us") &&
                make(fs::path(v1),
                     {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "250000"}}, why_not))
                return;
        }
        const fs::path v2 = "/sys/fs/cgroup";
        std::ifstream controllers(v2 / "cgroup.subtree_control");
        std::string enabled;
        std::getline(controllers, enabled);
        if ((" " + enabled + " ").find(" cpu ") == std::string::npos) {
            if (why_not.empty())
                why_not = "no cpu controller to make a group with";
            return;
        }
        make(v2, {{"cpu.max", "250000 100000"}}, why_not);
    }
    ~ControlGroup() {
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;

    const fs::path& path() const { return path_; }

private:
    bool make(const fs::path& mount, const std::vector<std::pair<const char*, const char*>>& files,
              std::string& why_not) {
        const fs::path group = mount / ("plughost-test-" + std::to_string(getpid()));
        std::error_code error;
        if (!fs::create_directory(group, error)) {
            why_not = "cannot make a group in " + mount.string() + ": " + error.message();
            return false;
        }
        path_ = group;
        for (const auto& [name, value] : files) {
            std::ofstream file(group / name);
            file << value << '\n';
            if (!file.flush()) {
                why_not = "cannot write " + (group / name).string();
                return false;
            }
        }
        return true;
    }

    fs::path path_;
};

TEST_F(ProcessorCountRunTest, DefaultJobsFollowACgroupQuota) {
    std::string why_not;
    const ControlGroup group(why_not);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    // The shell joins the group, then becomes plughost.
    std::vector<std::string> args{"-c", "echo $$ >\"$1/cgroup.procs\" && shift && exec \"$@\"",
                                  "sh", group.path().string()};
    const std::vector<std::string> command = command_for(plughost_program());
    args.insert(args.end(), command.begin(), command.end());
    args.push_back("--help");
    const int status = run_program("sh", args, dir_ / "out.txt", dir_ / "err.txt");
    const std::string out = file_bytes(dir_ / "out.txt");
    ASSERT_EQ(status, 0) << file_bytes(dir_ / "err.txt");
    const auto expected = std::min<unsigned>(3, static_cast<unsigned>(allowed_cpus().size()));
    EXPECT_TRUE(contains(out, default_jobs_text(expected))) << out;
}

}  // namespace
}  // namespace varnelle::test
