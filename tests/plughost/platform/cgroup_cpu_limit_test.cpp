// SPDX-License-Identifier: MIT
// A control group's CPU quota read from made-up /proc and group files, in the layouts systems
// have: version 2 alone, version 1's cpu controller beside it, a container's view of its own group.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/cgroup_cpu_limit.h"

namespace varnelle::test {
namespace {

using plughost::cgroup_cpu_limit;

// Mount lines as /proc/self/mountinfo has them.
const std::string kV2Mount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// The fourth field is the folder of the hierarchy that is mounted, the fifth the mount point. The
// controllers stand in the last field, after the " - " separator.
const std::string kV1Mount =
    "31 24 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:5 - cgroup cgroup rw,cpu,cpuacct\n";
// Has the same file system type as the cpu mount, so only the controller in its last field tells
// them apart. V1CpuController lists it first, so taking the first cgroup mount would fail.
const std::string kV1MemoryMount =
    "32 24 0:28 / /sys/fs/cgroup/memory rw,nosuid shared:6 - cgroup cgroup rw,memory\n";
// Ordinary mounts that must be passed over, alone in NoMountOfTheGroup and ahead of the real ones
// elsewhere.
const std::string kOtherMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=4000k\n";

// One made-up system: the text of the process's group list, the mount table, and the group files
// by full path. A path absent from files counts as unreadable, and a limit of nullopt means that
// no quota applies.
struct Case {
    const char* name;
    std::string self_cgroup;
    std::string mountinfo;
    std::map<std::string, std::string> files;
    std::optional<unsigned> limit;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace. Without
// it, failures would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CgroupCpuLimitTest : public ::testing::TestWithParam<Case> {};

TEST_P(CgroupCpuLimitTest, IsTheSmallestQuotaRoundedUp) {
    const Case& c = GetParam();
    // Stands in for the file system, so the result depends on the case alone and not on the
    // machine running the test.
    const plughost::ReadText read =
        [&](const std::filesystem::path& path) -> std::optional<std::string> {
        // The generic form has forward slashes on every system, as the map's keys do.
        const auto found = c.files.find(path.generic_string());
        if (found == c.files.end())
            return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(cgroup_cpu_limit(c.self_cgroup, c.mountinfo, read), c.limit);
}

const std::string kSlice = "/sys/fs/cgroup/user.slice";
// Strings in one file are initialised in order of definition, so kSlice has to stay above this
// line.
const std::string kScope = kSlice + "/session.scope";

// Quota divided by period, rounded up, gives the processors: 150000 / 100000 is 1.5, so 2; 5000 /
// 100000 is 0.05, so 1; version 1's 250000 / 100000 is 2.5, so 3. "max" and -1 mean no quota.
// Where several apply the smallest wins: 6 against 1.5 gives 2, and 3 from version 2 against 2
// from version 1 gives 2. A group outside the mounted folder gets no limit although quota files
// exist there, and a missing period, a zero period or a word for the quota is ignored. Case names
// become part of the test names, so they must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CgroupCpuLimitTest,
    ::testing::Values(
        Case{"V2FractionRoundsUp",
             "0::/user.slice/session.scope\n",
             kOtherMounts + kV2Mount,
             {{kScope + "/cpu.max", "150000 100000\n"}, {kSlice + "/cpu.max", "max 100000\n"}},
             2},
        Case{"V2BelowOneIsOne",
             "0::/user.slice/session.scope\n",
             kV2Mount,
             {{kScope + "/cpu.max", "5000 100000\n"}},
             1},
        Case{"V2NoQuota",
             "0::/user.slice/session.scope\n",
             kV2Mount,
             {{kScope + "/cpu.max", "max 100000\n"}, {kSlice + "/cpu.max", "max 100000\n"}},
             std::nullopt},
        Case{"V2QuotaOfAGroupAbove",
             "0::/user.slice/session.scope\n",
             kV2Mount,
             {{kScope + "/cpu.max", "max 100000\n"}, {kSlice + "/cpu.max", "400000 100000\n"}},
             4},
        Case{"V2SmallestOfTheGroups",
             "0::/user.slice/session.scope\n",
             kV2Mount,
             {{kScope + "/cpu.max", "600000 100000\n"}, {kSlice + "/cpu.max", "300000 200000\n"}},
             2},
        // A container in a group namespace: its own group is the mount's root, "/".
        Case{"V2ContainerRoot",
             "0::/\n",
             kV2Mount,
             {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
             2},
        Case{"V1CpuController",
             "12:memory:/user.slice\n4:cpu,cpuacct:/user.slice\n0::/user.slice\n",
             kOtherMounts + kV1MemoryMount + kV1Mount,
             {{"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "250000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
             3},
        Case{"V1NoQuota",
             "4:cpu,cpuacct:/user.slice\n",
             kV1Mount,
             {{"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "-1\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"}},
             std::nullopt},
        // A container without a group namespace: its group is mounted as the mount's root.
        Case{"V1ContainerMountedAtItsGroup",
             "4:cpu,cpuacct:/docker/abc\n",
             "40 30 0:27 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup "
             "rw,cpu,cpuacct\n",
             {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
             1},
        Case{"GroupOutsideTheMount",
             "4:cpu,cpuacct:/docker/other\n",
             "40 30 0:27 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup "
             "rw,cpu,cpuacct\n",
             {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
             std::nullopt},
        Case{"BothVersionsTheSmaller",
             "4:cpu,cpuacct:/a\n0::/b\n",
             kV2Mount + kV1Mount,
             {{"/sys/fs/cgroup/b/cpu.max", "300000 100000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "200000\n"},
              {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
             2},
        // A space in a mount point is written \040.
        Case{"EscapedMountPoint",
             "0::/g\n",
             "30 24 0:26 / /mnt/cgroup\\040two rw - cgroup2 cgroup2 rw\n",
             {{"/mnt/cgroup two/g/cpu.max", "100000 100000\n"}},
             1},
        Case{"MalformedFiles",
             "0::/a/b/c\n",
             kV2Mount,
             {{"/sys/fs/cgroup/a/b/c/cpu.max", "100000\n"},
              {"/sys/fs/cgroup/a/b/cpu.max", "100000 0\n"},
              {"/sys/fs/cgroup/a/cpu.max", "lots 100000\n"}},
             std::nullopt},
        Case{"NoMountOfTheGroup", "0::/user.slice\n", kOtherMounts, {}, std::nullopt},
        Case{"NothingKnown", "", "", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnelle::test
