// SPDX-License-Identifier: MIT
// The checks of what a module answers: its exports, its objects, the constant answers, the texts
// and the parameter record.
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "check/module_checks.h"
#include "hostlib/system_library.h"
#include "platform/meeting_point.h"

namespace varnelle::plughost::check {
namespace {

// In alphabetical order: on Windows, the order of the ordinals from 1.
constexpr std::array<const char*, 5> kExports = {"Create_Plugin", "GetCategory", "GetPluginID",
                                                 "GetPluginName", "Release_Plugin"};

// Objects kept alive together in check_objects, so that each new pointer can be compared with
// every earlier one.
constexpr int kObjects = 16;
// Threads asking for the answers at the same moment in check_constant_answers.
constexpr int kThreads = 8;

// Every answer that needs no argument, from the exports and from one object, as one host sees them
// at one moment. Texts are compared by address and by content.
struct Answers {
    // The content is copied when the answer is taken, so a module that later overwrites its buffer
    // in place is still seen to change its text, though the address stays the same.
    struct Text {
        const char* address = nullptr;
        std::string content;
        bool operator==(const Text&) const = default;
    };
    // The order is shared with kTextNames and with the choice of call in answers_of; a text added
    // to one must be added to all three at the same position.
    std::array<Text, 4> texts;  // GetPluginName, GetPluginID, GetName, GetDescription
    std::array<std::int32_t, 13> integers;

    bool operator==(const Answers&) const = default;
};

constexpr std::array<const char*, 4> kTextNames = {"GetPluginName", "GetPluginID", "GetName",
                                                   "GetDescription"};
// The first name is the export's; the other twelve follow the order of kOperations in answers_of,
// where operation i has name i + 1. A different order would blame the wrong operation in messages
// and steps.
constexpr std::array<const char*, 13> kIntegerNames = {
    "GetCategory",        "GetVersion",     "GetParameterCount", "GetIconColor",
    "GetBackgroundColor", "GetPreviewSize", "SupportsPreview",   "GetPresetCount",
    "NeedsWholeImage",    "GetBorderSize",  "GetFlags",          "IsThreadSafe",
    "SupportsInPlace"};

// Null gets empty content, because a std::string can't be built from it. Only the address then
// tells null from an empty text, which is why check_constant_answers tests addresses for null.
Answers::Text text_of(const char* address) {
    return {address, address == nullptr ? std::string() : std::string(address)};
}

// The operations that return nothing are called too: each must return. Each call is a step, so
// that a crash or a hang names its operation.
Answers answers_of(const host::ModuleExports& exports, IPlugin& plugin, Steps& steps,
                   const std::string& which) {
    // Joins operation and object into one line, such as "GetName of the first object".
    const auto step = [&](const char* operation) { steps.step(operation + (" " + which)); };
    Answers a;
    for (std::size_t i = 0; i < a.texts.size(); ++i) {
        step(kTextNames[i]);
        const char* text = i == 0   ? exports.get_plugin_name()
                           : i == 1 ? exports.get_plugin_id()
                           : i == 2 ? plugin.GetName()
                                    : plugin.GetDescription();
        a.texts[i] = text_of(text);
    }
    using Operation = std::int32_t (IPlugin::*)();
    constexpr std::array<Operation, 12> kOperations = {
        &IPlugin::GetVersion,         &IPlugin::GetParameterCount, &IPlugin::GetIconColor,
        &IPlugin::GetBackgroundColor, &IPlugin::GetPreviewSize,    &IPlugin::SupportsPreview,
        &IPlugin::GetPresetCount,     &IPlugin::NeedsWholeImage,   &IPlugin::GetBorderSize,
        &IPlugin::GetFlags,           &IPlugin::IsThreadSafe,      &IPlugin::SupportsInPlace};
    step(kIntegerNames[0]);
    a.integers[0] = exports.get_category();
    for (std::size_t i = 0; i < kOperations.size(); ++i) {
        step(kIntegerNames[i + 1]);
        // Integer 0 was taken by GetCategory, so GetVersion, operation 0, lands in integers[1],
        // and SupportsInPlace, operation 11, in integers[12].
        a.integers[i + 1] = (plugin.*kOperations[i])();
    }
    using Procedure = void (IPlugin::*)();
    // These run after the answers are collected, so whatever they change in the object shows in
    // the next answers_of on it, not in this one.
    for (const auto& [name, procedure] :
         {std::pair<const char*, Procedure>{"BeginSession", &IPlugin::BeginSession},
          {"EndSession", &IPlugin::EndSession},
          {"Abort", &IPlugin::Abort}}) {
        step(name);
        (plugin.*procedure)();
    }
    return a;
}

// How a text answer changed, taken `when`; empty when it did not.
std::string text_change(const char* operation, const Answers::Text& was, const Answers::Text& is,
                        const std::string& when) {
    // Content comes before address, since a changed text usually has a new address too and the
    // wording is the more telling difference. An equal text at a new address still counts as a
    // change.
    if (was.content != is.content) {
        return std::string(operation) + " answered " + shown(was.address) + ", then " +
               shown(is.address) + " " + when;
    }
    if (was.address != is.address)
        return std::string(operation) + " answered its text at another address " + when;
    return "";
}

std::string integer_change(const char* operation, std::int32_t was, std::int32_t is,
                           const std::string& when) {
    if (was == is)
        return "";
    return std::string(operation) + " answered " + std::to_string(was) + ", then " +
           std::to_string(is) + " " + when;
}

// What changed from `first` to `later`, taken `when`.
std::string difference(const Answers& first, const Answers& later, const std::string& when) {
    // Stops at the first change, texts before integers, so one failure names one operation even
    // when several answers differ.
    for (std::size_t i = 0; i < first.texts.size(); ++i) {
        if (auto change = text_change(kTextNames[i], first.texts[i], later.texts[i], when);
            !change.empty()) {
            return change;
        }
    }
    for (std::size_t i = 0; i < first.integers.size(); ++i) {
        if (auto change =
                integer_change(kIntegerNames[i], first.integers[i], later.integers[i], when);
            !change.empty()) {
            return change;
        }
    }
    return "";
}

// Upper-case letters, digits and underscores are refused.
bool is_label_character(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// A record as the host hands it over: filled with `fill`, and the bytes the host keeps past the
// record's 292.
struct HostRecord {
    // 256 bytes of name, four numbers of 8 bytes and a kind of 4: 256 + 32 + 4 = 292.
    static constexpr std::size_t kOwnBytes = 292;
    static constexpr std::size_t kHostBytes = 64;
    alignas(PluginParameter) unsigned char bytes[kOwnBytes + kHostBytes];

    explicit HostRecord(unsigned char fill) { std::memset(bytes, fill, sizeof bytes); }
    PluginParameter* record() { return reinterpret_cast<PluginParameter*>(bytes); }
};
// Keeps a record that the compiler pads beyond 292 bytes inside the buffer that record() points
// into.
static_assert(sizeof(PluginParameter) <= HostRecord::kOwnBytes + HostRecord::kHostBytes);

// The numeric fields' bytes, name excluded.
constexpr std::size_t kNumbersFrom = offsetof(PluginParameter, value);

}  // namespace

// Gathers every missing or misnumbered export in two lists instead of stopping at the first, and
// reports them only once the library is closed.
void check_exports(const std::filesystem::path& module, Steps& steps) {
    steps.step("loading the module");
    // The loader's own calls: LoadedModule would refuse a module lacking one export, and this
    // check names them all.
    const std::filesystem::path path =
        module.has_parent_path() ? module : std::filesystem::path(".") / module;
    // A bare filter.so has become ./filter.so by now: system loaders may search their own library
    // folders for a name without a folder, and could load another file.
    void* handle = host::system::open_library(path);
    if (handle == nullptr)
        throw Failure("cannot load the module: " + host::system::last_error());
    std::string missing;
    std::string misnumbered;
    for (unsigned i = 0; i < kExports.size(); ++i) {
        steps.step(std::string("looking up ") + kExports[i]);
        void* by_name = host::system::find_symbol(handle, kExports[i]);
        if (by_name == nullptr) {
            missing += missing.empty() ? kExports[i] : std::string(", ") + kExports[i];
        } else if (host::system::kHasOrdinals &&
                   host::system::find_ordinal(handle, i + 1) != by_name) {
            // The table's index starts at 0 and ordinals at 1: GetCategory, at index 1, must be
            // ordinal 2. The lookup by name is the reference, so a missing name is listed as
            // missing only.
            misnumbered += (misnumbered.empty() ? "" : ", ") + std::string(kExports[i]) +
                           " is not ordinal " + std::to_string(i + 1);
        }
    }
    steps.step("unloading the module");
    // Closed before the two requires, since a failing one leaves the function at once.
    host::system::close_library(handle);
    require(missing.empty(), "no export " + missing);
    require(misnumbered.empty(), misnumbered);
}

// Creates objects without releasing any, so that a repeated pointer means one object given out
// twice, then tries a null release and a release followed by a new creation.
void check_objects(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    const host::ModuleExports& exports = checked.exports();
    // Filled straight from the exports instead of through new_object, which skips the check on a
    // null object where this one has to fail. CheckedModule therefore doesn't know these objects
    // and won't release them.
    std::vector<IPlugin*> objects;
    // Released however the check ends.
    struct Release {
        // The guard is declared after `checked` and so destroyed before it: the objects go back
        // while the module is still loaded.
        const host::ModuleExports& exports;
        std::vector<IPlugin*>& objects;
        ~Release() {
            for (IPlugin* object : objects)
                exports.release(object);
        }
    } release{exports, objects};
    for (int i = 1; i <= kObjects; ++i) {
        steps.step("Create_Plugin, call " + std::to_string(i));
        IPlugin* object = exports.create();
        require(object != nullptr, "Create_Plugin answered null on call " + std::to_string(i));
        // Tested before the pointer is stored; otherwise the guard would release the same object
        // twice on the way out.
        for (IPlugin* earlier : objects)
            require(earlier != object, "Create_Plugin answered an object it had already given");
        objects.push_back(object);
    }
    steps.step("Release_Plugin(NULL)");
    exports.release(nullptr);
    steps.step("releasing an object and creating one anew");
    exports.release(objects.back());
    // Taken off the list at once, so that the guard doesn't release it again if the next creation
    // fails.
    objects.pop_back();
    IPlugin* again = exports.create();
    require(again != nullptr, "Create_Plugin answered null after a release");
    objects.push_back(again);
}

// Takes one full set of answers as the reference and compares it with later sets: from the same
// object again, from a second object, after GetParameter and Process, and from several threads at
// once.
void check_constant_answers(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    const host::ModuleExports& exports = checked.exports();
    steps.step("the exports' answers before any object exists");
    // These three must be asked before new_object below, or an export that answers differently
    // until an object exists would go unnoticed.
    const Answers::Text name = text_of(exports.get_plugin_name());
    const Answers::Text id = text_of(exports.get_plugin_id());
    const std::int32_t category = exports.get_category();

    IPlugin& first_object = checked.new_object();
    const Answers first = answers_of(exports, first_object, steps, "of the first object");
    const std::string once = "once an object existed";
    for (const std::string& change :
         {text_change("GetPluginName", name, first.texts[0], once),
          text_change("GetPluginID", id, first.texts[1], once),
          integer_change("GetCategory", category, first.integers[0], once)}) {
        require(change.empty(), change);
    }
    for (std::size_t i = 0; i < first.texts.size(); ++i)
        require(first.texts[i].address != nullptr, std::string(kTextNames[i]) + " answered null");
    // Testing the first set is enough, as every later set must equal it.
    for (std::size_t i = 0; i < first.integers.size(); ++i) {
        require(first.integers[i] >= 0, std::string(kIntegerNames[i]) + " answered " +
                                            std::to_string(first.integers[i]) +
                                            ": integer answers are never negative");
    }

    std::string changed =
        difference(first, answers_of(exports, first_object, steps, "of the first object, again"),
                   "on the next call");
    require(changed.empty(), changed);
    IPlugin& second_object = checked.new_object();
    changed = difference(first, answers_of(exports, second_object, steps, "of another object"),
                         "from another object");
    require(changed.empty(), changed);

    steps.step("GetParameter and Process");
    const PluginParameter record =
        parameter_record(first_object, parameter_values(first_object, 1)[0]);
    const Image source(3, 2, 1);
    // The filtered pixels aren't examined here; the call only has to happen, so that the answers
    // after it can be compared with those before.
    Image destination(3, 2, 2);
    first_object.Process(destination.data(), source.data(), source.width(), source.height(),
                         &record);
    changed = difference(first,
                         answers_of(exports, first_object, steps, "after GetParameter and Process"),
                         "after GetParameter and Process");
    require(changed.empty(), changed);

    // Created here and not in the threads, because new_object appends to the list in CheckedModule
    // without a lock.
    std::vector<IPlugin*> objects;
    for (int i = 0; i < kThreads / 2; ++i)
        objects.push_back(&checked.new_object());
    // One place per thread, so the threads store their answers without a lock. The size must not
    // change while they run.
    std::vector<std::optional<Answers>> seen(kThreads);
    {
        // Declared before the threads and so destroyed after they have joined. It holds each
        // thread until all have arrived, which makes the calls overlap as far as possible.
        MeetingPoint start(kThreads);
        std::vector<std::jthread> threads;
        // Threads 0, 2, 4 and 6 use the first object; 1, 3, 5 and 7 use objects 0 to 3 of the
        // list.
        for (int i = 0; i < kThreads; ++i) {
            // Half share the first object, half have one each.
            IPlugin& object = i % 2 == 0 ? first_object : *objects[static_cast<std::size_t>(i / 2)];
            // The index is copied because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[static_cast<std::size_t>(i)] = answers_of(
                    exports, object, steps, "on " + std::to_string(kThreads) + " threads at once");
            });
        }
    }
    // The block above has joined every thread, so each place is filled and can be read without a
    // check.
    for (const auto& answers : seen) {
        changed = difference(first, *answers, "on another thread");
        require(changed.empty(), changed);
    }
}

// Walks the text once, counting labels by their dots and the characters since the last dot;
// well_formed can only turn false on the way, so one bad character decides the result.
void check_identifier(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    steps.step("GetPluginID");
    const char* id = checked.exports().get_plugin_id();
    require(id != nullptr, "GetPluginID answered null");
    const std::string text(id);
    int labels = 1;
    bool well_formed = !text.empty();
    std::size_t label_length = 0;
    for (const char c : text) {
        if (c == '.') {
            // Refuses an empty label: in "a..b" the second dot finds a length of 0, although the
            // label count would come to 3.
            well_formed = well_formed && label_length > 0;
            ++labels;
            label_length = 0;
        } else {
            well_formed = well_formed && is_label_character(c);
            ++label_length;
        }
    }
    // No dot follows the last label, so its length is tested here: "a.b." counts three labels but
    // ends with length 0.
    well_formed = well_formed && label_length > 0 && labels == 3;
    require(well_formed,
            "GetPluginID answered " + shown(id) +
                ", not three labels of a-z and - joined by dots (domain.vendor.plugin)");
}

void check_name(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    steps.step("GetPluginName");
    const char* exported = checked.exports().get_plugin_name();
    require(exported != nullptr && exported[0] != '\0',
            "GetPluginName answered " + shown(exported) + ": no name");
    IPlugin& object = checked.new_object();
    steps.step("GetName");
    const char* name = object.GetName();
    // Only the content must agree here; the two operations may keep their texts at different
    // addresses.
    require(name != nullptr && std::strcmp(name, exported) == 0,
            "GetName answered " + shown(name) + ", GetPluginName " + shown(exported));
}

// Calls GetParameter for every pairing of five indexes and three fills, 15 calls in all. The first
// becomes the reference and the others must produce the same name and numbers, while bytes outside
// them must keep their fill.
void check_parameter_record(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& object = checked.new_object();
    steps.step("GetParameterCount");
    if (object.GetParameterCount() <= 0)
        throw Skip("GetParameterCount answers 0: no parameter to describe");
    constexpr std::int32_t kIndexes[] = {0, 1, -1, std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min()};
    // A stray write that happens to equal one fill goes unseen in that call, but shows against the
    // other two.
    constexpr unsigned char kFills[] = {0x00, 0xFF, 0xA5};
    std::optional<HostRecord> first;
    for (const std::int32_t index : kIndexes) {
        for (const unsigned char fill : kFills) {
            const std::string call = "GetParameter with index " + std::to_string(index) +
                                     " on a record of bytes " + std::to_string(fill);
            steps.step(call);
            HostRecord host(fill);
            const std::int32_t answer = object.GetParameter(host.record(), index);
            require(answer == 1, call + " answered " + std::to_string(answer) + ", not 1");
            // Bytes 292 to 355 belong to the host.
            for (std::size_t i = HostRecord::kOwnBytes; i < sizeof host.bytes; ++i) {
                require(host.bytes[i] == fill, call + " wrote byte " + std::to_string(i) +
                                                   ", past the record's 292 that it may write");
            }
            // The search is bounded, so an unterminated name can't lead it out of the field. A
            // name never written passes on the 0x00 fill, but has no NUL on 0xFF.
            const void* end = std::memchr(host.bytes, '\0', sizeof PluginParameter{}.name);
            require(end != nullptr, call + " left the name without a NUL in its 256 bytes");
            // The count of name bytes with the NUL: "Radius" has its NUL at byte 6, so name_end is
            // 7 and bytes 7 to 255 must still hold the fill.
            const std::size_t name_end =
                static_cast<std::size_t>(static_cast<const unsigned char*>(end) - host.bytes) + 1;
            for (std::size_t i = name_end; i < kNumbersFrom; ++i) {
                require(host.bytes[i] == fill,
                        call + " wrote name byte " + std::to_string(i) + ", past the name's NUL");
            }
            if (!first) {
                first = host;
                continue;
            }
            // The same bytes whatever the record held and whatever the index: written, not read.
            const bool same_name = std::memcmp(first->bytes, host.bytes, name_end) == 0;
            // The NUL is part of the comparison, so a name that is only the beginning of the first
            // one differs as well.
            require(same_name, call + " wrote another name than " + shown(first->record()->name));
            for (const auto& [offset, field] :
                 {std::pair{offsetof(PluginParameter, value), "value"},
                  {offsetof(PluginParameter, minimum), "minimum"},
                  {offsetof(PluginParameter, maximum), "maximum"},
                  {offsetof(PluginParameter, auxValue), "auxValue"},
                  {offsetof(PluginParameter, kind), "kind"}}) {
                const std::size_t size = field == std::string_view("kind") ? 4 : 8;
                // A field left unwritten holds 0x00 bytes after the first call and 0xFF bytes
                // after the second, so it differs here. Comparing bytes also lets a NaN equal
                // itself, and leaves padding between fields out.
                require(std::memcmp(first->bytes + offset, host.bytes + offset, size) == 0,
                        call + " left " + field + " otherwise than the first call: not written, " +
                            "or written from what the record held");
            }
        }
    }
}

}  // namespace varnelle::plughost::check
