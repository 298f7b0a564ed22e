/*
 * Wraps CLI11 so that options are declared together with their help text, their value handlers and
 * the rules between them, all recorded in Declarations. Sections must be opened before the options
 * that belong to them, since each new entry joins the latest section. parse() runs CLI11, collects
 * the leftover file names, then hands each value or flag to its handler in the order the user gave
 * them, stopping at the first refusal. checkRules() is a separate later step that tests needs,
 * excludes and custom checks against what parse() recorded, and help() renders the sections,
 * entries and notes as text.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <map>
#include <sstream>

namespace plovantis::cli {

namespace {

// The options' descriptions start in this column of --help.
constexpr std::size_t kHelpColumn = 23;

// Needs fails when an option of the list is given but none of the others; Excludes fails when one
// is given together with any of the others; Check runs its own function.
enum class RuleKind { Needs, Excludes, Check };

// options, others and message serve only Needs and Excludes; check serves only Check.
struct Rule {
    RuleKind kind;
    std::vector<std::string> options;
    std::vector<std::string> others;
    RuleMessage message;
    std::function<std::optional<std::string>()> check;
};

// parse() calls take when it is set and given otherwise, so an entry acts either as a value or as
// a flag.
struct Entry {
    CLI::Option* option = nullptr;
    std::string shownName;  // "-h, --help"
    std::string placeholder;
    std::string help;
    TakeValue take;               // values
    std::function<void()> given;  // flags
};

// Every section's usage is printed first, all together, before any heading or text.
struct Section {
    std::string usage;
    std::string heading;
    std::string text;
    std::vector<std::size_t> entries;  // into Declarations::entries, in declaration order
};

// Options whose names share a group key may appear only once in all, so even one option given
// twice trips the message, which receives the earlier name and the later one.
struct Group {
    std::vector<std::string> names;
    std::function<std::string(std::string_view, std::string_view)> message;
};

// "-a,--all,-x" becomes "-a, --all, -x"; stepping by two moves past the inserted space.
std::string ShownNames(const std::string& names) {
    std::string shown = names;
    for (std::size_t at = 0; (at = shown.find(',', at)) != std::string::npos; at += 2) {
        shown.replace(at, 1, ", ");
    }
    return shown;
}

}  // namespace

struct CommandLine::Declarations {
    CLI::App app;
    std::vector<Entry> entries;
    std::vector<Section> sections;
    std::vector<std::pair<std::string, std::string>> notes;  // listed in the last section
    std::string footer;
    std::vector<Rule> rules;
    std::map<std::string, Group> groups;
    std::vector<std::string>* files = nullptr;

    // An option declared before any section belongs to no section and never appears in help().
    Entry& add(CLI::Option* option, std::string shownName) {
        // Every occurrence is kept, so that each value is taken (and refused) where it was given.
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        Entry entry;
        entry.option = option;
        entry.shownName = std::move(shownName);
        entries.push_back(std::move(entry));
        if (!sections.empty()) sections.back().entries.push_back(entries.size() - 1);
        return entries.back();
    }

    // Linear search; null for an option that was not declared through add().
    const Entry* entryOf(const CLI::Option* option) const {
        for (const Entry& entry : entries) {
            if (entry.option == option) return &entry;
        }
        return nullptr;
    }
};

CommandLine::CommandLine() : d_(std::make_unique<Declarations>()) {
    // Help and unknown options are ours: their texts and their order are the program's own.
    d_->app.set_help_flag();
    d_->app.allow_extras();
    // "/o" is a path on every system here, never an option (CLI11 takes it as one on Windows).
    d_->app.allow_windows_style_options(false);
}

CommandLine::~CommandLine() = default;

// Options declared after this call belong to this section until the next call.
void CommandLine::section(std::string usage, std::string heading, std::string text) {
    d_->sections.push_back({std::move(usage), std::move(heading), std::move(text), {}});
}

void CommandLine::footer(std::string text) {
    d_->footer = std::move(text);
}

void CommandLine::note(std::string name, std::string help) {
    d_->notes.emplace_back(std::move(name), std::move(help));
}

void CommandLine::value(const std::string& name, std::string placeholder, std::string help,
                        TakeValue take) {
    Entry& entry = d_->add(d_->app.add_option(name), name);
    entry.placeholder = std::move(placeholder);
    entry.help = std::move(help);
    entry.take = std::move(take);
}

// An empty value such as -o "" is refused with "-o needs a file name" before take sees it.
void CommandLine::nonEmpty(const std::string& name, std::string placeholder, std::string help,
                           std::function<void(const std::string&)> take) {
    value(name, std::move(placeholder), std::move(help),
          [name, take = std::move(take)](const std::string& text) -> std::optional<std::string> {
              if (text.empty()) return name + " needs a file name";
              take(text);
              return std::nullopt;
          });
}

void CommandLine::flag(const std::string& names, std::string help, std::function<void()> given) {
    // "--all=false" would otherwise turn a flag on as well as "--all".
    Entry& entry = d_->add(d_->app.add_flag(names)->disable_flag_override(), ShownNames(names));
    entry.help = std::move(help);
    entry.given = std::move(given);
}

void CommandLine::files(std::vector<std::string>& target) {
    // Not a CLI11 positional: it would split a name such as "[a,b]" at the comma. What CLI11
    // leaves over is read in parse() instead.
    d_->files = &target;
}

// Calls with the same key extend the group, and a later call without a message keeps the earlier
// message.
void CommandLine::oneOf(
    const std::string& key, std::vector<std::string> names,
    std::function<std::string(std::string_view first, std::string_view later)> message) {
    Group& group = d_->groups[key];
    group.names.insert(group.names.end(), names.begin(), names.end());
    if (message) group.message = std::move(message);
}

// Rules are tested in declaration order by checkRules().
void CommandLine::needs(std::vector<std::string> options, std::vector<std::string> needed,
                        RuleMessage message) {
    d_->rules.push_back(
        {RuleKind::Needs, std::move(options), std::move(needed), std::move(message), nullptr});
}

void CommandLine::excludes(std::vector<std::string> options, std::vector<std::string> excluded,
                           RuleMessage message) {
    d_->rules.push_back(
        {RuleKind::Excludes, std::move(options), std::move(excluded), std::move(message), nullptr});
}

void CommandLine::check(std::function<std::optional<std::string>()> rule) {
    d_->rules.push_back({RuleKind::Check, {}, {}, nullptr, std::move(rule)});
}

// Returns the first error message, or nullopt when every value was accepted.
std::optional<std::string> CommandLine::parse(const std::vector<std::string>& arguments) {
    // CLI11's vector overload of parse takes its arguments in reverse order and consumes them from
    // the back.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        d_->app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string what = e.what();
        // "NAME: 1 required TYPE missing": the last argument was an option without its value.
        if (what.ends_with(" missing")) return what.substr(0, what.find(':')) + " needs a value";
        // "NAME was given a disallowed flag override" ("--all=yes"), NAME without its dashes.
        const std::string name = what.substr(0, what.find(' '));
        // The name lacks its dashes, so the entries decide whether it was a long name or a short
        // one.
        for (const Entry& entry : d_->entries) {
            if (entry.option->check_lname(name))
                return "--" + name + " takes no value (see --help)";
            if (entry.option->check_sname(name)) return "-" + name + " takes no value (see --help)";
        }
        return name + " takes no value (see --help)";
    } catch (const CLI::ParseError& e) {
        return e.what();
    }

    // What CLI11 left over: unknown options before a "--", files everywhere.
    bool filesOnly = false;
    // A lone "-" is one character long and so counts as a file; after "--" even dashed words are
    // files.
    for (const std::string& argument : d_->app.remaining()) {
        if (!filesOnly && argument == "--") {
            filesOnly = true;
        } else if (!filesOnly && argument.size() > 1 && argument.front() == '-') {
            return "unknown option " + argument + " (see --help)";
        } else if (d_->files != nullptr) {
            d_->files->push_back(argument);
        }
    }

    // The values in the order given; the first refused one is the message.
    std::map<const CLI::Option*, std::size_t> taken;
    // Maps each group key to the name of its first occurrence.
    std::map<std::string, std::string> firstOfGroup;
    for (const CLI::Option* option : d_->app.parse_order()) {
        const Entry* entry = d_->entryOf(option);
        if (entry == nullptr) continue;
        for (auto& [key, group] : d_->groups) {
            for (const std::string& name : group.names) {
                if (!option->check_name(name)) continue;
                const auto first = firstOfGroup.find(key);
                if (first != firstOfGroup.end()) return group.message(first->second, name);
                firstOfGroup.emplace(key, name);
            }
        }
        // parse_order() lists an option once per occurrence, so this counter selects the matching
        // entry of results(): the third -o takes the third value.
        const std::size_t index = taken[option]++;
        if (entry->take) {
            if (auto refused = entry->take(option->results().at(index))) return refused;
        } else if (entry->given) {
            entry->given();
        }
    }
    return std::nullopt;
}

// kFiles is not an option; it is treated as given when at least one file was collected.
bool CommandLine::given(std::string_view name) const {
    if (name == kFiles) return d_->files != nullptr && !d_->files->empty();
    const CLI::Option* option = d_->app.get_option_no_throw(std::string(name));
    return option != nullptr && option->count() > 0;
}

// The first broken rule wins, and its message names the first option of its list that was given.
std::optional<std::string> CommandLine::checkRules() const {
    const auto firstGiven = [this](const std::vector<std::string>& names) -> const std::string* {
        for (const std::string& name : names) {
            if (given(name)) return &name;
        }
        return nullptr;
    };
    for (const Rule& rule : d_->rules) {
        if (rule.kind == RuleKind::Check) {
            if (auto broken = rule.check()) return broken;
            continue;
        }
        const std::string* option = firstGiven(rule.options);
        if (option == nullptr) continue;
        const bool other = firstGiven(rule.others) != nullptr;
        // With needs({"--a"}, {"--b"}), giving --a without --b makes other false, so the message
        // is built from "--a".
        if (rule.kind == RuleKind::Needs ? !other : other) return rule.message(*option);
    }
    return std::nullopt;
}

std::string CommandLine::help() const {
    std::ostringstream out;
    for (std::size_t s = 0; s < d_->sections.size(); ++s) {
        if (!d_->sections[s].usage.empty()) out << d_->sections[s].usage;
    }
    for (std::size_t s = 0; s < d_->sections.size(); ++s) {
        const Section& section = d_->sections[s];
        out << '\n';
        if (!section.heading.empty()) out << section.heading << '\n';
        out << section.text;
        // A blank line follows the text only when entries come next or this is the last section.
        if (!section.entries.empty() || s + 1 == d_->sections.size()) out << '\n';
        for (const std::size_t index : section.entries) {
            const Entry& entry = d_->entries[index];
            const std::string name = entry.placeholder.empty()
                                         ? entry.shownName
                                         : entry.shownName + " " + entry.placeholder;
            CLI::detail::format_help(out, name, entry.help, kHelpColumn);
        }
        // Notes are listed after the last section's own entries.
        if (s + 1 == d_->sections.size()) {
            for (const auto& [name, help] : d_->notes) {
                CLI::detail::format_help(out, name, help, kHelpColumn);
            }
        }
    }
    if (!d_->footer.empty()) out << '\n' << d_->footer;
    return out.str();
}

// {"a","b","c"} gives "a, b and c", a single item gives just itself, and an empty list gives an
// empty string.
std::string ListWithAnd(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace plovantis::cli
