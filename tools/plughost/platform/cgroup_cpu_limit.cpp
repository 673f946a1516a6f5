// SPDX-License-Identifier: MIT
#include "platform/cgroup_cpu_limit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// Works out how many processors' worth of time the control groups leave a process, by parsing the
// text of its cgroup and mountinfo files. For each version of control groups, it finds the mount
// of the hierarchy and the process's group in it, then walks from the mount point down to that
// group, reading the quota at each level. The smallest quota found wins, within a hierarchy and
// between the two. Text that doesn't parse counts as no limit rather than as an error. File access
// goes through a ReadText function, so the parsing also works on text that doesn't come from
// /proc.
enum class Version { v1, v2 };

// Where one hierarchy of groups is mounted: the group at the mount's root, and the mount point.
struct Mount {
    // A path within the hierarchy, comparable with the group paths of /proc/self/cgroup; point is
    // where that same group appears in the file system.
    std::string root;
    fs::path point;
};

// Keeps empty parts, so the result has at least one element, even for empty text. The parts are
// views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // Without a further separator find gives npos, which min turns into the end of the text,
        // so the last part needs no case of its own.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        if (end == text.size())
            return parts;
        start = end + 1;
    }
}

// Compares whole items, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool lists(std::string_view list, std::string_view item) {
    const std::vector<std::string_view> items = split(list, ',');
    return std::ranges::find(items, item) != items.end();
}

// A mountinfo field, whose spaces, tabs, line feeds and backslashes are written \ooo.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
                text += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                          (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// The first mount of that version's hierarchy with the cpu controller.
std::optional<Mount> find_mount(std::string_view mountinfo, Version version) {
    for (const std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        // ID, parent, device, root, mount point, options, optional fields, "-", type, source,
        // the file system's own options.
        if (fields.size() < 10)
            continue;
        // The number of optional fields varies, so the type is found from the dash. The search
        // starts past the six fixed fields, as a mount point could itself be "-".
        const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
        // Also true when there is no dash, as the distance is then 0; past this check dash[1] to
        // dash[3] exist.
        if (fields.end() - dash < 4)
            continue;
        const std::string_view type = dash[1];
        const bool match =
            version == Version::v2 ? type == "cgroup2" : type == "cgroup" && lists(dash[3], "cpu");
        if (match)
            return Mount{unescaped(fields[3]), fs::path(unescaped(fields[4]))};
    }
    return std::nullopt;
}

// The process's group in that version's hierarchy ("0::/path" for version 2, "N:cpu,...:/path"
// for version 1).
std::optional<std::string> find_group(std::string_view self_cgroup, Version version) {
    for (const std::string_view line : split(self_cgroup, '\n')) {
        const std::size_t first = line.find(':');
        // Only the first two colons separate fields; any later one belongs to the group's path.
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool match =
            version == Version::v2 ? id == "0" && controllers.empty() : lists(controllers, "cpu");
        if (match)
            return std::string(line.substr(second + 1));
    }
    return std::nullopt;
}

// None unless the whole text is an unsigned number that fits: "max", "-1", empty text and an
// overflowing value all fail. The line feed that ends a group's file is dropped first.
std::optional<std::uint64_t> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Processors' worth of time in one group's files; none when it sets no quota.
std::optional<unsigned> group_limit(const fs::path& folder, Version version, const ReadText& read) {
    std::optional<std::uint64_t> quota;
    std::optional<std::uint64_t> period;
    if (version == Version::v2) {
        const std::optional<std::string> max = read(folder / "cpu.max");
        if (!max)
            return std::nullopt;
        const std::vector<std::string_view> words = split(*max, ' ');
        if (words.size() != 2)
            return std::nullopt;
        quota = number(words[0]);  // "max": none
        period = number(words[1]);
    } else {
        const std::optional<std::string> quota_text = read(folder / "cpu.cfs_quota_us");
        const std::optional<std::string> period_text = read(folder / "cpu.cfs_period_us");
        if (!quota_text || !period_text)
            return std::nullopt;
        quota = number(*quota_text);  // "-1": none
        period = number(*period_text);
    }
    // A zero period would divide by zero, and a zero quota would give a limit of no processors;
    // past this check the result is at least 1.
    if (!quota || !period || *quota == 0 || *period == 0)
        return std::nullopt;
    // Rounds up: a quota of 150000 in a period of 100000 gives 1 + 1 = 2. Testing the remainder
    // avoids the overflow that adding to the quota first could cause.
    const std::uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    // Capped while still 64 bits wide, so that a huge quota can't wrap to a small number in the
    // cast.
    return static_cast<unsigned>(std::min<std::uint64_t>(processors, 1u << 20));
}

std::optional<unsigned> hierarchy_limit(std::string_view self_cgroup, std::string_view mountinfo,
                                        Version version, const ReadText& read) {
    const std::optional<Mount> mount = find_mount(mountinfo, version);
    const std::optional<std::string> group = find_group(self_cgroup, version);
    if (!mount || !group)
        return std::nullopt;
    // The group's path below the mount's root; a group outside it is not visible here.
    std::string_view below = *group;
    // With root "/a/b", the group "/a/b/c" leaves "/c", while "/a/bc" is refused because the match
    // must end at a slash. A root of "/" needs no stripping.
    if (mount->root != "/") {
        if (!below.starts_with(mount->root) ||
            (below.size() > mount->root.size() && below[mount->root.size()] != '/'))
            return std::nullopt;
        below.remove_prefix(mount->root.size());
    }
    std::optional<unsigned> limit;
    fs::path folder = mount->point;
    // Reads the folder as it stands at each call, so the loop below only has to extend it. A level
    // without a quota leaves the limit as it was.
    const auto take = [&] {
        const std::optional<unsigned> found = group_limit(folder, version, read);
        if (found && (!limit || *found < *limit))
            limit = found;
    };
    take();
    for (const std::string_view name : split(below, '/')) {
        if (name.empty())
            continue;
        // Such a path leads out of the mount, so appending it would read the files of some
        // unrelated folder.
        if (name == "..")
            return std::nullopt;
        folder /= std::string(name);
        take();
    }
    return limit;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_limit(std::string_view self_cgroup, std::string_view mountinfo,
                                         const ReadText& read) {
    std::optional<unsigned> limit;
    // Both versions may be mounted side by side, with the cpu controller in either, so both are
    // asked.
    for (const Version version : {Version::v2, Version::v1}) {
        const std::optional<unsigned> found =
            hierarchy_limit(self_cgroup, mountinfo, version, read);
        if (found && (!limit || *found < *limit))
            limit = found;
    }
    return limit;
}

std::optional<unsigned> cgroup_cpu_limit() {
    const ReadText read = [](const fs::path& path) -> std::optional<std::string> {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return std::nullopt;
        // Read until the end rather than by size, as files under /proc report a size of zero.
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad())
            return std::nullopt;
        return text;
    };
    const std::optional<std::string> self_cgroup = read("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
    if (!self_cgroup || !mountinfo)
        return std::nullopt;
    return cgroup_cpu_limit(*self_cgroup, *mountinfo, read);
}

}  // namespace varnelle::plughost
